// The block decoder of TIFF directories (see raster/tiff_row_reader.h).
//
// Blocks are decoded with the same result as libtiff's whole-image RGBA read: RGBA
// raster row k (bottom-up) into memory row k, stored blue, green, red. That RGBA result
// is already composited over black (associated alpha is premultiplied in the file,
// unassociated alpha is premultiplied by libtiff), so its colour bytes are taken as they
// are and alpha is not applied a second time: opaque pixels keep their values, and a
// fourth band that is not alpha (an infrared band marked "unspecified") leaves the
// colours alone. 8-bit contiguous RGB files in top-left orientation whose fourth sample,
// if any, is not unassociated alpha are decoded by us; every other layout goes through
// libtiff's RGBA reader a block of rows at a time, so whatever it accepts is accepted.
#include "raster/tiff_row_reader.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/c_format.h"

namespace {

// Upper bound of the RGBA block handed to libtiff's reader, and of a strip or tile
// buffer of our own; larger strips are read a row at a time (streamed from the file
// by us for LZW, Deflate and PackBits, by libtiff otherwise).
constexpr uint64_t kMaxBlockBytes = 64ull << 20;
// More than any TIFF compression gives for real data (deflate stops near 1032:1, LZW
// near 2730:1): a block larger than this many times the file is not in the file.
constexpr uint64_t kMaxCompressionRatio = 4096;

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
// premultiplied by libtiff and left to it), and 8-bit grey, which it repeats into the
// three colours. JPEG-compressed YCbCr, the usual orthophoto delivery, is decoded to
// RGB by libjpeg as the RGBA reader has it decoded (`jpegToRgb`), so the same bytes come
// out tile by tile instead of a whole row of tiles at a time. Returns the samples per
// pixel to step by (1, 3 or 4), 0 when the generic path is needed.
int FastPathSamples(const DirectoryLayout& layout, uint16_t compression, bool& jpegToRgb)
{
    jpegToRgb = false;
    if (layout.bitsPerSample != 8 || layout.planar != PLANARCONFIG_CONTIG || !layout.hasPhotometric ||
        layout.orientation != ORIENTATION_TOPLEFT)
        return 0;
    if (layout.photometric == PHOTOMETRIC_MINISBLACK)
        return layout.samplesPerPixel == 1 && layout.extraSamples == 0 ? 1 : 0;
    if (layout.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && layout.samplesPerPixel == 3 &&
        layout.extraSamples == 0) {
        jpegToRgb = true;
        return 3;
    }
    if (layout.photometric != PHOTOMETRIC_RGB)
        return 0;
    if (layout.samplesPerPixel == 3 && layout.extraSamples == 0)
        return 3;
    if (layout.samplesPerPixel == 4 && layout.extraSamples <= 1 && layout.firstExtraSample != EXTRASAMPLE_UNASSALPHA)
        return 4;
    return 0;
}

#if defined(__x86_64__)
// Red and blue of packed RGB pixels swapped sixteen bytes at a time: each step turns
// five whole pixels around and also stores the first byte of the sixth unchanged,
// which the next step (or the tail) writes properly. Returns the pixels done.
__attribute__((target("ssse3"))) uint32_t SwapRedBlueSsse3(const uint8_t* source, uint32_t count, uint8_t* target)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t i = 0;
    // Sixteen bytes from pixel i reach into pixel i + 5, which must exist.
    for (; i + 6 <= count; i += 5) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * static_cast<size_t>(i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * static_cast<size_t>(i)),
                         _mm_shuffle_epi8(pixels, order));
    }
    return i;
}

bool HasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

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

uint32_t RowsPerStrip(TIFF* tif, uint32_t height)
{
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return (rows == 0 || rows > height) ? height : rows;
}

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

}  // namespace

// Reading a large image spends most of its own time here, so three-sample pixels take
// a vector path where the processor has one.
void ConvertSamples(const uint8_t* source, int samples, uint32_t count, uint8_t* target)
{
#if defined(__x86_64__)
    if (samples == 3 && HasSsse3()) {
        const uint32_t done = SwapRedBlueSsse3(source, count, target);
        source += 3 * static_cast<size_t>(done);
        target += 3 * static_cast<size_t>(done);
        count -= done;
    }
#endif
    if (samples == 1) {
        for (uint32_t i = 0; i < count; ++i, target += 3)
            target[0] = target[1] = target[2] = source[i];
        return;
    }
    for (uint32_t i = 0; i < count; ++i, source += samples, target += 3) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
    }
}

