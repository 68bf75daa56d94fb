// Ground to geographic conversion through PROJ. A projection is built from an image's
// coordinate system (any that PROJ reads: State Plane, national grids, Web Mercator,
// UTM on any datum, latitude/longitude itself), or, for a file that only has a
// citation, from the UTM zone, datum code and hemisphere parsed from it. Each
// projection owns its own PROJ context, so different threads may use different
// projections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "raster/raster_image.h"

class UtmProjection;

struct UtmProjectionDeleter {
    void operator()(UtmProjection* projection) const;
};
using UtmProjectionHandle = std::unique_ptr<UtmProjection, UtmProjectionDeleter>;

/// Ellipsoid name for a datum code: 0 and 6 "WGS84", 1 "clrk66", 5 "WGS72";
/// nullptr for codes with none (no projection can be built).
const char* EllipsoidForDatum(int32_t datumFlag);
/// "+proj=utm +zone=N +ellps=NAME +units=m", with " +south" for the southern form.
/// Empty when the datum has no ellipsoid.
std::string UtmParameterText(int32_t utmZone, int32_t datumFlag, bool southern);
/// Builds the projection; null when PROJ refuses it (unknown datum, zone out of range).
UtmProjectionHandle CreateUtmProjection(int32_t utmZone, int32_t datumFlag, bool southern = false);
/// Builds the conversion from the coordinate system `crs` (as GeoReference::crs holds
/// it) to WGS 84 latitude/longitude, as cs2cs makes it; null when PROJ refuses it.
UtmProjectionHandle CreateCrsProjection(const std::string& crs);
/// The conversion for an image's geo-reference: its coordinate system when known, else
/// the UTM zone of its citation (`hasUtmZone`); null when it has neither.
UtmProjectionHandle CreateGeoReferenceProjection(const GeoReference& geo);
/// Easting/northing to longitude/latitude in degrees; false when there is no handle
/// or PROJ cannot convert the point.
bool ProjectedToGeographic(const UtmProjection* projection, double easting, double northing, double& longitude,
                           double& latitude);
void ReleaseProjection(UtmProjectionHandle& projection);

/// Radians to degrees as the status bar has always converted them.
inline constexpr double kDegreesPerRadian = 57.2957795129;
