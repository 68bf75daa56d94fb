// Converting an image and writing world files: the steps in order, each failure turned
// into a status that names the file it concerns. A file that a band reader takes is
// converted a band at a time, straight from the reader into the format's row sink;
// any other file is loaded whole, cut in memory and written whole. Both give the same
// bytes. The window's outputs (its image in memory, or read from its file with edits)
// go the band way too.
#include "geo/image_operations.h"

#include <functional>
#include <memory>
#include <utility>

#include "base/file.h"
#include "base/path.h"
#include "geo/crs.h"
#include "geo/geotiff_keys.h"
#include "geo/world_file.h"
#include "raster/band_copy.h"

namespace {

// `path` + ": " + the reason; `fallback` words a failure whose reason was not given.
Status AboutFile(const std::string& path, const Status& reason, StatusCode fallbackCode, const char* fallback)
{
    if (reason.ok())
        return Status::Error(fallbackCode, path + ": " + fallback);
    return Status::Error(reason.code(), path + ": " + reason.message());
}

// The failure of a write to `partial`, the hidden temporary name the output `path` is
// written under first. A writer, or libtiff, names the file it was handed; the user
// knows only `path`, which the status names once, in front, so the temporary name is
// taken out of the reason: 'cannot create "<partial>": ...' becomes 'cannot create the
// file: ...', and libtiff's '<partial>: reason' becomes '`fallback`: reason'.
Status AboutOutput(const std::string& path, const std::string& partial, const Status& reason, const char* fallback)
{
    if (reason.ok() || partial == path)
        return AboutFile(path, reason, StatusCode::kIoError, fallback);
    std::string text = reason.message();
    if (text.compare(0, partial.size() + 2, partial + ": ") == 0)
        text = std::string(fallback) + ": " + text.substr(partial.size() + 2);
    const std::string file = "the file";
    for (const std::string& named : {"\"" + partial + "\"", partial})
        for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + file.size()))
            text.replace(at, named.size(), file);
    return Status::Error(reason.code(), path + ": " + text);
}

// The refusal of a source whose pixels could not all be decoded, for `reason`.
Status DecodedInPart(const std::string& path, const Status& reason)
{
    return Status::Error(reason.code(),
                         path + ": the image could not be decoded completely (" + reason.message() + ")");
}

// The refusal of a source whose band could not be read, for `reason`. A band refused
// for its size was never read: the file is not at fault.
Status BandNotRead(const std::string& path, const Status& reason)
{
    return reason.isTooLarge() ? AboutFile(path, reason, StatusCode::kTooLarge, "") : DecodedInPart(path, reason);
}

bool HasCut(const ImageOutput& output) { return output.crop.has_value() || output.reduceDivisor != 1; }

bool CheckCutKind(const ImageOutput& output, Status* status)
{
    if (output.crop && output.reduceDivisor != 1) {
        Fail(status, StatusCode::kInvalidArgument, "a crop and a reduction cannot be made at once");
        return false;
    }
    return true;
}

// Makes the cut-out or the reduction of `source`, placed by `sourceGeo`, into `result`,
// with the geo-reference that goes with it.
bool CutImage(const CRasterImage& source, const GeoReference& sourceGeo, const ImageOutput& output,
              CRasterImage& result, GeoReference& geo, Status* status, const RowProgress& progress)
{
    if (!CheckCutKind(output, status))
        return false;
    geo = OutputGeoReference(sourceGeo, output);
    if (output.crop) {
        const CropRectangle& r = *output.crop;
        return CropImage(source, r.left, r.top, r.width, r.height, result, status, progress);
    }
    return ReduceImage(source, output.reduceDivisor, result, status, progress, output.reduceMethod);
}

