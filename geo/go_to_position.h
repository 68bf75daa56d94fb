// Going to a typed position on a geo-referenced image: ground X and Y, or latitude and
// longitude in decimal degrees or degrees, minutes and seconds, taken to the pixel they
// fall on, with whether that lies on the image. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "geo/measure.h"
#include "raster/raster_image.h"

enum class TypedPositionForm {
    kGround,  // "X Y" or "X, Y" in the image's ground unit
    kGeographic,  // latitude then longitude (or either way round with N/S/E/W)
};

struct TypedPosition {
    /// kInvalidArgument when the text is no position of its form (the reason said), or
    /// the image has no geo-reference; kNotFound when latitude and longitude are typed
    /// and the image's coordinate system is not known.
    Status status;
    double groundX = 0.0;
    double groundY = 0.0;
    ImagePosition pixel;  // where the position falls, fractions included
    bool inside = false;  // `pixel` lies on the image (within its outer pixel edges)
};

/// Reads latitude and longitude: decimal degrees ("39.9123, -82.9854", "39.9123N
/// 82.9854W") or degrees-minutes-seconds ("39-54-44.3 N, 82-59-7.4 W" as the status bar
/// prints it, "39 54 44.3 N 82 59 7.4 W", "39°54'44.3\"N 82°59'07.4\"W"), latitude first
/// unless the hemisphere letters say otherwise. False, with the reason in `error`, for
/// anything else or a value out of range.
bool ParseGeographicPosition(std::string_view text, double& latitude, double& longitude, std::string* error = nullptr);

/// Reads `text` in `form` and places it on the image of `width` x `height` pixels that
/// `geo` geo-references (latitude and longitude through its coordinate system, else
/// its UTM citation).
TypedPosition LocateTypedPosition(std::string_view text, TypedPositionForm form, const GeoReference& geo,
                                  uint32_t width, uint32_t height);
