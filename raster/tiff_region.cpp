// TIFF files read by rectangle: only the strips or tiles that hold the rows and
// columns a request samples are decoded, with the block decoder of the whole-image
// reader, so every pixel is the byte the whole read gives it.
//
// A level is the image's own directory or one of its reduced-resolution copies
// (directories marked as reduced images that follow it, or its SubIFDs). A request
// whose step reaches a copy's factor is read from the copy with the largest factor
// that does not pass the step.
//
// Threads: libtiff handles are not thread-safe, so each level keeps a few handles of
// its own, each with its decoder, lent to one reading thread at a time; several
// threads decode in parallel on different handles. Decoded cells (a strip, a tile, a
// block of the RGBA reader) are kept in a cache shared by all threads, least recently
// used first out, so neighbouring rectangles do not decode the same strip again.
// Uncompressed 8-bit strips are not cached: the columns asked for are read from the
// file as they stand.
//
// JPEG-compressed blocks of a level read at a step of 2 or more are decoded at 1/2,
// 1/4 or 1/8 of their size (the largest reduction the step allows) and cached as such:
// each sampled pixel is then the average of the reduced block that holds it, which
// makes such a source's steps approximate.
#include "raster/tiff_region.h"

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/c_format.h"
#include "raster/region_source.h"
#include "raster/tiff_file.h"
#include "raster/tiff_handle.h"
#include "raster/tiff_jpeg_scaled.h"
#include "raster/tiff_row_reader.h"

namespace {

// Decoded cells kept for later requests, in bytes of blue, green, red pixels.
constexpr size_t kCacheBytes = 48u << 20;
// Handles one level opens at most; a thread that finds them all lent waits.
constexpr size_t kHandlesPerLevel = 3;
// Reduced-resolution copies looked at, at most.
constexpr size_t kMaxOverviews = 32;

// Where a level's directory lies: a directory number, or a SubIFD of that directory.
struct LevelPlace {
    int directory = 0;
    uint64_t subOffset = 0;  // 0: the directory itself
    uint32_t width = 0;
    uint32_t height = 0;
};

// One open handle and its decoders. The members are destroyed in reverse order: the
// decoders end before the handle closes, and the handle before the buffer it may use.
struct TiffDecoder {
    Status status;  // libtiff's first error since the decoder was lent
    TiffCall call{&status};
    std::vector<uint8_t> rawTile;
    TiffHandle tif;
    TiffRowReader reader;
    TiffJpegScaledReader scaled;  // usable for JPEG-compressed directories
};

std::unique_ptr<TiffDecoder> OpenDecoder(const std::string& path, const LevelPlace& place, Status* status)
{
    auto decoder = std::make_unique<TiffDecoder>();
    uint32_t width = 0;
    uint32_t height = 0;
    decoder->tif = OpenDirectory(decoder->call, path, place.directory, width, height);
    if (decoder->tif && place.subOffset != 0) {
        if (!TIFFSetSubDirectory(decoder->tif.get(), place.subOffset))
            decoder->call.fail(StatusCode::kCorrupt, CFormat("%s: a reduced image cannot be read", path.c_str()));
        TIFFGetField(decoder->tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(decoder->tif.get(), TIFFTAG_IMAGELENGTH, &height);
    }
    if (decoder->tif && decoder->status.ok() && (width != place.width || height != place.height))
        decoder->call.fail(StatusCode::kCorrupt, CFormat("%s has changed since it was opened", path.c_str()));
    if (!decoder->tif || !decoder->status.ok() ||
        !decoder->reader.begin(decoder->tif.get(), decoder->call, path, decoder->rawTile)) {
        Fail(status, decoder->status.ok() ? Status::Corrupt(CFormat("cannot read %s", path.c_str())) : decoder->status);
        return nullptr;
    }
    std::error_code sizeError;
    const uint64_t fileBytes = std::filesystem::file_size(path, sizeError);
    decoder->scaled.begin(decoder->tif.get(), sizeError ? 0 : fileBytes);
    return decoder;
}

bool IsReducedImage(TIFF* tif, bool& mask)
{
    uint32_t type = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
    mask = (type & FILETYPE_MASK) != 0;
    return (type & FILETYPE_REDUCEDIMAGE) != 0;
}

// The reduced-resolution copies of directory `directory` (width x height): its SubIFDs
// when it has them, else the directories marked as reduced images that follow it
// (transparency masks among them passed over). Copies that are not smaller are left.
std::vector<LevelPlace> FindOverviews(const std::string& path, int directory, uint32_t width, uint32_t height)
{
    std::vector<LevelPlace> found;
    Status ignored;  // a copy that cannot be read is simply not used
    TiffCall call(&ignored);
    uint32_t w = 0;
    uint32_t h = 0;
    TiffHandle tif = OpenDirectory(call, path, directory, w, h);
    if (!tif)
        return found;
    const auto add = [&](int number, uint64_t offset) {
        bool mask = false;
        uint32_t levelWidth = 0;
        uint32_t levelHeight = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &levelWidth);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &levelHeight);
        if (IsReducedImage(tif.get(), mask) && !mask && levelWidth > 0 && levelHeight > 0 && levelWidth < width &&
            levelHeight < height)
            found.push_back(LevelPlace{number, offset, levelWidth, levelHeight});
    };
    uint16_t count = 0;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &count, &offsets) == 1 && count > 0 && offsets) {
        const std::vector<uint64_t> list(offsets, offsets + std::min<size_t>(count, kMaxOverviews));
        for (const uint64_t offset : list)
            if (offset != 0 && TIFFSetSubDirectory(tif.get(), offset))
                add(directory, offset);
        return found;
    }
    for (int number = directory + 1; found.size() < kMaxOverviews && TIFFReadDirectory(tif.get()); ++number) {
        bool mask = false;
        if (!IsReducedImage(tif.get(), mask))
            break;
        add(number, 0);
    }
    return found;
}

