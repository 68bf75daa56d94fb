// The GeoTIFF key reader: the placement from the tie point and pixel scale or the
// transformation matrix, and the UTM zone, datum and hemisphere parsed from the
// citation text. Any thread; each call owns its handles.
#include "geo/geotiff_keys.h"

#include <geokeys.h>
#include <geotiff.h>
#include <geo_normalize.h>
#include <geovalues.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/c_format.h"
#include "geo/coordinate_text.h"
#include "geo/crs.h"
#include "raster/tiff_handle.h"

namespace {

struct GtifFreer {
    void operator()(GTIF* gtif) const { GTIFFree(gtif); }
};
using GtifHandle = std::unique_ptr<GTIF, GtifFreer>;

// libgeotiff's complaints about a key directory go into the call's status only; the
// keys are optional and a file without usable ones loads normally.
void OnGeoTiffError(GTIF* gtif, int level, const char* format, ...)
{
    if (level != LIBGEOTIFF_ERROR || !gtif)
        return;
    Status* status = static_cast<Status*>(GTIFGetUserData(gtif));
    if (!status)
        return;
    va_list args;
    va_start(args, format);
    status->fail(StatusCode::kCorrupt, CFormatV(format, args));
    va_end(args);
}

// A zone token such as "33S" names the southern hemisphere. GeoAsciiParamsTag text
// read as it stands ends each citation with '|', which is looked through.
bool NamesSouthernZone(std::string_view token)
{
    while (!token.empty() && token.back() == '|')
        token.remove_suffix(1);
    return !token.empty() && token.back() == 'S';
}

// Values of a double-array tag, whatever count form libtiff registered it with
// (the GeoTIFF extension's 16-bit count, or the 32-bit count of an unknown tag).
std::vector<double> DoubleTag(TIFF* tif, uint32_t tag)
{
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (!field || TIFFFieldDataType(field) != TIFF_DOUBLE || !TIFFFieldPassCount(field))
        return {};
    double* values = nullptr;
    uint32_t count = 0;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        if (TIFFGetField(tif, tag, &count, &values) != 1)
            return {};
    } else {
        uint16_t shortCount = 0;
        if (TIFFGetField(tif, tag, &shortCount, &values) != 1)
            return {};
        count = shortCount;
    }
    if (!values)
        return {};
    return std::vector<double>(values, values + count);
}

std::string AsciiParamsTag(TIFF* tif)
{
    const TIFFField* field = TIFFFieldWithTag(tif, TIFFTAG_GEOASCIIPARAMS);
    if (!field || TIFFFieldDataType(field) != TIFF_ASCII)
        return std::string();
    const char* text = nullptr;
    if (!TIFFFieldPassCount(field)) {
        if (TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, &text) != 1 || !text)
            return std::string();
        return std::string(text);
    }
    uint32_t count = 0;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        if (TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, &count, &text) != 1)
            return std::string();
    } else {
        uint16_t shortCount = 0;
        if (TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, &shortCount, &text) != 1)
            return std::string();
        count = shortCount;
    }
    if (!text)
        return std::string();
    std::string value(text, count);
    return value.substr(0, value.find('\0'));
}

// The citation key, read into a buffer of exactly the size libgeotiff reports.
std::string CitationKey(GTIF* gtif)
{
    int size = 0;
    tagtype_t type = TYPE_UNKNOWN;
    const int count = GTIFKeyInfo(gtif, GTCitationGeoKey, &size, &type);
    if (count <= 0 || type != TYPE_ASCII || size != 1)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(count), '\0');
    if (GTIFKeyGet(gtif, GTCitationGeoKey, buffer.data(), 0, count) <= 0)
        return std::string();
    buffer.back() = '\0';
    return std::string(buffer.data());
}

// One SHORT GeoKey; 0 when it is missing or stored as another type. GTIFKeyGet copies
// the key as the file types it, so a key a file stores as DOUBLE or ASCII would be
// written past a SHORT: the type is checked first.
int ShortKey(GTIF* gtif, geokey_t key)
{
    int size = 0;
    tagtype_t type = TYPE_UNKNOWN;
    if (GTIFKeyInfo(gtif, key, &size, &type) <= 0 || type != TYPE_SHORT || size != 2)
        return 0;
    unsigned short value = 0;
    return GTIFKeyGet(gtif, key, &value, 0, 1) == 1 ? value : 0;
}

// GTRasterTypeGeoKey: PixelIsPoint puts a raster position at the centre of its pixel,
// PixelIsArea (the default, also when the key is missing) at its upper-left corner.
bool RasterIsPoint(GTIF* gtif) { return ShortKey(gtif, GTRasterTypeGeoKey) == RasterPixelIsPoint; }

