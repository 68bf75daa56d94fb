// Geo-referencing an image from two reference points: the pixel the user clicked and
// the ground coordinates typed for it, twice. The solution has no rotation; ground X
// is taken to grow to the right and ground Y upward, whatever order the points come
// in. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "raster/raster_image.h"

/// One reference point: an image pixel and the ground position typed for it.
struct ReferencePoint {
    int32_t column = 0;
    int32_t row = 0;
    double groundX = 0.0;
    double groundY = 0.0;
};

struct TwoPointGeoReference {
    Status status;  // kInvalidArgument when the points give no resolution
    GeoReference geo;  // pixelSizeX, pixelSizeY, originX, originY; the rest left at 0
};

/// The two-point case of FitControlPoints (shift-scale). Resolutions from the absolute
/// differences (|X2 - X1| / |c2 - c1|, |Y2 - Y1| / |r2 - r1|) and the origin from the
/// first point (X1 - c1 * resX, Y1 + r1 * resY). Points in the
/// same pixel column or row, points with the same ground X or Y (a pixel size of 0),
/// or values that give no finite number, are refused.
TwoPointGeoReference SolveTwoPointGeoReference(const ReferencePoint& first, const ReferencePoint& second);
