// info, convert, latlon and georef: the image and geo-reference commands of tilvane-cli.
// convert stops at Ctrl+C and leaves no file behind.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "base/c_format.h"
#include "geo/control_point_georef.h"
#include "geo/control_point_list.h"
#include "geo/coordinate_text.h"
#include "geo/crs.h"
#include "geo/image_loader.h"
#include "geo/image_operations.h"
#include "geo/projection.h"
#include "geo/world_file.h"
#include "raster/pixel_ops.h"
#include "raster/write_options.h"

namespace {

// Registers four subcommands on a CLI11 app and turns their options into requests for the core,
// whose answers are printed as text or JSON. AddImageCommands only sets up options and callbacks;
// the work happens when CLI11 runs a callback during parsing. The helpers above it parse option
// text or print results and keep no state between calls. Bad usage mostly leaves a callback as a
// thrown CLI::ValidationError, while a failed operation prints through PrintError to stderr, sets
// the shared context's exit code and returns. ParseNumberList stands outside the anonymous
// namespace because the header offers it to other command groups.
void PrintError(const std::string& message) { std::fprintf(stderr, "tilvane-cli: error: %s\n", message.c_str()); }

// Prints one "key: value" line per fact. Some keys appear only when there is something to say
// (rotation, gcps, crs-name, datum-name), while others print "none" instead, so a script reading
// this output has to allow for absent lines.
void PrintInfo(const ImageFileInfo& info)
{
    const GeoReference& geo = info.geo;
    // A zone counts only when the image is geo-referenced too. The flag is used again further
    // down, where the datum code may supply a datum name only if the zone is there to back it.
    const bool zone = info.isGeoReferenced && geo.hasUtmZone;
    std::printf("type: %d\n", static_cast<int>(info.type));
    std::printf("width: %u\n", info.width);
    std::printf("height: %u\n", info.height);
    std::printf("geotiff: %s\n", info.isGeoReferenced ? "yes" : "no");
    if (zone) {
        std::printf("utm-zone: %d\n", geo.utmZone);
        std::printf("hemisphere: %s\n", geo.isSouthern ? "south" : "north");
    } else {
        std::printf("utm-zone: none\n");
    }
    // The raw code is printed even without a zone; only the readable name below depends on one.
    std::printf("datum: %d\n", geo.datumFlag);
    std::printf("world-file: %s\n", info.worldFileFound ? info.worldFilePath.c_str() : "none");
    std::printf("%s", CFormat("origin: %.6f %.6f\n", geo.originX, geo.originY).c_str());
    std::printf("%s", CFormat("pixel-size: %.6f %.6f\n", geo.pixelSizeX, geo.pixelSizeY).c_str());
    // rotationY comes before rotationX, and the line is left out for an image that is not rotated.
    // Anything that reads this line depends on that order.
    if (IsRotated(geo))
        std::printf("%s", CFormat("rotation: %.6f %.6f\n", geo.rotationY, geo.rotationX).c_str());
    if (info.tiePointFit)
        std::printf(
            "%s", CFormat("gcps: %d rms %.6f\n", info.tiePointFit->enabledPoints, info.tiePointFit->rmsGround).c_str());
    // A system PROJ reads but no EPSG code identifies (user-defined keys, a ".prj" of
    // its own) is printed as such.
    if (!info.crs.known)
        std::printf("crs: none\n");
    else if (info.crs.epsg)
        std::printf("crs: EPSG:%d\n", info.crs.epsg);
    else
        std::printf("crs: user-defined\n");
    if (info.crs.known)
        std::printf("crs-name: %s\n", info.crs.name.c_str());
    // The datum of the coordinate system, else that of the UTM citation's datum code.
    const char* codeDatum = zone ? DatumNameForCode(geo.datumFlag) : nullptr;
    // The name from the coordinate system wins. The code's name is the fallback, and when that
    // pointer is null as well the line is omitted.
    if (!info.crs.datumName.empty())
        std::printf("datum-name: %s\n", info.crs.datumName.c_str());
    else if (codeDatum)
        std::printf("datum-name: %s\n", codeDatum);
}

// "EPSG:N" as PROJ takes it; a usage error naming `option` otherwise.
std::string EpsgOption(const char* option, const std::string& text)
{
    // The text is reduced to its number and rebuilt, so the callers pass on one fixed spelling,
    // whichever spellings ParseEpsgCode accepts. Whether PROJ knows the code is not decided here.
    int32_t code = 0;
    if (!ParseEpsgCode(text, code))
        throw CLI::ValidationError(option, "EPSG:N with a whole number N, not \"" + text + "\"");
    return CFormat("EPSG:%d", code);
}

// "LEFT,TOP,WIDTH,HEIGHT", four whole numbers; anything else is a usage error.
std::string ParseCrop(const std::string& text, CropRectangle& crop)
{
    std::vector<int64_t> values;
    size_t start = 0;
    // Using <= lets the loop run once more when start equals the length. After the last comma of
    // "1,2,3," start is 6, the text's size, so the empty fourth part is still handed to the parser
    // instead of being dropped unseen.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int64_t value = 0;
        // The upper bound 0x7fffffff makes the later casts to uint32_t lossless. It also keeps
        // left + width within uint32_t: twice 2147483647 is 4294967294.
        if (!ParseWholeInteger(part, value) || value < 0 || value > 0x7fffffff)
            return "--crop takes LEFT,TOP,WIDTH,HEIGHT as four whole numbers, not \"" + text + "\"";
        values.push_back(value);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (values.size() != 4)
        return "--crop takes LEFT,TOP,WIDTH,HEIGHT as four whole numbers, not \"" + text + "\"";
    // The rectangle is filled in before the zero-size check, so it may hold values even when a
    // message is returned. Callers must go by the returned text, not by the contents of crop.
    crop = {static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2]),
            static_cast<uint32_t>(values[3])};
    if (crop.width == 0 || crop.height == 0)
        return "--crop needs a width and a height of at least 1";
    return std::string();
}

