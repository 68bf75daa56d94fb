// Measuring on a geo-referenced image: the length of a path of clicked positions
// (each segment and the total) and the area and perimeter of a closed polygon, in the
// image's ground unit (planar, as the world file places the pixels) and, when its
// coordinate system is known, on the ellipsoid of that system's geographic system
// (geodesics, through PROJ). Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "raster/raster_image.h"

/// A position on the image: the centre of pixel (c, r) is (c, r); fractions address
/// inside a pixel.
struct ImagePosition {
    double column = 0.0;
    double row = 0.0;
};

struct PathMeasure {
    Status status;  // kInvalidArgument: fewer than two positions, or no geo-reference
    std::vector<double> segments;  // ground unit, from each position to the next
    double length = 0.0;
    /// The same along geodesics, in metres; absent when the coordinate system is
    /// unknown or PROJ cannot take a position to latitude/longitude (`geodesicStatus`
    /// says which).
    bool hasGeodesic = false;
    std::vector<double> geodesicSegments;
    double geodesicLength = 0.0;
    Status geodesicStatus;
};

struct PolygonMeasure {
    Status status;  // kInvalidArgument: fewer than three positions, or no geo-reference
    double area = 0.0;  // square ground units, whichever way round the polygon runs
    double perimeter = 0.0;  // ground unit, the closing side included
    /// On the ellipsoid: square metres and metres; absent as for PathMeasure.
    bool hasGeodesic = false;
    double geodesicArea = 0.0;
    double geodesicPerimeter = 0.0;
    Status geodesicStatus;
};

/// Measures the path through `positions` in turn, placed by `geo` (its `crs`, else
/// its UTM citation, for the geodesic lengths).
PathMeasure MeasurePath(const GeoReference& geo, const std::vector<ImagePosition>& positions);
/// Measures the polygon `positions` close (the last joined back to the first).
PolygonMeasure MeasurePolygon(const GeoReference& geo, const std::vector<ImagePosition>& positions);
