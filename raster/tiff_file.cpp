// TIFF files through libtiff: the directory listing, the header-only reader, the
// reader and the 24-bit RGB PackBits writer, which takes the whole image or a band of
// rows at a time. Any thread; each call owns its handles (the writer encodes on one
// helper thread of its own).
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
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/c_format.h"
#include "raster/packbits.h"
#include "raster/tiff_handle.h"

namespace {

// Upper bound of the RGBA block handed to libtiff's reader, and of a strip or tile
// buffer of our own; larger strips are read scanline by scanline.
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

// Converts `count` decoded pixels (R, G, B[, extra]) into blue, green, red bytes.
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

// Why a directory could not be read whole, in the same words whether it was read whole
// or a band at a time: libtiff's own ("Read error at scanline 4294967295") tell a user
// nothing. `rowsRead` is the number of rows above the first damaged one.
Status RowsReadStatus(uint32_t rowsRead, uint32_t height)
{
    if (rowsRead == 0)
        return Status::Corrupt(CFormat("none of the %u rows could be read", height));
    return Status::Corrupt(CFormat("only the first %u of %u rows could be read", rowsRead, height));
}

// Where decoded picture rows go: the row's first byte, or null for a row the caller
// does not want.
using RowTarget = std::function<uint8_t*(uint32_t pictureRow)>;

// Decodes one directory a block of rows at a time: a strip, a row of tiles, one
// scanline of a strip too large to buffer, or a bounded block of libtiff's RGBA reader.
// The blocks are the same whether the whole image or one band is read, so a band holds
// exactly the bytes the whole-image read puts in its rows. A block that cannot be read
// leaves its rows as they were (black in a new image) and reports false.
class TiffRowReader {
public:
    TiffRowReader() = default;
    TiffRowReader(const TiffRowReader&) = delete;
    TiffRowReader& operator=(const TiffRowReader&) = delete;
    ~TiffRowReader()
    {
        if (m_rgbaBegun)
            TIFFRGBAImageEnd(&m_rgba);
    }

    /// Checks the layout and prepares the decoder; false with the reason in `call`.
    /// `rawTile` must outlive the handle: it may become libtiff's raw data buffer.
    bool begin(TIFF* tif, TiffCall& call, const std::string& path, std::vector<uint8_t>& rawTile);

    uint32_t blockCount() const { return (m_height + m_blockRows - 1) / m_blockRows; }
    /// Most rows a block holds.
    uint32_t maxBlockRows() const { return m_blockRows; }
    /// The picture rows [top, top + rows) of block `k`.
    void blockRows(uint32_t k, uint32_t& top, uint32_t& rows) const
    {
        const uint32_t first = k * m_blockRows;
        rows = std::min(m_blockRows, m_height - first);
        top = m_mode == Mode::Rgba && !m_flip ? m_height - first - rows : first;
    }
    /// The blocks that hold picture rows [top, end), in picture order.
    void blocksFor(uint32_t top, uint32_t end, std::vector<uint32_t>& blocks) const
    {
        blocks.clear();
        if (m_mode == Mode::Rgba && !m_flip) {
            // Picture row y is file row height - 1 - y.
            for (uint32_t k = (m_height - 1 - top) / m_blockRows + 1; k-- > (m_height - end) / m_blockRows;)
                blocks.push_back(k);
        } else {
            for (uint32_t k = top / m_blockRows; k <= (end - 1) / m_blockRows; ++k)
                blocks.push_back(k);
        }
    }
    bool decodeBlock(uint32_t k, const RowTarget& target);
    /// The topmost picture row of the blocks that could not be decoded (a failed
    /// scanline spoils its whole strip); the height when every block was.
    uint32_t firstFailedRow() const { return std::min(m_firstFailedRow, m_height); }

private:
    enum class Mode { Strips, Scanlines, Tiles, Rgba };

    bool blocksPresent(uint32_t fileRow, uint32_t rows);
    bool decodeBlockRows(uint32_t k, const RowTarget& target);
    bool decodeStrip(uint32_t k, const RowTarget& target);
    bool decodeScanline(uint32_t y, const RowTarget& target);
    bool decodeTileRow(uint32_t k, const RowTarget& target);
    bool decodeRgbaBlock(uint32_t k, const RowTarget& target);

