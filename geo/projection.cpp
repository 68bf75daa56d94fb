// UTM to geographic conversion through PROJ. Each UtmProjection owns its PROJ
// context and its PJ object, so projections on different threads share nothing;
// one projection is used by one thread at a time.
#include "geo/projection.h"

#include <proj.h>

#include <cmath>
#include <memory>

#include "base/c_format.h"

namespace {

struct ContextDestroyer {
    void operator()(PJ_CONTEXT* context) const { proj_context_destroy(context); }
};
struct PjDestroyer {
    void operator()(PJ* pj) const { proj_destroy(pj); }
};

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

}  // namespace

class UtmProjection {
public:
    // Members are destroyed in reverse order: the PJ before the context it belongs to.
    std::unique_ptr<PJ_CONTEXT, ContextDestroyer> context;
    std::unique_ptr<PJ, PjDestroyer> pj;
    bool degreesOut = false;  // PROJ reports the inverse in degrees rather than radians
    bool toGeographic = false;  // a coordinate-system conversion, run forward, giving degrees
};

void UtmProjectionDeleter::operator()(UtmProjection* projection) const { delete projection; }

const char* EllipsoidForDatum(int32_t datumFlag)
{
    switch (datumFlag) {
    case 0:
    case 6:
        return "WGS84";
    case 1:
        return "clrk66";
    case 5:
        return "WGS72";
    default:
        return nullptr;  // 2, 3, 4 and anything else: no ellipsoid, no projection
    }
}

std::string UtmParameterText(int32_t utmZone, int32_t datumFlag, bool southern)
{
    const char* ellipsoid = EllipsoidForDatum(datumFlag);
    if (!ellipsoid)
        return std::string();
    std::string text = CFormat("+proj=utm +zone=%d +ellps=%s +units=m", utmZone, ellipsoid);
    if (southern)
        text += " +south";
    return text;
}

UtmProjectionHandle CreateUtmProjection(int32_t utmZone, int32_t datumFlag, bool southern)
{
    const std::string parameters = UtmParameterText(utmZone, datumFlag, southern);
    if (parameters.empty() || utmZone < 1 || utmZone > 60)
        return UtmProjectionHandle();
    UtmProjectionHandle projection(new UtmProjection);
    projection->context.reset(proj_context_create());
    if (!projection->context)
        return UtmProjectionHandle();
    proj_log_level(projection->context.get(), PJ_LOG_NONE);
    projection->pj.reset(proj_create(projection->context.get(), parameters.c_str()));
    if (!projection->pj)
        return UtmProjectionHandle();
    projection->degreesOut = proj_degree_output(projection->pj.get(), PJ_INV) != 0;
    return projection;
}

UtmProjectionHandle CreateCrsProjection(const std::string& crs)
{
    if (crs.empty())
        return UtmProjectionHandle();
    UtmProjectionHandle projection(new UtmProjection);
    projection->context.reset(proj_context_create());
    if (!projection->context)
        return UtmProjectionHandle();
    PJ_CONTEXT* context = projection->context.get();
    proj_log_level(context, PJ_LOG_NONE);
    std::unique_ptr<PJ, PjDestroyer> conversion(proj_create_crs_to_crs(context, crs.c_str(), "EPSG:4326", nullptr));
    if (!conversion)
        return UtmProjectionHandle();
    // Longitude first, in degrees, whatever axis order either system declares.
    projection->pj.reset(proj_normalize_for_visualization(context, conversion.get()));
    if (!projection->pj)
        return UtmProjectionHandle();
    projection->toGeographic = true;
    return projection;
}

UtmProjectionHandle CreateGeoReferenceProjection(const GeoReference& geo)
{
    if (!geo.crs.empty())
        return CreateCrsProjection(geo.crs);
    if (geo.hasUtmZone)
        return CreateUtmProjection(geo.utmZone, geo.datumFlag, geo.isSouthern != 0);
    return UtmProjectionHandle();
}

bool ProjectedToGeographic(const UtmProjection* projection, double easting, double northing, double& longitude,
                           double& latitude)
{
    if (!projection || !projection->pj)
        return false;
    PJ* pj = projection->pj.get();
    proj_errno_reset(pj);
    if (projection->toGeographic) {
        const PJ_COORD result = proj_trans(pj, PJ_FWD, proj_coord(easting, northing, 0, 0));
        if (!std::isfinite(result.xy.x) || !std::isfinite(result.xy.y) || proj_errno(pj) != 0)
            return false;
        longitude = result.xy.x;
        latitude = result.xy.y;
        return true;
    }
    const PJ_COORD result = proj_trans(pj, PJ_INV, proj_coord(easting, northing, 0, 0));
    double lambda = result.lp.lam;
    double phi = result.lp.phi;
    if (!std::isfinite(lambda) || !std::isfinite(phi) || proj_errno(pj) != 0)
        return false;
    if (projection->degreesOut) {
        lambda *= kRadiansPerDegree;
        phi *= kRadiansPerDegree;
    }
    // The status bar's constant, not 180/pi to full precision.
    longitude = lambda * kDegreesPerRadian;
    latitude = phi * kDegreesPerRadian;
    return true;
}

void ReleaseProjection(UtmProjectionHandle& projection) { projection.reset(); }
