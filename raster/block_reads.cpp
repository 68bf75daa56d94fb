// The whole-image, band and region reads over a block reader (see block_reads.h).
#include "raster/block_reads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "base/c_format.h"
#include "raster/pixel_ops.h"

namespace {

/// `reason` with the file's name in front, when there is one.
Status InFile(const std::string& path, const Status& reason)
{
    if (path.empty() || reason.ok())
        return reason;
    return Status::Error(reason.code(), CFormat("\"%s\": %s", path.c_str(), reason.message().c_str()));
}

/// The target for block (column, row) of a level inside the memory rows of a
/// CRasterImage whose top picture row is `top` (with `rowStep` bytes to the next row
/// down) and is the level's row `firstRow`.
BlockTarget TargetInPicture(uint8_t* top, ptrdiff_t rowStep, uint32_t firstRow, const BlockLevel& level,
                            uint32_t column, uint32_t row, bool cleared)
{
    const uint32_t y = row * level.blockHeight - firstRow;
    return BlockTarget{top + static_cast<ptrdiff_t>(y) * rowStep + 3 * size_t{column} * level.blockWidth, rowStep,
                       cleared, column + 1 == level.columns()};
}

/// The one size check of a whole read, before the image is made.
bool CreateWholeImage(uint32_t width, uint32_t height, CRasterImage& image, Status* status)
{
    return CheckImageSize(width, height, 24, status) && image.Create(width, height, 24, status);
}

}  // namespace

int ReadWholeImage(std::unique_ptr<BlockReader> reader, const ImageDimensions& headerSize, const Status& openFailure,
                   const std::string& path, CRasterImage& image, Status* status)
{
    if (!reader) {
        if (headerSize.width == 0 || headerSize.height == 0) {
            Fail(status, openFailure.ok() ? Status::Corrupt("the file cannot be read") : openFailure);
            return 0;
        }
        // Refused after its header: the picture's size is known, its pixels are not.
        Status refusal;
        Fail(status, CreateWholeImage(headerSize.width, headerSize.height, image, &refusal) ? openFailure
                                                                                            : InFile(path, refusal));
        return 0;
    }
    const BlockLevel& level = reader->levels()[0];
    Status refusal;
    if (!CreateWholeImage(level.width, level.height, image, &refusal)) {
        Fail(status, InFile(path, refusal));
        return 0;
    }
    // Every block is read, damaged or not, so that all the file holds is shown.
    Status blockDamage;
    const ptrdiff_t rowStep = -static_cast<ptrdiff_t>(image.rowBytes());
    for (uint32_t row = 0; row < level.rows(); ++row)
        for (uint32_t column = 0; column < level.columns(); ++column) {
            Status reason;
            if (!reader->readBlock(0, column, row,
                                   TargetInPicture(image.pictureRow(0), rowStep, 0, level, column, row, true), &reason))
                blockDamage.update(reason.ok() ? Status::Corrupt("a block could not be read") : reason);
        }
    Status damage = reader->knownDamage();
    if (!blockDamage.ok())
        damage.update(reader->readDamage(blockDamage));
    if (damage.ok())
        return 1;
    Fail(status, InFile(path, damage));
    return 0;
}

