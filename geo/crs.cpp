// Coordinate systems through PROJ: description, EPSG identification, ".prj" files.
#include "geo/crs.h"

#include <proj.h>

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

// The linear unit of the first axis, by its size in metres (".prj" files name units
// without codes).
GroundUnit AxisUnit(PJ_CONTEXT* context, PJ* crs)
{
    PjHandle system(proj_crs_get_coordinate_system(context, crs));
    double toMetres = 1.0;
    if (!system || !proj_cs_get_axis_info(context, system.get(), 0, nullptr, nullptr, nullptr, &toMetres, nullptr,
                                          nullptr, nullptr))
        return GroundUnit::Metres;
    if (std::fabs(toMetres - 1200.0 / 3937.0) < 1e-9)
        return GroundUnit::UsFeet;
    if (std::fabs(toMetres - 0.3048) < 1e-9)
        return GroundUnit::InternationalFeet;
    return GroundUnit::Metres;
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
    const PJ_TYPE type = proj_get_type(object.get());
    description.geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
    description.epsg = EpsgCode(context.get(), object.get());
    description.unit = description.geographic ? GroundUnit::Metres : AxisUnit(context.get(), object.get());
    const char* wkt = proj_as_wkt(context.get(), object.get(), PJ_WKT1_ESRI, nullptr);
    description.esriWkt = wkt ? wkt : "";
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

bool LookUpPrjFile(std::string_view imagePath, GeoReference& geo)
{
    if (!geo.crs.empty())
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
