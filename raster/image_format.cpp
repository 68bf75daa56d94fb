// The format table and the lookups made in it.
#include "raster/image_format.h"

#include "base/path.h"
#include "base/text.h"
#include "raster/bmp_file.h"
#include "raster/external_decoder.h"
#include "raster/jpeg2000_file.h"
#include "raster/jpeg_file.h"
#include "raster/tiff_file.h"
#include "raster/tiff_layout_writer.h"

namespace {

// The codecs under the table's one reader and writer shape.
int ReadTiffDirectoryZero(const std::string& path, CRasterImage& image, Status* status)
{
    // Fixes the directory at 0, because the table's reader takes no directory argument.
    return ReadTiffFile(path, image, 0, status);
}

// Reads the same directory as ReadTiffDirectoryZero, so the dimensions reported belong to the
// picture that is read.
int ReadTiffHeaderOfDirectoryZero(const std::string& path, ImageDimensions& dimensions, Status* status)
{
    return ReadTiffHeader(path, 0, dimensions, status);
}

// TIFF reasons are given without the file's name, which the callers add.
std::unique_ptr<BandSource> OpenTiffBands(const std::string& path, int directory)
{
    // The directory is passed on here, unlike in the whole-image reader: bands can come from any
    // directory the caller names.
    return OpenTiffBandSource(path, directory);
}

// Stands in the table as both the writer and the tile writer, so whole images and tiles get the
// same quality.
int WriteJpegAtSystemQuality(const std::string& path, const CRasterImage& image, Status* status)
{
    return WriteJpegFile(path, image, kJpegQuality, status);
}

int WriteTiff(const std::string& path, const CRasterImage& image, Status* status)
{
    // Folds any non-zero result into 1, so the table's writer reports plain success or failure.
    return WriteTiffFile(path, image, status) != 0 ? 1 : 0;
}

std::unique_ptr<RowSink> OpenTiffRowSinkPlain(const std::string& path, uint32_t width, uint32_t height, Status* status)
{
    // The four-argument form fits the table's rowWriter; the form that also takes fields stands
    // there directly as taggedRowWriter.
    return OpenTiffRowSink(path, width, height, status);
}

// Only the quality is used from the options. The fields are left unnamed because they are dropped:
// a JPEG written this way carries none of them.
std::unique_ptr<RowSink> OpenJpegRowSinkWithOptions(const std::string& path, uint32_t width, uint32_t height,
                                                    const WriteOptions& options, Status* status, const TiffFields&)
{
    return OpenJpegRowSink(path, width, height, options.quality, status);
}

// PackBits strips of one row go to the strip writer, whose bytes are the system's own.
std::unique_ptr<RowSink> OpenTiffRowSinkWithOptions(const std::string& path, uint32_t width, uint32_t height,
                                                    const WriteOptions& options, Status* status,
                                                    const TiffFields& fields)
{
    // Callers come here for any options that differ from the defaults, so this second test picks
    // out those that leave the layout alone. The fields go along on both paths.
    if (!options.changesTiffLayout())
        return OpenTiffRowSink(path, width, height, status, fields);
    return OpenTiffLayoutRowSink(path, width, height, options, status, fields);
}

// Uses the same constant as WriteJpegAtSystemQuality, so an image written row by row gets the
// quality of one written whole.
std::unique_ptr<RowSink> OpenJpegRowSinkAtSystemQuality(const std::string& path, uint32_t width, uint32_t height,
                                                        Status* status)
{
    return OpenJpegRowSink(path, width, height, kJpegQuality, status);
}

// MrSID and JPEG 2000 images are only ever read.
const char* const kDecodedTypeNotWrittenMessage = "MrSID and JPEG 2000 files cannot be written";

// One row per type code, in code order. MrSID files are decoded to a JPEG beside
// them, which is read, looked up for a world file and recorded in their place; JPEG
// 2000 files are decoded in process and keep their own name.
const ImageFormat kFormats[] = {
    {
        .type = ImageType::Jpeg,
        .extensions = {".jpg", ".jpeg"},
        .readAs = ImageType::Jpeg,
        // Read from the top down only: by region through a copy decoded once.
        .blockReader = OpenJpegBlockReader,
        .reader = ReadWholeWith<OpenJpegBlockReader>,
        .headerReader = ReadJpegHeader,
        .bandReader = BandsWith<OpenJpegBlockReader>,
        .writer = WriteJpegAtSystemQuality,
        .rowWriter = OpenJpegRowSinkAtSystemQuality,
        .optionsRowWriter = OpenJpegRowSinkWithOptions,
        .tileWriter = WriteJpegAtSystemQuality,
        .worldFileExtension = ".jgw",
        .longWorldFileExtension = ".jpgw",
        .openDialogText = "JPEG Files (*.jpg)",
        .saveDialogText = "JPEG File (*.jpg)",
        .dialogPatterns = "*.jpg;*.jpeg",
    },
    {
        .type = ImageType::Bmp,
        .extensions = {".bmp", nullptr},
        .readAs = ImageType::Bmp,
        .blockReader = OpenBmpBlockReader,
        .reader = ReadWholeWith<OpenBmpBlockReader>,
        .headerReader = ReadBmpHeader,
        .bandReader = BandsWith<OpenBmpBlockReader>,
        .regionReader = RegionsWith<OpenBmpBlockReader>,
        .writer = WriteBmpFile,
        .rowWriter = OpenBmpRowSink,
        .tileWriter = WriteBmpFile,
        .worldFileExtension = ".bpw",
        .longWorldFileExtension = ".bmpw",
        .openDialogText = "BMP Files (*.bmp)",
        .saveDialogText = "BMP File (*.bmp)",
        .dialogPatterns = "*.bmp",
    },
    {
        .type = ImageType::Tiff,
        .extensions = {".tif", ".tiff"},
        .readAs = ImageType::Tiff,
        .blockReader = OpenTiffBlockReader,
        .reader = ReadTiffDirectoryZero,
        .headerReader = ReadTiffHeaderOfDirectoryZero,
        .bandReader = OpenTiffBands,
        .regionReader = RegionsWith<OpenTiffBlockReader>,
        .writer = WriteTiff,
        .rowWriter = OpenTiffRowSinkPlain,
        .taggedRowWriter = OpenTiffRowSink,
        .optionsRowWriter = OpenTiffRowSinkWithOptions,
        .tileWriter = WriteTiff,
        .worldFileExtension = ".tfw",
        .longWorldFileExtension = ".tifw",
        .openDialogText = "TIFF Files (*.tif)",
        .saveDialogText = "TIFF File (*.tif)",
        .dialogPatterns = "*.tif;*.tiff",
    },
    {
        .type = ImageType::Gif,
        .extensions = {".gif", nullptr},
        .readAs = ImageType::Gif,
        .writeRefusal = kGifNotWrittenMessage,
    },
    {
        .type = ImageType::MrSid,
        .extensions = {".sid", nullptr},
        .readAs = ImageType::Jpeg,
        .decoder = RunMrSidDecoder,
        .writeRefusal = kDecodedTypeNotWrittenMessage,
        .worldFileExtension = ".jgw",
        .longWorldFileExtension = ".jpgw",
        .openDialogText = "SID Files (*.sid) ",
        .dialogPatterns = "*.sid;*.sid",
    },
    {
        .type = ImageType::Jpeg2000,
        .extensions = {".jp2", nullptr},
        .readAs = ImageType::Jpeg2000,
        .blockReader = OpenJpeg2000BlockReader,
        .reader = ReadWholeWith<OpenJpeg2000BlockReader>,
        .headerReader = ReadJpeg2000Header,
        .bandReader = BandsWith<OpenJpeg2000BlockReader>,
        .regionReader = RegionsWith<OpenJpeg2000BlockReader>,
        .writeRefusal = kDecodedTypeNotWrittenMessage,
        .worldFileExtension = ".j2w",
        .openDialogText = "JPEG2000 Files (*.jp2)",
        .dialogPatterns = "*.jp2;*.j2k",
    },
};

}  // namespace