bool TiffRowReader::begin(TIFF* tif, TiffCall& call, const std::string& path, std::vector<uint8_t>& rawTile)
{
    m_tif = tif;
    m_call = &call;
    const DirectoryLayout layout = ReadLayout(tif);
    m_width = layout.width;
    m_cellWidth = std::max(m_width, 1u);
    m_height = layout.height;
    std::error_code sizeError;
    m_fileBytes = std::filesystem::file_size(path, sizeError);
    if (sizeError)
        m_fileBytes = 0;
    // The smallest block any path decodes: one row of a strip (as file samples, and
    // as the RGBA reader's four rows), or one tile. Beyond a few megabytes it must be
    // justified by the file's data, so a tiny file declaring a huge width is refused
    // before anything is allocated for it.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    m_compression = compression;
    bool jpegToRgb = false;
    m_samples = FastPathSamples(layout, compression, jpegToRgb);
    // The sizes below are of the decoded samples, so the colour mode comes first.
    if (jpegToRgb && !TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        m_samples = 0;
    const uint64_t smallestBlock =
        std::max({static_cast<uint64_t>(m_width) * 4 * 4, static_cast<uint64_t>(TIFFScanlineSize64(tif)),
                  layout.tiled ? static_cast<uint64_t>(TIFFTileSize64(tif)) : uint64_t{0}});
    const uint64_t ratio = compression == COMPRESSION_NONE ? 1 : kMaxCompressionRatio;
    if (smallestBlock > kMaxBlockBytes && smallestBlock / ratio > m_fileBytes) {
        call.fail(StatusCode::kCorrupt,
                  CFormat("an image %u pixels wide needs blocks of %llu MB, which a file of %llu bytes cannot hold",
                          m_width, static_cast<unsigned long long>(smallestBlock >> 20),
                          static_cast<unsigned long long>(m_fileBytes)));
        return false;
    }
    if (layout.tiled) {
        // A tile larger than a block and than the whole decoded image only serves to
        // make us allocate; refuse it before libtiff allocates and clears it.
        const uint64_t tileBytes = TIFFTileSize64(tif);
        const uint64_t imageBytes =
            (static_cast<uint64_t>(layout.width) * layout.samplesPerPixel * layout.bitsPerSample + 7) / 8 *
            layout.height;
        if (tileBytes > kMaxBlockBytes && tileBytes > imageBytes) {
            call.fail(StatusCode::kTooLarge, CFormat("%s: TIFF tiles of %llu bytes are too large for the image",
                                                     path.c_str(), static_cast<unsigned long long>(tileBytes)));
            return false;
        }
    }
    // Tiles too large for a buffer of ours go to libtiff, whose allocation bound refuses
    // hostile sizes.
    if (m_samples != 0 && layout.tiled && TIFFTileSize64(tif) <= kMaxBlockBytes) {
        uint32_t tileHeight = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        m_tileRow = TIFFTileRowSize64(tif);
        m_tileBytes = TIFFTileSize64(tif);
        if (m_tileWidth == 0 || tileHeight == 0 || m_tileRow < static_cast<uint64_t>(m_tileWidth) * m_samples ||
            m_tileBytes < m_tileRow * tileHeight) {
            call.fail(StatusCode::kCorrupt, "TIFF tile size is not valid");
            return false;
        }
        m_mode = Mode::Tiles;
        m_cellWidth = m_tileWidth;
        m_blockRows = tileHeight;
        m_buffer.assign(m_tileBytes, 0);
        return true;
    }
    if (m_samples != 0 && !layout.tiled) {
        m_scanline = TIFFScanlineSize64(tif);
        if (m_scanline < static_cast<uint64_t>(m_width) * m_samples) {
            call.fail(StatusCode::kCorrupt, "TIFF scanline size does not match the image width");
            return false;
        }
        m_rowsPerStrip = RowsPerStrip(tif, m_height);
        // A strip too large to buffer (a whole compressed image in one strip) is read a
        // scanline at a time.
        m_mode = m_scanline * m_rowsPerStrip <= kMaxBlockBytes ? Mode::Strips : Mode::Scanlines;
        // Uncompressed bytes in the usual bit order are the decoded samples, which
        // libtiff copies from the file as they are.
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        m_rowSamples = m_mode == Mode::Strips && compression == COMPRESSION_NONE && fillOrder == FILLORDER_MSB2LSB &&
                       m_fileBytes != 0;
        if (m_mode == Mode::Scanlines && fillOrder == FILLORDER_MSB2LSB && m_fileBytes != 0) {
            m_predictor = TiffStripStream::PredictorOf(tif, compression);
            m_streams = TiffStripStream::Handles(compression, m_predictor);
        }
        m_blockRows = m_mode == Mode::Strips ? m_rowsPerStrip : 1;
        m_buffer.assign(m_scanline * m_blockRows, 0);
        return true;
    }

    // Generic path: libtiff's RGBA reader, one strip or tile row (or a bounded block of
    // rows) at a time.
    m_mode = Mode::Rgba;
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) {
        call.fail(StatusCode::kCorrupt, CFormat("%s: %s", path.c_str(), message));
        return false;
    }
    // Stop on error inside a block, so that a failed strip is seen and left black.
    if (!TIFFRGBAImageBegin(&m_rgba, tif, 1, message)) {
        call.fail(StatusCode::kCorrupt, CFormat("%s: %s", path.c_str(), message));
        return false;
    }
    m_rgbaBegun = true;
    if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE) {
        // libtiff 4.5's RGBA reader refuses an uncompressed tile read without memory
        // mapping unless its raw buffer holds exactly one tile, so give it one. Such a
        // tile lies in the file as it stands, so it cannot be larger than the file.
        const uint64_t tileBytes = TIFFTileSize64(tif);
        std::error_code error;
        const uint64_t fileBytes = std::filesystem::file_size(path, error);
        if (tileBytes == 0 || error || tileBytes > fileBytes) {
            call.fail(StatusCode::kCorrupt, CFormat("%s: TIFF tile size is not valid", path.c_str()));
            return false;
        }
        rawTile.assign(tileBytes, 0);
        if (!TIFFReadBufferSetup(tif, rawTile.data(), static_cast<tmsize_t>(tileBytes)))
            return false;
    }
    uint32_t blockRows = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockRows);
    else
        blockRows = RowsPerStrip(tif, m_height);
    if (blockRows == 0 || blockRows > m_height)
        blockRows = m_height;
    const uint64_t rowBytes = static_cast<uint64_t>(m_width) * 4;
    if (rowBytes * blockRows > kMaxBlockBytes) {
        // Part of a strip or tile row at a time; a multiple of 4 rows keeps
        // subsampled YCbCr blocks whole.
        blockRows = static_cast<uint32_t>(std::max<uint64_t>(4, kMaxBlockBytes / rowBytes / 4 * 4));
        blockRows = std::min(blockRows, m_height);
    }
    m_blockRows = blockRows;
    m_flip = FlipsVertically(m_rgba.orientation);
    m_rgbaBlock.assign(static_cast<size_t>(m_width) * blockRows, 0u);
    return true;
}