namespace {

// Bands from the top down. A block row wholly inside a band is decoded straight into
// it; one the band uses in part is decoded into `m_carried`, which the next band reads
// the rest of.
class BlockBandSource : public BandSource {
    static constexpr size_t kClearWholeRowBytes = 256;

public:
    BlockBandSource(std::unique_ptr<BlockReader> reader, std::string path)
        : m_reader(std::move(reader)), m_path(std::move(path)), m_level(m_reader->levels()[0])
    {
        m_width = m_level.width;
        m_height = m_level.height;
    }

    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        if (!CreateBand(*this, top, rows, band, status))
            return false;
        const uint32_t blockHeight = m_level.blockHeight;
        const ptrdiff_t rowStep = -static_cast<ptrdiff_t>(band.rowBytes());
        const size_t span = size_t{m_width} * 3;
        // The padding of memory rows, which no pixel fills, is zero as in a whole read
        // whatever an earlier band left there. A narrow band is cleared whole with one
        // call instead, so a reader may leave its black pixels as they are: a picture of
        // millions of narrow rows costs no call per row.
        const bool cleared = band.rowBytes() <= kClearWholeRowBytes;
        if (cleared)
            std::memset(band.bits, 0, band.rowBytes() * rows);
        else if (band.rowBytes() > span)
            for (uint32_t y = 0; y < rows; ++y)
                std::memset(band.pictureRow(y) + span, 0, band.rowBytes() - span);
        const uint32_t lastRow = (top + rows - 1) / blockHeight;
        for (uint32_t row = top / blockHeight; row <= lastRow; ++row) {
            const uint32_t first = row * blockHeight;
            const uint32_t count = m_level.blockHeightAt(row);
            if (first >= top && first + count <= top + rows) {
                for (uint32_t column = 0; column < m_level.columns(); ++column)
                    if (!readBlock(column, row,
                                   TargetInPicture(band.pictureRow(0), rowStep, top, m_level, column, row, cleared),
                                   status))
                        return false;
                continue;
            }
            if (!carry(row, status))
                return false;
            const uint32_t from = std::max(first, top);
            const uint32_t to = std::min(first + count, top + rows);
            for (uint32_t y = from; y < to; ++y)
                std::memcpy(band.pictureRow(y - top), m_carried.get() + (y - first) * span, span);
        }
        return true;
    }

private:
    bool readBlock(uint32_t column, uint32_t row, const BlockTarget& target, Status* status)
    {
        if (m_reader->order() == BlockOrder::TopDown) {
            if (m_nextRow > row) {
                Fail(status, StatusCode::kInvalidArgument,
                     CFormat("\"%s\" is read from the top down: its rows cannot be read again", m_path.c_str()));
                return false;
            }
            m_nextRow = column + 1 == m_level.columns() ? row + 1 : row;
        }
        Status reason;
        if (m_reader->readBlock(0, column, row, target, &reason))
            return true;
        Fail(status,
             InFile(m_path, m_reader->readDamage(reason.ok() ? Status::Corrupt("a block could not be read") : reason)));
        return false;
    }

    // Makes block row `row` the carried one.
    bool carry(uint32_t row, Status* status)
    {
        if (m_carriedRow == row)
            return true;
        const size_t span = size_t{m_width} * 3;
        if (!m_carried) {
            // A block row is held like a band, under the same limit.
            const uint64_t bytes = uint64_t{span} * m_level.blockHeight;
            if (bytes > ImageAllocationLimit()) {
                Fail(status, StatusCode::kTooLarge,
                     CFormat("a block row of %u x %u pixels of \"%s\" needs %llu MB, more than the limit of %llu MB",
                             m_width, m_level.blockHeight, m_path.c_str(), static_cast<unsigned long long>(bytes >> 20),
                             static_cast<unsigned long long>(ImageAllocationLimit() >> 20)));
                return false;
            }
            m_carried.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
            if (!m_carried) {
                Fail(status, StatusCode::kTooLarge,
                     CFormat("out of memory for a block row of %u x %u pixels of \"%s\"", m_width, m_level.blockHeight,
                             m_path.c_str()));
                return false;
            }
        }
        m_carriedRow = UINT32_MAX;
        for (uint32_t column = 0; column < m_level.columns(); ++column)
            if (!readBlock(column, row,
                           BlockTarget{m_carried.get() + 3 * size_t{column} * m_level.blockWidth,
                                       static_cast<ptrdiff_t>(span), false},
                           status))
                return false;
        m_carriedRow = row;
        return true;
    }

    std::unique_ptr<BlockReader> m_reader;
    std::string m_path;
    const BlockLevel m_level;
    std::unique_ptr<uint8_t[]> m_carried;  // block row m_carriedRow, its rows top first
    uint32_t m_carriedRow = UINT32_MAX;
    uint32_t m_nextRow = 0;  // the first block row a top-down reader can still give
};

// Rectangles at any step. Blocks decoded for a read are kept in a cache of a fixed
// size, the least recently used leaving first, so that the next reads of a panning or
// zooming view find them. Fixed after construction: the levels and the path. Guarded
// by m_poolMutex: the model reader (cloned under it), the idle readers and how many
// exist. Guarded by m_cacheMutex: the cache and the blocks being decoded. A block is
// decoded outside both locks, by a reader no other thread holds.
class BlockRegionSource : public RegionSource {
public:
    BlockRegionSource(std::unique_ptr<BlockReader> reader, std::string path)
        : m_path(std::move(path)), m_levels(reader->levels())
    {
        m_width = m_levels[0].width;
        m_height = m_levels[0].height;
        m_exact = std::all_of(m_levels.begin(), m_levels.end(), [](const BlockLevel& l) { return l.exact; });
        m_model = std::move(reader);
    }

