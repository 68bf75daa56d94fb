// Loading an image file for every front end and every job: the type from the name,
// MrSID through its decoder program, JPEG 2000 decoded in process, TIFF with its
// GeoTIFF keys, then the world file (and the ".prj" naming its coordinate system)
// beside the file that was actually loaded. Open Image File and the batch processor
// differ only in the options they pass. The same road with headers only gives what
// `info` prints, without decoding a pixel. No messages are shown here; the result
// says what happened and the caller words it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/status.h"
#include "geo/control_points.h"
#include "geo/crs.h"
#include "raster/band_source.h"
#include "raster/decoded_region_source.h"
#include "raster/image_format.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

/// The user message for an image without a world file (and without its own GeoTIFF
/// reference where that counts).
inline constexpr const char* kNoGeoReferenceMessage = "Georefence File not Found";

/// Which directory of a TIFF file becomes the image.
enum class TiffDirectoryChoice {
    /// Directory 0, when the file lists at least one image (Open Image File).
    First,
    /// The batch's rule: the last listed directory that reads with pixels. Overviews and
    /// masks are passed over while the file holds a full image, directories too large
    /// to hold are skipped from the listing without being read, and a directory decoded
    /// only in part ends the search (no earlier image stands in for it).
    LastReadable,
};

struct LoadImageOptions {
    TiffDirectoryChoice tiffDirectory = TiffDirectoryChoice::First;
    /// Asked while an external decoder runs; true stops it.
    CancelCheck cancel;
    /// True opens a band reader instead of decoding the pixels, where one takes the
    /// file: the chosen directory of a TIFF, a single-scan JPEG, an uncompressed 24-bit
    /// BMP. The image-size limit then applies to a band only. Any other file is read
    /// whole as without it.
    bool bands = false;
    /// Above this many bytes of 24-bit pixels, the file is opened to be read by region
    /// instead of being decoded whole; 0 decodes every file whole. Directory 0 of a
    /// TIFF only.
    uint64_t regionsAbove = 0;
    /// Where a file of a format without a region reader (a JPEG) is decoded once, in the
    /// background, to be read by region; empty loads such files whole.
    std::string decodeCacheFolder;
    /// Hears how that background decode goes, on its own thread.
    DecodePassListener decodeListener;
    /// False leaves the world file and ".prj" beside the file unread: the image is placed
    /// by its own GeoTIFF keys alone (an image opened from a set, which the set places).
    bool worldFile = true;
};

/// What a load gave. `status` and `source` together say how it went:
/// - status ok, source set: loaded, every pixel of it can be read.
/// - status not ok, source set: decoded in part. The file was refused after its header
///   (an unsupported pixel format, data that ends early): the image held has the file's
///   size with what was decoded and the rest black, and `status` says why. The window
///   shows such an image with the reason; anything that writes or tiles it must count
///   the load as failed.
/// - status not ok, no source: nothing loaded. kNotSupported with kUnsupportedTypeMessage
///   when the type is not loaded at all (see typeNotSupported), kCancelled when the user
///   stopped an external decoder, otherwise why the file could not be read.
struct LoadedImage {
    /// The pixels, one kind of source however the file was opened; null when nothing was
    /// loaded. A file decoded whole is held in memory (source->wholeImage()). A file that
    /// LoadImageOptions::regionsAbove opened to be read by region, or that
    /// LoadImageOptions::bands opened to be read a band at a time, stays on disk, read as
    /// its pixels are asked for; the outputs and the tiling read it through
    /// source->openBandReader().
    std::shared_ptr<RegionSource> source;
    /// source->wholeImage() as the load left it: the image held whole, null when the file
    /// stays on disk. A view into `source`, valid while that holds it.
    const CRasterImage* image = nullptr;
    GeoReference geo;  // where it lies: GeoTIFF keys, then world file and ".prj"
    bool geoReferenced = false;  // its GeoTIFF tags placed it
    ImageType type = ImageType::None;
    std::string path;  // the file asked for
    std::string loadedPath;  // the file read: the decoder's ".jpg" for MrSID, else `path`
    bool worldFileFound = false;
    std::string worldFilePath;  // the formed world-file name, empty when none can be formed
    Status status;

    /// An image came back and every pixel of it can be read.
    bool complete() const { return source && status.ok(); }
    bool decodedInPart() const { return source && !status.ok(); }
    /// Refused for its type alone (GIF, other or no extension, JPEG 2000 where the
    /// options refuse it): nothing was read. A file of a loaded type whose content its
    /// reader does not handle is not this.
    bool typeNotSupported() const
    {
        return !source && status.isNotSupported() && status.message() == kUnsupportedTypeMessage;
    }
};

/// What the headers of an image file tell, as `info` prints it. `found` is false when
/// nothing was read, and `status` then says why as for LoadedImage.
struct ImageFileInfo {
    bool found = false;  // the headers were read: the fields below describe the image
    ImageType type = ImageType::None;
    std::string loadedPath;  // as for LoadedImage
    uint32_t width = 0;
    uint32_t height = 0;
    GeoReference geo;  // from the GeoTIFF keys, then the world file and ".prj" file
    bool isGeoReferenced = false;  // the GeoTIFF tags placed the image
    /// The fit of the GeoTIFF's tie points when they alone placed it (many tie points,
    /// no pixel scale or matrix) and no world file replaced them; absent otherwise.
    std::optional<ControlPointFit> tiePointFit;
    CrsDescription crs;  // what geo.crs names
    bool worldFileFound = false;
    std::string worldFilePath;
    Status status;  // why nothing was found
};

/// Loads `path` and looks up its world file; Open Image File with the default options.
LoadedImage LoadImageFile(const std::string& path, const LoadImageOptions& options = {});

/// Reads what LoadImageFile would learn of `path` from the headers alone (size, GeoTIFF
/// keys, world file) and refuses what its readers would refuse before decoding. No
/// pixel is decoded and no image is made; MrSID files still go through their decoder,
/// whose output is then read the same way. TIFF: directory 0.
ImageFileInfo ReadImageFileInfo(const std::string& path, const CancelCheck& cancel = {});

/// A region source that owns the image in memory it serves: a small image held whole.
/// Null for an image without 24-bit pixels.
std::shared_ptr<RegionSource> HeldImageSource(std::unique_ptr<CRasterImage> image);
