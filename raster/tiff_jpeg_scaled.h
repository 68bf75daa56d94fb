// JPEG-compressed TIFF blocks (tiles or strips) decoded at 1/2, 1/4 or 1/8 of their
// size in the DCT, for reads that sample every second pixel or fewer: the region
// reader takes each sampled pixel from the reduced block, which costs a fraction of
// a full decode (at 1/8 only the DC coefficients are used). A reduced pixel is the
// average of its block, so such reads are approximate. The block's compressed bytes
// are read raw and decoded with libjpeg after the directory's JPEGTables. One reader
// belongs to one libtiff handle and is used by one thread at a time. Internal to the
// core.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TiffJpegScaledReader {
public:
    TiffJpegScaledReader();
    TiffJpegScaledReader(const TiffJpegScaledReader&) = delete;
    TiffJpegScaledReader& operator=(const TiffJpegScaledReader&) = delete;
    ~TiffJpegScaledReader();

    /// Whether the current directory of `tif` decodes scaled: JPEG-compressed 8-bit
    /// contiguous RGB or YCbCr with three samples, or grey with one, in top-left
    /// orientation, whose tables
    /// (if any) libjpeg accepts. `fileBytes` bounds what a block may claim to hold.
    /// The handle must outlive the reader.
    bool begin(TIFF* tif, uint64_t fileBytes);
    bool usable() const { return m_tif != nullptr; }

    /// Tile width and height, or the image width and the rows per strip.
    uint32_t blockWidth() const { return m_blockWidth; }
    uint32_t blockHeight() const { return m_blockHeight; }
    /// Columns and rows of block (`block`, `cell`) inside the image, decoded at 1/scale.
    void scaledSize(uint32_t block, uint32_t cell, uint32_t scale, uint32_t& columns, uint32_t& rows) const;

    /// Decodes the block of row `block` and column `cell` at 1/scale (2, 4 or 8) into
    /// `pixels`: scaledSize's rows of blue, green, red, top first. False, with the
    /// reason in `reason`, when the block is not in the file or its data is damaged.
    bool decode(uint32_t block, uint32_t cell, uint32_t scale, uint8_t* pixels, std::string& reason);

    /// libjpeg's state for one decompressor (defined where it is used).
    struct Context;

private:
    TIFF* m_tif = nullptr;
    bool m_tiled = false;
    int m_colour = 0;  // the stream's J_COLOR_SPACE: RGB, YCbCr or grey
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_blockWidth = 0;
    uint32_t m_blockHeight = 0;
    uint64_t m_fileBytes = 0;
    std::unique_ptr<Context> m_context;  // the decompressor, with the tables loaded
    std::vector<uint8_t> m_raw;  // one block's compressed bytes
    std::vector<uint8_t> m_scratch;  // decoded rows before their columns are cut
};