    bool exactSteps() const override { return m_exact; }

    std::unique_ptr<BandSource> openBandReader() const override
    {
        std::unique_ptr<BlockReader> reader;
        {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            reader = m_model->clone(nullptr);
        }
        return reader ? OpenBlockBands(std::move(reader), m_path) : nullptr;
    }

    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        if (!CreateRegion(*this, rect, step, out, status))
            return false;
        const uint32_t index = levelFor(rect, step);
        const BlockLevel& level = m_levels[index];
        const uint32_t reduction = level.reduction;
        // The level's pixel that stands for a sampled one: the pixel itself in an exact
        // level, else the one whose share of the picture holds the sampled pixel's centre.
        const auto place = [&](uint32_t position, uint32_t sample, uint32_t extent, uint32_t full) {
            const uint64_t at = uint64_t{position} + uint64_t{sample} * step;
            const uint64_t placed = level.exact ? at / reduction : (2 * at + 1) * extent / (2 * uint64_t{full});
            return static_cast<uint32_t>(std::min<uint64_t>(placed, extent - 1));
        };
        const auto levelColumn = [&](uint32_t x) { return place(rect.left, x, level.width, m_width); };
        const auto levelRow = [&](uint32_t y) { return place(rect.top, y, level.height, m_height); };
        std::vector<uint32_t> columns(out.width);
        for (uint32_t x = 0; x < out.width; ++x)
            columns[x] = levelColumn(x);
        if (level.inPlace)
            return readInPlace(level, index, out, columns, levelRow, status, cancel);

        Status damage;
        uint32_t y = 0;
        while (y < out.height) {
            if (CancelAsked(cancel)) {
                Fail(status, StatusCode::kCancelled, "stopped");
                return false;
            }
            // The output rows whose level rows lie in this block row.
            const uint32_t blockRow = levelRow(y) / level.blockHeight;
            uint32_t endY = y + 1;
            while (endY < out.height && levelRow(endY) / level.blockHeight == blockRow)
                ++endY;
            uint32_t x = 0;
            while (x < out.width) {
                const uint32_t blockColumn = columns[x] / level.blockWidth;
                uint32_t endX = x + 1;
                while (endX < out.width && columns[endX] / level.blockWidth == blockColumn)
                    ++endX;
                Status reason;
                std::shared_ptr<const Block> block = fetch(index, blockColumn, blockRow, &reason);
                if (!block) {
                    // Nothing of the block: its pixels stay black.
                    damage.update(reason);
                    for (uint32_t oy = y; oy < endY; ++oy)
                        std::memset(out.pictureRow(oy) + 3 * size_t{x}, 0, 3 * size_t{endX - x});
                } else {
                    damage.update(block->damage);
                    const size_t blockSpan = size_t{level.blockWidthAt(blockColumn)} * 3;
                    const uint32_t left = blockColumn * level.blockWidth;
                    const uint32_t first = blockRow * level.blockHeight;
                    for (uint32_t oy = y; oy < endY; ++oy) {
                        const uint8_t* source = block->pixels.get() + (levelRow(oy) - first) * blockSpan;
                        uint8_t* target = out.pictureRow(oy);
                        if (reduction == 1)
                            CopyEveryNthPixel(source + 3 * size_t{columns[x] - left}, target + 3 * size_t{x}, endX - x,
                                              step);
                        else
                            for (uint32_t ox = x; ox < endX; ++ox)
                                std::memcpy(target + 3 * size_t{ox}, source + 3 * size_t{columns[ox] - left}, 3);
                    }
                }
                x = endX;
            }
            y = endY;
        }
        if (damage.ok())
            return true;
        Fail(status, InFile(m_path, damage));
        return false;
    }

