// The two-point solution of a geo-reference: the two-point case of the control-point
// shift-scale fit.
#include "geo/reference_points.h"

#include <vector>

#include "geo/control_points.h"

TwoPointGeoReference SolveTwoPointGeoReference(const ReferencePoint& first, const ReferencePoint& second)
{
    // Pixel positions as doubles: every 32-bit position and every difference of two is
    // exact in a double.
    const std::vector<ControlPoint> points = {
        {static_cast<double>(first.column), static_cast<double>(first.row), first.groundX, first.groundY},
        {static_cast<double>(second.column), static_cast<double>(second.row), second.groundX, second.groundY},
    };
    const ControlPointFit fit = FitControlPoints(points, ControlTransform::kShiftScale, false);
    TwoPointGeoReference result;
    result.status = fit.status;
    if (fit.status.ok()) {
        result.geo.pixelSizeX = fit.geo.pixelSizeX;
        result.geo.pixelSizeY = fit.geo.pixelSizeY;
        result.geo.originX = fit.geo.originX;
        result.geo.originY = fit.geo.originY;
    }
    return result;
}
