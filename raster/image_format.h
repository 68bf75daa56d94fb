// The image formats the system knows, one row each: the file-name extensions that
// select the format, how a file of it is decoded, read, written and tiled, the
// extension of its world file, and the entries the file dialogs offer for it. File
// types are decided by the name only; contents are not sniffed. Classification, the
// loader, the writers, the tiling engine, the world-file names and the dialog filters
// all look up this one table. The table is constant: any thread may read it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/status.h"
#include "raster/band_source.h"
#include "raster/block_reads.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"
#include "raster/row_sink.h"
#include "raster/tiff_fields.h"
#include "raster/write_options.h"

enum class ImageType : int {
    Jpeg = 0,
    Bmp = 1,
    Tiff = 2,
    Gif = 3,
    MrSid = 4,
    Jpeg2000 = 5,
    Other = 6,  // any other name whose fourth character from the end is "."
    None = 7,  // everything else, and every name shorter than 5 characters
};

/// The message for a file whose type is not loaded at all.
inline constexpr const char* kUnsupportedTypeMessage = "No support for this type of file";
/// Why a name is not written: a GIF, another extension, no extension.
inline constexpr const char* kGifNotWrittenMessage = "GIF files not supported";
inline constexpr const char* kTypeNotWrittenMessage = "File type not supported";
inline constexpr const char* kUnknownTypeMessage = "Unknown file type";

/// Turns a file the system does not read itself into one beside it that it reads;
/// on return `path` holds that intermediate file's path. Returns an exit code as a
/// converter program does (see each decoder); callers judge by whether the intermediate
/// file then loads. `cancel` is asked while the caller waits for a converter program.
using ImageDecodeFunction = int (*)(std::string& path, bool wait, const CancelCheck& cancel, Status* status);
/// Reads a whole image file into `image`: 1 when every pixel was read, 0 otherwise
/// (the reason in `status`). A reader that fails after accepting the header leaves
/// the image re-created at the file's size, undecoded parts black.
using ImageReadFunction = int (*)(const std::string& path, CRasterImage& image, Status* status);
/// Reads only the headers of an image file: its size, when the reader would accept the
/// file. No pixel is decoded. 1 on success, 0 on failure (the reason in `status`).
using ImageHeaderFunction = int (*)(const std::string& path, ImageDimensions& dimensions, Status* status);
/// Writes `image` as a file of the format: 1 on success, 0 on failure (the reason in
/// `status`; a partly written file may be left in place).
using ImageWriteFunction = int (*)(const std::string& path, const CRasterImage& image, Status* status);
/// Opens a file of the format to be written a band of rows at a time, with the bytes
/// the format's writer gives; null on failure (the reason in `status`).
using ImageRowWriterFunction = std::unique_ptr<RowSink> (*)(const std::string& path, uint32_t width, uint32_t height,
                                                            Status* status);
/// The same with extra fields in the file's header (TIFF: the GeoTIFF tags).
using ImageTaggedRowWriterFunction = std::unique_ptr<RowSink> (*)(const std::string& path, uint32_t width,
                                                                  uint32_t height, Status* status,
                                                                  const TiffFields& fields);
/// The band-at-a-time writer that follows a user's write options (the options that do
/// not concern the format are ignored), with the extra header fields of
/// ImageTaggedRowWriterFunction.
using ImageOptionsRowWriterFunction = std::unique_ptr<RowSink> (*)(const std::string& path, uint32_t width,
                                                                   uint32_t height, const WriteOptions& options,
                                                                   Status* status, const TiffFields& fields);

/// Opens a file of the format to be read a band of rows at a time (`directory`: the
/// TIFF directory; other formats have one image); null when this file cannot be read
/// so (a progressive JPEG, a run-length BMP), and then it is read whole.
using ImageBandsFunction = std::unique_ptr<BandSource> (*)(const std::string& path, int directory);

/// Opens a file of the format to be read by rectangle (`directory`: the TIFF directory;
/// other formats have one image); null, with the reason in `status`, when this file
/// cannot be read so (a run-length BMP: kNotSupported) or cannot be read at all.
using ImageRegionFunction = std::unique_ptr<RegionSource> (*)(const std::string& path, int directory, Status* status);

