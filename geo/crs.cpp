// Coordinate systems through PROJ: description, EPSG identification, ".prj" files.
#include "geo/crs.h"

#include <proj.h>
#include <proj_experimental.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace {

struct ContextDestroyer {
    void operator()(PJ_CONTEXT* context) const { proj_context_destroy(context); }
};
struct PjDestroyer {
    void operator()(PJ* pj) const { proj_destroy(pj); }
};
using ContextHandle = std::unique_ptr<PJ_CONTEXT, ContextDestroyer>;
using PjHandle = std::unique_ptr<PJ, PjDestroyer>;

// A ".prj" larger than this is not a coordinate system.
constexpr long kMaxPrjBytes = 1 << 20;

ContextHandle QuietContext()
{
    ContextHandle context(proj_context_create());
    if (context)
        proj_log_level(context.get(), PJ_LOG_NONE);
    return context;
}

// The coordinate system of `crs`, with a bound CRS (a datum shift attached) taken as
// its source system. Null when PROJ does not read it as a coordinate system.
PjHandle CreateCrs(PJ_CONTEXT* context, const std::string& crs)
{
    if (crs.empty())
        return nullptr;
    PjHandle object(proj_create(context, crs.c_str()));
    if (!object || !proj_is_crs(object.get()))
        return nullptr;
    if (proj_get_type(object.get()) == PJ_TYPE_BOUND_CRS) {
        PjHandle source(proj_get_source_crs(context, object.get()));
        if (source)
            return source;
    }
    return object;
}

int32_t EpsgCode(PJ_CONTEXT* context, PJ* crs)
{
    const char* authority = proj_get_id_auth_name(crs, 0);
    const char* code = proj_get_id_code(crs, 0);
    if (authority && code && std::string(authority) == "EPSG")
        return static_cast<int32_t>(std::atoi(code));
    // A WKT without an identifier (ESRI ".prj" files): the database's best match, taken
    // only when PROJ is sure of it.
    int* confidence = nullptr;
    PJ_OBJ_LIST* matches = proj_identify(context, crs, "EPSG", nullptr, &confidence);
    int32_t found = 0;
    if (matches && proj_list_get_count(matches) > 0 && confidence && confidence[0] >= 90) {
        PjHandle best(proj_list_get(context, matches, 0));
        const char* bestCode = best ? proj_get_id_code(best.get(), 0) : nullptr;
        if (bestCode)
            found = static_cast<int32_t>(std::atoi(bestCode));
    }
    proj_int_list_destroy(confidence);
    proj_list_destroy(matches);
    return found;
}

// The linear units a ground value is kept in, by their size in metres (".prj" files
// name units without codes).
struct LinearUnit {
    GroundUnit unit;
    double toMetres;
    const char* name;  // as the EPSG database names it
    const char* code;  // its EPSG unit code
    const char* nameSuffix;  // what EPSG adds to a system's name in this unit
    const char* esriName;  // its name in ".prj" files
};
constexpr LinearUnit kLinearUnits[] = {
    {GroundUnit::Metres, 1.0, "metre", "9001", "", "Meter"},
    // 1200/3937 as the EPSG database holds it.
    {GroundUnit::UsFeet, 0.304800609601219, "US survey foot", "9003", " (ftUS)", "Foot_US"},
    {GroundUnit::InternationalFeet, 0.3048, "foot", "9002", " (ft)", "Foot"},
};

// PROJ writes the ESRI names of the units of EPSG systems, but the EPSG names of a
// unit set by a change of unit (UNIT["US survey foot",...]); other programs look for
// the ESRI names (UNIT["Foot_US",...]).
std::string WithEsriUnitNames(std::string wkt)
{
    for (const LinearUnit& unit : kLinearUnits) {
        const std::string epsg = std::string("UNIT[\"") + unit.name + "\",";
        const std::string esri = std::string("UNIT[\"") + unit.esriName + "\",";
        for (size_t at = wkt.find(epsg); at != std::string::npos; at = wkt.find(epsg, at + esri.size()))
            wkt.replace(at, epsg.size(), esri);
    }
    return wkt;
}