// The same cut of a width x height source as the rows a band copy keeps, checked as
// CutImage checks it; `geo` is moved with it.
bool PlanBandCut(uint32_t width, uint32_t height, const ImageOutput& output, BandCut& cut, GeoReference& geo,
                 Status* status)
{
    if (!CheckCutKind(output, status))
        return false;
    if (output.crop) {
        const CropRectangle& r = *output.crop;
        if (!CheckCropRectangle(width, height, r.left, r.top, r.width, r.height, status))
            return false;
        cut = BandCut{r.left, r.top, r.width, r.height, 1};
        geo = OutputGeoReference(geo, output);
        return true;
    }
    if (!CheckReduction(width, height, output.reduceDivisor, status))
        return false;
    cut.step = static_cast<uint32_t>(output.reduceDivisor);
    cut.average = output.reduceMethod == ReduceMethod::Average;
    ReducedSize(width, height, output.reduceDivisor, cut.width, cut.height);
    geo = OutputGeoReference(geo, output);
    return true;
}

// Where an output is written before it is renamed into place. A write that was killed
// leaves its hidden partial output, as large as the output, which nothing else names:
// the next write into that folder (a conversion, or the window's Save) removes it. (A
// device or a pipe is written in place, and its folder is left alone.)
std::string PartialOutputPath(const std::string& outputPath)
{
    std::string partial = ReplacementPathFor(outputPath);
    if (partial != outputPath)
        RemoveAbandonedTemporaryFiles(DirectoryOf(AbsolutePath(partial)));
    return partial;
}

// Writes the image to the temporary file `partial`: true, or false with the failure
// worded for the user in `status`.
using ImageWrite = std::function<bool(const std::string& partial, Status* status)>;

// Writes the image of width x height under the temporary name `partial`, renames it into
// place, then writes its world file when asked. `sourcePath` is the file named when the
// world file is refused because the source has no geo-reference.
void WriteOutput(const std::string& partial, const ImageWrite& write, uint32_t width, uint32_t height,
                 const GeoReference& geo, bool hasGeoReference, const ImageOutput& output,
                 const std::string& sourcePath, const CancelCheck& cancel, ConvertImageResult& result)
{
    Status wrote;
    if (!write(partial, &wrote)) {
        DiscardReplacement(partial, output.path);
        result.status = Status::Error(wrote.code(), NamedAsReplaced(wrote.message(), partial, output.path));
        return;
    }
    result.status = Status();
    if (cancel && cancel()) {
        DiscardReplacement(partial, output.path);
        result.status = Status::Cancelled(output.path + ": stopped by the user; nothing was written");
        return;
    }
    Status status;
    if (!CommitReplacement(partial, output.path, &status)) {
        result.status = AboutFile(output.path, status, StatusCode::kIoError, "cannot write the image");
        return;
    }
    result.imagePath = output.path;
    result.width = width;
    result.height = height;
    result.geo = geo;
    if (!output.writeWorldFile)
        return;
    const ImageType type = ClassifyImageFile(output.path);
    const std::string worldFile = WorldFileName(output.path, type);
    if (worldFile.empty()) {
        result.status = Status::NotSupported(output.path + ": no world-file name can be formed for this file name");
        return;
    }
    if (!hasGeoReference) {
        result.status =
            Status::InvalidArgument(sourcePath + ": the image has no geo-reference to write to " + worldFile);
        return;
    }
    const WorldFileWrite written = WriteImageGeoReference(output.path, type, geo);
    if (!written.status.ok()) {
        result.status = AboutFile(worldFile, written.status, StatusCode::kIoError, "cannot write the world file");
        return;
    }
    result.worldFilePath = written.worldFilePath;
    result.prjFilePath = written.prjFilePath;
}

// The GeoTIFF tags of an output placed by `geo`; none without a geo-reference.
TiffFields OutputFields(const GeoReference& geo, bool hasGeoReference)
{
    return hasGeoReference ? GeoTiffFields(geo) : TiffFields();
}

