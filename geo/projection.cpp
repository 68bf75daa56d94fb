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
    /// After the UTM inverse: the shift from its datum's latitude/longitude to another
    /// geographic system, run forward; null when none was asked for.
    std::unique_ptr<PJ, PjDestroyer> shift;
    std::string datumName;  // the geographic system of the results ("NAD27")
    double semiMajorAxis = 0.0;  // of that system's ellipsoid; 0 when PROJ names none
    double flattening = 0.0;
};

void UtmProjectionDeleter::operator()(UtmProjection* projection) const { delete projection; }

namespace {

// What a datum code of a UTM citation stands for: the ellipsoid the inverse projection
// uses and the geographic system whose latitude/longitude it then gives.
struct DatumCode {
    int32_t code;
    const char* ellipsoid;
    const char* geographicCrs;
    const char* name;  // of the geographic system, as EPSG names it
    const char* datumName;  // of the datum, as EPSG names it
};
constexpr DatumCode kDatumCodes[] = {
    {0, "WGS84", "EPSG:4326", "WGS 84", "World Geodetic System 1984"},
    {1, "clrk66", "EPSG:4267", "NAD27", "North American Datum 1927"},
    {5, "WGS72", "EPSG:4322", "WGS 72", "World Geodetic System 1972"},
    {6, "WGS84", "EPSG:4326", "WGS 84", "World Geodetic System 1984"},
};

// Null for 2, 3, 4 and anything else: no ellipsoid, no projection.
const DatumCode* FindDatumCode(int32_t datumFlag)
{
    for (const DatumCode& datum : kDatumCodes)
        if (datum.code == datumFlag)
            return &datum;
    return nullptr;
}

// A context that logs nothing, owned by `projection`; false when none could be made.
bool CreateContext(UtmProjection& projection)
{
    projection.context.reset(proj_context_create());
    if (!projection.context)
        return false;
    proj_log_level(projection.context.get(), PJ_LOG_NONE);
    return true;
}

// The conversion from `source` to the geographic system `target`, longitude first in
// degrees whatever axis order either declares; names the target in `datumName`.
std::unique_ptr<PJ, PjDestroyer> GeographicConversion(PJ_CONTEXT* context, PJ* source, PJ* target,
                                                      std::string& datumName)
{
    const PJ_TYPE type = proj_get_type(target);
    if (type != PJ_TYPE_GEOGRAPHIC_2D_CRS && type != PJ_TYPE_GEOGRAPHIC_3D_CRS)
        return nullptr;
    std::unique_ptr<PJ, PjDestroyer> conversion(
        proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr));
    if (!conversion)
        return nullptr;
    const char* name = proj_get_name(target);
    datumName = name ? name : "";
    return std::unique_ptr<PJ, PjDestroyer>(proj_normalize_for_visualization(context, conversion.get()));
}

// The conversion from the geographic system `from` to `to` (both texts PROJ reads).
std::unique_ptr<PJ, PjDestroyer> GeographicShift(PJ_CONTEXT* context, const char* from, const std::string& to,
                                                 std::string& datumName)
{
    std::unique_ptr<PJ, PjDestroyer> source(proj_create(context, from));
    std::unique_ptr<PJ, PjDestroyer> target(proj_create(context, to.c_str()));
    if (!source || !target)
        return nullptr;
    return GeographicConversion(context, source.get(), target.get(), datumName);
}

// Keeps the ellipsoid of the geographic system `geographic` (a CRS) in `projection`.
void StoreEllipsoid(UtmProjection& projection, PJ* geographic)
{
    PJ_CONTEXT* context = projection.context.get();
    std::unique_ptr<PJ, PjDestroyer> ellipsoid(proj_get_ellipsoid(context, geographic));
    double semiMajor = 0.0, semiMinor = 0.0, inverseFlattening = 0.0;
    int computed = 0;
    if (!ellipsoid ||
        !proj_ellipsoid_get_parameters(context, ellipsoid.get(), &semiMajor, &semiMinor, &computed, &inverseFlattening))
        return;
    projection.semiMajorAxis = semiMajor;
    projection.flattening = inverseFlattening != 0.0 ? 1.0 / inverseFlattening : 0.0;
}

// The same for a geographic system named by a text PROJ reads.
void StoreEllipsoid(UtmProjection& projection, const char* geographic)
{
    std::unique_ptr<PJ, PjDestroyer> crs(proj_create(projection.context.get(), geographic));
    if (crs)
        StoreEllipsoid(projection, crs.get());
}

}  // namespace

const char* EllipsoidForDatum(int32_t datumFlag)
{
    const DatumCode* datum = FindDatumCode(datumFlag);
    return datum ? datum->ellipsoid : nullptr;
}