// The affine least-squares fit of the tie points (I, J, K, X, Y, Z) that place an image
// without a pixel scale or matrix; `centre` is the raster position of the centre of
// pixel (0, 0). No leave-one-out residuals: a file may hold very many points.
ControlPointFit FitTiePoints(const std::vector<double>& tiePoints, double centre)
{
    std::vector<ControlPoint> points;
    points.reserve(tiePoints.size() / 6);
    for (size_t i = 0; i + 6 <= tiePoints.size(); i += 6)
        points.push_back({tiePoints[i] - centre, tiePoints[i + 1] - centre, tiePoints[i + 3], tiePoints[i + 4]});
    return FitControlPoints(points, ControlTransform::kAffine, false);
}

// Places `geo` from ModelTransformationTag, else ModelTiepointTag with
// ModelPixelScaleTag, else the fit of three or more tie points; false when none gives
// pixels with an area at finite positions. `tiePointFit`, when given, receives that fit.
bool PlaceFromTags(TIFF* tif, bool rasterIsPoint, GeoReference& geo, ControlPointFit* tiePointFit)
{
    // Raster position of the centre of pixel (0, 0).
    const double centre = rasterIsPoint ? 0.0 : 0.5;
    GeoReference placed = geo;
    const std::vector<double> matrix = DoubleTag(tif, TIFFTAG_GEOTRANSMATRIX);
    const std::vector<double> tiePoint = DoubleTag(tif, TIFFTAG_GEOTIEPOINTS);
    const std::vector<double> scale = DoubleTag(tif, TIFFTAG_GEOPIXELSCALE);
    if (matrix.size() >= 16) {
        // X = m0 i + m1 j + m3, Y = m4 i + m5 j + m7 for raster position (i, j).
        placed.pixelSizeX = matrix[0];
        placed.rotationX = matrix[1];
        placed.rotationY = matrix[4];
        placed.pixelSizeY = std::fabs(matrix[5]);
        placed.originX = matrix[0] * centre + matrix[1] * centre + matrix[3];
        placed.originY = matrix[4] * centre + matrix[5] * centre + matrix[7];
    } else if (tiePoint.size() >= 5 && scale.size() >= 2) {
        // Tie point (I, J, K, X, Y, Z): raster position (I, J) lies at (X, Y).
        placed.pixelSizeX = scale[0];
        placed.pixelSizeY = std::fabs(scale[1]);
        placed.rotationX = 0.0;
        placed.rotationY = 0.0;
        placed.originX = tiePoint[3] + (centre - tiePoint[0]) * placed.pixelSizeX;
        placed.originY = tiePoint[4] - (centre - tiePoint[1]) * placed.pixelSizeY;
    } else if (tiePoint.size() >= 18 && scale.empty()) {
        ControlPointFit fit = FitTiePoints(tiePoint, centre);
        if (!fit.status.ok())
            return false;
        placed.pixelSizeX = fit.geo.pixelSizeX;
        placed.pixelSizeY = fit.geo.pixelSizeY;
        placed.rotationX = fit.geo.rotationX;
        placed.rotationY = fit.geo.rotationY;
        placed.originX = fit.geo.originX;
        placed.originY = fit.geo.originY;
        if (tiePointFit)
            *tiePointFit = std::move(fit);
    } else {
        return false;
    }
    const double values[6] = {placed.originX,    placed.originY,   placed.pixelSizeX,
                              placed.pixelSizeY, placed.rotationX, placed.rotationY};
    for (double value : values)
        if (!std::isfinite(value))
            return false;
    if (placed.pixelSizeX * placed.pixelSizeY + placed.rotationX * placed.rotationY == 0.0)
        return false;
    geo = placed;
    return true;
}

// Whether every number of a definition is one a real coordinate system has: finite and
// within a hundred million (metres, degrees or a scale). libgeotiff's PROJ-string writer
// prints them into a fixed buffer, which values a damaged or hostile file gives (1e300
// in every parameter) overflow, so such a definition is taken as no system at all.
bool HasPlainNumbers(const GTIFDefn& definition)
{
    const auto plain = [](double value) { return std::isfinite(value) && std::fabs(value) <= 1e8; };
    if (!plain(definition.UOMLengthInMeters) || !plain(definition.UOMAngleInDegrees) ||
        !plain(definition.PMLongToGreenwich) || !plain(definition.SemiMajor) || !plain(definition.SemiMinor))
        return false;
    if (definition.TOWGS84Count < 0 || definition.TOWGS84Count > 7 || definition.nParms < 0 ||
        definition.nParms > MAX_GTIF_PROJPARMS)
        return false;
    for (int i = 0; i < definition.TOWGS84Count; ++i)
        if (!plain(definition.TOWGS84[i]))
            return false;
    for (int i = 0; i < definition.nParms; ++i)
        if (!plain(definition.ProjParm[i]))
            return false;
    return true;
}