// Whether every strip or tile that holds file rows [fileRow, fileRow + rows) and
// columns [left, right) lies in the file. libtiff pads a too-short offset list with zeros, and would read such a
// strip from the start of the file; a block whose data is not in the file fails.
bool TiffRowReader::blocksPresent(uint32_t fileRow, uint32_t rows, uint32_t left, uint32_t right)
{
    const bool tiled = TIFFIsTiled(m_tif);
    uint32_t blockHeight = 0;
    if (tiled)
        TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &blockHeight);
    else
        blockHeight = RowsPerStrip(m_tif, m_height);
    if (blockHeight == 0)
        return true;  // libtiff refuses such a layout itself
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    uint32_t tileWidth = m_width;
    if (tiled)
        TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &tileWidth);
    if (tileWidth == 0)
        return true;
    const uint32_t last = std::min(m_height, fileRow + rows) - 1;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = fileRow / blockHeight * blockHeight; y <= last; y += blockHeight)
            for (uint32_t x = left / tileWidth * tileWidth; x < std::min(m_width, right); x += tileWidth) {
                const uint32_t strile = tiled ? TIFFComputeTile(m_tif, x, y, 0, static_cast<uint16_t>(plane))
                                              : TIFFComputeStrip(m_tif, y, static_cast<uint16_t>(plane));
                const uint64_t offset = TIFFGetStrileOffset(m_tif, strile);
                const uint64_t bytes = TIFFGetStrileByteCount(m_tif, strile);
                // (Data that only runs past the end is left to libtiff, which reads what
                // is there and says so: sloppy writers overstate the last count.)
                if (offset == 0 || bytes == 0 || (m_fileBytes != 0 && offset >= m_fileBytes)) {
                    m_call->fail(StatusCode::kCorrupt,
                                 CFormat("TIFF %s %u (rows %u to %u) is not in the file", tiled ? "tile" : "strip",
                                         strile, y, std::min(m_height, y + blockHeight) - 1));
                    return false;
                }
                if (!tiled)
                    break;
            }
    return true;
}

