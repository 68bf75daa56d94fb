// The control-point geo-reference: FitControlPoints, then GeoReferenceImage with the
// fitted values, so the scale factor, the coordinate system and the write are the
// same as for any other geo-reference by values.
#include "geo/control_point_georef.h"

ControlPointGeoReferenceResult GeoReferenceByControlPoints(const ControlPointGeoReferenceRequest& request)
{
    ControlPointGeoReferenceResult result;
    result.fit = FitControlPoints(request.points, request.transform);
    if (!result.fit.status.ok()) {
        result.status = result.fit.status;
        return result;
    }
    const GeoReference& fitted = result.fit.geo;
    GeoReferenceRequest write;
    write.imagePath = request.imagePath;
    write.originX = fitted.originX;
    write.originY = fitted.originY;
    write.pixelSizeX = fitted.pixelSizeX;
    write.pixelSizeY = fitted.pixelSizeY;
    write.rotationY = fitted.rotationY;
    write.rotationX = fitted.rotationX;
    write.scale = request.scale;
    write.crs = request.crs;
    result.written = GeoReferenceImage(write);
    result.status = result.written.status;
    return result;
}