// "COL,ROW,X,Y": a pixel (whole numbers) and the ground position typed for it.
bool ParsePoint(const std::string& text, ReferencePoint& point)
{
    std::vector<double> values;
    if (!ParseNumberList(text, values) || values.size() != 4)
        return false;
    // Only column and row are checked; X and Y may have fractions. A column of 12.5 truncates to
    // 12, differs from its own truncation and is refused, while 12.0 or 1e3 passes. The bounds are
    // those of int32_t, the type the values are cast to below. Negative pixels are accepted.
    for (int i = 0; i < 2; ++i)
        if (values[i] != static_cast<double>(static_cast<int64_t>(values[i])) || values[i] < -2147483648.0 ||
            values[i] > 2147483647.0)
            return false;
    point = {static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]), values[2], values[3]};
    return true;
}

// "0.227 px 0.114 ground": a residual's length in pixels and in ground units.
std::string ResidualText(const ControlPointResidual& residual)
{
    return CFormat("%.3f px %.6g ground", residual.pixels, residual.ground);
}

// The residuals after the world file: each point's, then the RMS of them all.
void PrintControlPointReport(const std::vector<ControlPoint>& points, const ControlPointFit& fit)
{
    std::printf("transform: %s\n", ControlTransformName(fit.transform));
    for (size_t i = 0; i < fit.points.size(); ++i) {
        const ControlPointFitResult& point = fit.points[i];
        // Points are numbered from 1 here. A switched-off point is still listed, marked "(off)",
        // and a point without a leave-one-out result shows "none" for it.
        std::printf("point %zu%s: residual %s, leave-one-out %s\n", i + 1, points[i].enabled ? "" : " (off)",
                    ResidualText(point.residual).c_str(),
                    point.hasLeaveOneOut ? ResidualText(point.leaveOneOut).c_str() : "none");
    }
    std::printf("rms: %.3f px %.6g ground, leave-one-out ", fit.rmsPixels, fit.rmsGround);
    // With no leave-one-out point there is nothing to average, so "none" is printed instead of a
    // figure that could be taken for a perfect fit.
    if (fit.leaveOneOutPoints > 0)
        std::printf("%.3f px %.6g ground\n", fit.leaveOneOutRmsPixels, fit.leaveOneOutRmsGround);
    else
        std::printf("none\n");
}

// Seventeen significant digits are enough for a double to be read back as exactly the same value,
// at the price of longer text: 0.1 comes out as 0.10000000000000001.
std::string JsonNumber(double value) { return CFormat("%.17g", value); }