// A decoded cell, whole or reduced: pixels as blue, green, red, its top row first.
struct DecodedCell {
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::unique_ptr<uint8_t[]> pixels;

    size_t bytes() const { return static_cast<size_t>(rows) * columns * 3; }
    /// Row `y` counted from the cell's top.
    const uint8_t* row(uint32_t y) const { return pixels.get() + static_cast<size_t>(y) * columns * 3; }
};

// One directory and the handles open on it.
class TiffLevel {
public:
    TiffLevel(std::string path, const LevelPlace& place, std::unique_ptr<TiffDecoder> first)
        : m_path(std::move(path)), m_place(place)
    {
        m_decoders[0] = std::move(first);
        m_opened = 1;
        m_free.push_back(m_decoders[0].get());
    }

    uint32_t width() const { return m_place.width; }
    uint32_t height() const { return m_place.height; }
    /// The block layout, the same for every handle. Only its fixed members are read,
    /// which no decoding changes, so any thread may ask while the decoder is lent.
    const TiffRowReader& shape() const { return m_decoders[0]->reader; }
    /// The reduced decoding of JPEG blocks, fixed likewise; usable() says whether the
    /// level has it.
    const TiffJpegScaledReader& scaledShape() const { return m_decoders[0]->scaled; }

    // A decoder lent to one thread, given back when the lease goes.
    class Lease {
    public:
        Lease(TiffLevel& level, TiffDecoder* decoder) : m_level(level), m_decoder(decoder) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease()
        {
            if (m_decoder)
                m_level.giveBack(m_decoder);
        }
        TiffDecoder* operator->() const { return m_decoder; }
        TiffDecoder& operator*() const { return *m_decoder; }
        explicit operator bool() const { return m_decoder != nullptr; }

    private:
        TiffLevel& m_level;
        TiffDecoder* m_decoder;
    };