// `name` with the unit suffix EPSG names carry (" (ftUS)", " (ft)", " (m)") replaced by
// that of `unit`: "NAD83 / UTM zone 17N" in US survey feet is "NAD83 / UTM zone 17N (ftUS)".
std::string NameInUnit(std::string name, const LinearUnit& unit)
{
    for (std::string_view suffix : {" (ftUS)", " (ft)", " (m)"})
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            name.resize(name.size() - suffix.size());
            break;
        }
    return name + unit.nameSuffix;
}

// The unit of `toMetres` metres, to one part in 10^9 (the scale factors are typed to ten
// decimals); null for any other size.
const LinearUnit* FindLinearUnit(double toMetres)
{
    for (const LinearUnit& unit : kLinearUnits)
        if (std::fabs(toMetres / unit.toMetres - 1.0) < 1e-9)
            return &unit;
    return nullptr;
}

// The size in metres of the unit of the first axis; false when the system has none.
bool AxisToMetres(PJ_CONTEXT* context, PJ* crs, double& toMetres)
{
    PjHandle system(proj_crs_get_coordinate_system(context, crs));
    return system && proj_cs_get_axis_info(context, system.get(), 0, nullptr, nullptr, nullptr, &toMetres, nullptr,
                                           nullptr, nullptr);
}

GroundUnit AxisUnit(PJ_CONTEXT* context, PJ* crs)
{
    double toMetres = 1.0;
    const LinearUnit* unit = AxisToMetres(context, crs, toMetres) ? FindLinearUnit(toMetres) : nullptr;
    return unit ? unit->unit : GroundUnit::Metres;
}

bool IsGeographic(PJ* crs)
{
    const PJ_TYPE type = proj_get_type(crs);
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
}

// The datum's name; a datum ensemble (WGS 84 in recent databases) is named as one.
std::string DatumName(PJ_CONTEXT* context, PJ* crs)
{
    PjHandle datum(proj_crs_get_datum_forced(context, crs));
    const char* name = datum ? proj_get_name(datum.get()) : nullptr;
    return name ? name : "";
}

// WKT opens with a keyword and a '[' ("PROJCS[", "GEOGCS[", "PROJCRS[").
bool LooksLikeWkt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    const size_t keyword = i;
    while (i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || text[i] == '_'))
        ++i;
    return i > keyword && i < text.size() && text[i] == '[';
}

}  // namespace

CrsDescription DescribeCrs(const std::string& crs)
{
    CrsDescription description;
    ContextHandle context = QuietContext();
    if (!context)
        return description;
    PjHandle object = CreateCrs(context.get(), crs);
    if (!object)
        return description;
    description.known = true;
    const char* name = proj_get_name(object.get());
    description.name = name ? name : "";
    description.geographic = IsGeographic(object.get());
    description.datumName = DatumName(context.get(), object.get());
    description.epsg = EpsgCode(context.get(), object.get());
    description.unit = description.geographic ? GroundUnit::Metres : AxisUnit(context.get(), object.get());
    const char* wkt = proj_as_wkt(context.get(), object.get(), PJ_WKT1_ESRI, nullptr);
    description.esriWkt = wkt ? WithEsriUnitNames(wkt) : "";
    return description;
}

bool ParseEpsgCode(std::string_view text, int32_t& code)
{
    if (text.size() < 6 || ToUpperAscii(std::string(text.substr(0, 5))) != "EPSG:")
        return false;
    int64_t value = 0;
    if (!ParseWholeInteger(text.substr(5), value) || value < 1 || value > 999999)
        return false;
    code = static_cast<int32_t>(value);
    return true;
}