// WriteOutput for an image in memory, written whole by the format's writer.
void WriteImageOutput(const std::string& partial, const CRasterImage& image, const GeoReference& geo,
                      bool hasGeoReference, const ImageOutput& output, const std::string& sourcePath,
                      const CancelCheck& cancel, ConvertImageResult& result)
{
    const ImageWrite write = [&image, &output, &geo, hasGeoReference](const std::string& target, Status* written) {
        Status status;
        if (!WriteImageAsType(target, ClassifyImageFile(output.path), image, &status,
                              OutputFields(geo, hasGeoReference), output.writeOptions)) {
            Fail(written, AboutOutput(output.path, target, status, "cannot write the image"));
            return false;
        }
        return true;
    };
    WriteOutput(partial, write, image.width, image.height, geo, hasGeoReference, output, sourcePath, cancel, result);
}

// The conversion of a source read a band at a time: the cut is checked, then the bands
// are copied from the source into the output file under the temporary name `partial`.
// `sourcePath` names the source in messages; `bandRows` 0 picks the band height.
void ConvertBands(BandSource& source, GeoReference geo, bool hasGeoReference, const std::string& sourcePath,
                  const ImageOutput& output, uint32_t bandRows, const RowProgress& progress, const std::string& partial,
                  ConvertImageResult& result)
{
    result.sourceWidth = source.width();
    result.sourceHeight = source.height();
    BandCut cut;
    Status status;
    if (!PlanBandCut(source.width(), source.height(), output, cut, geo, &status)) {
        result.status = AboutFile(sourcePath, status, StatusCode::kInvalidArgument, "cannot cut the image");
        return;
    }
    const ImageWrite write = [&](const std::string& target, Status* written) {
        Status reason;
        std::unique_ptr<RowSink> sink = OpenRowSinkAsType(target, ClassifyImageFile(output.path), cut.width, cut.height,
                                                          &reason, OutputFields(geo, hasGeoReference),
                                                          output.writeOptions);
        if (!sink) {
            Fail(written, AboutOutput(output.path, target, reason, "cannot write the image"));
            return false;
        }
        const uint32_t rows = bandRows ? bandRows : BandRowsFor(source.width(), cut.step);
        switch (CopyBands(source, cut, rows, *sink, progress, &reason)) {
        case BandCopyOutcome::Copied:
            return true;
        case BandCopyOutcome::ReadFailed:
            Fail(written, BandNotRead(sourcePath, reason));
            return false;
        case BandCopyOutcome::Cancelled:
            Fail(written, StatusCode::kCancelled, output.path + ": stopped by the user; nothing was written");
            return false;
        case BandCopyOutcome::WriteFailed:
            break;
        }
        Fail(written, AboutOutput(output.path, target, reason, "cannot write the image"));
        return false;
    };
    WriteOutput(partial, write, cut.width, cut.height, geo, hasGeoReference, output, sourcePath, progress.cancel,
                result);
}

}  // namespace