// One residual as a JSON object: ground differences x and y with their length, then the same in
// pixels as column and row. Used for the plain and the leave-one-out residual, so both have the
// same keys.
std::string JsonResidual(const ControlPointResidual& r)
{
    return "{\"x\": " + JsonNumber(r.groundX) + ", \"y\": " + JsonNumber(r.groundY) +
           ", \"ground\": " + JsonNumber(r.ground) + ", \"column\": " + JsonNumber(r.column) +
           ", \"row\": " + JsonNumber(r.row) + ", \"pixels\": " + JsonNumber(r.pixels) + "}";
}

// The whole fit as one JSON document: what was written, each point with its residuals,
// and the RMS.
void PrintControlPointJson(const std::vector<ControlPoint>& points, const ControlPointGeoReferenceResult& result)
{
    const ControlPointFit& fit = result.fit;
    const std::array<double, 6> values = WorldFileValues(result.written.geo);
    // The paths pass through JsonString because they can hold quotes or backslashes. The transform
    // name is put between quotes unescaped, so ControlTransformName must keep to plain names. An
    // empty .prj path becomes null rather than an empty string.
    std::string out = "{\"transform\": \"" + std::string(ControlTransformName(fit.transform)) +
                      "\", \"worldFile\": " + JsonString(result.written.worldFilePath) + ", \"prjFile\": " +
                      (result.written.prjFilePath.empty() ? "null" : JsonString(result.written.prjFilePath)) +
                      ", \"values\": [";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + JsonNumber(values[i]);
    out += CFormat("], \"enabledPoints\": %d, \"points\": [", fit.enabledPoints);
    for (size_t i = 0; i < points.size(); ++i) {
        const ControlPoint& point = points[i];
        const ControlPointFitResult& measured = fit.points[i];
        // The comma goes in front of every point but the first, which avoids a trailing comma that
        // JSON does not allow. Each point starts on its own line.
        out += std::string(i ? "," : "") + "\n  {\"column\": " + JsonNumber(point.column) +
               ", \"row\": " + JsonNumber(point.row) + ", \"x\": " + JsonNumber(point.groundX) +
               ", \"y\": " + JsonNumber(point.groundY) + ", \"enabled\": " + (point.enabled ? "true" : "false") +
               ", \"residual\": " + JsonResidual(measured.residual) +
               ", \"leaveOneOut\": " + (measured.hasLeaveOneOut ? JsonResidual(measured.leaveOneOut) : "null") + "}";
    }
    // The line break before the closing bracket is added only if points were written, so an empty
    // list stays "[]".
    out += std::string(points.empty() ? "" : "\n") + "], \"rms\": {\"ground\": " + JsonNumber(fit.rmsGround) +
           ", \"pixels\": " + JsonNumber(fit.rmsPixels) + "}, \"leaveOneOutRms\": ";
    // The key was already written above, so a value has to follow in either case: an object with
    // the number of points behind the RMS, or null. The brace that closes the whole document is
    // added by the printf below.
    if (fit.leaveOneOutPoints > 0)
        out += "{\"ground\": " + JsonNumber(fit.leaveOneOutRmsGround) +
               ", \"pixels\": " + JsonNumber(fit.leaveOneOutRmsPixels) +
               CFormat(", \"points\": %d}", fit.leaveOneOutPoints);
    else
        out += "null";
    std::printf("%s}\n", out.c_str());
}

// "33" or "33N" for the northern zone 33, "33S" for the southern one.
bool ParseZone(const std::string& text, int& zone, bool& southern)
{
    std::string digits = text;
    southern = false;
    if (!digits.empty() &&
        (digits.back() == 'S' || digits.back() == 's' || digits.back() == 'N' || digits.back() == 'n')) {
        southern = digits.back() == 'S' || digits.back() == 's';
        digits.pop_back();
    }
    int64_t value = 0;
    // These limits only keep the cast to int lossless; they are not the range of UTM zones. A
    // number such as 99 passes here and goes on to CreateUtmProjection.
    if (!ParseWholeInteger(digits, value) || value < -1000000 || value > 1000000)
        return false;
    zone = static_cast<int>(value);
    return true;
}

// The compression names the command line takes, from their table.
std::vector<std::string> CompressionNames()
{
    std::vector<std::string> names;
    for (TiffCompression compression : TiffCompressions())
        names.emplace_back(TiffCompressionName(compression));
    return names;
}

}  // namespace