struct ImageFormat {
    ImageType type = ImageType::None;
    /// The endings that select the format, with the dot, in lower case and compared
    /// without regard to case; the first is the one the system gives files it writes.
    /// The second is null when there is only one.
    std::array<const char*, 2> extensions{};
    /// The format of the file actually read: the decoder's intermediate (MrSID is read
    /// as the JPEG its decoder writes), or the format itself.
    ImageType readAs = ImageType::None;
    /// Converts a file of the format into its `readAs` intermediate; null when the
    /// format is read directly or not at all.
    ImageDecodeFunction decoder = nullptr;
    /// The format's block reader, on which the whole, band and region reads below are
    /// built (ReadWholeWith, BandsWith, RegionsWith); null for a format read through its
    /// decoder's intermediate, or whose reads are still written on their own.
    BlockReaderOpener blockReader = nullptr;
    /// Reads a file of the format directly; null when it is read through its decoder's
    /// intermediate or not at all. A TIFF reader reads directory 0, pixels only.
    ImageReadFunction reader = nullptr;
    /// Reads the headers the way `reader` does, for the size alone; null with `reader`.
    ImageHeaderFunction headerReader = nullptr;
    /// The band reader (the layer's, over `blockReader`); null when files of the format
    /// are only read whole.
    ImageBandsFunction bandReader = nullptr;
    /// The region reader (the layer's over `blockReader`, or TIFF's own); null when files
    /// of the format are not read by rectangle: a block reader that only goes from the
    /// top down (JPEG), whose files are served from a copy decoded once.
    ImageRegionFunction regionReader = nullptr;
    /// Writes a file of the format; null when the format is not written, and then
    /// `writeRefusal` is the message the Save command shows.
    ImageWriteFunction writer = nullptr;
    const char* writeRefusal = nullptr;
    /// The writer's band-at-a-time form; null exactly when `writer` is.
    ImageRowWriterFunction rowWriter = nullptr;
    /// The band-at-a-time writer that also writes extra header fields, for a format
    /// whose files carry their own geo-reference; null when the format carries none.
    ImageTaggedRowWriterFunction taggedRowWriter = nullptr;
    /// The band-at-a-time writer with the user's options; null when the format has none
    /// (its files are then written as `rowWriter` writes them, whatever the options).
    ImageOptionsRowWriterFunction optionsRowWriter = nullptr;
    /// Writes one tile file of an image set; null when tiles cannot take the format.
    ImageWriteFunction tileWriter = nullptr;
    /// Extension of the world file beside an image of the format (named after the file
    /// actually read); null when the format has no world file.
    const char* worldFileExtension = nullptr;
    /// The long form of that extension some programs write (".tifw"), looked for when
    /// the world file of the usual name is missing; never written. Null when none.
    const char* longWorldFileExtension = nullptr;
    /// The format's entry in the file dialogs: the text shown by Open Image File and
    /// by Save Image File (null when not offered there) and the name patterns of both.
    const char* openDialogText = nullptr;
    const char* saveDialogText = nullptr;
    const char* dialogPatterns = nullptr;
};

/// Every row, in type-code order.
std::span<const ImageFormat> ImageFormats();
/// The row of `type`; null for Other and None, which have none.
const ImageFormat* FindImageFormat(ImageType type);

/// Type code of a file name by the table's extensions, compared on an upper-case copy
/// of the name: names shorter than 5 characters are None, other unlisted names whose
/// fourth character from the end is "." are Other, the rest None.
ImageType ClassifyImageFile(std::string_view path);

/// The file actually read for an image file of `type`: the intermediate its decoder
/// writes beside it (the name with the first extension of the `readAs` format, so
/// site.sid is read as site.jpg), else `path` itself. World files are named after it.
std::string DecodedFilePath(std::string_view path, ImageType type);

/// A file of `type` opened to be read by rectangle through its format's region reader:
/// the loader's one way to it. Null with kNotSupported for a format without one (JPEG
/// among them) and for a file its reader cannot take so (damage known at opening, a
/// TIFF in one compressed strip): the caller then decodes it another way. Null with the
/// reader's reason for a file that cannot be read.
std::unique_ptr<RegionSource> OpenRegionSource(const std::string& path, ImageType type, int directory,
                                               Status* status = nullptr);

/// The message refusing to write a file of `type`, as the Save command shows it;
/// null for the types that are written.
const char* WriteRefusalMessage(ImageType type);
/// Writes `image` by the type code of `path`'s name (JPEG at quality 75, BMP, TIFF).
/// Other types write nothing and fail with kNotSupported and WriteRefusalMessage.
bool WriteImageByType(const std::string& path, const CRasterImage& image, Status* status = nullptr);
/// The same with the type given: for a file written under a temporary name. `fields`
/// go into the header of a format that takes them (TIFF) and are ignored otherwise.
/// `options` choose the JPEG quality and the TIFF layout; the defaults write what the
/// format's writer writes.
bool WriteImageAsType(const std::string& path, ImageType type, const CRasterImage& image, Status* status = nullptr,
                      const TiffFields& fields = {}, const WriteOptions& options = {});
/// Opens a file of `type` to be written a band at a time, as WriteImageAsType writes it.
/// Types that are not written fail with kNotSupported and WriteRefusalMessage.
std::unique_ptr<RowSink> OpenRowSinkAsType(const std::string& path, ImageType type, uint32_t width, uint32_t height,
                                           Status* status = nullptr, const TiffFields& fields = {},
                                           const WriteOptions& options = {});