    /// A free decoder, or a new one while fewer than kHandlesPerLevel are open, or the
    /// next one given back. Its status is cleared for the caller's reasons alone.
    Lease lend(Status* status)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_free.empty()) {
                TiffDecoder* decoder = m_free.back();
                m_free.pop_back();
                decoder->status = Status();
                return Lease(*this, decoder);
            }
            if (m_opened < kHandlesPerLevel) {
                const size_t slot = m_opened++;
                lock.unlock();  // opening reads the file; others may go on meanwhile
                std::unique_ptr<TiffDecoder> decoder = OpenDecoder(m_path, m_place, status);
                lock.lock();
                if (!decoder) {
                    --m_opened;
                    m_available.notify_one();
                    return Lease(*this, nullptr);
                }
                m_decoders[slot] = std::move(decoder);
                return Lease(*this, m_decoders[slot].get());
            }
            m_available.wait(lock);
        }
    }

private:
    void giveBack(TiffDecoder* decoder)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_free.push_back(decoder);
        }
        m_available.notify_one();
    }

    const std::string m_path;
    const LevelPlace m_place;
    std::mutex m_mutex;  // guards what follows; slot 0 is fixed after construction
    std::condition_variable m_available;
    std::unique_ptr<TiffDecoder> m_decoders[kHandlesPerLevel];
    size_t m_opened = 0;
    std::vector<TiffDecoder*> m_free;
};

struct CellKey {
    uint32_t level;
    uint32_t block;
    uint32_t cell;
    uint32_t scale;  // 1 for a whole cell, else the reduction of a JPEG block
    bool operator==(const CellKey&) const = default;
};

struct CellKeyHash {
    size_t operator()(const CellKey& key) const
    {
        return std::hash<uint64_t>()(((static_cast<uint64_t>(key.block) << 32 | key.cell) * 31 + key.level) * 7 +
                                     key.scale);
    }
};

// The decoded cells of all levels, least recently used first out. Any thread.
class CellCache {
public:
    std::shared_ptr<const DecodedCell> find(const CellKey& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->second;
    }

    void insert(const CellKey& key, std::shared_ptr<const DecodedCell> cell)
    {
        const size_t bytes = cell->bytes();
        if (bytes > kCacheBytes)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_index.count(key) != 0)
            return;  // another thread decoded it meanwhile
        m_order.emplace_front(key, std::move(cell));
        m_index.emplace(key, m_order.begin());
        m_bytes += bytes;
        while (m_bytes > kCacheBytes) {
            m_bytes -= m_order.back().second->bytes();
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

private:
    using Entry = std::pair<CellKey, std::shared_ptr<const DecodedCell>>;
    std::mutex m_mutex;
    std::list<Entry> m_order;  // most recently used first
    std::unordered_map<CellKey, std::list<Entry>::iterator, CellKeyHash> m_index;
    size_t m_bytes = 0;
};

// A run of output columns [begin, end) whose source columns lie in one cell.
struct ColumnRun {
    uint32_t cell;
    uint32_t begin;
    uint32_t end;
};

class TiffRegionSource : public RegionSource {
public:
    TiffRegionSource(const std::string& path, int directory, std::vector<std::unique_ptr<TiffLevel>> levels)
        : m_path(path), m_directory(directory), m_levels(std::move(levels))
    {
        m_width = m_levels[0]->width();
        m_height = m_levels[0]->height();
    }

    bool exactSteps() const override { return m_levels.size() == 1 && !m_levels[0]->scaledShape().usable(); }

