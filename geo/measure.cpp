// Planar measures from the geo-reference, geodesic ones through PROJ's geodesic
// routines on the ellipsoid of the image's geographic system. Each call builds its own
// projection, so calls on different threads share nothing.
#include "geo/measure.h"

#include <geodesic.h>

#include <cmath>

#include "geo/projection.h"

namespace {

// Geo-referenced image positions as ground positions.
struct Ground {
    double x, y;
};

// The ground positions of `positions` placed by `geo`; false, kInvalidArgument in
// `status`, when `geo` places nothing or there are fewer than `minimum` positions
// (`need` says so).
bool GroundPositions(const GeoReference& geo, const std::vector<ImagePosition>& positions, size_t minimum,
                     const char* need, std::vector<Ground>& ground, Status* status)
{
    const double area = geo.pixelSizeX * geo.pixelSizeY + geo.rotationX * geo.rotationY;
    if (area == 0.0 || !std::isfinite(area)) {
        Fail(status, StatusCode::kInvalidArgument, "the image has no geo-reference to measure with");
        return false;
    }
    if (positions.size() < minimum) {
        Fail(status, StatusCode::kInvalidArgument, need);
        return false;
    }
    ground.reserve(positions.size());
    for (const ImagePosition& p : positions)
        ground.push_back({GroundX(geo, p.column, p.row), GroundY(geo, p.column, p.row)});
    return true;
}

// The positions as latitude and longitude on the image's geographic system, with that
// system's ellipsoid.
struct Geographic {
    Status status;
    geod_geodesic geodesic{};
    std::vector<double> latitudes, longitudes;
};

Geographic GeographicPositions(const GeoReference& geo, const std::vector<Ground>& ground)
{
    Geographic out;
    const UtmProjectionHandle projection = CreateGeoReferenceProjection(geo);
    double semiMajor = 0.0, flattening = 0.0;
    if (!projection || !ProjectionEllipsoid(projection.get(), semiMajor, flattening)) {
        out.status = Status::NotFound("the coordinate system of the image is not known, so no geodesic is measured");
        return out;
    }
    geod_init(&out.geodesic, semiMajor, flattening);
    for (const Ground& g : ground) {
        double longitude = 0.0, latitude = 0.0;
        if (!ProjectedToGeographic(projection.get(), g.x, g.y, longitude, latitude) || std::fabs(latitude) > 90.0) {
            out.status = Status::InvalidArgument(
                "a position lies where its coordinate system gives no latitude and "
                "longitude, so no geodesic is measured");
            return out;
        }
        out.latitudes.push_back(latitude);
        out.longitudes.push_back(longitude);
    }
    return out;
}

}  // namespace

PathMeasure MeasurePath(const GeoReference& geo, const std::vector<ImagePosition>& positions)
{
    PathMeasure measure;
    std::vector<Ground> ground;
    if (!GroundPositions(geo, positions, 2, "a distance needs two positions or more", ground, &measure.status))
        return measure;
    for (size_t i = 1; i < ground.size(); ++i) {
        measure.segments.push_back(std::hypot(ground[i].x - ground[i - 1].x, ground[i].y - ground[i - 1].y));
        measure.length += measure.segments.back();
    }
    const Geographic geographic = GeographicPositions(geo, ground);
    measure.geodesicStatus = geographic.status;
    measure.hasGeodesic = geographic.status.ok();
    for (size_t i = 1; measure.hasGeodesic && i < ground.size(); ++i) {
        double distance = 0.0;
        geod_inverse(&geographic.geodesic, geographic.latitudes[i - 1], geographic.longitudes[i - 1],
                     geographic.latitudes[i], geographic.longitudes[i], &distance, nullptr, nullptr);
        measure.geodesicSegments.push_back(distance);
        measure.geodesicLength += distance;
    }
    return measure;
}

PolygonMeasure MeasurePolygon(const GeoReference& geo, const std::vector<ImagePosition>& positions)
{
    PolygonMeasure measure;
    std::vector<Ground> ground;
    if (!GroundPositions(geo, positions, 3, "an area needs three positions or more", ground, &measure.status))
        return measure;
    // The shoelace sum about the first position, so large coordinates cancel first.
    double twiceArea = 0.0;
    for (size_t i = 0; i < ground.size(); ++i) {
        const Ground& a = ground[i];
        const Ground& b = ground[(i + 1) % ground.size()];
        twiceArea += (a.x - ground[0].x) * (b.y - ground[0].y) - (b.x - ground[0].x) * (a.y - ground[0].y);
        measure.perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    measure.area = std::fabs(twiceArea) / 2.0;
    Geographic geographic = GeographicPositions(geo, ground);
    measure.geodesicStatus = geographic.status;
    measure.hasGeodesic = geographic.status.ok();
    if (measure.hasGeodesic) {
        geod_polygonarea(&geographic.geodesic, geographic.latitudes.data(), geographic.longitudes.data(),
                         static_cast<int>(geographic.latitudes.size()), &measure.geodesicArea,
                         &measure.geodesicPerimeter);
        measure.geodesicArea = std::fabs(measure.geodesicArea);
    }
    return measure;
}
