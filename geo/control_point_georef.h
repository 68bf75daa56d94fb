// Geo-referencing an image by its world file from control points: the least-squares
// fit, then the world-file write of a geo-reference by given values (scale factor,
// ".prj" of the coordinate system). Nothing is resampled. Any thread.
#pragma once

#include <string>
#include <vector>

#include "geo/control_points.h"
#include "geo/image_operations.h"

struct ControlPointGeoReferenceRequest {
    std::string imagePath;  // the world file is named from it by the world-file rule
    std::vector<ControlPoint> points;
    ControlTransform transform = ControlTransform::kShiftScale;
    double scale = 1.0;  // as GeoReferenceRequest::scale
    std::string crs;  // as GeoReferenceRequest::crs
};

struct ControlPointGeoReferenceResult {
    /// The fit; its status is the reason when the points determine none, and nothing
    /// is then written. Residuals are in the ground unit of the points (before `scale`).
    ControlPointFit fit;
    GeoReferenceResult written;  // the write, when the fit was made
    /// The first failure: the fit's, else the write's.
    Status status;
};

/// Fits the points and writes the image's world file from the fit (rotation in lines 2
/// and 3 where the transformation has it), with the ".prj" of the coordinate system.
/// With two points and shift-scale, exactly what the two-point geo-reference writes.
ControlPointGeoReferenceResult GeoReferenceByControlPoints(const ControlPointGeoReferenceRequest& request);