bool ChangeCrsLinearUnit(const std::string& crs, double factor, std::string& changed, Status* status)
{
    changed = crs;
    if (crs.empty() || factor == 1.0)
        return true;
    ContextHandle context = QuietContext();
    PjHandle object = context ? CreateCrs(context.get(), crs) : nullptr;
    if (!object) {
        Fail(status, StatusCode::kInvalidArgument,
             "the coordinate system of the values is not one PROJ reads, so it cannot "
             "follow a change of unit");
        return false;
    }
    const char* name = proj_get_name(object.get());
    const std::string named = name ? name : "the coordinate system";
    double toMetres = 1.0;
    if (IsGeographic(object.get()) || !AxisToMetres(context.get(), object.get(), toMetres)) {
        Fail(status, StatusCode::kInvalidArgument, named + " is in degrees: a scale factor changes no unit of it");
        return false;
    }
    const LinearUnit* unit = factor > 0.0 && std::isfinite(factor) ? FindLinearUnit(toMetres / factor) : nullptr;
    if (!unit) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("the scale factor %.10g takes the values of %s into no unit its "
                     "coordinate system can be kept in (metres, US survey feet or "
                     "international feet), so no .prj would place them",
                     factor, named.c_str()));
        return false;
    }
    // The axes and the projection's linear parameters (false easting and northing) both
    // take the new unit, so every position means what it meant before.
    PjHandle axes(
        proj_crs_alter_cs_linear_unit(context.get(), object.get(), unit->name, unit->toMetres, "EPSG", unit->code));
    PjHandle parameters = axes ? PjHandle(proj_crs_alter_parameters_linear_unit(context.get(), axes.get(), unit->name,
                                                                                unit->toMetres, "EPSG", unit->code, 1))
                               : nullptr;
    PjHandle altered =
        parameters ? PjHandle(proj_alter_name(context.get(), parameters.get(), NameInUnit(named, *unit).c_str()))
                   : nullptr;
    const char* wkt = altered ? proj_as_wkt(context.get(), altered.get(), PJ_WKT2_2019, nullptr) : nullptr;
    if (!wkt) {
        Fail(status, StatusCode::kInvalidArgument, "PROJ cannot change the unit of " + named);
        return false;
    }
    changed = wkt;
    return true;
}

bool SameCrs(const std::string& first, const std::string& second)
{
    if (first == second)
        return true;
    ContextHandle context = QuietContext();
    if (!context)
        return false;
    PjHandle a = CreateCrs(context.get(), first);
    PjHandle b = CreateCrs(context.get(), second);
    if (!a || !b)
        return false;
    return proj_is_equivalent_to_with_ctx(context.get(), a.get(), b.get(),
                                          PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

std::string PrjFileName(std::string_view imageOrWorldFilePath)
{
    return ReplaceFinalExtension(imageOrWorldFilePath, ".prj");
}

bool LookUpPrjFile(std::string_view imagePath, GeoReference& geo, bool overKeys)
{
    if (!geo.crs.empty() && !overKeys)
        return false;
    FilePtr file(std::fopen(PrjFileName(imagePath).c_str(), "rb"));
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, read);
        if (static_cast<long>(text.size()) > kMaxPrjBytes)
            return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Only the form is checked here: parsing ESRI WKT costs PROJ several milliseconds,
    // paid once when the conversion is built. A text PROJ then refuses converts nothing
    // and describes as unknown.
    if (!LooksLikeWkt(text))
        return false;
    geo.crs = text;
    return true;
}

bool WritePrjFile(const std::string& prjPath, const std::string& crs, Status* status)
{
    const CrsDescription description = DescribeCrs(crs);
    if (!description.known || description.esriWkt.empty())
        return true;
    // An existing ".prj" of the same system may say more (a datum shift, a name) than
    // PROJ's rendering: keep it.
    GeoReference existing;
    if (LookUpPrjFile(prjPath, existing) && SameCrs(existing.crs, crs))
        return true;
    return WriteFileReplacing(prjPath, description.esriWkt, status);
}