// The span views a static table, so it and pointers to its rows stay valid while the program runs.
std::span<const ImageFormat> ImageFormats() { return kFormats; }

// Searches by the type member and not by position. Other and None have no row and give null, so
// callers test the result before they use it.
const ImageFormat* FindImageFormat(ImageType type)
{
    for (const ImageFormat& format : kFormats)
        if (format.type == type)
            return &format;
    return nullptr;
}

ImageType ClassifyImageFile(std::string_view path)
{
    // Besides ruling out bare endings such as ".jpg", which has four characters, this keeps the
    // index size - 4 further down within the string. "a.jpg" is the shortest name that can match.
    if (path.size() < 5)
        return ImageType::None;
    // The table's endings are upper-cased as well, so "Scan.TiFf" matches ".tiff". Rows with one
    // ending hold a null in the second place, which the loop skips.
    const std::string upper = ToUpperAscii(path);
    // No listed ending ends another, so the order of the rows does not matter.
    for (const ImageFormat& format : kFormats)
        for (const char* extension : format.extensions)
            if (extension && EndsWith(upper, ToUpperAscii(extension)))
                return format.type;
    // "photo.png" has its dot fourth from the end and is Other; "photo.webp" has a "w" there and
    // is None.
    if (upper[upper.size() - 4] == '.')
        return ImageType::Other;
    return ImageType::None;
}

