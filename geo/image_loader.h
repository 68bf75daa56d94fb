// Loading an image file the way Open Image File does, for every front end: the type
// from the name, MrSID and JPEG 2000 through their decoders, TIFF directory 0 with its
// GeoTIFF keys, then the world file beside the file that was actually loaded. The same
// road with headers only gives what `info` prints, without decoding a pixel.
// No messages are shown here; the result says what happened and the caller words it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "raster/image_file.h"
#include "raster/raster_image.h"
#include "base/status.h"

/// The user messages of loading: a name of a type that is not read, and an image
/// without a world file (and without its own GeoTIFF reference where that counts).
inline constexpr const char* kUnsupportedTypeMessage = "No support for this type of file";
inline constexpr const char* kNoGeoReferenceMessage = "Georefence File not Found";
/// Why WriteImageByType refuses a name: a GIF, another extension, no extension.
inline constexpr const char* kGifNotWrittenMessage = "GIF files not supported";
inline constexpr const char* kTypeNotWrittenMessage = "File type not supported";
inline constexpr const char* kUnknownTypeMessage = "Unknown file type";

struct LoadedImage {
    std::unique_ptr<CRasterImage> image;  // null when nothing was loaded
    ImageType type = ImageType::None;
    std::string loadedPath;      // the file read: the ".jpg" or ".bmp" intermediate for MrSID and JPEG 2000
    bool unsupportedType = false;  // GIF, other and no extension: kUnsupportedTypeMessage
    /// The file was decoded only in part, or refused after its header (an unsupported
    /// pixel format, data that ends early): `image` holds the file's size with what was
    /// decoded and the rest black, and `status` says why. The window shows such an image
    /// with the reason; anything that writes or tiles it must count the load as failed.
    bool decodedInPart = false;
    bool cancelled = false;      // the user stopped an external decoder
    bool worldFileFound = false;
    std::string worldFilePath;   // the formed world-file name, empty when none can be formed
    Status status;               // why nothing (or a black image) was loaded

    /// An image came back and every pixel of it was decoded from the file.
    bool complete() const { return image && !decodedInPart; }
};

/// What the headers of an image file tell, as `info` prints it.
struct ImageFileInfo {
    bool found = false;          // the headers were read: the fields below describe the image
    ImageType type = ImageType::None;
    std::string loadedPath;      // as for LoadedImage
    bool unsupportedType = false;
    bool cancelled = false;
    uint32_t width = 0;
    uint32_t height = 0;
    GeoReference geo;            // from the GeoTIFF keys, then the world file
    bool isGeoReferenced = false;  // the GeoTIFF keys named a UTM zone
    bool worldFileFound = false;
    std::string worldFilePath;
    Status status;               // why nothing was found
};

/// Loads `path` as Open Image File does and looks up its world file.
LoadedImage LoadImageFile(const std::string& path, const CancelCheck& cancel = {});

/// Reads what LoadImageFile would learn of `path` from the headers alone (size, GeoTIFF
/// keys, world file) and refuses what its readers would refuse before decoding. No
/// pixel is decoded and no image is made; MrSID and JPEG 2000 files still go through
/// their decoders, whose output is then read the same way.
ImageFileInfo ReadImageFileInfo(const std::string& path, const CancelCheck& cancel = {});

/// Reads an image file of type JPEG, BMP or TIFF (directory 0) into `image` with the
/// matching reader; false for other types. Used wherever a written file is re-opened.
bool ReadImageByType(const std::string& path, ImageType type, CRasterImage& image, Status* status = nullptr);
/// Writes `image` by the type code of `path`'s name: JPEG at quality 75, BMP, TIFF.
/// Other types write nothing and fail with the message the Save command shows.
bool WriteImageByType(const std::string& path, const CRasterImage& image, Status* status = nullptr);
