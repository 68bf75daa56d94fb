// The whole load of Open Image File, shared by the window and the command line.
#include "geo/image_loader.h"

#include <unistd.h>

#include "geo/geotiff_keys.h"
#include "geo/world_file.h"
#include "raster/bmp_file.h"
#include "raster/external_decoder.h"
#include "raster/jpeg_file.h"
#include "raster/tiff_file.h"

LoadedImage LoadImageFile(const std::string& path, const CancelCheck& cancel)
{
    LoadedImage result;
    result.type = ClassifyImageFile(path);
    result.loadedPath = path;
    auto image = std::make_unique<CRasterImage>();
    int decoded = 0;
    switch (result.type) {
    case ImageType::Jpeg:
        decoded = ReadJpegFile(path, *image, &result.status);
        break;
    case ImageType::Bmp:
        decoded = ReadBmpFile(path, *image, &result.status);
        break;
    case ImageType::Tiff: {
        std::vector<TiffImageEntry> entries;
        if (ListTiffImages(path, entries, &result.status) > 0) {
            decoded = ReadTiffFile(path, *image, 0, &result.status);
            ApplyGeoTiffReference(path, *image);
        } else
            result.status.fail(StatusCode::kNotFound, "no image found in " + path);
        break;
    }
    case ImageType::MrSid: {
        std::string jpegPath = path;
        Status decoderStatus;
        RunMrSidDecoder(jpegPath, true, cancel, &decoderStatus, &result.cancelled);
        result.loadedPath = jpegPath;
        if (!result.cancelled)
            decoded = ReadJpegFile(jpegPath, *image, &result.status);
        // The decoder's own complaint explains a missing JPEG better than the reader's.
        if (!image->bits && !decoderStatus.ok())
            result.status = decoderStatus;
        break;
    }
    case ImageType::Jpeg2000: {
        std::string bmpPath = path;
        const std::string existing = ReplaceFinalExtension(path, ".bmp");
        Status decoderStatus;
        // An earlier conversion is reused as it is.
        if (access(existing.c_str(), R_OK) == 0)
            bmpPath = existing;
        else
            RunJpeg2000Converter(bmpPath, true, cancel, &decoderStatus);
        result.loadedPath = bmpPath;
        decoded = ReadBmpFile(bmpPath, *image, &result.status);
        if (!image->bits && !decoderStatus.ok())
            result.status = decoderStatus;
        break;
    }
    case ImageType::Gif:
    case ImageType::Other:
    case ImageType::None:
        result.unsupportedType = true;
        result.status.fail(StatusCode::kNotSupported, kUnsupportedTypeMessage);
        return result;
    }
    if (!image->bits)
        return result;
    result.decodeFailed = decoded == 0;
    result.worldFileFound = LookUpWorldFile(result.loadedPath, result.type, image->geo, &result.worldFilePath);
    result.image = std::move(image);
    return result;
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
