// TIFF files through libtiff: the directory listing, the header-only reader, the
// reader and the 24-bit RGB PackBits writer. Any thread; each call owns its handles
// (the writer encodes on one helper thread of its own).
//
// The reader never holds a whole-image RGBA raster. It decodes one strip or tile (or
// a bounded block of rows) at a time straight into the image's memory rows, with the
// same result as libtiff's whole-image RGBA read: RGBA raster row k (bottom-up) into
// memory row k, stored blue, green, red. That RGBA result is already composited over
// black (associated alpha is premultiplied in the file, unassociated alpha is
// premultiplied by libtiff), so its colour bytes are taken as they are and alpha is
// not applied a second time: opaque pixels keep their values, and a fourth band that
// is not alpha (an infrared band marked "unspecified") leaves the colours alone.
// 8-bit contiguous RGB files in top-left orientation whose fourth sample, if any, is
// not unassociated alpha are decoded by us; every other layout goes through libtiff's
// RGBA reader a block of rows at a time, so whatever it accepts is accepted.
#include "raster/tiff_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/c_format.h"
#include "raster/packbits.h"
#include "raster/tiff_handle.h"

namespace {

// Upper bound of the RGBA block handed to libtiff's reader, and of a strip or tile
// buffer of our own; larger strips are read scanline by scanline.
constexpr uint64_t kMaxBlockBytes = 64ull << 20;

struct DirectoryLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t photometric = 0;
    bool hasPhotometric = false;
    uint16_t extraSamples = 0;
    uint16_t firstExtraSample = EXTRASAMPLE_UNSPECIFIED;
    bool tiled = false;
};

DirectoryLayout ReadLayout(TIFF* tif)
{
    DirectoryLayout layout;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &layout.orientation);
    layout.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric) == 1;
    uint16_t* sampleInfo = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &layout.extraSamples, &sampleInfo) == 1 && layout.extraSamples > 0 &&
        sampleInfo)
        layout.firstExtraSample = sampleInfo[0];
    layout.tiled = TIFFIsTiled(tif) != 0;
    return layout;
}

// Layouts whose decoded samples we convert ourselves: exactly the cases where libtiff's
// RGBA reader copies R, G, B unchanged and writes rows bottom-up (a fourth sample that
// is associated alpha, unspecified or undeclared is passed over; unassociated alpha is
// premultiplied by libtiff and left to it). Returns the samples per pixel to step by
// (3 or 4), 0 when the generic path is needed.
int FastPathSamples(const DirectoryLayout& layout)
{
    if (layout.bitsPerSample != 8 || layout.planar != PLANARCONFIG_CONTIG || !layout.hasPhotometric ||
        layout.photometric != PHOTOMETRIC_RGB || layout.orientation != ORIENTATION_TOPLEFT)
        return 0;
    if (layout.samplesPerPixel == 3 && layout.extraSamples == 0)
        return 3;
    if (layout.samplesPerPixel == 4 && layout.extraSamples <= 1 && layout.firstExtraSample != EXTRASAMPLE_UNASSALPHA)
        return 4;
    return 0;
}

// Converts `count` decoded pixels (R, G, B[, extra]) into blue, green, red bytes.
void ConvertSamples(const uint8_t* source, int samples, uint32_t count, uint8_t* target)
{
    for (uint32_t i = 0; i < count; ++i, source += samples, target += 3) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
    }
}

// Converts `count` packed ABGR pixels of libtiff's RGBA reader into blue, green, red
// bytes; the colours are already composited over black.
void ConvertRgba(const uint32_t* source, uint32_t count, uint8_t* target)
{
    for (uint32_t i = 0; i < count; ++i, target += 3) {
        const uint32_t pixel = source[i];
        target[0] = static_cast<uint8_t>(pixel >> 16);
        target[1] = static_cast<uint8_t>(pixel >> 8);
        target[2] = static_cast<uint8_t>(pixel);
    }
}

void ClearPictureRows(CRasterImage& image, uint32_t firstRow, uint32_t rows)
{
    for (uint32_t y = firstRow; y < firstRow + rows && y < image.height; ++y)
        std::memset(image.pictureRow(y), 0, static_cast<size_t>(image.width) * 3);
}

uint32_t RowsPerStrip(TIFF* tif, uint32_t height)
{
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return (rows == 0 || rows > height) ? height : rows;
}