// Names the file that is really read for a path. RunMrSidDecoder takes its output path from here,
// so the decoder and the code that loads the result agree on the name.
std::string DecodedFilePath(std::string_view path, ImageType type)
{
    const ImageFormat* format = FindImageFormat(type);
    // Without a decoder the file is read as it stands, and the path comes back unchanged; this
    // also covers types with no row.
    if (!format || !format->decoder)
        return std::string(path);
    // "map.sid" becomes "map.jpg": MrSid is read as Jpeg, whose first ending is ".jpg". A row with
    // a decoder must therefore name in readAs a type that has a row and a first ending, as the
    // lookup is used without a test.
    return ReplaceFinalExtension(path, FindImageFormat(format->readAs)->extensions[0]);
}

std::unique_ptr<RegionSource> OpenRegionSource(const std::string& path, ImageType type, int directory, Status* status)
{
    const ImageFormat* format = FindImageFormat(type);
    // BMP, TIFF and JPEG 2000 rows have a region reader. JPEG, GIF and MrSID rows do not and end
    // here, as do Other and None.
    if (!format || !format->regionReader) {
        Fail(status, StatusCode::kNotSupported,
             "\"" + path + "\" is not read by region: its format has no region reader");
        return nullptr;
    }
    return format->regionReader(path, directory, status);
}

// Null means the type can be written. A row without a writer must carry a writeRefusal, since both
// writing functions hand the result straight to Fail.
const char* WriteRefusalMessage(ImageType type)
{
    if (const ImageFormat* format = FindImageFormat(type))
        return format->writer ? nullptr : format->writeRefusal;
    return type == ImageType::Other ? kTypeNotWrittenMessage : kUnknownTypeMessage;
}

// The name alone picks the format, so "a.png" is refused as Other before anything is written.
// Fields and options take their defaults.
bool WriteImageByType(const std::string& path, const CRasterImage& image, Status* status)
{
    return WriteImageAsType(path, ClassifyImageFile(path), image, status);
}

// Chooses among three routes: a sink that takes options, the format's plain writer, or a sink that
// takes fields. Options are tested first because that sink is handed the fields too, so a TIFF
// with both loses neither.
bool WriteImageAsType(const std::string& path, ImageType type, const CRasterImage& image, Status* status,
                      const TiffFields& fields, const WriteOptions& options)
{
    const ImageFormat* format = FindImageFormat(type);
    if (!format || !format->writer) {
        Fail(status, StatusCode::kNotSupported, WriteRefusalMessage(type));
        return false;
    }
    // JPEG and TIFF have an options writer. For BMP, options that differ from the defaults are
    // passed over and the image goes to the plain writer.
    if (options != WriteOptions{} && format->optionsRowWriter) {
        // Tested before a sink is opened on the path, so an empty image is turned down without
        // touching the output.
        if (!image.bits || image.width == 0 || image.height == 0) {
            Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
            return false;
        }
        // Goes through OpenRowSinkAsType, not the table entry, so the options are checked there
        // before they are used.
        std::unique_ptr<RowSink> sink =
            OpenRowSinkAsType(path, type, image.width, image.height, status, fields, options);
        // The chain stops at the first failure: a null sink is not written to, and finish() runs
        // only after the rows went in.
        return sink && sink->writeRows(image, 0, image.height, status) && sink->finish(status);
    }
    // The usual route. Only TIFF has a tagged writer, so fields given for a JPEG or BMP are
    // dropped here without an error.
    if (fields.empty() || !format->taggedRowWriter)
        return format->writer(path, image, status) != 0;
    if (!image.bits || image.width == 0 || image.height == 0) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
        return false;
    }
    // Reached for a TIFF with fields and default options, or with options the row's options writer
    // did not take.
    std::unique_ptr<RowSink> sink = format->taggedRowWriter(path, image.width, image.height, status, fields);
    return sink && sink->writeRows(image, 0, image.height, status) && sink->finish(status);
}

std::unique_ptr<RowSink> OpenRowSinkAsType(const std::string& path, ImageType type, uint32_t width, uint32_t height,
                                           Status* status, const TiffFields& fields, const WriteOptions& options)
{
    const ImageFormat* format = FindImageFormat(type);
    // Tests rowWriter, while the message depends on writer. The rows now have both or neither; one
    // with a writer alone would give Fail a null message.
    if (!format || !format->rowWriter) {
        Fail(status, StatusCode::kNotSupported, WriteRefusalMessage(type));
        return nullptr;
    }
    if (options != WriteOptions{} && format->optionsRowWriter) {
        // Options are checked only where the format takes them, and before the sink is opened, so
        // a bad combination leaves the output path alone.
        if (const char* problem = WriteOptionsProblem(options)) {
            Fail(status, StatusCode::kInvalidArgument, problem);
            return nullptr;
        }
        return format->optionsRowWriter(path, width, height, options, status, fields);
    }
    // Fields alone select the tagged writer. A format without one falls through to the plain row
    // writer, which has no place for them.
    if (!fields.empty() && format->taggedRowWriter)
        return format->taggedRowWriter(path, width, height, status, fields);
    return format->rowWriter(path, width, height, status);
}