    std::unique_ptr<BandSource> openBandReader() const override
    {
        return OpenTiffBandSource(m_path, m_directory, nullptr);
    }

    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        if (!CreateRegion(*this, rect, step, out, status))
            return false;
        uint32_t factor = 1;
        const uint32_t levelIndex = chooseLevel(step, factor);
        TiffLevel& level = *m_levels[levelIndex];
        // The level's column and row of each output pixel: the sampled pixel itself,
        // or in a reduced copy the pixel whose area holds the sampled pixel's centre.
        std::vector<uint32_t> columns(out.width);
        std::vector<uint32_t> rows(out.height);
        const auto place = [levelIndex](uint32_t position, uint32_t full, uint32_t reduced) {
            if (levelIndex == 0)
                return position;
            const uint64_t scaled = (2 * static_cast<uint64_t>(position) + 1) * reduced / (2 * uint64_t{full});
            return static_cast<uint32_t>(std::min<uint64_t>(scaled, reduced - 1));
        };
        for (uint32_t x = 0; x < out.width; ++x)
            columns[x] = place(rect.left + x * step, m_width, level.width());
        for (uint32_t y = 0; y < out.height; ++y)
            rows[y] = place(rect.top + y * step, m_height, level.height());
        Status reason;
        const bool contiguous = levelIndex == 0 && step == 1;
        // JPEG blocks are decoded reduced by the largest of 2, 4 and 8 that the step
        // left in the level reaches.
        const uint32_t levelStep = step / factor;
        const uint32_t scale = !level.scaledShape().usable() || levelStep < 2 ? 1
                               : levelStep < 4                                ? 2
                               : levelStep < 8                                ? 4
                                                                              : 8;
        const bool read = scale == 1 && level.shape().readsRowSamples()
                              ? readRowSamples(level, columns, rows, contiguous, out, &reason, cancel)
                              : readCells(levelIndex, scale, columns, rows, contiguous, out, &reason, cancel);
        if (!read)
            Fail(status, reason);
        return read;
    }

private:
    // The level with the largest factor (rounded) not above `step`, and that factor.
    uint32_t chooseLevel(uint32_t step, uint32_t& chosenFactor) const
    {
        uint32_t chosen = 0;
        chosenFactor = 1;
        for (uint32_t i = 1; i < m_levels.size(); ++i) {
            const uint32_t factor = (m_width + m_levels[i]->width() / 2) / m_levels[i]->width();
            if (factor > chosenFactor && factor <= step) {
                chosen = i;
                chosenFactor = factor;
            }
        }
        return chosen;
    }