ConvertImageResult ConvertImage(const ConvertImageRequest& request)
{
    ConvertImageResult result;
    const std::string& in = request.inputPath;
    const ImageType outputType = ClassifyImageFile(request.output.path);
    if (const char* refusal = WriteRefusalMessage(outputType)) {
        result.status = Status::NotSupported(request.output.path + ": " + refusal);
        return result;
    }
    const std::string partial = PartialOutputPath(request.output.path);
    LoadImageOptions options;
    options.cancel = request.cancel;
    // A BMP is written from the bottom row up, so its bands go out of order: a pipe or a
    // device (written in place, not under a temporary name) takes the whole image.
    options.bands = request.bands && (outputType != ImageType::Bmp || partial != request.output.path);
    LoadedImage loaded = LoadImageFile(in, options);
    result.inputType = loaded.type;
    if (!CheckLoaded(in, loaded, &result.status))
        return result;
    const bool hasGeoReference = loaded.worldFileFound || loaded.geoReferenced;
    const CRasterImage* image = loaded.source->wholeImage();
    if (!image) {
        // A file read a band at a time stays on disk: its band reader feeds the output.
        std::unique_ptr<BandSource> bands = loaded.source->openBandReader();
        if (!bands)
            bands = std::make_unique<RegionBandSource>(*loaded.source);
        ConvertBands(*bands, loaded.geo, hasGeoReference, in, request.output, request.bandRows,
                     RowProgress{{}, request.cancel}, partial, result);
        return result;
    }
    result.sourceWidth = image->width;
    result.sourceHeight = image->height;
    if (!HasCut(request.output)) {
        // The loaded image is written as it is, so a plain conversion needs no second
        // copy of a large image.
        WriteImageOutput(partial, *image, loaded.geo, hasGeoReference, request.output, in, request.cancel, result);
        return result;
    }
    CRasterImage cut;
    GeoReference geo;
    Status status;
    const bool made = CutImage(*image, loaded.geo, request.output, cut, geo, &status, RowProgress{{}, request.cancel});
    loaded.source.reset();  // only the cut is needed from here on
    if (!made) {
        result.status = AboutFile(in, status, StatusCode::kInvalidArgument, "cannot cut the image");
        return result;
    }
    WriteImageOutput(partial, cut, geo, hasGeoReference, request.output, in, request.cancel, result);
    return result;
}

ConvertImageResult WriteConvertedBands(BandSource& source, const GeoReference& geo, bool hasGeoReference,
                                       const ImageOutput& output, const RowProgress& progress,
                                       const std::string& sourcePath)
{
    const std::string& readName = sourcePath.empty() ? output.path : sourcePath;
    ConvertImageResult result;
    result.sourceWidth = source.width();
    result.sourceHeight = source.height();
    if (const char* refusal = WriteRefusalMessage(ClassifyImageFile(output.path))) {
        result.status = Status::NotSupported(output.path + ": " + refusal);
        return result;
    }
    if (source.width() == 0 || source.height() == 0) {
        result.status = Status::InvalidArgument(output.path + ": there is no image to write");
        return result;
    }
    const std::string partial = PartialOutputPath(output.path);
    if (ClassifyImageFile(output.path) != ImageType::Bmp || partial != output.path) {
        ConvertBands(source, geo, hasGeoReference, readName, output, 0, progress, partial, result);
        return result;
    }
    // A BMP written in place (a pipe or a device) takes its rows in file order, bottom
    // first, so it is written whole: from the image in memory, or from the source read
    // as one band.
    CRasterImage read;
    const CRasterImage* whole = source.wholeImage();
    if (!whole) {
        Status status;
        if (!source.readBand(0, source.height(), read, &status)) {
            result.status = BandNotRead(readName, status);
            return result;
        }
        whole = &read;
    }
    if (!HasCut(output)) {
        WriteImageOutput(partial, *whole, geo, hasGeoReference, output, output.path, progress.cancel, result);
        return result;
    }
    CRasterImage cut;
    GeoReference cutGeo;
    Status status;
    if (!CutImage(*whole, geo, output, cut, cutGeo, &status, progress)) {
        result.status = AboutFile(output.path, status, StatusCode::kInvalidArgument, "cannot cut the image");
        return result;
    }
    read.Release();  // only the cut is needed from here on
    WriteImageOutput(partial, cut, cutGeo, hasGeoReference, output, output.path, progress.cancel, result);
    return result;
}

GeoReference OutputGeoReference(const GeoReference& source, const ImageOutput& output)
{
    if (output.crop)
        return CroppedGeoReference(source, output.crop->left, output.crop->top);
    return ReducedGeoReference(source, output.reduceDivisor);
}

bool CheckLoaded(const std::string& path, const LoadedImage& loaded, Status* status)
{
    if (!loaded.source) {
        Fail(status, AboutFile(path, loaded.status, StatusCode::kIoError, "cannot load the image"));
        return false;
    }
    if (loaded.decodedInPart()) {
        Fail(status, DecodedInPart(path, loaded.status));
        return false;
    }
    return true;
}