// Fast path, strips: one strip buffer at a time, or one scanline at a time when a
// strip is too large to buffer (a whole compressed image in one strip).
int ReadRgbStrips(TIFF* tif, TiffCall& call, CRasterImage& image, int samples)
{
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    const uint64_t scanline = TIFFScanlineSize64(tif);
    if (scanline < static_cast<uint64_t>(width) * samples) {
        call.fail(StatusCode::kCorrupt, "TIFF scanline size does not match the image width");
        return 0;
    }
    const uint32_t rowsPerStrip = RowsPerStrip(tif, height);
    int result = 1;

    if (scanline * rowsPerStrip <= kMaxBlockBytes) {
        std::vector<uint8_t> strip(scanline * rowsPerStrip);
        for (uint32_t first = 0; first < height; first += rowsPerStrip) {
            const uint32_t rows = std::min(rowsPerStrip, height - first);
            const tmsize_t wanted = static_cast<tmsize_t>(scanline * rows);
            const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, first, 0), strip.data(), wanted);
            if (got < wanted) {
                result = 0;  // the strip's rows stay black
                continue;
            }
            for (uint32_t r = 0; r < rows; ++r)
                ConvertSamples(strip.data() + r * scanline, samples, width, image.pictureRow(first + r));
        }
        return result;
    }

    std::vector<uint8_t> line(scanline);
    uint32_t failedStripFirst = UINT32_MAX;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t stripFirst = y / rowsPerStrip * rowsPerStrip;
        if (stripFirst == failedStripFirst)
            continue;
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            // The whole strip counts as failed: clear what was already converted of it.
            ClearPictureRows(image, stripFirst, y - stripFirst);
            failedStripFirst = stripFirst;
            result = 0;
            continue;
        }
        ConvertSamples(line.data(), samples, width, image.pictureRow(y));
    }
    return result;
}

// Fast path, tiles: one tile buffer at a time; a tile that fails stays black.
int ReadRgbTiles(TIFF* tif, TiffCall& call, CRasterImage& image, int samples)
{
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const uint64_t tileRow = TIFFTileRowSize64(tif);
    const uint64_t tileBytes = TIFFTileSize64(tif);
    if (tileWidth == 0 || tileHeight == 0 || tileRow < static_cast<uint64_t>(tileWidth) * samples ||
        tileBytes < tileRow * tileHeight) {
        call.fail(StatusCode::kCorrupt, "TIFF tile size is not valid");
        return 0;
    }
    std::vector<uint8_t> tile(tileBytes);
    int result = 1;
    for (uint32_t top = 0; top < image.height; top += tileHeight) {
        const uint32_t rows = std::min(tileHeight, image.height - top);
        for (uint32_t left = 0; left < image.width; left += tileWidth) {
            const uint32_t columns = std::min(tileWidth, image.width - left);
            const tmsize_t got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, 0), tile.data(),
                                                     static_cast<tmsize_t>(tileBytes));
            if (got < static_cast<tmsize_t>(tileBytes)) {
                result = 0;
                continue;
            }
            for (uint32_t r = 0; r < rows; ++r)
                ConvertSamples(tile.data() + r * tileRow, samples, columns,
                               image.pictureRow(top + r) + static_cast<size_t>(left) * 3);
        }
    }
    return result;
}

struct RgbaImageEnder {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Whether libtiff's RGBA reader, asked for the default bottom-up raster, flips the
// file's rows (orientations whose first row is the top of the picture).
bool FlipsVertically(uint16_t orientation)
{
    switch (orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTTOP:
        return true;
    default:
        return false;
    }
}

// Generic path: libtiff's RGBA reader, one strip or tile row (or a bounded block of
// rows) at a time. A block that fails to read stays black and makes the result 0.
// `rawTile` must outlive the handle: it may become libtiff's raw data buffer.
int ReadRgbaBlocks(TIFF* tif, TiffCall& call, CRasterImage& image, const std::string& path,
                   std::vector<uint8_t>& rawTile)
{
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) {
        call.fail(StatusCode::kCorrupt, CFormat("%s: %s", path.c_str(), message));
        return 0;
    }
    TIFFRGBAImage reader;
    std::memset(&reader, 0, sizeof reader);
    // Stop on error inside a block, so that a failed strip is seen and left black.
    if (!TIFFRGBAImageBegin(&reader, tif, 1, message)) {
        call.fail(StatusCode::kCorrupt, CFormat("%s: %s", path.c_str(), message));
        return 0;
    }
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> readerOwner(&reader);

    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE) {
        // libtiff 4.5's RGBA reader refuses an uncompressed tile read without memory
        // mapping unless its raw buffer holds exactly one tile, so give it one. Such a
        // tile lies in the file as it stands, so it cannot be larger than the file.
        const uint64_t tileBytes = TIFFTileSize64(tif);
        std::error_code error;
        const uint64_t fileBytes = std::filesystem::file_size(path, error);
        if (tileBytes == 0 || error || tileBytes > fileBytes) {
            call.fail(StatusCode::kCorrupt, CFormat("%s: TIFF tile size is not valid", path.c_str()));
            return 0;
        }
        rawTile.assign(tileBytes, 0);
        if (!TIFFReadBufferSetup(tif, rawTile.data(), static_cast<tmsize_t>(tileBytes)))
            return 0;
    }

    const uint32_t width = image.width;
    const uint32_t height = image.height;
    uint32_t blockRows = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockRows);
    } else {
        blockRows = RowsPerStrip(tif, height);
    }
    if (blockRows == 0 || blockRows > height)
        blockRows = height;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
    if (rowBytes * blockRows > kMaxBlockBytes) {
        // Part of a strip or tile row at a time; a multiple of 4 rows keeps
        // subsampled YCbCr blocks whole.
        blockRows = static_cast<uint32_t>(std::max<uint64_t>(4, kMaxBlockBytes / rowBytes / 4 * 4));
        blockRows = std::min(blockRows, height);
    }
    const bool flip = FlipsVertically(reader.orientation);
    std::vector<uint32_t> block(static_cast<size_t>(rowBytes / 4) * blockRows);

    int result = 1;
    for (uint32_t first = 0; first < height; first += blockRows) {
        const uint32_t rows = std::min(blockRows, height - first);
        reader.row_offset = static_cast<int>(first);
        reader.col_offset = 0;
        std::fill(block.begin(), block.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(width) * rows), 0u);
        if (!TIFFRGBAImageGet(&reader, block.data(), width, rows)) {
            result = 0;
            continue;
        }
        // Block row j holds file row first + j, or first + rows - 1 - j when flipped;
        // the whole-image read puts file row f at raster row f, or height - 1 - f.
        for (uint32_t j = 0; j < rows; ++j) {
            const uint32_t fileRow = flip ? first + rows - 1 - j : first + j;
            const uint32_t memoryRow = flip ? height - 1 - fileRow : fileRow;
            ConvertRgba(block.data() + static_cast<size_t>(j) * width, width, image.memoryRow(memoryRow));
        }
    }
    return result;
}

