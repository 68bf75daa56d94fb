// The whole load of Open Image File, shared by the window and the command line.
#include "geo/image_loader.h"

#include <unistd.h>

#include "geo/geotiff_keys.h"
#include "geo/world_file.h"
#include "raster/bmp_file.h"
#include "raster/external_decoder.h"
#include "raster/jpeg_file.h"
#include "raster/tiff_file.h"

namespace {

// The file actually read for a path: the file itself, or the intermediate that the
// MrSID decoder (a JPEG) or the JPEG 2000 converter (a BMP) leaves beside it.
struct ReadableFile {
    std::string path;
    ImageType readAs = ImageType::None;  // the reader to use: Jpeg, Bmp or Tiff
    Status decoderStatus;                // the external decoder's complaint, if any
};

// Runs the external decoder a MrSID or JPEG 2000 file needs. `readAs` stays None for
// types without a reader, and for a MrSID file whose decoder the user stopped.
ReadableFile PrepareReadableFile(const std::string& path, ImageType type, const CancelCheck& cancel,
                                 bool& cancelled)
{
    ReadableFile file;
    file.path = path;
    switch (type) {
    case ImageType::Jpeg:
    case ImageType::Bmp:
    case ImageType::Tiff:
        file.readAs = type;
        break;
    case ImageType::MrSid:
        RunMrSidDecoder(file.path, true, cancel, &file.decoderStatus, &cancelled);
        if (!cancelled)
            file.readAs = ImageType::Jpeg;
        break;
    case ImageType::Jpeg2000: {
        // An earlier conversion is reused as it is.
        const std::string existing = ReplaceFinalExtension(path, ".bmp");
        if (access(existing.c_str(), R_OK) == 0)
            file.path = existing;
        else
            RunJpeg2000Converter(file.path, true, cancel, &file.decoderStatus);
        file.readAs = ImageType::Bmp;
        break;
    }
    case ImageType::Gif:
    case ImageType::Other:
    case ImageType::None:
        break;
    }
    return file;
}

// The start shared by the whole load and the header-only read: classifies `path` and
// runs its external decoder. False when there is nothing to read, with `result`
// saying why (a type without a reader, or a decoder the user stopped).
template <typename Result>
bool PrepareResult(const std::string& path, const CancelCheck& cancel, Result& result, ReadableFile& file)
{
    result.type = ClassifyImageFile(path);
    result.loadedPath = path;
    file = PrepareReadableFile(path, result.type, cancel, result.cancelled);
    if (file.readAs == ImageType::None) {
        if (!result.cancelled) {
            result.unsupportedType = true;
            result.status.fail(StatusCode::kNotSupported, kUnsupportedTypeMessage);
        }
        return false;
    }
    result.loadedPath = file.path;
    return true;
}

}  // namespace

LoadedImage LoadImageFile(const std::string& path, const CancelCheck& cancel)
{
    LoadedImage result;
    ReadableFile file;
    if (!PrepareResult(path, cancel, result, file))
        return result;
    auto image = std::make_unique<CRasterImage>();
    int decoded = 0;
    std::vector<TiffImageEntry> entries;
    if (file.readAs == ImageType::Tiff && ListTiffImages(file.path, entries, &result.status) <= 0)
        result.status.fail(StatusCode::kNotFound, "no image found in " + file.path);
    else
        decoded = ReadImageByType(file.path, file.readAs, *image, &result.status);
    // The decoder's own complaint explains a missing intermediate better than the reader's.
    if (!image->bits && !file.decoderStatus.ok())
        result.status = file.decoderStatus;
    if (!image->bits)
        return result;
    result.decodedInPart = decoded == 0;
    result.worldFileFound = LookUpWorldFile(result.loadedPath, result.type, image->geo, &result.worldFilePath);
    result.image = std::move(image);
    return result;
}

ImageFileInfo ReadImageFileInfo(const std::string& path, const CancelCheck& cancel)
{
    ImageFileInfo info;
    ReadableFile file;
    if (!PrepareResult(path, cancel, info, file))
        return info;
    ImageDimensions dimensions;
    int found = 0;
    switch (file.readAs) {
    case ImageType::Jpeg:
        found = ReadJpegHeader(file.path, dimensions, &info.status);
        break;
    case ImageType::Bmp:
        found = ReadBmpHeader(file.path, dimensions, &info.status);
        break;
    default: {
        std::vector<TiffImageEntry> entries;
        if (ListTiffImages(file.path, entries, &info.status) <= 0)
            info.status.fail(StatusCode::kNotFound, "no image found in " + file.path);
        else
            found = ReadTiffHeader(file.path, 0, dimensions, &info.status);
        if (found)
            info.isGeoReferenced = ApplyGeoTiffReference(file.path, dimensions.width, dimensions.height, info.geo);
        break;
    }
    }
    if (!found) {
        if (!file.decoderStatus.ok())
            info.status = file.decoderStatus;
        return info;
    }
    info.found = true;
    info.width = dimensions.width;
    info.height = dimensions.height;
    info.worldFileFound = LookUpWorldFile(info.loadedPath, info.type, info.geo, &info.worldFilePath);
    return info;
}

bool ReadImageByType(const std::string& path, ImageType type, CRasterImage& image, Status* status)
{
    switch (type) {
    case ImageType::Jpeg:
        return ReadJpegFile(path, image, status) != 0;
    case ImageType::Bmp:
        return ReadBmpFile(path, image, status) != 0;
    case ImageType::Tiff:
    {
        const bool read = ReadTiffFile(path, image, 0, status) != 0;
        ApplyGeoTiffReference(path, image);
        return read;
    }
    default:
        Fail(status, StatusCode::kNotSupported, kUnsupportedTypeMessage);
        return false;
    }
}

bool WriteImageByType(const std::string& path, const CRasterImage& image, Status* status)
{
    switch (ClassifyImageFile(path)) {
    case ImageType::Jpeg:
        return WriteJpegFile(path, image, kJpegQuality, status) != 0;
    case ImageType::Bmp:
        return WriteBmpFile(path, image, status) != 0;
    case ImageType::Tiff:
        return WriteTiffFile(path, image, status) != 0;
    case ImageType::Gif:
        Fail(status, StatusCode::kNotSupported, kGifNotWrittenMessage);
        return false;
    case ImageType::Other:
        Fail(status, StatusCode::kNotSupported, kTypeNotWrittenMessage);
        return false;
    case ImageType::None:
        Fail(status, StatusCode::kNotSupported, kUnknownTypeMessage);
        return false;
    case ImageType::MrSid:
    case ImageType::Jpeg2000:
        Fail(status, StatusCode::kNotSupported, "MrSID and JPEG 2000 files cannot be written");
        return false;
    }
    return false;
}
