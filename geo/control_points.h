// Geo-referencing from any number of control points: a least-squares fit of pixel
// (column, row) to ground (X, Y) by one of three transformations, with each point's
// residual, its leave-one-out residual (the point predicted by the fit of the others)
// and the RMS of both. The result is a world file's six values: the origin is the
// centre of the upper-left pixel. Pure functions, any thread.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "raster/raster_image.h"

/// One control point: a position on the image (the centre of pixel (c, r) is (c, r);
/// fractions address inside a pixel) and the ground position given for it.
struct ControlPoint {
    double column = 0.0;
    double row = 0.0;
    double groundX = 0.0;
    double groundY = 0.0;
    bool enabled = true;  // a point switched off is not fitted but still gets a residual
};

enum class ControlTransform {
    kShiftScale,  // X = x0 + sx c, Y = y0 - sy r: a scale per axis, no rotation; 2+ points
    kSimilarity,  // one scale, a rotation and a shift; 2+ points
    kAffine,  // six parameters; 3+ points not on one line
};

/// "shift-scale", "similarity", "affine".
const char* ControlTransformName(ControlTransform transform);
/// The transformation a name of ControlTransformName stands for; false for any other text.
bool ParseControlTransform(std::string_view name, ControlTransform& transform);
/// The fewest enabled points the transformation is determined by: 2, 2 and 3.
int MinimumControlPoints(ControlTransform transform);

/// How far the fit misses one point: the fitted ground position minus the one given,
/// and the same in pixels (the clicked pixel minus the pixel the fit puts the given
/// ground position at).
struct ControlPointResidual {
    double groundX = 0.0;
    double groundY = 0.0;
    double ground = 0.0;  // the length of (groundX, groundY)
    double column = 0.0;
    double row = 0.0;
    double pixels = 0.0;  // the length of (column, row)
};

struct ControlPointFitResult {
    ControlPointResidual residual;  // against the fit of the enabled points
    /// Against the fit of the other enabled points (a point switched off: the fit
    /// itself); absent when the others determine no fit.
    bool hasLeaveOneOut = false;
    ControlPointResidual leaveOneOut;
};

struct ControlPointFit {
    /// kInvalidArgument with the reason when the enabled points determine no fit: too
    /// few for the transformation, all on one pixel, all on one line (affine), ground
    /// positions that give the pixels no area, or an image the world file cannot hold.
    Status status;
    ControlTransform transform = ControlTransform::kShiftScale;
    /// pixelSizeX, pixelSizeY, rotationY, rotationX, originX, originY; the rest left
    /// as GeoReference has them.
    GeoReference geo;
    int enabledPoints = 0;
    std::vector<ControlPointFitResult> points;  // one per point given, in their order
    /// Root mean square of the residual lengths of the enabled points.
    double rmsGround = 0.0;
    double rmsPixels = 0.0;
    /// The same of the leave-one-out residuals, over the enabled points that have one;
    /// `leaveOneOutPoints` is how many had.
    int leaveOneOutPoints = 0;
    double leaveOneOutRmsGround = 0.0;
    double leaveOneOutRmsPixels = 0.0;
};

/// Fits `transform` to the enabled points by least squares on coordinates centred on
/// their mean. Shift-scale with exactly two points is the two-point geo-reference:
/// resolutions from the absolute differences, the origin from the first point, the
/// ground taken to have X growing to the right and Y upward. `leaveOneOut` false skips
/// the leave-one-out residuals (for files with very many points).
ControlPointFit FitControlPoints(const std::vector<ControlPoint>& points, ControlTransform transform,
                                 bool leaveOneOut = true);

/// The pixel position (column, row) of a ground position under `geo`, rotation
/// included; false when the geo-reference gives the pixels no area.
bool PixelOfGround(const GeoReference& geo, double groundX, double groundY, double& column, double& row);