int ReadPixels(TIFF* tif, TiffCall& call, CRasterImage& image, const std::string& path,
               std::vector<uint8_t>& rawTile)
{
    const DirectoryLayout layout = ReadLayout(tif);
    const int samples = FastPathSamples(layout);
    if (layout.tiled) {
        // A tile larger than a block and than the whole decoded image only serves to
        // make us allocate; refuse it before libtiff allocates and clears it.
        const uint64_t tileBytes = TIFFTileSize64(tif);
        const uint64_t imageBytes = (static_cast<uint64_t>(layout.width) * layout.samplesPerPixel *
                                         layout.bitsPerSample + 7) / 8 * layout.height;
        if (tileBytes > kMaxBlockBytes && tileBytes > imageBytes) {
            call.fail(StatusCode::kTooLarge, CFormat("%s: TIFF tiles of %llu bytes are too large for the image", path.c_str(),
                              static_cast<unsigned long long>(tileBytes)));
            return 0;
        }
    }
    // Tiles too large for a buffer of ours go to libtiff, whose allocation bound refuses
    // hostile sizes.
    if (samples == 0 || (layout.tiled && TIFFTileSize64(tif) > kMaxBlockBytes))
        return ReadRgbaBlocks(tif, call, image, path, rawTile);
    return layout.tiled ? ReadRgbTiles(tif, call, image, samples) : ReadRgbStrips(tif, call, image, samples);
}

// Opens `path` read-only at directory `directory` and reads its size; null (with the
// reason in the call's status) when the file cannot be opened, has no such directory,
// or the directory's size is zero.
TiffHandle OpenDirectory(TiffCall& call, const std::string& path, int directory, uint32_t& width, uint32_t& height)
{
    TiffHandle tif = call.open(path, "rm");
    if (!tif)
        return tif;
    if (directory < 0 ||
        (static_cast<int>(TIFFCurrentDirectory(tif.get())) != directory &&
         !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(directory)))) {
        call.fail(StatusCode::kNotFound, CFormat("%s has no image number %d", path.c_str(), directory));
        return nullptr;
    }
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) {
        call.fail(StatusCode::kCorrupt, CFormat("%s: image size %u x %u is not valid", path.c_str(), width, height));
        return nullptr;
    }
    return tif;
}

}  // namespace

int ListTiffImages(const std::string& path, std::vector<TiffImageEntry>& list, Status* status)
{
    TiffCall call(status);
    TiffHandle tif = call.open(path, "rm");
    if (!tif)
        return 0;
    // Directories are visited in file order by reading each next one; libtiff stops at
    // the end of the chain and refuses loops.
    int appended = 0;
    int index = 0;
    do {
        TiffImageEntry entry;
        uint16_t bitsPerSample = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &entry.width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &entry.height);
        if (TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) == 1)
            entry.bitsPerSample = bitsPerSample;
        uint32_t subfileType = 0;
        if (TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &subfileType) == 1)
            entry.isReducedOrMask = (subfileType & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0;
        entry.directoryIndex = index;
        entry.name = CFormat("image%d", index);
        if (entry.width != 0 && entry.height != 0) {
            list.push_back(std::move(entry));
            ++appended;
        }
        ++index;
    } while (TIFFReadDirectory(tif.get()));
    return appended;
}

