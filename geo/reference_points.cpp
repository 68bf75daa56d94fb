// The two-point solution of a geo-reference.
#include "geo/reference_points.h"

#include <cmath>
#include <cstdlib>

#include "base/c_format.h"

TwoPointGeoReference SolveTwoPointGeoReference(const ReferencePoint& first, const ReferencePoint& second)
{
    TwoPointGeoReference result;
    // Differences in 64 bits: two 32-bit pixel positions may lie further apart than
    // 32 bits hold.
    const int64_t columns = std::llabs(static_cast<int64_t>(second.column) - first.column);
    const int64_t rows = std::llabs(static_cast<int64_t>(second.row) - first.row);
    if (columns == 0) {
        result.status = Status::InvalidArgument(
            "the two reference points lie in the same pixel column, so they give no X resolution");
        return result;
    }
    if (rows == 0) {
        result.status =
            Status::InvalidArgument("the two reference points lie in the same pixel row, so they give no Y resolution");
        return result;
    }
    GeoReference& geo = result.geo;
    geo.pixelSizeX = std::fabs(second.groundX - first.groundX) / static_cast<double>(columns);
    geo.pixelSizeY = std::fabs(second.groundY - first.groundY) / static_cast<double>(rows);
    geo.originX = first.groundX - first.column * geo.pixelSizeX;
    geo.originY = first.groundY + first.row * geo.pixelSizeY;
    // The same ground X (or Y) typed at two different pixels gives a pixel size of 0,
    // which places every pixel of the image on one line.
    if (geo.pixelSizeX == 0.0 || geo.pixelSizeY == 0.0) {
        result.geo = GeoReference{};
        result.status = Status::InvalidArgument(
            CFormat("the two reference points have the same ground %s, so they give a pixel size of 0",
                    geo.pixelSizeX == 0.0 ? "X" : "Y"));
        return result;
    }
    if (!std::isfinite(geo.pixelSizeX) || !std::isfinite(geo.pixelSizeY) || !std::isfinite(geo.originX) ||
        !std::isfinite(geo.originY)) {
        result.geo = GeoReference{};
        result.status =
            Status::InvalidArgument("the ground coordinates of the reference points give no finite geo-reference");
    }
    return result;
}