    // Rows whose samples lie in the file as they are: the span of each sampled row
    // that the sampled columns cover is read and converted.
    bool readRowSamples(TiffLevel& level, const std::vector<uint32_t>& columns, const std::vector<uint32_t>& rows,
                        bool contiguous, CRasterImage& out, Status* reason, const CancelCheck& cancel)
    {
        TiffLevel::Lease decoder = level.lend(reason);
        if (!decoder)
            return false;
        const int samples = decoder->reader.samples();
        const uint32_t first = columns.front();
        const uint32_t span = columns.back() - first + 1;
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(span) * samples]);
        if (!buffer) {
            Fail(reason, StatusCode::kTooLarge, CFormat("out of memory reading %s", m_path.c_str()));
            return false;
        }
        bool result = true;
        for (uint32_t y = 0; y < out.height; ++y) {
            if ((y & 63) == 0 && CancelAsked(cancel))
                return cancelled(reason);
            uint8_t* target = out.pictureRow(y);
            if (!decoder->reader.readRowSamples(rows[y], first, span, buffer.get())) {
                std::memset(target, 0, static_cast<size_t>(out.width) * 3);
                noteFailure(*decoder, rows[y], reason);
                result = false;
                continue;
            }
            if (contiguous) {
                ConvertSamples(buffer.get(), samples, out.width, target);
                continue;
            }
            for (uint32_t x = 0; x < out.width; ++x)
                ConvertSamples(buffer.get() + static_cast<size_t>(columns[x] - first) * samples, samples, 1,
                               target + 3 * static_cast<size_t>(x));
        }
        return result;
    }

    // Every other layout: the cells that hold sampled pixels, decoded (whole, or JPEG
    // blocks reduced by `scale`) or found in the cache, block by block.
    bool readCells(uint32_t levelIndex, uint32_t scale, const std::vector<uint32_t>& columns,
                   const std::vector<uint32_t>& rows, bool contiguous, CRasterImage& out, Status* reason,
                   const CancelCheck& cancel)
    {
        TiffLevel& level = *m_levels[levelIndex];
        // The block of each output row and the cell of each output column, and where
        // the pixel lies in that cell as decoded.
        std::vector<uint32_t> blocks(out.height);
        std::vector<uint32_t> rowsInCell(out.height);
        std::vector<uint32_t> cells(out.width);
        std::vector<uint32_t> columnsInCell(out.width);
        if (scale == 1) {
            const TiffRowReader& shape = level.shape();
            for (uint32_t y = 0; y < out.height; ++y) {
                uint32_t top = 0;
                uint32_t count = 0;
                blocks[y] = shape.blockOf(rows[y]);
                shape.blockRows(blocks[y], top, count);
                rowsInCell[y] = rows[y] - top;
            }
            for (uint32_t x = 0; x < out.width; ++x) {
                cells[x] = columns[x] / shape.cellWidth();
                columnsInCell[x] = columns[x] - cells[x] * shape.cellWidth();
            }
        } else {
            const TiffJpegScaledReader& shape = level.scaledShape();
            for (uint32_t y = 0; y < out.height; ++y) {
                blocks[y] = rows[y] / shape.blockHeight();
                rowsInCell[y] = (rows[y] - blocks[y] * shape.blockHeight()) / scale;
            }
            for (uint32_t x = 0; x < out.width; ++x) {
                cells[x] = columns[x] / shape.blockWidth();
                columnsInCell[x] = (columns[x] - cells[x] * shape.blockWidth()) / scale;
            }
        }
        std::vector<ColumnRun> runs;
        for (uint32_t x = 0; x < out.width; ++x) {
            if (runs.empty() || runs.back().cell != cells[x])
                runs.push_back(ColumnRun{cells[x], x, x + 1});
            else
                runs.back().end = x + 1;
        }
        bool result = true;
        for (uint32_t y0 = 0; y0 < out.height;) {
            if (CancelAsked(cancel))
                return cancelled(reason);
            const uint32_t block = blocks[y0];
            uint32_t y1 = y0 + 1;
            while (y1 < out.height && blocks[y1] == block)
                ++y1;
            for (const ColumnRun& run : runs) {
                const std::shared_ptr<const DecodedCell> cell =
                    fetch(levelIndex, block, run.cell, scale, rows[y0], reason);
                for (uint32_t y = y0; y < y1; ++y) {
                    uint8_t* target = out.pictureRow(y) + 3 * static_cast<size_t>(run.begin);
                    if (!cell) {
                        std::memset(target, 0, 3 * static_cast<size_t>(run.end - run.begin));
                        continue;
                    }
                    const uint8_t* source = cell->row(rowsInCell[y]);
                    if (contiguous) {
                        std::memcpy(target, source + 3 * static_cast<size_t>(columnsInCell[run.begin]),
                                    3 * static_cast<size_t>(run.end - run.begin));
                        continue;
                    }
                    for (uint32_t x = run.begin; x < run.end; ++x, target += 3)
                        std::memcpy(target, source + 3 * static_cast<size_t>(columnsInCell[x]), 3);
                }
                if (!cell)
                    result = false;
            }
            y0 = y1;
        }
        return result;
    }

    // Cell `cell` of block `block`, whole or reduced by `scale`, from the cache or
    // decoded now; null (the reason in `reason`) when it cannot be decoded. `row` is a
    // row of the level in the block. The decode runs on a lent handle with no lock held.
    std::shared_ptr<const DecodedCell> fetch(uint32_t levelIndex, uint32_t block, uint32_t cell, uint32_t scale,
                                             uint32_t row, Status* reason)
    {
        const CellKey key{levelIndex, block, cell, scale};
        if (std::shared_ptr<const DecodedCell> found = m_cache.find(key))
            return found;
        TiffLevel::Lease decoder = m_levels[levelIndex]->lend(reason);
        if (!decoder)
            return nullptr;
        auto decoded = std::make_shared<DecodedCell>();
        uint32_t top = 0;
        uint32_t left = 0;
        if (scale == 1) {
            decoder->reader.blockRows(block, top, decoded->rows);
            decoder->reader.cellColumns(cell, left, decoded->columns);
        } else {
            decoder->scaled.scaledSize(block, cell, scale, decoded->columns, decoded->rows);
        }
        decoded->pixels.reset(new (std::nothrow) uint8_t[decoded->bytes()]());
        if (!decoded->pixels) {
            Fail(reason, StatusCode::kTooLarge, CFormat("out of memory reading %s", m_path.c_str()));
            return nullptr;
        }
        bool ok = false;
        if (scale == 1) {
            DecodedCell& target = *decoded;
            const RowTarget rowTarget = [&target, top](uint32_t y) -> uint8_t* {
                if (y < top || y - top >= target.rows)
                    return nullptr;
                return target.pixels.get() + static_cast<size_t>(y - top) * target.columns * 3;
            };
            ok = decoder->reader.decodeCell(block, cell, rowTarget);
        } else {
            std::string why;
            ok = decoder->scaled.decode(block, cell, scale, decoded->pixels.get(), why);
            if (!ok)
                decoder->call.fail(StatusCode::kCorrupt, why);
        }
        if (!ok) {
            noteFailure(*decoder, row, reason);
            return nullptr;
        }
        m_cache.insert(key, decoded);
        return decoded;
    }

    // The first reason of a read: libtiff's or the decoder's words, else the rows'.
    void noteFailure(const TiffDecoder& decoder, uint32_t row, Status* reason)
    {
        if (!reason->ok())
            return;
        *reason = decoder.status.ok()
                      ? Status::Corrupt(CFormat("%s: the data of row %u cannot be decoded", m_path.c_str(), row))
                      : Status::Corrupt(CFormat("%s: %s", m_path.c_str(), decoder.status.message().c_str()));
    }

    static bool cancelled(Status* reason)
    {
        *reason = Status::Cancelled("stopped");
        return false;
    }

    const std::string m_path;
    const int m_directory;
    const std::vector<std::unique_ptr<TiffLevel>> m_levels;  // the image first; fixed after construction
    CellCache m_cache;
};

}  // namespace