int ReadTiffHeader(const std::string& path, int directory, ImageDimensions& dimensions, Status* status)
{
    TiffCall call(status);
    uint32_t width = 0;
    uint32_t height = 0;
    TiffHandle tif = OpenDirectory(call, path, directory, width, height);
    if (!tif)
        return 0;
    // The layouts the pixel reader refuses; asking costs no decoding.
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), message)) {
        call.fail(StatusCode::kCorrupt, CFormat("%s: %s", path.c_str(), message));
        return 0;
    }
    dimensions.width = width;
    dimensions.height = height;
    return 1;
}

int ReadTiffFile(const std::string& path, CRasterImage& image, int directory, Status* status)
{
    TiffCall call(status);
    std::vector<uint8_t> rawTile;  // outlives the handle, which may use it
    uint32_t width = 0;
    uint32_t height = 0;
    TiffHandle tif = OpenDirectory(call, path, directory, width, height);
    if (!tif)
        return 0;
    if (!CheckImageSize(width, height, 24, status) || !image.Create(width, height, 24, status))
        return 0;
    return ReadPixels(tif.get(), call, image, path, rawTile);
}

uint64_t WriteTiffFile(const std::string& path, const CRasterImage& image, Status* status)
{
    if (!image.bits || image.width == 0 || image.height == 0) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
        return 0;
    }
    const uint32_t width = image.width;
    const uint32_t height = image.height;
    TiffCall call(status);
    TiffHandle tif = call.open(path, "w");
    if (!tif)
        return 0;
    TIFF* t = tif.get();
    const bool fieldsSet = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
                           TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
                           TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
                           TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                           TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1) &&
                           TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                           TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
                           TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (!fieldsSet) {
        call.fail(StatusCode::kIoError, "cannot set the TIFF fields of " + path);
        return 0;
    }
    // Strip n is the picture's row n (top first): memory row height - 1 - n with blue
    // and red swapped, PackBits-encoded by us and handed to libtiff as a raw strip.
    // Rows are encoded a batch at a time, half of each batch on a helper thread.
    constexpr uint32_t kBatchRows = 128;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t bound = PackBitsBound(rowBytes);
    std::unique_ptr<uint8_t[]> encoded(new (std::nothrow) uint8_t[bound * kBatchRows]);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[rowBytes * 2]);
    if (!encoded || !rows) {
        call.fail(StatusCode::kTooLarge, "out of memory writing " + path);
        return 0;
    }
    size_t lengths[kBatchRows];
    auto encodeRows = [&](uint32_t batchStart, uint32_t first, uint32_t end, uint8_t* row) {
        for (uint32_t n = first; n < end; ++n) {
            const uint8_t* source = image.pictureRow(n);
            for (uint32_t x = 0; x < width; ++x) {
                row[3 * x] = source[3 * x + 2];
                row[3 * x + 1] = source[3 * x + 1];
                row[3 * x + 2] = source[3 * x];
            }
            const size_t slot = n - batchStart;
            lengths[slot] = PackBitsEncode(row, rowBytes, encoded.get() + slot * bound);
        }
    };
    for (uint32_t batchStart = 0; batchStart < height; batchStart += kBatchRows) {
        const uint32_t batchEnd = std::min(height, batchStart + kBatchRows);
        const uint32_t middle = batchStart + (batchEnd - batchStart) / 2;
        std::thread helper;
        try {
            if (middle > batchStart)
                helper = std::thread(encodeRows, batchStart, batchStart, middle, rows.get() + rowBytes);
        } catch (const std::system_error&) {
            encodeRows(batchStart, batchStart, middle, rows.get() + rowBytes);  // no thread: do it here
        }
        encodeRows(batchStart, middle, batchEnd, rows.get());
        if (helper.joinable())
            helper.join();
        for (uint32_t n = batchStart; n < batchEnd; ++n) {
            const size_t slot = n - batchStart;
            if (TIFFWriteRawStrip(t, n, encoded.get() + slot * bound, static_cast<tmsize_t>(lengths[slot])) < 0) {
                call.fail(StatusCode::kIoError, CFormat("cannot write row %u of %s", n, path.c_str()));
                return 0;
            }
        }
    }
    if (TIFFFlush(t) != 1) {
        call.fail(StatusCode::kIoError, "cannot write the TIFF directory of " + path);
        return 0;
    }
    tif.reset();
    if (call.errorCount() > 0)
        return 0;
    return static_cast<uint64_t>(width) * height;
}
