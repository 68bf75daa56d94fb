// Converting an image and writing world files: the steps in order, each failure turned
// into a status that names the file it concerns.
#include "geo/image_operations.h"

#include <memory>
#include <utility>

#include "base/file.h"
#include "geo/world_file.h"

namespace {

// `path` + ": " + the reason; `fallback` words a failure whose reason was not given.
Status AboutFile(const std::string& path, const Status& reason, StatusCode fallbackCode, const char* fallback)
{
    if (reason.ok())
        return Status::Error(fallbackCode, path + ": " + fallback);
    return Status::Error(reason.code(), path + ": " + reason.message());
}

bool HasCut(const ImageOutput& output) { return output.crop.has_value() || output.reduceDivisor != 1; }

// Makes the cut-out or the reduction of `source` into `result`, with the geo-reference
// that goes with it.
bool CutImage(const CRasterImage& source, const ImageOutput& output, CRasterImage& result, GeoReference& geo,
              Status* status, const RowProgress& progress)
{
    if (output.crop && output.reduceDivisor != 1) {
        Fail(status, StatusCode::kInvalidArgument, "a crop and a reduction cannot be made at once");
        return false;
    }
    if (output.crop) {
        const CropRectangle& r = *output.crop;
        geo = CroppedGeoReference(source.geo, r.left, r.top);
        return CropImage(source, r.left, r.top, r.width, r.height, result, status, progress);
    }
    geo = ReducedGeoReference(source.geo, output.reduceDivisor);
    return ReduceImage(source, output.reduceDivisor, result, status, progress);
}

// Writes the image, then its world file when asked. `sourcePath` is the file named
// when the world file is refused because the source has no geo-reference.
void WriteOutput(const CRasterImage& image, const GeoReference& geo, bool hasGeoReference, const ImageOutput& output,
                 const std::string& sourcePath, const CancelCheck& cancel, ConvertImageResult& result)
{
    Status status;
    const std::string partial = ReplacementPathFor(output.path);
    if (!WriteImageAsType(partial, ClassifyImageFile(output.path), image, &status)) {
        DiscardReplacement(partial, output.path);
        result.status = AboutFile(output.path, status, StatusCode::kIoError, "cannot write the image");
        return;
    }
    if (cancel && cancel()) {
        DiscardReplacement(partial, output.path);
        result.status = Status::Cancelled(output.path + ": stopped by the user; nothing was written");
        return;
    }
    if (!CommitReplacement(partial, output.path, &status)) {
        result.status = AboutFile(output.path, status, StatusCode::kIoError, "cannot write the image");
        return;
    }
    result.imagePath = output.path;
    result.width = image.width;
    result.height = image.height;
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
}

}  // namespace

ConvertImageResult ConvertImage(const ConvertImageRequest& request)
{
    ConvertImageResult result;
    const std::string& in = request.inputPath;
    if (const char* refusal = WriteRefusalMessage(ClassifyImageFile(request.output.path))) {
        result.status = Status::NotSupported(request.output.path + ": " + refusal);
        return result;
    }
    LoadImageOptions options;
    options.cancel = request.cancel;
    LoadedImage loaded = LoadImageFile(in, options);
    result.inputType = loaded.type;
    result.status = LoadFailure(in, loaded);
    if (!result.status.ok())
        return result;
    std::unique_ptr<CRasterImage> image = std::move(loaded.image);
    result.sourceWidth = image->width;
    result.sourceHeight = image->height;
    const bool hasGeoReference = loaded.worldFileFound || image->isGeoReferenced;
    if (!HasCut(request.output)) {
        // The loaded image is written as it is, so a plain conversion needs no second
        // copy of a large image.
        WriteOutput(*image, image->geo, hasGeoReference, request.output, in, request.cancel, result);
        return result;
    }
    CRasterImage cut;
    GeoReference geo;
    Status status;
    const bool made = CutImage(*image, request.output, cut, geo, &status, RowProgress{{}, request.cancel});
    image.reset();  // only the cut is needed from here on
    if (!made) {
        result.status = AboutFile(in, status, StatusCode::kInvalidArgument, "cannot cut the image");
        return result;
    }
    WriteOutput(cut, geo, hasGeoReference, request.output, in, request.cancel, result);
    return result;
}