const char* DatumNameForCode(int32_t datumFlag)
{
    const DatumCode* datum = FindDatumCode(datumFlag);
    return datum ? datum->datumName : nullptr;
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

UtmProjectionHandle CreateUtmProjection(int32_t utmZone, int32_t datumFlag, bool southern,
                                        const std::string& geographicCrs)
{
    const std::string parameters = UtmParameterText(utmZone, datumFlag, southern);
    if (parameters.empty() || utmZone < 1 || utmZone > 60)
        return UtmProjectionHandle();
    UtmProjectionHandle projection(new UtmProjection);
    if (!CreateContext(*projection))
        return UtmProjectionHandle();
    projection->pj.reset(proj_create(projection->context.get(), parameters.c_str()));
    if (!projection->pj)
        return UtmProjectionHandle();
    projection->degreesOut = proj_degree_output(projection->pj.get(), PJ_INV) != 0;
    const DatumCode& datum = *FindDatumCode(datumFlag);
    projection->datumName = datum.name;
    if (!geographicCrs.empty()) {
        projection->shift =
            GeographicShift(projection->context.get(), datum.geographicCrs, geographicCrs, projection->datumName);
        if (!projection->shift)
            return UtmProjectionHandle();
    }
    StoreEllipsoid(*projection, geographicCrs.empty() ? datum.geographicCrs : geographicCrs.c_str());
    return projection;
}

UtmProjectionHandle CreateCrsProjection(const std::string& crs, const std::string& geographicCrs)
{
    if (crs.empty())
        return UtmProjectionHandle();
    UtmProjectionHandle projection(new UtmProjection);
    if (!CreateContext(*projection))
        return UtmProjectionHandle();
    PJ_CONTEXT* context = projection->context.get();
    std::unique_ptr<PJ, PjDestroyer> source(proj_create(context, crs.c_str()));
    if (!source || !proj_is_crs(source.get()))
        return UtmProjectionHandle();
    // A bound system (a datum shift attached) keeps its shift for the conversion to
    // another datum; its own datum is that of the system it is bound from.
    std::unique_ptr<PJ, PjDestroyer> own(proj_get_type(source.get()) == PJ_TYPE_BOUND_CRS
                                             ? proj_get_source_crs(context, source.get())
                                             : proj_clone(context, source.get()));
    std::unique_ptr<PJ, PjDestroyer> target(geographicCrs.empty() ? proj_crs_get_geodetic_crs(context, own.get())
                                                                  : proj_create(context, geographicCrs.c_str()));
    if (!target)
        return UtmProjectionHandle();
    projection->pj = GeographicConversion(context, source.get(), target.get(), projection->datumName);
    if (!projection->pj)
        return UtmProjectionHandle();
    projection->toGeographic = true;
    StoreEllipsoid(*projection, target.get());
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

const std::string& ProjectionDatumName(const UtmProjection* projection)
{
    static const std::string kNone;
    return projection ? projection->datumName : kNone;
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
    if (!projection->shift)
        return true;
    PJ* shift = projection->shift.get();
    proj_errno_reset(shift);
    const PJ_COORD shifted = proj_trans(shift, PJ_FWD, proj_coord(longitude, latitude, 0, 0));
    if (!std::isfinite(shifted.xy.x) || !std::isfinite(shifted.xy.y) || proj_errno(shift) != 0)
        return false;
    longitude = shifted.xy.x;
    latitude = shifted.xy.y;
    return true;
}

bool GeographicToProjected(const UtmProjection* projection, double longitude, double latitude, double& easting,
                           double& northing)
{
    if (!projection || !projection->pj)
        return false;
    PJ* pj = projection->pj.get();
    if (projection->toGeographic) {
        proj_errno_reset(pj);
        const PJ_COORD result = proj_trans(pj, PJ_INV, proj_coord(longitude, latitude, 0, 0));
        if (!std::isfinite(result.xy.x) || !std::isfinite(result.xy.y) || proj_errno(pj) != 0)
            return false;
        easting = result.xy.x;
        northing = result.xy.y;
        return true;
    }
    if (projection->shift) {
        PJ* shift = projection->shift.get();
        proj_errno_reset(shift);
        const PJ_COORD back = proj_trans(shift, PJ_INV, proj_coord(longitude, latitude, 0, 0));
        if (!std::isfinite(back.xy.x) || !std::isfinite(back.xy.y) || proj_errno(shift) != 0)
            return false;
        longitude = back.xy.x;
        latitude = back.xy.y;
    }
    // The status bar's constant both ways, so a position converted there and back
    // returns to where it was.
    double lambda = longitude / kDegreesPerRadian;
    double phi = latitude / kDegreesPerRadian;
    if (proj_degree_input(pj, PJ_FWD)) {
        lambda /= kRadiansPerDegree;
        phi /= kRadiansPerDegree;
    }
    proj_errno_reset(pj);
    PJ_COORD coordinate = proj_coord(0, 0, 0, 0);
    coordinate.lp.lam = lambda;
    coordinate.lp.phi = phi;
    const PJ_COORD result = proj_trans(pj, PJ_FWD, coordinate);
    if (!std::isfinite(result.xy.x) || !std::isfinite(result.xy.y) || proj_errno(pj) != 0)
        return false;
    easting = result.xy.x;
    northing = result.xy.y;
    return true;
}

bool ProjectionEllipsoid(const UtmProjection* projection, double& semiMajorAxis, double& flattening)
{
    if (!projection || !(projection->semiMajorAxis > 0.0))
        return false;
    semiMajorAxis = projection->semiMajorAxis;
    flattening = projection->flattening;
    return true;
}

void ReleaseProjection(UtmProjectionHandle& projection) { projection.reset(); }