bool TiffRowReader::decodeBlock(uint32_t k, const RowTarget& target)
{
    if (decodeBlockRows(k, target))
        return true;
    uint32_t top = 0;
    uint32_t rows = 0;
    blockRows(k, top, rows);
    if (m_mode == Mode::Scanlines)
        top = top / m_rowsPerStrip * m_rowsPerStrip;
    m_firstFailedRow = std::min(m_firstFailedRow, top);
    return false;
}

bool TiffRowReader::decodeCell(uint32_t k, uint32_t c, const RowTarget& target)
{
    if (m_mode != Mode::Tiles)
        return decodeBlock(k, target);  // one cell spans the block
    const uint32_t top = k * m_blockRows;
    const uint32_t left = c * m_tileWidth;
    if (blocksPresent(top, std::min(m_blockRows, m_height - top), left, left + 1) && decodeTile(k, c, target))
        return true;
    m_firstFailedRow = std::min(m_firstFailedRow, top);
    return false;
}

bool TiffRowReader::readRowSamples(uint32_t y, uint32_t left, uint32_t columns, uint8_t* samples)
{
    const uint32_t stripFirst = y / m_rowsPerStrip * m_rowsPerStrip;
    const uint32_t stripRows = std::min(m_rowsPerStrip, m_height - stripFirst);
    if (!blocksPresent(stripFirst, stripRows))
        return false;
    // libtiff reads the whole strip at its offset (whatever its byte count says), so
    // a strip the file cuts short fails as a whole.
    const uint32_t strip = TIFFComputeStrip(m_tif, y, 0);
    const uint64_t offset = TIFFGetStrileOffset(m_tif, strip);
    if (offset > m_fileBytes || m_scanline * stripRows > m_fileBytes - offset) {
        m_call->fail(StatusCode::kCorrupt, CFormat("TIFF strip %u (rows %u to %u) is cut short by the end of the file",
                                                   strip, stripFirst, stripFirst + stripRows - 1));
        return false;
    }
    const uint64_t at = offset + (y - stripFirst) * m_scanline + static_cast<uint64_t>(left) * m_samples;
    const size_t bytes = static_cast<size_t>(columns) * m_samples;
    for (size_t done = 0; done < bytes;) {
        const ssize_t got = pread(TIFFFileno(m_tif), samples + done, bytes - done, static_cast<off_t>(at + done));
        if (got <= 0) {
            m_call->fail(StatusCode::kIoError, CFormat("cannot read TIFF strip %u", strip));
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool TiffRowReader::decodeBlockRows(uint32_t k, const RowTarget& target)
{
    {
        const uint32_t first = k * m_blockRows;
        if (!blocksPresent(first, std::min(m_blockRows, m_height - first)))
            return false;
    }
    switch (m_mode) {
    case Mode::Strips:
        return decodeStrip(k, target);
    case Mode::Scanlines:
        return decodeScanline(k, target);
    case Mode::Tiles:
        return decodeTileRow(k, target);
    case Mode::Rgba:
        break;
    }
    return decodeRgbaBlock(k, target);
}

bool TiffRowReader::decodeStrip(uint32_t k, const RowTarget& target)
{
    const uint32_t first = k * m_blockRows;
    const uint32_t rows = std::min(m_blockRows, m_height - first);
    const tmsize_t wanted = static_cast<tmsize_t>(m_scanline * rows);
    if (TIFFReadEncodedStrip(m_tif, TIFFComputeStrip(m_tif, first, 0), m_buffer.data(), wanted) < wanted)
        return false;
    for (uint32_t r = 0; r < rows; ++r)
        if (uint8_t* row = target(first + r))
            ConvertSamples(m_buffer.data() + r * m_scanline, m_samples, m_width, row);
    return true;
}

bool TiffRowReader::decodeScanline(uint32_t y, const RowTarget& target)
{
    const uint32_t stripFirst = y / m_rowsPerStrip * m_rowsPerStrip;
    if (stripFirst == m_failedStripFirst)
        return false;
    if (!(m_streams ? streamScanline(y) : TIFFReadScanline(m_tif, m_buffer.data(), y, 0) >= 0)) {
        // The whole strip counts as failed: clear what was already converted of it.
        for (uint32_t row = stripFirst; row < y; ++row)
            if (uint8_t* bytes = target(row))
                std::memset(bytes, 0, static_cast<size_t>(m_width) * 3);
        m_failedStripFirst = stripFirst;
        return false;
    }
    if (uint8_t* row = target(y))
        ConvertSamples(m_buffer.data(), m_samples, m_width, row);
    return true;
}

// Row y of a strip through our streaming decoder, which restarts the strip for a row
// above the last one given; a strip it does not read goes to libtiff.
bool TiffRowReader::streamScanline(uint32_t y)
{
    const uint32_t strip = TIFFComputeStrip(m_tif, y, 0);
    if (strip == m_libtiffStrip)
        return TIFFReadScanline(m_tif, m_buffer.data(), y, 0) >= 0;
    const uint32_t row = y % m_rowsPerStrip;
    Status status;
    if (!m_stream.active() || m_stream.strip() != strip || m_stream.rowsDone() > row) {
        if (!m_stream.start(TIFFFileno(m_tif), strip, TIFFGetStrileOffset(m_tif, strip),
                            TIFFGetStrileByteCount(m_tif, strip), m_fileBytes, m_compression, m_predictor, m_samples,
                            m_scanline, &status)) {
            m_libtiffStrip = strip;
            return TIFFReadScanline(m_tif, m_buffer.data(), y, 0) >= 0;
        }
    }
    while (m_stream.rowsDone() <= row)
        if (!m_stream.nextRow(m_buffer.data(), &status)) {
            m_call->fail(status.code(), status.message());
            return false;
        }
    return true;
}

bool TiffRowReader::decodeTileRow(uint32_t k, const RowTarget& target)
{
    bool result = true;
    for (uint32_t c = 0; c < cellCount(); ++c) {
        const size_t offset = static_cast<size_t>(c) * m_tileWidth * 3;
        const RowTarget cellTarget = [&target, offset](uint32_t y) {
            uint8_t* row = target(y);
            return row ? row + offset : nullptr;
        };
        if (!decodeTile(k, c, cellTarget))
            result = false;  // the tile stays black
    }
    return result;
}

bool TiffRowReader::decodeTile(uint32_t k, uint32_t c, const RowTarget& target)
{
    const uint32_t top = k * m_blockRows;
    const uint32_t rows = std::min(m_blockRows, m_height - top);
    const uint32_t left = c * m_tileWidth;
    const uint32_t columns = std::min(m_tileWidth, m_width - left);
    const tmsize_t got = TIFFReadEncodedTile(m_tif, TIFFComputeTile(m_tif, left, top, 0, 0), m_buffer.data(),
                                             static_cast<tmsize_t>(m_tileBytes));
    if (got < static_cast<tmsize_t>(m_tileBytes))
        return false;
    for (uint32_t r = 0; r < rows; ++r)
        if (uint8_t* row = target(top + r))
            ConvertSamples(m_buffer.data() + r * m_tileRow, m_samples, columns, row);
    return true;
}

bool TiffRowReader::decodeRgbaBlock(uint32_t k, const RowTarget& target)
{
    const uint32_t first = k * m_blockRows;
    const uint32_t rows = std::min(m_blockRows, m_height - first);
    m_rgba.row_offset = static_cast<int>(first);
    m_rgba.col_offset = 0;
    std::fill(m_rgbaBlock.begin(), m_rgbaBlock.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(m_width) * rows),
              0u);
    if (!TIFFRGBAImageGet(&m_rgba, m_rgbaBlock.data(), m_width, rows))
        return false;
    // Block row j holds file row first + j, or first + rows - 1 - j when flipped; the
    // whole-image read puts file row f at raster row f, or height - 1 - f, and raster
    // row r is picture row height - 1 - r.
    for (uint32_t j = 0; j < rows; ++j) {
        const uint32_t fileRow = m_flip ? first + rows - 1 - j : first + j;
        const uint32_t pictureRow = m_flip ? fileRow : m_height - 1 - fileRow;
        if (uint8_t* row = target(pictureRow))
            ConvertRgba(m_rgbaBlock.data() + static_cast<size_t>(j) * m_width, m_width, row);
    }
    return true;
}

TiffHandle OpenDirectory(TiffCall& call, const std::string& path, int directory, uint32_t& width, uint32_t& height)
{
    TiffHandle tif = call.open(path, "rm");
    if (!tif)
        return tif;
    if (directory < 0 || (static_cast<int>(TIFFCurrentDirectory(tif.get())) != directory &&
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