private:
    // A region of a reader that reads in place: of each sampled row, the columns from
    // the first to the last sampled one of each block, read into scratch memory and
    // sampled from there.
    template <typename RowOf>
    bool readInPlace(const BlockLevel& level, uint32_t index, CRasterImage& out, const std::vector<uint32_t>& columns,
                     const RowOf& rowOf, Status* status, const CancelCheck& cancel)
    {
        std::unique_ptr<uint8_t[]> span(new (std::nothrow) uint8_t[size_t{level.blockWidth} * 3]);
        if (!span) {
            Fail(status, StatusCode::kTooLarge, "out of memory for a block");
            return false;
        }
        std::unique_ptr<BlockReader> reader = borrow(status);
        if (!reader)
            return false;
        // The runs of output columns that lie in one block, the same for every row.
        struct Run {
            uint32_t begin, end, column, left, count;
        };
        std::vector<Run> runs;
        for (uint32_t x = 0; x < out.width;) {
            const uint32_t blockColumn = columns[x] / level.blockWidth;
            uint32_t endX = x + 1;
            while (endX < out.width && columns[endX] / level.blockWidth == blockColumn)
                ++endX;
            runs.push_back(Run{x, endX, blockColumn, columns[x] - blockColumn * level.blockWidth,
                               columns[endX - 1] - columns[x] + 1});
            x = endX;
        }
        Status damage;
        for (uint32_t y = 0; y < out.height; ++y) {
            if ((y & 63) == 0 && CancelAsked(cancel)) {
                giveBack(std::move(reader));
                Fail(status, StatusCode::kCancelled, "stopped");
                return false;
            }
            const uint32_t blockRow = rowOf(y) / level.blockHeight;
            uint8_t* target = out.pictureRow(y);
            for (const Run& run : runs) {
                // Columns next to each other are read straight into the region's row.
                const bool contiguous = run.count == run.end - run.begin;
                const BlockTarget part{
                    contiguous ? target + 3 * size_t{run.begin} : span.get(), 0, false, false, run.left, run.count};
                // A part that cannot be read comes back black.
                Status reason;
                if (!reader->readBlock(index, run.column, blockRow, part, &reason))
                    damage.update(reason.ok() ? Status::Corrupt("a block could not be read") : reason);
                if (!contiguous)
                    for (uint32_t ox = run.begin; ox < run.end; ++ox)
                        std::memcpy(target + 3 * size_t{ox}, span.get() + 3 * size_t{columns[ox] - columns[run.begin]},
                                    3);
            }
        }
        giveBack(std::move(reader));
        if (damage.ok())
            return true;
        Fail(status, InFile(m_path, damage));
        return false;
    }

    struct Block {
        std::unique_ptr<uint8_t[]> pixels;  // its rows top first, each as wide as the block
        size_t bytes = 0;
        Status damage;
    };
    using Key = std::tuple<uint32_t, uint32_t, uint32_t>;  // level, column, row
    static constexpr size_t kCacheBytes = 48u << 20;

    // The level a read at `step` takes: the most reduced one not coarser than the step;
    // an exact level only when its reduction divides the step and the rectangle's
    // corner, so that its pixels are the sampled ones themselves.
    uint32_t levelFor(const PixelRect& rect, uint32_t step) const
    {
        uint32_t best = 0;
        for (uint32_t i = 1; i < m_levels.size(); ++i) {
            const BlockLevel& level = m_levels[i];
            const uint32_t r = level.reduction;
            if (r == 0 || r > step)
                continue;
            if (level.exact && (step % r != 0 || rect.left % r != 0 || rect.top % r != 0))
                continue;
            if (r > m_levels[best].reduction)
                best = i;
        }
        return best;
    }

    // Block (column, row) of `level`: from the cache, else decoded and kept. A block
    // another thread is decoding is waited for rather than decoded twice.
    std::shared_ptr<const Block> fetch(uint32_t level, uint32_t column, uint32_t row, Status* status)
    {
        const Key key{level, column, row};
        {
            std::unique_lock<std::mutex> lock(m_cacheMutex);
            m_decoded.wait(lock, [&] { return m_pending.count(key) == 0; });
            const auto found = m_cache.find(key);
            if (found != m_cache.end()) {
                m_recent.splice(m_recent.begin(), m_recent, found->second.second);
                return found->second.first;
            }
            m_pending.insert(key);
        }
        std::shared_ptr<Block> block = decode(level, column, row, status);
        {
            std::lock_guard<std::mutex> lock(m_cacheMutex);
            m_pending.erase(key);
            // A damaged block is not kept: the file may be changing under the reader.
            if (block && block->damage.ok()) {
                m_recent.push_front(key);
                m_cache.emplace(key, std::make_pair(block, m_recent.begin()));
                m_cachedBytes += block->bytes;
                while (m_cachedBytes > kCacheBytes && m_recent.size() > 1) {
                    const auto oldest = m_cache.find(m_recent.back());
                    m_cachedBytes -= oldest->second.first->bytes;
                    m_cache.erase(oldest);
                    m_recent.pop_back();
                }
            }
        }
        m_decoded.notify_all();
        return block;
    }

    std::shared_ptr<Block> decode(uint32_t level, uint32_t column, uint32_t row, Status* status)
    {
        const BlockLevel& shape = m_levels[level];
        auto block = std::make_shared<Block>();
        const size_t span = size_t{shape.blockWidthAt(column)} * 3;
        block->bytes = span * shape.blockHeightAt(row);
        // A block is held like a region, under the same limit.
        if (block->bytes > ImageAllocationLimit()) {
            Fail(status, StatusCode::kTooLarge,
                 CFormat("a block of %u x %u pixels is more than the limit of %llu MB", shape.blockWidthAt(column),
                         shape.blockHeightAt(row), static_cast<unsigned long long>(ImageAllocationLimit() >> 20)));
            return nullptr;
        }
        block->pixels.reset(new (std::nothrow) uint8_t[block->bytes]);
        if (!block->pixels) {
            Fail(status, StatusCode::kTooLarge, "out of memory for a block");
            return nullptr;
        }
        std::unique_ptr<BlockReader> reader = borrow(status);
        if (!reader)
            return nullptr;
        const bool read = reader->readBlock(
            level, column, row, BlockTarget{block->pixels.get(), static_cast<ptrdiff_t>(span), false}, &block->damage);
        giveBack(std::move(reader));
        if (!read && block->damage.ok())
            block->damage = Status::Corrupt("a block could not be read");
        return block;
    }

    // A reader no other thread uses: an idle one, else a new clone of the model while
    // there are fewer than the machine has cores (at most 8), else the next one given back.
    std::unique_ptr<BlockReader> borrow(Status* status) const
    {
        // Asking the system for its cores reads a file: once is enough.
        static const size_t most = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        std::unique_lock<std::mutex> lock(m_poolMutex);
        if (m_idle.empty() && m_readers < most) {
            std::unique_ptr<BlockReader> reader = m_model->clone(status);
            if (reader) {
                ++m_readers;
                return reader;
            }
            if (m_readers == 0)
                return nullptr;
        }
        m_returned.wait(lock, [&] { return !m_idle.empty(); });
        std::unique_ptr<BlockReader> reader = std::move(m_idle.back());
        m_idle.pop_back();
        return reader;
    }

    void giveBack(std::unique_ptr<BlockReader> reader) const
    {
        {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            m_idle.push_back(std::move(reader));
        }
        m_returned.notify_one();
    }

    const std::string m_path;
    const std::vector<BlockLevel> m_levels;
    bool m_exact = true;

    mutable std::mutex m_poolMutex;
    mutable std::condition_variable m_returned;
    mutable std::vector<std::unique_ptr<BlockReader>> m_idle;
    std::unique_ptr<BlockReader> m_model;  // the reader opened; only cloned, never read with
    mutable size_t m_readers = 0;  // clones made, idle or lent

    std::mutex m_cacheMutex;
    std::condition_variable m_decoded;  // a pending block was decoded
    std::set<Key> m_pending;  // blocks being decoded
    std::map<Key, std::pair<std::shared_ptr<const Block>, std::list<Key>::iterator>> m_cache;
    std::list<Key> m_recent;  // most recently used first
    size_t m_cachedBytes = 0;
};

}  // namespace

std::unique_ptr<BandSource> OpenBlockBands(std::unique_ptr<BlockReader> reader, const std::string& path, Status* status)
{
    if (!reader || reader->levels().empty())
        return nullptr;
    if (!reader->knownDamage().ok()) {
        Fail(status, Status::NotSupported(InFile(path, reader->knownDamage()).message()));
        return nullptr;
    }
    return std::make_unique<BlockBandSource>(std::move(reader), path);
}

std::unique_ptr<RegionSource> OpenBlockRegions(std::unique_ptr<BlockReader> reader, const std::string& path,
                                               Status* status)
{
    if (!reader || reader->levels().empty())
        return nullptr;
    if (reader->order() != BlockOrder::Any) {
        Fail(status, StatusCode::kNotSupported, "\"" + path + "\" can only be read from the top down");
        return nullptr;
    }
    if (!reader->knownDamage().ok()) {
        Fail(status, Status::NotSupported(InFile(path, reader->knownDamage()).message()));
        return nullptr;
    }
    return std::make_unique<BlockRegionSource>(std::move(reader), path);
}