// The coordinate system the GeoKeys name: the EPSG code of a projected system, or of
// a geographic one when the model is geographic; a user-defined system through
// libgeotiff's definition reader as a PROJ string. Empty when the keys name none.
std::string CrsFromGeoKeys(GTIF* gtif)
{
    const int model = ShortKey(gtif, GTModelTypeGeoKey);
    const int projected = ShortKey(gtif, ProjectedCSTypeGeoKey);
    const int geographic = ShortKey(gtif, GeographicTypeGeoKey);
    if (model == ModelTypeProjected && projected > 0 && projected != KvUserDefined)
        return CFormat("EPSG:%d", projected);
    if (model == ModelTypeGeographic && geographic > 0 && geographic != KvUserDefined)
        return CFormat("EPSG:%d", geographic);
    if (model != ModelTypeProjected && model != ModelTypeGeographic)
        return std::string();
    // User-defined keys: only now is the slower definition reader (which looks codes up
    // in PROJ's database) asked.
    std::unique_ptr<GTIFDefn, void (*)(GTIFDefn*)> definition(GTIFAllocDefn(), GTIFFreeDefn);
    if (!definition || !GTIFGetDefn(gtif, definition.get()) || !HasPlainNumbers(*definition))
        return std::string();
    std::unique_ptr<char, void (*)(char*)> proj4(GTIFGetProj4Defn(definition.get()), GTIFFreeMemory);
    if (!proj4 || !*proj4)
        return std::string();
    return std::string(proj4.get()) + " +type=crs";
}

}  // namespace

bool ParseUtmCitation(std::string_view citation, GeoReference& geo)
{
    geo.utmZone = 0;
    geo.hasUtmZone = 0;
    geo.datumFlag = 0;
    geo.isSouthern = 0;

    std::vector<std::string> tokens = Tokenizer(citation);
    for (std::string& token : tokens)
        token = ToUpperAscii(token);

    bool found = false;
    bool utmSeen = false;
    bool southernZone = false;
    bool southernWord = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "UTM")
            utmSeen = true;
        if (utmSeen && IsIntegerText(token)) {
            geo.utmZone = ParseLeadingInteger(token);
            geo.hasUtmZone = 1;
            geo.datumFlag = 1;
            southernZone = false;  // a whole number never names a hemisphere
            found = true;
        }
        if (token == "ZONE" && i + 1 < tokens.size() && utmSeen) {
            const std::string& next = tokens[i + 1];
            // The zone is the first two characters of the next token, read as a leading
            // integer: "17N" gives 17, "5" gives 5.
            geo.utmZone = ParseLeadingInteger(std::string_view(next).substr(0, 2));
            geo.hasUtmZone = 1;
            southernZone = NamesSouthernZone(next);
            found = true;
        }
        if (StartsWith(token, "WGS84"))
            geo.datumFlag = 6;
        if (StartsWith(token, "NAD27"))
            geo.datumFlag = 1;
        if (token == "SOUTHERN")
            southernWord = true;
    }
    // "UTM zone 33S" and "..., Southern Hemisphere" name the southern form of the zone.
    geo.isSouthern = found && (southernZone || southernWord) ? 1 : 0;
    return found;
}

bool ReadGeoTiffReference(const std::string& path, GeoReference& geo, Status* status, ControlPointFit* tiePointFit)
{
    TiffCall call(status);
    TiffHandle tif = call.open(path, "rm");
    if (!tif)
        return false;
    GtifHandle gtif(GTIFNewEx(tif.get(), &OnGeoTiffError, status));
    if (!gtif) {
        call.fail(StatusCode::kIoError, "cannot read the GeoTIFF keys of " + path);
        return false;
    }

    std::string citation = CitationKey(gtif.get());
    if (citation.empty())
        citation = AsciiParamsTag(tif.get());

    GeoReference keys = geo;
    ParseUtmCitation(citation, keys);
    // The coordinate system counts even without a placement: a world file may place
    // the image in it.
    geo.crs = keys.crs = CrsFromGeoKeys(gtif.get());
    if (!PlaceFromTags(tif.get(), RasterIsPoint(gtif.get()), keys, tiePointFit)) {
        Fail(status, StatusCode::kNotFound,
             "no tie point with pixel scale, nor a transformation, nor three tie points places the GeoTIFF " + path);
        return false;
    }
    geo = keys;
    return true;
}

