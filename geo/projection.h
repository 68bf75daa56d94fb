// Ground to geographic conversion through PROJ. A projection is built from an image's
// coordinate system (any that PROJ reads: State Plane, national grids, Web Mercator,
// UTM on any datum, latitude/longitude itself), or, for a file that only has a
// citation, from the UTM zone, datum code and hemisphere parsed from it. Latitude and
// longitude are on the image's own datum unless another geographic system is asked for. Each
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
/// The datum a datum code stands for ("North American Datum 1927" for 1); nullptr
/// for codes with none.
const char* DatumNameForCode(int32_t datumFlag);
/// "+proj=utm +zone=N +ellps=NAME +units=m", with " +south" for the southern form.
/// Empty when the datum has no ellipsoid.
std::string UtmParameterText(int32_t utmZone, int32_t datumFlag, bool southern);
/// Builds the projection, giving latitude/longitude on the datum of the code (1: NAD27),
/// or shifted through PROJ to the geographic system `geographicCrs` ("EPSG:4326") when
/// one is given; null when PROJ refuses it (unknown datum, zone out of range, a target
/// that is not a geographic system).
UtmProjectionHandle CreateUtmProjection(int32_t utmZone, int32_t datumFlag, bool southern = false,
                                        const std::string& geographicCrs = {});
/// Builds the conversion from the coordinate system `crs` (as GeoReference::crs holds
/// it) to latitude/longitude on its own datum (EPSG:26717 gives NAD27), or to the
/// geographic system `geographicCrs` when one is given, as cs2cs makes it; null when
/// PROJ refuses it.
UtmProjectionHandle CreateCrsProjection(const std::string& crs, const std::string& geographicCrs = {});
/// The conversion for an image's geo-reference: its coordinate system when known, else
/// the UTM zone of its citation (`hasUtmZone`); null when it has neither.
UtmProjectionHandle CreateGeoReferenceProjection(const GeoReference& geo);
/// Easting/northing to longitude/latitude in degrees; false when there is no handle
/// or PROJ cannot convert the point.
bool ProjectedToGeographic(const UtmProjection* projection, double easting, double northing, double& longitude,
                           double& latitude);
/// Longitude/latitude in degrees (on the projection's geographic system) to easting/
/// northing: the inverse of ProjectedToGeographic; false when there is no handle or
/// PROJ cannot convert the point.
bool GeographicToProjected(const UtmProjection* projection, double longitude, double latitude, double& easting,
                           double& northing);
/// The ellipsoid of the geographic system the projection's latitude/longitude are on:
/// semi-major axis in metres and flattening; false without a handle or when PROJ
/// names none.
bool ProjectionEllipsoid(const UtmProjection* projection, double& semiMajorAxis, double& flattening);
void ReleaseProjection(UtmProjectionHandle& projection);
/// The name of the geographic system the projection's latitude/longitude are on
/// ("NAD27", "WGS 84"); empty without a handle.
const std::string& ProjectionDatumName(const UtmProjection* projection);

/// Radians to degrees as the status bar has always converted them.
inline constexpr double kDegreesPerRadian = 57.2957795129;