// "1.5,-2e3" gives 1.5 and -2000. The list is cleared first, and after a failure it still holds
// the numbers read before the bad part, so callers must test the result before using it. How many
// numbers are right is also up to the caller.
bool ParseNumberList(const std::string& text, std::vector<double>& values)
{
    values.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        double value = 0.0;
        if (!ParseWholeNumber(
                std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                value))
            return false;
        values.push_back(value);
        if (comma == std::string::npos)
            return true;
        // A comma found at the very end makes start equal to the length, which substr accepts and
        // answers with an empty part. Start can never go beyond that, so substr does not throw.
        start = comma + 1;
    }
}

// CLI11 writes parsed values into the variables bound here and runs the callbacks later, after
// this function has returned. Each block therefore keeps its values in a shared_ptr that the
// callback copies, which keeps them alive. The context is captured by reference and must outlive
// the parsing. The CLI::Option pointers belong to the app.
void AddImageCommands(CLI::App& app, CliContext& context)
{
    {
        auto* info = app.add_subcommand("info", "Print the type, size and geo-reference of an image");
        auto path = std::make_shared<std::string>();
        info->add_option("IMAGE", *path, "Image file (BMP, JPEG, TIFF, MrSID, JPEG 2000)")->required();
        info->callback([&context, path] {
            // Headers only: a file may declare a size far beyond what it holds.
            const ImageFileInfo info = ReadImageFileInfo(*path);
            // The read can report "not found" with a status that is still ok; the fixed text then
            // keeps the error from ending in an empty reason.
            if (!info.found) {
                PrintError(*path + ": " + (info.status.ok() ? "cannot read the image" : info.status.message()));
                context.exitCode = 1;
                return;
            }
            PrintInfo(info);
        });
    }
    {
        auto* convert = app.add_subcommand("convert", "Reduce or crop an image and write it as JPEG, BMP or TIFF");
        // The initial values are what applies when an option is absent: reduce 1 keeps the full
        // size, tiled 0 means no tiles, and an empty resample ends up as nearest. The callback
        // asks the CLI::Option, not the value, where it must know whether the user gave something.
        struct Options {
            std::string in, out, crop, compress, resample;
            int reduce = 1;
            int quality = kJpegQuality;
            uint32_t tiled = 0;
            bool worldFile = false;
            bool overviews = false;
        };
        auto options = std::make_shared<Options>();
        convert->add_option("IN", options->in, "Image to read")->required();
        convert->add_option("OUT", options->out, "Image to write; its extension chooses the format")->required();
        auto* reduce = convert->add_option("--reduce", options->reduce, "Keep every N-th pixel (N from 1 to 6)")
                           ->check(CLI::Range(kMinReduceDivisor, kMaxReduceDivisor));
        auto* crop = convert->add_option("--crop", options->crop, "Cut out LEFT,TOP,WIDTH,HEIGHT (pixels)");
        reduce->excludes(crop);
        convert->add_flag("--world-file", options->worldFile, "Also write the world file of OUT");
        auto* compress = convert
                             ->add_option("--compress", options->compress,
                                          "TIFF compression: packbits (default), lzw, deflate or jpeg")
                             ->check(CLI::IsMember(CompressionNames()));
        auto* tiled = convert->add_option("--tiled", options->tiled, "Write a TIFF in tiles of 256 or 512 pixels")
                          ->check(CLI::IsMember({256u, 512u}));
        auto* overviews = convert->add_flag("--overviews", options->overviews,
                                            "Add averaged overviews to a tiled TIFF (cloud-optimised layout)");
        auto* quality = convert
                            ->add_option("--quality", options->quality,
                                         "JPEG quality from 1 to 100 (default 75): JPEG output or --compress jpeg")
                            ->check(CLI::Range(kMinJpegQuality, kMaxJpegQuality));
        auto* resample = convert
                             ->add_option("--resample", options->resample,
                                          "How --reduce makes a pixel: nearest (default) or average")
                             ->check(CLI::IsMember({"nearest", "average"}));
        // Copies the options into one request and refuses combinations that do not fit before any
        // image work starts. The checks need several options at once, or the output's extension,
        // so they cannot be attached to a single option.
        convert->callback([&context, options, crop, reduce, compress, tiled, overviews, quality, resample] {
            ConvertImageRequest request;
            request.inputPath = options->in;
            request.output.path = options->out;
            request.output.reduceDivisor = options->reduce;
            request.output.writeWorldFile = options->worldFile;
            if (!crop->empty()) {
                CropRectangle rectangle;
                const std::string problem = ParseCrop(options->crop, rectangle);
                if (!problem.empty())
                    throw CLI::ValidationError("--crop", problem);
                request.output.crop = rectangle;
            }
            // The options that do not apply to this output are refused, not ignored.
            const ImageType outputType = ClassifyImageFile(options->out);
            for (const CLI::Option* tiffOption : {compress, tiled, overviews})
                if (!tiffOption->empty() && outputType != ImageType::Tiff)
                    throw CLI::ValidationError(tiffOption->get_name(), "applies only to a TIFF output (.tif)");
            WriteOptions& write = request.output.writeOptions;
            // Dereferencing relies on the membership check of --compress, which has already turned
            // away names outside the table. A name let through there but unknown to
            // TiffCompressionFromName would break this line.
            if (!compress->empty())
                write.compression = *TiffCompressionFromName(options->compress);
            write.tileSize = options->tiled;
            write.overviews = options->overviews;
            // The tile size must be set before this test, since 0 is how a missing --tiled shows.
            if (write.overviews && write.tileSize == 0)
                throw CLI::ValidationError("--overviews", "needs --tiled 256 or --tiled 512");
            // Has to come after the compression is set, because JPEG inside a TIFF uses the
            // quality too. A TIFF with --compress jpeg --quality 90 passes; with --compress lzw
            // --quality 90 it is refused.
            if (!quality->empty() && outputType != ImageType::Jpeg && write.compression != TiffCompression::Jpeg)
                throw CLI::ValidationError("--quality", "applies only to a JPEG output or to --compress jpeg");
            write.quality = options->quality;
            if (!resample->empty() && reduce->empty())
                throw CLI::ValidationError("--resample", "goes with --reduce");
            request.output.reduceMethod = options->resample == "average" ? ReduceMethod::Average
                                                                         : ReduceMethod::Nearest;
            // The guard is created after all usage checks and lives to the end of the callback, so
            // it covers the whole conversion. It must stay in scope while ConvertImage runs, as
            // the request's cancel hook is made from its flag.
            InterruptGuard interruptGuard;
            request.cancel = CancelOn(interruptGuard.flag());
            const ConvertImageResult result = ConvertImage(request);
            if (!result.status.ok()) {
                PrintError(result.status.message());
                context.exitCode = 1;
            }
        });
    }
    {
        auto* latlon = app.add_subcommand(
            "latlon", "Convert a ground position to latitude and longitude (a UTM zone and datum, or --crs)");
        struct Options {
            std::string zone, crs, to;
            int datum = 0;
            double easting = 0.0, northing = 0.0;
        };
        auto options = std::make_shared<Options>();
        auto* zoneOption = latlon->add_option("--zone", options->zone, "UTM zone, optionally followed by N or S (33S)");
        auto* datumOption =
            latlon->add_option("--datum", options->datum, "Datum code (0 or 6 WGS84, 1 NAD27/Clarke 1866, 5 WGS72)");
        auto* crsOption =
            latlon->add_option("--crs", options->crs, "Coordinate system of the position, EPSG:N (EPSG:2263)");
        // The position's system is given either by --crs or by zone and datum; mixing them is
        // refused during parsing. That zone and datum come together is checked in the callback.
        crsOption->excludes(zoneOption)->excludes(datumOption);
        latlon->add_option("--to", options->to,
                           "Geographic system to shift the answer to, EPSG:N (EPSG:4326); by default the "
                           "position's own datum");
        latlon->add_option("EASTING", options->easting)->required();
        latlon->add_option("NORTHING", options->northing)->required();
        latlon->callback([&context, options, zoneOption, datumOption, crsOption] {
            std::string to;
            // An empty target is passed on as it is and leaves the answer on the position's own
            // datum. A given one must be known to PROJ and geographic, since the result is printed
            // as latitude and longitude; a projected system such as EPSG:2263 is refused here.
            if (!options->to.empty()) {
                to = EpsgOption("--to", options->to);
                const CrsDescription target = DescribeCrs(to);
                if (!target.known)
                    throw CLI::ValidationError("--to", to + " is not a coordinate system PROJ knows");
                if (!target.geographic)
                    throw CLI::ValidationError("--to",
                                               to + " (" + target.name + ") is not a latitude/longitude system");
            }
            UtmProjectionHandle projection;
            if (!crsOption->empty()) {
                projection = CreateCrsProjection(EpsgOption("--crs", options->crs), to);
            } else {
                // Presence is tested on the options because the value cannot tell: datum 0 is both
                // the initial value and a valid code for WGS84.
                if (zoneOption->empty() || datumOption->empty())
                    throw CLI::ValidationError("latlon", "give --zone and --datum, or --crs");
                int zone = 0;
                bool southern = false;
                if (!ParseZone(options->zone, zone, southern))
                    throw CLI::ValidationError("--zone", "a zone number optionally followed by N or S, not \"" +
                                                             options->zone + "\"");
                projection = CreateUtmProjection(zone, options->datum, southern, to);
            }
            double longitude = 0.0, latitude = 0.0;
            // The null test comes first, so the conversion is never tried without a projection.
            // Both failures give the same message and exit code 1.
            if (!projection ||
                !ProjectedToGeographic(projection.get(), options->easting, options->northing, longitude, latitude)) {
                PrintError("no projection");
                context.exitCode = 1;
                return;
            }
            // The datum is named: the same numbers on another datum lie metres apart.
            std::printf("%s %s\n", FormatGeographicPosition(latitude, longitude).c_str(),
                        ProjectionDatumName(projection.get()).c_str());
        });
    }
    {
        auto* georef = app.add_subcommand(
            "georef", "Write an image's world file from control points or from an origin and pixel size");
        struct Options {
            std::string image, origin, pixelSize, crs, pointsFile, transform = "shift-scale";
            std::vector<std::string> points;
            double scale = 1.0;
            bool json = false;
        };
        auto options = std::make_shared<Options>();
        georef->add_option("IMAGE", options->image, "Image whose world file is written (JPEG, BMP, TIFF)")->required();
        // Each --point takes exactly one argument, and TakeAll collects the repeats. Without the
        // limit of one, a list option could also swallow the IMAGE argument that follows it.
        auto* points = georef
                           ->add_option("--point", options->points,
                                        "A reference point COL,ROW,X,Y: pixel column and row, ground X and Y "
                                        "(given two or more times)")
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        auto* pointsFile = georef->add_option("--points", options->pointsFile,
                                              "Control points from a file: a georeferencer point list "
                                              "(mapX,mapY,sourceX,sourceY,enable,...) or CSV col,row,x,y[,enable]");
        auto* transform = georef->add_option("--transform", options->transform,
                                             "Fit of the points: shift-scale (the default; with two points the "
                                             "two-point geo-reference), similarity or affine");
        auto* json = georef->add_flag("--json", options->json, "Print the fit as one JSON document");
        auto* origin = georef->add_option("--origin", options->origin, "Ground X,Y of the upper-left pixel");
        auto* pixelSize = georef->add_option("--pixel-size", options->pixelSize,
                                             "Ground size of a pixel PX[,PY] (PY = PX when left out)");
        georef->add_option("--scale", options->scale,
                           "Multiply every value by F before writing (3.2808333333: metres to US feet); the .prj "
                           "takes the new unit, and a factor that is no change between metres, US and international "
                           "feet is refused when the coordinate system is known");
        georef->add_option("--crs", options->crs,
                           "Coordinate system of the ground values, EPSG:N (by default the #CRS line of a point "
                           "list, the .prj beside the world file, else the image's GeoKeys); its .prj is written "
                           "beside the world file");
        // There are three ways to place the image: --point, --points, or --origin with
        // --pixel-size. These exclusions make them rule each other out, and the loop below keeps
        // --transform and --json away from the last one, which fits nothing.
        points->excludes(origin)->excludes(pixelSize)->excludes(pointsFile);
        pointsFile->excludes(origin)->excludes(pixelSize);
        for (CLI::Option* byValues : {origin, pixelSize}) {
            transform->excludes(byValues);
            json->excludes(byValues);
        }
        // Takes one of two routes. Points, typed or from a file, go to GeoReferenceByControlPoints
        // and return from inside the first branch; otherwise the origin and pixel size go to
        // GeoReferenceImage. Scale and coordinate system are handed to either route.
        georef->callback([&context, options, points, pointsFile, origin, pixelSize] {
            GeoReferenceRequest request;
            request.imagePath = options->image;
            request.scale = options->scale;
            if (!options->crs.empty())
                request.crs = EpsgOption("--crs", options->crs);
            if (!points->empty() || !pointsFile->empty()) {
                ControlPointGeoReferenceRequest fit;
                fit.imagePath = options->image;
                fit.scale = options->scale;
                fit.crs = request.crs;
                if (!ParseControlTransform(options->transform, fit.transform))
                    throw CLI::ValidationError("--transform",
                                               "shift-scale, similarity or affine, not \"" + options->transform + "\"");
                if (!pointsFile->empty()) {
                    ControlPointList list = ReadControlPointList(options->pointsFile);
                    if (!list.status.ok()) {
                        PrintError(list.status.message());
                        context.exitCode = 1;
                        return;
                    }
                    fit.points = std::move(list.points);
                    // The system named in the point list is used only when --crs was not given, so
                    // the command line wins.
                    if (fit.crs.empty())
                        fit.crs = list.crs;
                } else {
                    // Two is only the lower limit for any typed fit. A transform that needs more
                    // points is left to the fit itself, whose failed status is reported below; a
                    // point file is not counted here either.
                    if (options->points.size() < 2)
                        throw CLI::ValidationError("--point", "give two reference points or more");
                    for (const std::string& text : options->points) {
                        ReferencePoint point;
                        if (!ParsePoint(text, point))
                            throw CLI::ValidationError("--point",
                                                       "COL,ROW,X,Y with whole pixel numbers, not \"" + text + "\"");
                        fit.points.push_back({static_cast<double>(point.column), static_cast<double>(point.row),
                                              point.groundX, point.groundY});
                    }
                }
                const ControlPointGeoReferenceResult result = GeoReferenceByControlPoints(fit);
                if (!result.status.ok()) {
                    PrintError(result.status.message());
                    // Points that determine no fit, or a file not written, are a failure;
                    // values or a coordinate system refused, a usage error.
                    context.exitCode = result.written.valuesRefused ? 2 : 1;
                    return;
                }
                // Returns before the text output, so stdout holds nothing but the JSON document
                // and can be parsed as a whole.
                if (options->json) {
                    PrintControlPointJson(fit.points, result);
                    return;
                }
                std::string lines = result.written.text;
                // Carriage returns are dropped from the printed copy only, so the terminal or a
                // pipe gets plain line feeds. std::remove moves the kept characters forward, and
                // erase cuts off the leftover tail.
                lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
                std::printf("%s", lines.c_str());
                // Points beyond the fewest the fit needs are what residuals measure.
                if (static_cast<int>(fit.points.size()) > MinimumControlPoints(fit.transform))
                    PrintControlPointReport(fit.points, result.fit);
                return;
            }
            {
                std::vector<double> xy, size;
                // Reached when no points were given, so this also catches a call with neither
                // route chosen. The origin and the pixel size are useless without each other.
                if (origin->empty() || pixelSize->empty())
                    throw CLI::ValidationError("georef", "give two --point options, or --origin and --pixel-size");
                if (!ParseNumberList(options->origin, xy) || xy.size() != 2)
                    throw CLI::ValidationError("--origin", "X,Y as two numbers, not \"" + options->origin + "\"");
                if (!ParseNumberList(options->pixelSize, size) || size.empty() || size.size() > 2)
                    throw CLI::ValidationError("--pixel-size",
                                               "PX or PX,PY as numbers, not \"" + options->pixelSize + "\"");
                request.originX = xy[0];
                request.originY = xy[1];
                request.pixelSizeX = size[0];
                // A single number makes square pixels: "0.5" gives 0.5 for both sizes, "0.5,0.25"
                // gives 0.5 across and 0.25 down. The list was checked above to hold one or two
                // numbers, so size[0] exists.
                request.pixelSizeY = size.size() == 2 ? size[1] : size[0];
            }
            const GeoReferenceResult result = GeoReferenceImage(request);
            if (!result.status.ok()) {
                PrintError(result.status.message());
                // Values that place no image are a usage error; a file not written, a
                // failure.
                context.exitCode = result.valuesRefused ? 2 : 1;
                return;
            }
            std::string lines = result.text;
            lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
            std::printf("%s", lines.c_str());
        });
    }
}
