// Coordinate systems: what an image's ground coordinates mean. A coordinate system is
// held as the text PROJ reads ("EPSG:32617", a PROJ string, or WKT as a ".prj" file
// beside the image holds it); this module names it, finds its EPSG code and linear
// unit, and writes and reads the ".prj" file that GIS programs keep beside world
// files. Any thread; each call owns its PROJ context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "raster/raster_image.h"

/// Ground units of image-set records.
enum class GroundUnit : int32_t { UsFeet = 0, Metres = 1, InternationalFeet = 2 };

/// What PROJ makes of a coordinate-system text.
struct CrsDescription {
    bool known = false;  // PROJ reads the text as a coordinate system
    int32_t epsg = 0;  // its EPSG code; 0 when none identifies it
    std::string name;  // "WGS 84 / UTM zone 17N"
    std::string datumName;  // "North American Datum 1983"; empty when PROJ names none
    bool geographic = false;  // latitude/longitude in degrees
    /// The unit of its axes when it is a linear unit image sets record; metres otherwise.
    GroundUnit unit = GroundUnit::Metres;
    std::string esriWkt;  // the ".prj" form; empty when PROJ cannot write one
};

/// Describes `crs` (empty gives an unknown description). Looking up an EPSG code for a
/// text that does not carry one asks PROJ's database, so this is for `info`, sets and
/// writers, not for every mouse move.
CrsDescription DescribeCrs(const std::string& crs);
/// "EPSG:N" for a code given on the command line ("EPSG:2263", "epsg:2263"); false for
/// anything else.
bool ParseEpsgCode(std::string_view text, int32_t& code);
/// The same projection with its linear unit changed as multiplying every ground value
/// by `factor` changes it (3.2808333333 takes metres to US survey feet), as WKT PROJ
/// reads; positions and latitude/longitude stay where they were. The new unit must be
/// a metre, a US survey foot or an international foot (matched to one part in 10^9):
/// any other factor, a latitude/longitude system or a text PROJ does not read is
/// refused (false, kInvalidArgument in `status`), since no coordinate system would then
/// describe the scaled values. An empty `crs` (none known) and a factor of 1 give `crs`
/// back unchanged.
bool ChangeCrsLinearUnit(const std::string& crs, double factor, std::string& changed, Status* status = nullptr);
/// True when both texts name the same coordinate system (same EPSG code when both have
/// one, otherwise PROJ's equivalence test ignoring axis order).
bool SameCrs(const std::string& first, const std::string& second);

/// The ".prj" file beside an image or world file: the final extension replaced.
std::string PrjFileName(std::string_view imageOrWorldFilePath);
/// Reads the ".prj" beside `imagePath` into `geo.crs` when the file holds WKT and
/// `geo.crs` is empty, or `overKeys` says a world file's values replaced those of the
/// image's GeoKeys (the ".prj" then describes them, the keys do not). True when it did.
/// PROJ reads the text only when it is used.
bool LookUpPrjFile(std::string_view imagePath, GeoReference& geo, bool overKeys = false);
/// Writes the ESRI WKT of `crs` to `prjPath`. An existing file that describes the same
/// coordinate system is left as it is (it may carry more than PROJ writes); an unknown
/// `crs` writes nothing and is not an error. kIoError when the file cannot be written.
bool WritePrjFile(const std::string& prjPath, const std::string& crs, Status* status = nullptr);