WorldFileWrite WriteImageGeoReference(const std::string& imagePath, ImageType type, const GeoReference& geo)
{
    WorldFileWrite result;
    result.worldFilePath = WorldFileName(imagePath, type);
    if (result.worldFilePath.empty()) {
        result.status = Status::NotSupported(imagePath + ": no world-file name can be formed for this file name");
        return result;
    }
    if (!WriteWorldFile(result.worldFilePath, WorldFileValues(geo), &result.status) || geo.crs.empty())
        return result;
    // GIS programs take the coordinate system of a world file from the ".prj" beside it.
    const std::string prj = PrjFileName(result.worldFilePath);
    if (WritePrjFile(prj, geo.crs, &result.status))
        result.prjFilePath = prj;
    return result;
}

WorldFileWrite WriteImageGeoReference(const std::string& imagePath, const GeoReference& geo)
{
    return WriteImageGeoReference(imagePath, ClassifyImageFile(imagePath), geo);
}

bool ScaleGeoReference(std::array<double, 6>& values, std::string& crs, double factor, Status* status)
{
    std::string changed;
    if (!ChangeCrsLinearUnit(crs, factor, changed, status))
        return false;
    ScaleWorldFileValues(values, factor);
    crs = std::move(changed);
    return true;
}

GeoReferenceResult GeoReferenceImage(const GeoReferenceRequest& request)
{
    GeoReferenceResult result;
    std::array<double, 6> values{request.pixelSizeX, request.rotationY, request.rotationX,
                                 request.pixelSizeY, request.originX,   request.originY};
    if (request.points) {
        const TwoPointGeoReference solved = SolveTwoPointGeoReference((*request.points)[0], (*request.points)[1]);
        if (!solved.status.ok()) {
            result.status = solved.status;
            return result;
        }
        values = {solved.geo.pixelSizeX, 0.0, 0.0, solved.geo.pixelSizeY, solved.geo.originX, solved.geo.originY};
    }
    if (!request.crs.empty() && !DescribeCrs(request.crs).known) {
        result.status = Status::InvalidArgument(request.crs + ": not a coordinate system PROJ knows");
        result.valuesRefused = true;
        return result;
    }
    // The values are in the system given, else in that of the world file they replace:
    // the ".prj" beside it (which an earlier scale may have put in feet), else the
    // image's GeoKeys.
    GeoReference& geo = result.geo;
    geo.crs = request.crs;
    const ImageType type = ClassifyImageFile(request.imagePath);
    const std::string worldFile = WorldFileName(request.imagePath, type);
    if (geo.crs.empty() && !worldFile.empty())
        LookUpPrjFile(worldFile, geo);
    if (geo.crs.empty() && type == ImageType::Tiff) {
        GeoReference keys;
        ReadGeoTiffReference(request.imagePath, keys);
        geo.crs = keys.crs;
    }
    Status scaled;
    if (!ScaleGeoReference(values, geo.crs, request.scale, &scaled)) {
        result.status = Status::InvalidArgument(request.imagePath + ": " + scaled.message());
        result.valuesRefused = true;
        return result;
    }
    Status check;
    if (!CheckWorldFileValues(values, &check)) {
        result.status = Status::InvalidArgument(request.imagePath + ": " + check.message());
        result.valuesRefused = true;
        return result;
    }
    ApplyWorldFileValues(values, geo);
    const WorldFileWrite written = WriteImageGeoReference(request.imagePath, type, geo);
    result.status = written.status;
    if (written.status.ok()) {
        result.worldFilePath = written.worldFilePath;
        result.prjFilePath = written.prjFilePath;
        result.text = WorldFileText(WorldFileValues(geo));
    }
    return result;
}