std::unique_ptr<RegionSource> OpenTiffRegionSource(const std::string& path, int directory, Status* status)
{
    Status reason;
    uint32_t width = 0;
    uint32_t height = 0;
    {
        TiffCall call(&reason);
        if (!OpenDirectory(call, path, directory, width, height)) {
            Fail(status, reason);
            return nullptr;
        }
    }
    std::vector<std::unique_ptr<TiffLevel>> levels;
    const LevelPlace image{directory, 0, width, height};
    std::unique_ptr<TiffDecoder> first = OpenDecoder(path, image, status);
    if (!first)
        return nullptr;
    if (!first->reader.randomRowAccess()) {
        Fail(status, StatusCode::kNotSupported,
             CFormat("%s holds its image in one compressed strip, which is decoded from its start", path.c_str()));
        return nullptr;
    }
    levels.push_back(std::make_unique<TiffLevel>(path, image, std::move(first)));
    for (const LevelPlace& place : FindOverviews(path, directory, width, height)) {
        Status ignored;  // a copy whose layout is refused is not used
        if (std::unique_ptr<TiffDecoder> decoder = OpenDecoder(path, place, &ignored))
            levels.push_back(std::make_unique<TiffLevel>(path, place, std::move(decoder)));
    }
    return std::make_unique<TiffRegionSource>(path, directory, std::move(levels));
}
