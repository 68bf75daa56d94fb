// Loading an image file the way Open Image File does, for every front end: the type
// from the name, MrSID and JPEG 2000 through their decoders, TIFF directory 0 with its
// GeoTIFF keys, then the world file beside the file that was actually loaded.
// No messages are shown here; the result says what happened and the caller words it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "raster/image_file.h"
#include "raster/raster_image.h"
#include "base/status.h"


struct LoadedImage {
    std::unique_ptr<CRasterImage> image;  // null when nothing was loaded
    ImageType type = ImageType::None;
    std::string loadedPath;      // the file read: the ".jpg" or ".bmp" intermediate for MrSID and JPEG 2000
    bool unsupportedType = false;  // GIF, other and no extension: "No support for this type of file"
    bool decodeFailed = false;   // the image was re-created at the file's size but not fully decoded
    bool cancelled = false;      // the user stopped an external decoder
    bool worldFileFound = false;
    std::string worldFilePath;   // the formed world-file name, empty when none can be formed
    Status status;               // why nothing (or a black image) was loaded
};

/// Loads `path` as Open Image File does and looks up its world file.
LoadedImage LoadImageFile(const std::string& path, const CancelCheck& cancel = {});

/// Reads an image file of type JPEG, BMP or TIFF (directory 0) into `image` with the
/// matching reader; false for other types. Used wherever a written file is re-opened.
bool ReadImageByType(const std::string& path, ImageType type, CRasterImage& image, Status* status = nullptr);
/// Writes `image` by the type code of `path`'s name: JPEG at quality 75, BMP, TIFF.
/// Other types write nothing and fail with the message the Save command shows.
bool WriteImageByType(const std::string& path, const CRasterImage& image, Status* status = nullptr);
