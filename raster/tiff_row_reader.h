// Block decoding of one TIFF directory, under the TIFF block reader
// (raster/tiff_region.cpp) and the header-only reader: a strip, a row of tiles (or one
// tile), a scanline of a strip too large to buffer, or a bounded block of libtiff's
// RGBA reader, always giving the same bytes for the same pixels. One reader belongs to
// one handle and is used by one thread at a time. Internal to the core.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/raster_image.h"
#include "raster/tiff_handle.h"
#include "raster/tiff_strip_stream.h"

/// Converts `count` decoded pixels (R, G, B[, extra], or one grey byte; `samples` bytes
/// each) into blue, green, red bytes.
void ConvertSamples(const uint8_t* source, int samples, uint32_t count, uint8_t* target);

// Where decoded picture rows go: the row's first byte, or null for a row the caller
// does not want. A reader may ask for any row of a block it decodes, including rows
// before the one it was asked for (a failed scanline clears its strip's earlier rows).
using RowTarget = std::function<uint8_t*(uint32_t pictureRow)>;

/// The rows of `image` as picture rows [top, top + image.height) of the file; null for
/// every other row, so no row of a block lands outside the image.
inline RowTarget ImageRowsTarget(CRasterImage& image, uint32_t top = 0)
{
    return [&image, top](uint32_t y) -> uint8_t* {
        return y >= top && y - top < image.height ? image.pictureRow(y - top) : nullptr;
    };
}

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
    /// The block that holds picture row `y`.
    uint32_t blockOf(uint32_t y) const
    {
        return m_mode == Mode::Rgba && !m_flip ? (m_height - 1 - y) / m_blockRows : y / m_blockRows;
    }
    bool decodeBlock(uint32_t k, const RowTarget& target);

    /// A block is cut across into cells that decode on their own: the tiles of a tiled
    /// file read by us, one cell as wide as the image otherwise.
    uint32_t cellCount() const { return (m_width + m_cellWidth - 1) / m_cellWidth; }
    /// Most columns a cell holds.
    uint32_t cellWidth() const { return m_cellWidth; }
    /// The columns [left, left + columns) of cell `c`.
    void cellColumns(uint32_t c, uint32_t& left, uint32_t& columns) const
    {
        left = c * m_cellWidth;
        columns = std::min(m_cellWidth, m_width - left);
    }
    /// Decodes cell `c` of block `k`: `target` gives the byte of the cell's first
    /// column in a picture row. The same bytes as decodeBlock puts in those columns.
    bool decodeCell(uint32_t k, uint32_t c, const RowTarget& target);

    /// Whether the rows lie in the file as the samples they decode to (uncompressed
    /// 8-bit strips of a layout we convert), so that a part of a row can be read
    /// without its strip: readRowSamples then serves them.
    bool readsRowSamples() const { return m_rowSamples; }
    /// Samples per pixel of the file's rows (1, 3 or 4) when the layout is one we convert.
    int samples() const { return m_samples; }
    /// Reads the samples of columns [left, left + columns) of picture row `y` into
    /// `samples`; false, with the reason in the call, when its strip is not wholly in
    /// the file (libtiff would fail the strip).
    bool readRowSamples(uint32_t y, uint32_t left, uint32_t columns, uint8_t* samples);

    /// Whether any row can be decoded without the rows above it in its strip. Not so for
    /// a compressed strip too large to buffer: it is decoded from its start, so a reader
    /// by rectangle would decode the strip again for every request.
    bool randomRowAccess() const { return m_mode != Mode::Scanlines || m_compression == COMPRESSION_NONE; }

    /// The topmost picture row of the blocks that could not be decoded (a failed
    /// scanline spoils its whole strip); the height when every block was.
    uint32_t firstFailedRow() const { return std::min(m_firstFailedRow, m_height); }

private:
    enum class Mode { Strips, Scanlines, Tiles, Rgba };

    bool blocksPresent(uint32_t fileRow, uint32_t rows, uint32_t left = 0, uint32_t right = UINT32_MAX);
    bool decodeBlockRows(uint32_t k, const RowTarget& target);
    bool decodeStrip(uint32_t k, const RowTarget& target);
    bool decodeScanline(uint32_t y, const RowTarget& target);
    bool streamScanline(uint32_t y);
    bool decodeTileRow(uint32_t k, const RowTarget& target);
    bool decodeTile(uint32_t k, uint32_t c, const RowTarget& target);
    bool decodeRgbaBlock(uint32_t k, const RowTarget& target);

    TIFF* m_tif = nullptr;
    TiffCall* m_call = nullptr;
    uint64_t m_fileBytes = 0;
    Mode m_mode = Mode::Strips;
    uint16_t m_compression = COMPRESSION_NONE;
    int m_samples = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_blockRows = 1;
    uint64_t m_scanline = 0;  // strips and scanlines: bytes of one decoded row
    uint32_t m_rowsPerStrip = 0;  // scanlines: the strip a failure spoils
    uint32_t m_failedStripFirst = UINT32_MAX;
    uint32_t m_firstFailedRow = UINT32_MAX;
    uint32_t m_tileWidth = 0;
    uint32_t m_cellWidth = UINT32_MAX;  // the image width once begun
    bool m_rowSamples = false;
    uint64_t m_tileRow = 0;
    uint64_t m_tileBytes = 0;
    std::vector<uint8_t> m_buffer;  // one strip, tile or scanline
    std::vector<uint32_t> m_rgbaBlock;
    TIFFRGBAImage m_rgba{};
    bool m_rgbaBegun = false;
    bool m_flip = false;
    // Scanlines of LZW, Deflate and PackBits strips are streamed from the file by us;
    // a strip we do not read (old-style LZW) goes to libtiff.
    bool m_streams = false;
    uint16_t m_predictor = PREDICTOR_NONE;
    uint32_t m_libtiffStrip = UINT32_MAX;
    TiffStripStream m_stream;
};

/// Opens `path` read-only at directory `directory` and reads its size; null (with the
/// reason in the call's status) when the file cannot be opened, has no such directory,
/// or the directory's size is zero.
TiffHandle OpenDirectory(TiffCall& call, const std::string& path, int directory, uint32_t& width, uint32_t& height);