    TIFF* m_tif = nullptr;
    TiffCall* m_call = nullptr;
    uint64_t m_fileBytes = 0;
    Mode m_mode = Mode::Strips;
    int m_samples = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_blockRows = 1;
    uint64_t m_scanline = 0;  // strips and scanlines: bytes of one decoded row
    uint32_t m_rowsPerStrip = 0;  // scanlines: the strip a failure spoils
    uint32_t m_failedStripFirst = UINT32_MAX;
    uint32_t m_firstFailedRow = UINT32_MAX;
    uint32_t m_tileWidth = 0;
    uint64_t m_tileRow = 0;
    uint64_t m_tileBytes = 0;
    std::vector<uint8_t> m_buffer;  // one strip, tile or scanline
    std::vector<uint32_t> m_rgbaBlock;
    TIFFRGBAImage m_rgba{};
    bool m_rgbaBegun = false;
    bool m_flip = false;
};

bool TiffRowReader::begin(TIFF* tif, TiffCall& call, const std::string& path, std::vector<uint8_t>& rawTile)
{
    m_tif = tif;
    m_call = &call;
    const DirectoryLayout layout = ReadLayout(tif);
    m_width = layout.width;
    m_height = layout.height;
    m_samples = FastPathSamples(layout);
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

// Whether every strip or tile that holds file rows [fileRow, fileRow + rows) lies in
// the file. libtiff pads a too-short offset list with zeros, and would read such a
// strip from the start of the file; a block whose data is not in the file fails.
bool TiffRowReader::blocksPresent(uint32_t fileRow, uint32_t rows)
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
            for (uint32_t x = 0; x < m_width; x += tileWidth) {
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
    if (TIFFReadScanline(m_tif, m_buffer.data(), y, 0) < 0) {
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

bool TiffRowReader::decodeTileRow(uint32_t k, const RowTarget& target)
{
    const uint32_t top = k * m_blockRows;
    const uint32_t rows = std::min(m_blockRows, m_height - top);
    bool result = true;
    for (uint32_t left = 0; left < m_width; left += m_tileWidth) {
        const uint32_t columns = std::min(m_tileWidth, m_width - left);
        const tmsize_t got = TIFFReadEncodedTile(m_tif, TIFFComputeTile(m_tif, left, top, 0, 0), m_buffer.data(),
                                                 static_cast<tmsize_t>(m_tileBytes));
        if (got < static_cast<tmsize_t>(m_tileBytes)) {
            result = false;  // the tile stays black
            continue;
        }
        for (uint32_t r = 0; r < rows; ++r)
            if (uint8_t* row = target(top + r))
                ConvertSamples(m_buffer.data() + r * m_tileRow, m_samples, columns,
                               row + static_cast<size_t>(left) * 3);
    }
    return result;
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

// Opens `path` read-only at directory `directory` and reads its size; null (with the
// reason in the call's status) when the file cannot be opened, has no such directory,
// or the directory's size is zero.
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
    TiffRowReader reader;
    if (!CheckImageSize(width, height, 24, status) || !reader.begin(tif.get(), call, path, rawTile) ||
        !image.Create(width, height, 24, status))
        return 0;
    // Every block is read: one that fails stays black and makes the result 0.
    int result = 1;
    const RowTarget target = [&image](uint32_t y) { return image.pictureRow(y); };
    for (uint32_t k = 0; k < reader.blockCount(); ++k)
        if (!reader.decodeBlock(k, target))
            result = 0;
    if (!result && status)
        *status = RowsReadStatus(reader.firstFailedRow(), height);
    return result;
}

namespace {

// The rows of one TIFF directory, a band at a time. Blocks that straddle two bands
// are decoded once and kept for the next band.
class TiffBandSource : public BandSource {
public:
    TiffBandSource(const std::string& path) : m_path(path) {}

    bool open(int directory, Status* status)
    {
        uint32_t width = 0;
        uint32_t height = 0;
        m_tif = OpenDirectory(m_call, m_path, directory, width, height);
        if (!m_tif || !m_reader.begin(m_tif.get(), m_call, m_path, m_rawTile)) {
            if (status)
                *status = m_status.ok() ? Status::Corrupt(CFormat("cannot read %s", m_path.c_str())) : m_status;
            return false;
        }
        m_width = width;
        m_height = height;
        return true;
    }

    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        if (m_spent || !CreateBand(*this, top, rows, band, status))
            return fail(status);
        const uint32_t end = top + rows;
        m_reader.blocksFor(top, end, m_blocks);
        for (uint32_t k : m_blocks) {
            uint32_t blockTop = 0, blockRows = 0;
            m_reader.blockRows(k, blockTop, blockRows);
            if (blockTop >= top && blockTop + blockRows <= end) {
                // Wholly inside the band: decoded straight into it.
                const RowTarget target = [&band, top](uint32_t y) { return band.pictureRow(y - top); };
                if (!m_reader.decodeBlock(k, target))
                    return failDecoding(status);
                continue;
            }
            if (k != m_cachedBlock) {
                m_cachedBlock = UINT32_MAX;
                if (!m_cache.bits && !m_cache.Create(m_width, m_reader.maxBlockRows(), 24, status))
                    return fail(status);
                const RowTarget target = [this, blockTop](uint32_t y) { return m_cache.pictureRow(y - blockTop); };
                if (!m_reader.decodeBlock(k, target))
                    return failDecoding(status);
                m_cachedBlock = k;
            }
            const uint32_t from = std::max(top, blockTop);
            const uint32_t to = std::min(end, blockTop + blockRows);
            for (uint32_t y = from; y < to; ++y)
                std::memcpy(band.pictureRow(y - top), m_cache.pictureRow(y - blockTop),
                            static_cast<size_t>(m_width) * 3);
        }
        return true;
    }

private:
    // A block that could not be decoded refuses the image as the whole read does.
    bool failDecoding(Status* status)
    {
        if (status && status->ok())
            *status = RowsReadStatus(m_reader.firstFailedRow(), m_height);
        return fail(status);
    }

    bool fail(Status* status)
    {
        m_spent = true;
        m_cache.Release();
        if (status && status->ok())
            *status = m_status.ok() ? Status::Corrupt(CFormat("cannot read %s", m_path.c_str())) : m_status;
        return false;
    }

    std::string m_path;
    Status m_status;  // libtiff's first error
    TiffCall m_call{&m_status};
    std::vector<uint8_t> m_rawTile;  // outlives the handle, which may use it
    TiffHandle m_tif;
    TiffRowReader m_reader;  // ended before the handle closes
    std::vector<uint32_t> m_blocks;
    CRasterImage m_cache;  // the last block that straddled a band's edge
    uint32_t m_cachedBlock = UINT32_MAX;
    bool m_spent = false;
};

}  // namespace

std::unique_ptr<BandSource> OpenTiffBandSource(const std::string& path, int directory, Status* status)
{
    auto source = std::make_unique<TiffBandSource>(path);
    if (!source->open(directory, status))
        return nullptr;
    return source;
}

namespace {

// Sets the caller's extra fields. A tag libtiff does not know (the GeoTIFF tags) is
// first made known to this handle, with a 32-bit count, so no global tag extender is
// needed.
bool SetExtraFields(TIFF* tif, const TiffFields& fields)
{
    for (const TiffField& field : fields) {
        const bool text = !field.text.empty();
        const TIFFDataType type = text ? TIFF_ASCII : !field.doubles.empty() ? TIFF_DOUBLE : TIFF_SHORT;
        if (!TIFFFindField(tif, field.tag, TIFF_ANY)) {
            static const char* const kName = "extra field";
            // Text is passed without a count; values with a 32-bit one.
            const short count = text ? TIFF_VARIABLE : TIFF_VARIABLE2;
            const TIFFFieldInfo info = {field.tag,    count, count, type,
                                        FIELD_CUSTOM, 1,     !text, const_cast<char*>(kName)};
            if (TIFFMergeFieldInfo(tif, &info, 1) != 0)
                return false;
        }
        int set = 0;
        if (text)
            set = TIFFSetField(tif, field.tag, field.text.c_str());
        else if (!field.doubles.empty())
            set = TIFFSetField(tif, field.tag, static_cast<uint32_t>(field.doubles.size()), field.doubles.data());
        else
            set = TIFFSetField(tif, field.tag, static_cast<uint32_t>(field.shorts.size()), field.shorts.data());
        if (set != 1)
            return false;
    }
    return true;
}

// A 24-bit RGB PackBits TIFF written a band at a time. Strip n is the picture's row n
// (top first) with blue and red swapped, PackBits-encoded by us and handed to libtiff
// as a raw strip; libtiff writes the directory when the file is finished. Rows are
// encoded a batch at a time, half of each batch on a helper thread.
class TiffRowSink : public RowSink {
public:
    TiffRowSink(const std::string& path, uint32_t width, uint32_t height, const TiffFields& fields)
        : m_path(path), m_width(width), m_height(height), m_fields(fields)
    {}

    bool open(Status* status)
    {
        m_tif = m_call.open(m_path, "w");
        if (!m_tif)
            return fail(status);
        TIFF* t = m_tif.get();
        const bool fieldsSet =
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, m_width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, m_height) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1) && TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) && SetExtraFields(t, m_fields);
        if (!fieldsSet) {
            m_call.fail(StatusCode::kIoError, "cannot set the TIFF fields of " + m_path);
            return fail(status);
        }
        m_rowBytes = static_cast<size_t>(m_width) * 3;
        m_bound = PackBitsBound(m_rowBytes);
        m_encoded.reset(new (std::nothrow) uint8_t[m_bound * kBatchRows]);
        m_rows.reset(new (std::nothrow) uint8_t[m_rowBytes * 2]);
        if (!m_encoded || !m_rows) {
            m_call.fail(StatusCode::kTooLarge, "out of memory writing " + m_path);
            return fail(status);
        }
        return true;
    }

    bool writeRows(const CRasterImage& band, uint32_t first, uint32_t rows, Status* status) override
    {
        if (!m_tif || !band.bits || band.bitsPerPixel != 24 || band.width != m_width || first > band.height ||
            rows > band.height - first || rows > m_height - m_written) {
            m_call.fail(StatusCode::kInvalidArgument, "the rows given do not fit the image " + m_path);
            return fail(status);
        }
        for (uint32_t done = 0; done < rows;) {
            const uint32_t batch = std::min(kBatchRows, rows - done);
            if (!writeBatch(band, first + done, batch))
                return fail(status);
            done += batch;
        }
        return true;
    }

    bool finish(Status* status) override
    {
        if (!m_tif || m_written != m_height) {
            m_call.fail(StatusCode::kInvalidArgument,
                        CFormat("%u of %u rows of %s were given", m_written, m_height, m_path.c_str()));
            return fail(status);
        }
        if (TIFFFlush(m_tif.get()) != 1) {
            m_call.fail(StatusCode::kIoError, "cannot write the TIFF directory of " + m_path);
            return fail(status);
        }
        m_tif.reset();
        if (m_call.errorCount() > 0)
            return fail(status);
        return true;
    }

private:
    static constexpr uint32_t kBatchRows = 128;

    // Encodes picture rows [first, first + count) of `band` and writes them as the next strips.
    bool writeBatch(const CRasterImage& band, uint32_t first, uint32_t count)
    {
        auto encodeRows = [&](uint32_t from, uint32_t to, uint8_t* row) {
            for (uint32_t slot = from; slot < to; ++slot) {
                // Blue, green, red to red, green, blue: the same swap as reading.
                ConvertSamples(band.pictureRow(first + slot), 3, m_width, row);
                m_lengths[slot] = PackBitsEncode(row, m_rowBytes, m_encoded.get() + slot * m_bound);
            }
        };
        const uint32_t middle = count / 2;
        std::thread helper;
        try {
            if (middle > 0)
                helper = std::thread(encodeRows, 0, middle, m_rows.get() + m_rowBytes);
        } catch (const std::system_error&) {
            encodeRows(0, middle, m_rows.get() + m_rowBytes);  // no thread: do it here
        }
        encodeRows(middle, count, m_rows.get());
        if (helper.joinable())
            helper.join();
        for (uint32_t slot = 0; slot < count; ++slot, ++m_written) {
            if (TIFFWriteRawStrip(m_tif.get(), m_written, m_encoded.get() + slot * m_bound,
                                  static_cast<tmsize_t>(m_lengths[slot])) < 0) {
                m_call.fail(StatusCode::kIoError, CFormat("cannot write row %u of %s", m_written, m_path.c_str()));
                return false;
            }
        }
        return true;
    }

    bool fail(Status* status)
    {
        m_tif.reset();
        if (m_status.ok())
            m_status = Status::IoError("cannot write " + m_path);
        Fail(status, m_status);
        return false;
    }

    std::string m_path;
    uint32_t m_width;
    uint32_t m_height;
    TiffFields m_fields;
    uint32_t m_written = 0;  // strips written so far
    Status m_status;  // the first reason, ours or libtiff's
    TiffCall m_call{&m_status};
    TiffHandle m_tif;  // closed before the call goes
    size_t m_rowBytes = 0;
    size_t m_bound = 0;  // most bytes one encoded row takes
    std::unique_ptr<uint8_t[]> m_encoded;  // kBatchRows slots of m_bound bytes
    std::unique_ptr<uint8_t[]> m_rows;  // one row in file order for each thread
    size_t m_lengths[kBatchRows] = {};
};

}  // namespace

std::unique_ptr<RowSink> OpenTiffRowSink(const std::string& path, uint32_t width, uint32_t height, Status* status,
                                         const TiffFields& fields)
{
    if (width == 0 || height == 0) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
        return nullptr;
    }
    auto sink = std::make_unique<TiffRowSink>(path, width, height, fields);
    if (!sink->open(status))
        return nullptr;
    return sink;
}

uint64_t WriteTiffFile(const std::string& path, const CRasterImage& image, Status* status, const TiffFields& fields)
{
    if (!image.bits || image.width == 0 || image.height == 0) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
        return 0;
    }
    std::unique_ptr<RowSink> sink = OpenTiffRowSink(path, image.width, image.height, status, fields);
    if (!sink || !sink->writeRows(image, 0, image.height, status) || !sink->finish(status))
        return 0;
    return static_cast<uint64_t>(image.width) * image.height;
}