bool ApplyGeoTiffReference(const std::string& path, uint32_t width, uint32_t height, GeoReference& geo)
{
    GeoReference keys;
    if (!ReadGeoTiffReference(path, keys)) {
        if (!keys.crs.empty())
            geo.crs = keys.crs;
        return false;
    }
    geo = keys;
    geo.geoRows = static_cast<int32_t>(height);
    geo.geoColumns = static_cast<int32_t>(width);
    return true;
}

ControlPointFit ReadGeoTiffTiePointFit(const std::string& path)
{
    ControlPointFit fit;
    fit.status = Status::NotFound(path + ": no tie points alone place the GeoTIFF");
    GeoReference geo;
    ReadGeoTiffReference(path, geo, nullptr, &fit);
    return fit;
}

bool ApplyGeoTiffReference(const std::string& path, CRasterImage& image)
{
    if (!ApplyGeoTiffReference(path, image.width, image.height, image.geo))
        return false;
    image.isGeoReferenced = true;
    return true;
}

TiffFields GeoTiffFields(const GeoReference& geo)
{
    const double values[6] = {geo.originX, geo.originY, geo.pixelSizeX, geo.pixelSizeY, geo.rotationX, geo.rotationY};
    for (double value : values)
        if (!std::isfinite(value))
            return {};
    if (geo.pixelSizeX * geo.pixelSizeY + geo.rotationX * geo.rotationY == 0.0)
        return {};
    TiffFields fields;
    // Raster position (0, 0) is the outer corner of the upper-left pixel, half a pixel
    // up and left of its centre.
    const double cornerX = GroundX(geo, -0.5, -0.5);
    const double cornerY = GroundY(geo, -0.5, -0.5);
    if (IsRotated(geo)) {
        fields.push_back({TIFFTAG_GEOTRANSMATRIX,
                          {geo.pixelSizeX, geo.rotationX, 0.0, cornerX, geo.rotationY, -geo.pixelSizeY, 0.0, cornerY,
                           0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0},
                          {},
                          {}});
    } else {
        fields.push_back({TIFFTAG_GEOPIXELSCALE, {geo.pixelSizeX, geo.pixelSizeY, 0.0}, {}, {}});
        fields.push_back({TIFFTAG_GEOTIEPOINTS, {0.0, 0.0, 0.0, cornerX, cornerY, 0.0}, {}, {}});
    }

    // The key directory: a header, then one entry per key in key order (key, where the
    // value lies: 0 in the entry or the text tag, count, value or text offset).
    std::string citation;
    int model = 0;
    int epsg = 0;
    if (!geo.crs.empty()) {
        const CrsDescription crs = DescribeCrs(geo.crs);
        if (crs.known) {
            model = crs.geographic ? ModelTypeGeographic : ModelTypeProjected;
            // Codes from 32767 up are not EPSG codes a GeoKey can hold.
            epsg = crs.epsg > 0 && crs.epsg < KvUserDefined ? crs.epsg : 0;
            citation = crs.name;
        }
    } else if (geo.hasUtmZone) {
        const char* datum = geo.datumFlag == 1 ? "NAD27 / " : geo.datumFlag == 6 ? "WGS84 / " : "";
        citation = CFormat("%sUTM zone %d%c", datum, geo.utmZone, geo.isSouthern ? 'S' : 'N');
    }
    std::vector<uint16_t> keys = {1, 1, 0, 0};
    const auto addKey = [&keys](int key, int location, size_t count, int value) {
        keys.insert(keys.end(), {static_cast<uint16_t>(key), static_cast<uint16_t>(location),
                                 static_cast<uint16_t>(count), static_cast<uint16_t>(value)});
        ++keys[3];
    };
    if (model)
        addKey(GTModelTypeGeoKey, 0, 1, model);
    addKey(GTRasterTypeGeoKey, 0, 1, RasterPixelIsArea);
    if (!citation.empty()) {
        citation.erase(std::remove(citation.begin(), citation.end(), '|'), citation.end());
        citation.resize(std::min<size_t>(citation.size(), 1000));
        addKey(GTCitationGeoKey, TIFFTAG_GEOASCIIPARAMS, citation.size() + 1, 0);
    }
    if (epsg && model == ModelTypeGeographic)
        addKey(GeographicTypeGeoKey, 0, 1, epsg);
    if (epsg && model == ModelTypeProjected)
        addKey(ProjectedCSTypeGeoKey, 0, 1, epsg);
    fields.push_back({TIFFTAG_GEOKEYDIRECTORY, {}, keys, {}});
    if (!citation.empty())
        fields.push_back({TIFFTAG_GEOASCIIPARAMS, {}, {}, citation + "|"});
    return fields;
}
