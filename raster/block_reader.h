// The one thing each image format gives the system: a reader of its file in the unit
// the file is stored in (BMP rows, TIFF strips or tiles, JPEG 2000 tiles), at each of
// the resolutions the file holds. Everything else is built once on it in
// raster/block_reads.h: the whole-image read, the band read and the region read, with
// their size checks, their rule for damaged data, their block cache and their threads.
//
// Threads: a block reader is used by one thread at a time. Readers for several threads
// at once are made with clone(), which may share the opened file and what opening
// found out, but not the scratch memory a read uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/status.h"

/// One resolution of a file. Level 0 is the full picture; the others are the file's
/// own reduced copies (a TIFF overview, a reduced JPEG decoding of a TIFF's blocks, a
/// JPEG 2000 reduction), about `reduction` times smaller. An exact level's pixel (x, y)
/// is the full picture's pixel (x * reduction, y * reduction); another level's pixel is
/// an average over its share of the picture, in proportion to the level's size.
struct BlockLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t reduction = 1;
    bool exact = true;
    /// The block grid: blocks of blockWidth x blockHeight pixels from the upper-left
    /// corner; those of the last column and row are cut at the level's edge. Rows
    /// stored whole (BMP rows, TIFF strips) are blocks as wide as the level.
    uint32_t blockWidth = 0;
    uint32_t blockHeight = 0;
    /// Whether the blocks lie in the file as the pixels they give (uncompressed rows,
    /// blocks one row high), so a part of a block can be read alone and keeping a block
    /// saves nothing: a region read then asks for the columns it samples and keeps none.
    bool inPlace = false;

    uint32_t columns() const
    {
        return blockWidth ? static_cast<uint32_t>((uint64_t{width} + blockWidth - 1) / blockWidth) : 0;
    }
    uint32_t rows() const
    {
        return blockHeight ? static_cast<uint32_t>((uint64_t{height} + blockHeight - 1) / blockHeight) : 0;
    }
    /// Width and height of block (column, row), cut at the level's edge.
    uint32_t blockWidthAt(uint32_t column) const { return std::min(blockWidth, width - column * blockWidth); }
    uint32_t blockHeightAt(uint32_t row) const { return std::min(blockHeight, height - row * blockHeight); }
};

/// Where a block is decoded to: its top row at `top`, each row below it `rowStep`
/// bytes further (negative for the bottom-up rows of a CRasterImage). Each row has room
/// for the block's pixels as blue, green, red. `cleared`: the target is black already
/// (a fresh image), so black pixels need not be written: a huge image the file paints
/// little of is then never touched where it stays black. `padded`: the rows are memory
/// rows of a CRasterImage and the block ends them, so a format that keeps bytes in a
/// row's padding (a 24-bit BMP's file rows) may put them there; the rest of it is zero.
/// `left` and `columns`: of a reader that reads in place, only the block's columns
/// [left, left + columns) are wanted, and `top` is where column `left` goes (0 columns:
/// the whole block).
struct BlockTarget {
    uint8_t* top = nullptr;
    ptrdiff_t rowStep = 0;
    bool cleared = false;
    bool padded = false;
    uint32_t left = 0;
    uint32_t columns = 0;

    uint8_t* row(uint32_t y) const { return top + static_cast<ptrdiff_t>(y) * rowStep; }
    /// Makes `rows` rows of `span` bytes black: with one call when they follow each
    /// other in memory, so a block of many narrow rows costs one.
    void clear(uint32_t rows, size_t span) const
    {
        if (rows == 0)
            return;
        if (rowStep == static_cast<ptrdiff_t>(span) || rowStep == -static_cast<ptrdiff_t>(span)) {
            std::memset(rowStep < 0 ? row(rows - 1) : top, 0, span * rows);
            return;
        }
        for (uint32_t y = 0; y < rows; ++y)
            std::memset(row(y), 0, span);
    }
};

/// In which order blocks can be read.
enum class BlockOrder {
    Any,  // any block at any time
    TopDown,  // block rows from the top down, each read once (a decoder that only goes forward)
};

class BlockReader {
public:
    virtual ~BlockReader() = default;

    /// Level 0 first, then the reduced copies by growing reduction.
    const std::vector<BlockLevel>& levels() const { return m_levels; }
    uint32_t width() const { return m_levels.empty() ? 0 : m_levels[0].width; }
    uint32_t height() const { return m_levels.empty() ? 0 : m_levels[0].height; }

    virtual BlockOrder order() const { return BlockOrder::Any; }

    /// Damage found when the file was opened (pixel data that ends early, a
    /// run-length stream cut inside a code): ok when none was. The blocks it touches
    /// read what the file holds and fail with this reason.
    const Status& knownDamage() const { return m_knownDamage; }

    /// Decodes block (column, row) of `level` into `target`. Every pixel of the block
    /// is written (black ones may be skipped in a cleared target): the file's pixels
    /// where they could be read, black where not. False,
    /// with the reason in `status` (what is missing and why, without the file's name),
    /// when some could not be read.
    virtual bool readBlock(uint32_t level, uint32_t column, uint32_t row, const BlockTarget& target,
                           Status* status) = 0;

    /// The reason a whole or band read gives once a block failed with `blockReason`
    /// (and perhaps others after it): that reason, unless the format says it in words of
    /// the whole picture.
    virtual Status readDamage(const Status& blockReason) const { return blockReason; }

    /// Another reader of the same file, for another thread; null, with the reason, when
    /// it cannot be made (the file gone).
    virtual std::unique_ptr<BlockReader> clone(Status* status) const = 0;

protected:
    std::vector<BlockLevel> m_levels;
    Status m_knownDamage;
};