ConvertImageResult WriteConvertedImage(const CRasterImage& source, bool hasGeoReference, const ImageOutput& output,
                                       const RowProgress& progress)
{
    ConvertImageResult result;
    result.sourceWidth = source.width;
    result.sourceHeight = source.height;
    if (const char* refusal = WriteRefusalMessage(ClassifyImageFile(output.path))) {
        result.status = Status::NotSupported(output.path + ": " + refusal);
        return result;
    }
    if (!HasCut(output)) {
        WriteOutput(source, source.geo, hasGeoReference, output, output.path, progress.cancel, result);
        return result;
    }
    CRasterImage cut;
    GeoReference geo;
    Status status;
    if (!CutImage(source, output, cut, geo, &status, progress)) {
        result.status = AboutFile(output.path, status, StatusCode::kInvalidArgument, "cannot cut the image");
        return result;
    }
    WriteOutput(cut, geo, hasGeoReference, output, output.path, progress.cancel, result);
    return result;
}

Status LoadFailure(const std::string& path, const LoadedImage& loaded)
{
    if (!loaded.image)
        return AboutFile(path, loaded.status, StatusCode::kIoError, "cannot load the image");
    if (loaded.decodedInPart())
        return Status::Error(loaded.status.code(),
                             path + ": the image could not be decoded completely (" + loaded.status.message() + ")");
    return Status::Ok();
}

WorldFileWrite WriteImageGeoReference(const std::string& imagePath, ImageType type, const GeoReference& geo)
{
    return WriteImageGeoReference(imagePath, type, geo.pixelSizeX, geo.pixelSizeY, geo.originX, geo.originY);
}

WorldFileWrite WriteImageGeoReference(const std::string& imagePath, const GeoReference& geo)
{
    return WriteImageGeoReference(imagePath, ClassifyImageFile(imagePath), geo);
}

WorldFileWrite WriteImageGeoReference(const std::string& imagePath, ImageType type, double pixelSizeX,
                                      double pixelSizeY, double originX, double originY)
{
    WorldFileWrite result;
    result.worldFilePath = WorldFileName(imagePath, type);
    if (result.worldFilePath.empty()) {
        result.status = Status::NotSupported(imagePath + ": no world-file name can be formed for this file name");
        return result;
    }
    WriteWorldFile(result.worldFilePath, pixelSizeX, pixelSizeY, originX, originY, &result.status);
    return result;
}

GeoReferenceResult GeoReferenceImage(const GeoReferenceRequest& request)
{
    GeoReferenceResult result;
    std::array<double, 6> values{request.pixelSizeX, 0.0, 0.0, request.pixelSizeY, request.originX, request.originY};
    if (request.points) {
        const TwoPointGeoReference solved = SolveTwoPointGeoReference((*request.points)[0], (*request.points)[1]);
        if (!solved.status.ok()) {
            result.status = solved.status;
            return result;
        }
        values = {solved.geo.pixelSizeX, 0.0, 0.0, solved.geo.pixelSizeY, solved.geo.originX, solved.geo.originY};
    }
    ScaleWorldFileValues(values, request.scale);
    GeoReference& geo = result.geo;
    geo.pixelSizeX = values[0];
    geo.pixelSizeY = values[3];
    geo.originX = values[4];
    geo.originY = values[5];
    const WorldFileWrite written = WriteImageGeoReference(request.imagePath, ClassifyImageFile(request.imagePath), geo);
    result.status = written.status;
    if (written.status.ok()) {
        result.worldFilePath = written.worldFilePath;
        result.text = WorldFileText(geo.pixelSizeX, geo.pixelSizeY, geo.originX, geo.originY);
    }
    return result;
}
