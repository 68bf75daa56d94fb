// The mosaic of an image set: see set_mosaic.h.
//
// Every tile is placed by its record as a rectangle of the grid: its upper-left corner
// at a (fractional) grid position and a scale, tile pixels per grid pixel. A grid pixel
// takes the tile pixel under its centre, and level k of a tile gives that pixel's
// value at level pixel (u >> k, v >> k), the reduced copy's pixel whose 2^k block holds
// it (the tiling worker keeps the top-left pixel of each block). A uniform grid of
// cells lists the tiles that touch each cell, so a read looks only at its neighbours.
#include "imageset/set_mosaic.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/c_format.h"
#include "base/path.h"
#include "imageset/image_set_file.h"
#include "imageset/set_crs.h"
#include "imageset/set_health.h"
#include "raster/image_format.h"

namespace {

// Positions within this part of a grid pixel of a whole one are taken as whole: ground
// values written with ten decimals place tiles of one set exactly on each other's grid.
constexpr double kSnap = 1e-6;
// Pixels the overview may hold (48 MiB at 24 bits).
constexpr uint64_t kOverviewPixels = uint64_t{16} << 20;
// Decoded bytes one batch of a read may hold beyond the cache (one tile at least).
constexpr uint64_t kBatchBytes = uint64_t{64} << 20;
// The largest side a grid may have.
constexpr int64_t kMaxGridSide = std::numeric_limits<int32_t>::max();

double Snapped(double value)
{
    const double whole = std::round(value);
    return std::fabs(value - whole) < kSnap ? whole : value;
}

// Grid pixels that `length` of ground takes at `pixelSize`: a part of a pixel counts.
int64_t PixelsFor(double length, double pixelSize)
{
    const double pixels = std::ceil(length / pixelSize - kSnap);
    return pixels < 1                                       ? 1
           : pixels > static_cast<double>(kMaxGridSide) + 1 ? kMaxGridSide + 1
                                                            : static_cast<int64_t>(pixels);
}

// floor(value) as an integer, held within a range no grid reaches (a hostile record
// may place a tile anywhere).
int64_t FloorToIndex(double value)
{
    constexpr double kFar = 4.0e15;
    return static_cast<int64_t>(std::floor(std::clamp(std::isnan(value) ? 0.0 : value, -kFar, kFar)));
}

bool OnDisk(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// One tile as the grid sees it.
struct PlacedTile {
    size_t image = 0;  // the image it belongs to
    size_t files = 0;  // its SubImageFiles in the layout
    size_t record = 0;  // its position in the sub-image list
    double column = 0.0;  // grid position of its upper-left corner
    double row = 0.0;
    double scale = 1.0;  // tile pixels per grid pixel
    uint32_t width = 0;
    uint32_t height = 0;
    double pixelSize = 0.0;
    int levels = 0;  // reduced copies that hold pixels
    // The grid pixels whose centres it covers, cut to the grid: [c0, c1) x [r0, r1).
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;

    // The tile pixel under the centre of grid column `c` (or row): may lie outside the tile.
    int64_t columnPixel(int64_t c) const { return FloorToIndex((static_cast<double>(c) + 0.5 - column) * scale); }
    int64_t rowPixel(int64_t r) const { return FloorToIndex((static_cast<double>(r) + 0.5 - row) * scale); }
    bool onGrid() const { return c0 < c1 && r0 < r1; }
};

// The first grid index from `guess` on whose pixel lies at or past `target`, by `pixelOf`.
template <typename PixelOf>
int64_t FirstIndexReaching(int64_t guess, int64_t target, PixelOf pixelOf)
{
    // The guess is within a pixel of the answer; the steps stay few whatever the values.
    for (int i = 0; i < 4 && pixelOf(guess - 1) >= target; ++i)
        --guess;
    for (int i = 0; i < 4 && pixelOf(guess) < target; ++i)
        ++guess;
    return guess;
}

// Output pixels x of a read at (left, step) whose grid index left + x * step lies in [from, to).
void OutputSpan(int64_t from, int64_t to, uint32_t left, uint32_t step, uint32_t count, uint32_t& first, uint32_t& end)
{
    const auto firstAtOrPast = [&](int64_t index) -> int64_t {
        return index <= left ? 0 : (index - left + step - 1) / step;
    };
    first = static_cast<uint32_t>(std::min<int64_t>(firstAtOrPast(from), count));
    end = static_cast<uint32_t>(std::min<int64_t>(firstAtOrPast(to), count));
    if (end < first)
        end = first;
}

void PutColour(uint8_t* pixel, Colour colour)
{
    pixel[0] = static_cast<uint8_t>(colour >> 16);
    pixel[1] = static_cast<uint8_t>(colour >> 8);
    pixel[2] = static_cast<uint8_t>(colour);
}

// Decodes one tile or level file: the format table's whole-image reader of its type,
// once the header reader has confirmed the size the record gives. The one place the
// mosaic reads a tile file. Null, with the reason, when the file cannot be read so.
std::shared_ptr<const CRasterImage> DecodeTileFile(const std::string& path, uint32_t width, uint32_t height,
                                                   std::string& reason, bool& missing)
{
    missing = false;
    const ImageFormat* format = FindImageFormat(ClassifyImageFile(path));
    if (!format || !format->reader || !format->headerReader) {
        reason = "not a tile file type";
        return nullptr;
    }
    Status status;
    ImageDimensions dimensions;
    if (!format->headerReader(path, dimensions, &status)) {
        missing = !OnDisk(path);
        reason = missing ? "no such file" : status.message();
        return nullptr;
    }
    // A file of another size than recorded would lie over its neighbours, and its
    // header alone must not decide how much memory is taken.
    if (dimensions.width != width || dimensions.height != height) {
        reason = CFormat("the set records %u x %u pixels, the file holds %u x %u", width, height, dimensions.width,
                         dimensions.height);
        return nullptr;
    }
    auto image = std::make_shared<CRasterImage>();
    if (!format->reader(path, *image, &status) || image->width != width || image->height != height ||
        image->bitsPerPixel != 24) {
        reason = status.ok() ? "cannot be read" : status.message();
        return nullptr;
    }
    return image;
}

}  // namespace

struct SetMosaic::Layout {
    ImageSetLists lists;
    FileStamp stamp;
    std::string setFolder;
    GeoReference geo;
    double finest = 0.0;
    int finestLevels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<SubImageFiles> files;  // every sub-image of an image, in set order
    std::vector<PlacedTile> tiles;  // the tiles that place pixels, in set order (drawing order)
    std::vector<std::optional<PixelRect>> imageRects;

    // Cells of cellSize x cellSize grid pixels; cell k's tiles are
    // cellTiles[cellStart[k]..cellStart[k + 1]), in drawing order.
    uint32_t cellSize = 1;
    uint32_t cellsX = 0;
    uint32_t cellsY = 0;
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellTiles;

    double coarsestStep = 1.0;  // the step at which the coarsest copies are drawn one to one
    uint32_t overviewStep = 1;

    mutable std::once_flag missingCounted;
    mutable size_t missing = 0;
    mutable std::mutex overviewMutex;
    mutable std::shared_ptr<const CRasterImage> overview;  // guarded by overviewMutex

    bool usesOverview(uint32_t step) const
    {
        return step >= overviewStep && static_cast<double>(step) > coarsestStep * (1 + 1e-9);
    }

    // The level tile `t` is drawn from at `step`: the coarsest whose pixels are no
    // larger than the step's.
    int levelFor(const PlacedTile& t, uint32_t step) const
    {
        const double stepSize = geo.pixelSizeX * step * (1 + 1e-9);
        int level = 0;
        while (level < t.levels && t.pixelSize * static_cast<double>(uint64_t{2} << level) <= stepSize)
            ++level;
        return level;
    }

    // The tiles that touch `rect`, in drawing order.
    std::vector<uint32_t> tilesIn(const PixelRect& rect) const
    {
        std::vector<uint32_t> found;
        if (cellsX == 0 || rect.width == 0 || rect.height == 0)
            return found;
        const uint32_t x0 = rect.left / cellSize;
        const uint32_t x1 = std::min(cellsX - 1, (rect.left + rect.width - 1) / cellSize);
        const uint32_t y0 = rect.top / cellSize;
        const uint32_t y1 = std::min(cellsY - 1, (rect.top + rect.height - 1) / cellSize);
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = x0; x <= x1; ++x) {
                const size_t cell = static_cast<size_t>(y) * cellsX + x;
                found.insert(found.end(), cellTiles.begin() + cellStart[cell], cellTiles.begin() + cellStart[cell + 1]);
            }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        const int64_t right = static_cast<int64_t>(rect.left) + rect.width;
        const int64_t bottom = static_cast<int64_t>(rect.top) + rect.height;
        std::erase_if(found, [&](uint32_t k) {
            const PlacedTile& t = tiles[k];
            return t.c1 <= rect.left || t.c0 >= right || t.r1 <= rect.top || t.r0 >= bottom;
        });
        return found;
    }
};

// Decoded tile and level files, least recently used dropped first once the bytes pass
// the budget; and the files that could not be read, which are drawn hatched. Any
// thread; everything is guarded by the mutex.
class SetMosaic::TileCache {
public:
    explicit TileCache(size_t budget) : m_budget(budget) {}

    std::shared_ptr<const CRasterImage> find(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(path);
        if (it == m_entries.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second.position);
        return it->second.image;
    }
    bool failed(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failedIndex.count(path) != 0;
    }
    void insert(const std::string& path, std::shared_ptr<const CRasterImage> image, const FileStamp& stamp)
    {
        const size_t bytes = image->rowBytes() * image->height;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.count(path) || bytes > m_budget)
            return;
        m_order.push_front(path);
        m_entries.emplace(path, Entry{std::move(image), stamp, bytes, m_order.begin()});
        m_bytes += bytes;
        while (m_bytes > m_budget && !m_order.empty()) {
            const auto last = m_entries.find(m_order.back());
            m_bytes -= last->second.bytes;
            m_entries.erase(last);
            m_order.pop_back();
        }
    }
    void fail(const std::string& path, std::string reason, bool missing)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failedIndex.emplace(path, m_failures.size()).second)
            m_failures.push_back({path, std::move(reason), missing});
    }
    std::vector<HatchedFile> failures() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    /// Forgets the files that changed since they were decoded, and every failure.
    void dropChanged()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (StampOfFile(it->first) == it->second.stamp) {
                ++it;
                continue;
            }
            m_bytes -= it->second.bytes;
            m_order.erase(it->second.position);
            it = m_entries.erase(it);
        }
        m_failures.clear();
        m_failedIndex.clear();
    }

private:
    struct Entry {
        std::shared_ptr<const CRasterImage> image;
        FileStamp stamp;  // the file's, just before it was decoded
        size_t bytes = 0;
        std::list<std::string>::iterator position;
    };
    const size_t m_budget;
    mutable std::mutex m_mutex;
    std::list<std::string> m_order;  // most recently used first
    std::unordered_map<std::string, Entry> m_entries;
    size_t m_bytes = 0;
    std::unordered_map<std::string, size_t> m_failedIndex;
    std::vector<HatchedFile> m_failures;
};

namespace {

using Layout = SetMosaic::Layout;

// Lays the records of a set out on the grid `options` ask for. Null, with the reason,
// when no grid can be made.
std::shared_ptr<Layout> BuildLayout(const std::string& setPath, ImageSetLists lists, const FileStamp& stamp,
                                    const SetMosaicOptions& options, Status* status)
{
    auto layout = std::make_shared<Layout>();
    layout->lists = std::move(lists);
    layout->stamp = stamp;
    layout->setFolder = DirectoryOf(AbsolutePath(setPath));
    const ImageSetLists& sets = layout->lists;
    layout->imageRects.assign(sets.images.size(), std::nullopt);

    // The tiles that place pixels, and the ground extent their corners cover.
    struct Ground {
        double left, top, right, bottom;
    };
    double left = 0, top = 0, right = 0, bottom = 0;
    size_t upperLeft = 0;  // the tiles whose corners make the extent's left and top
    size_t topmost = 0;
    const std::vector<SubImageRange> ranges = SubImageRanges(sets);
    for (size_t k = 0; k < ranges.size(); ++k) {
        const SubImageRange& range = ranges[k];
        for (size_t s = range.first; s < range.end; ++s) {
            const CIMLib& record = *sets.subImages[s];
            layout->files.push_back(SubImageFilesOf(record, layout->setFolder));
            const double ps = record.pixelSize;
            if (!(ps > 0) || !std::isfinite(ps) || record.width <= 0 || record.height <= 0 ||
                !std::isfinite(record.insertionX) || !std::isfinite(record.insertionY))
                continue;
            PlacedTile tile;
            tile.image = k;
            tile.files = layout->files.size() - 1;
            tile.record = s;
            tile.width = static_cast<uint32_t>(record.width);
            tile.height = static_cast<uint32_t>(record.height);
            tile.pixelSize = ps;
            tile.levels = static_cast<int>(layout->files.back().levelPaths.size());
            const Ground g{record.insertionX - ps / 2, record.insertionY + ps / 2,
                           record.insertionX - ps / 2 + record.width * ps,
                           record.insertionY + ps / 2 - record.height * ps};
            if (!std::isfinite(g.right) || !std::isfinite(g.bottom))
                continue;
            if (layout->tiles.empty() || g.left < left) {
                left = g.left;
                upperLeft = layout->tiles.size();
            }
            if (layout->tiles.empty() || g.top > top) {
                top = g.top;
                topmost = layout->tiles.size();
            }
            right = layout->tiles.empty() ? g.right : std::max(right, g.right);
            bottom = layout->tiles.empty() ? g.bottom : std::min(bottom, g.bottom);
            layout->finest = layout->tiles.empty() ? ps : std::min(layout->finest, ps);
            layout->tiles.push_back(tile);
        }
    }
    if (layout->tiles.empty()) {
        Fail(status, StatusCode::kInvalidArgument, setPath + ": the set holds no tile to draw");
        return nullptr;
    }
    for (const PlacedTile& t : layout->tiles)
        if (t.pixelSize == layout->finest)
            layout->finestLevels = std::max(layout->finestLevels, t.levels);

    const double p = options.pixelSize == 0.0 ? layout->finest : options.pixelSize;
    if (!(p > 0) || !std::isfinite(p)) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("the pixel size must be a positive number (%s given)", CFormat("%g", options.pixelSize).c_str()));
        return nullptr;
    }
    const int64_t fullWidth = PixelsFor(right - left, p);
    const int64_t fullHeight = PixelsFor(top - bottom, p);
    int64_t c0 = 0, c1 = fullWidth, r0 = 0, r1 = fullHeight;
    if (options.extent) {
        const GroundExtent& e = *options.extent;
        if (!std::isfinite(e.minX) || !std::isfinite(e.minY) || !std::isfinite(e.maxX) || !std::isfinite(e.maxY) ||
            !(e.minX < e.maxX) || !(e.minY < e.maxY)) {
            Fail(status, StatusCode::kInvalidArgument, "the extent must have its minimum below its maximum");
            return nullptr;
        }
        const auto index = [p](double distance, bool up) {
            const double pixels = up ? std::ceil(distance / p - kSnap) : std::floor(distance / p + kSnap);
            return static_cast<int64_t>(std::clamp(pixels, -1.0, static_cast<double>(kMaxGridSide) + 1));
        };
        c0 = std::max<int64_t>(0, index(e.minX - left, false));
        c1 = std::min(fullWidth, index(e.maxX - left, true));
        r0 = std::max<int64_t>(0, index(top - e.maxY, false));
        r1 = std::min(fullHeight, index(top - e.minY, true));
        if (c0 >= c1 || r0 >= r1) {
            Fail(status, StatusCode::kInvalidArgument,
                 CFormat("the extent %s,%s,%s,%s lies outside the set, which covers %s,%s,%s,%s",
                         CFormat("%.10g", e.minX).c_str(), CFormat("%.10g", e.minY).c_str(),
                         CFormat("%.10g", e.maxX).c_str(), CFormat("%.10g", e.maxY).c_str(),
                         CFormat("%.10g", left).c_str(), CFormat("%.10g", bottom).c_str(),
                         CFormat("%.10g", right).c_str(), CFormat("%.10g", top).c_str()));
            return nullptr;
        }
    }
    if (c1 - c0 > kMaxGridSide || r1 - r0 > kMaxGridSide) {
        Fail(status, StatusCode::kTooLarge,
             CFormat("the set would be %lld x %lld pixels at a pixel size of %g", static_cast<long long>(c1 - c0),
                     static_cast<long long>(r1 - r0), p));
        return nullptr;
    }
    layout->width = static_cast<uint32_t>(c1 - c0);
    layout->height = static_cast<uint32_t>(r1 - r0);

    // The centre of the grid's upper-left pixel, reckoned from the record that makes
    // the extent's corner, so a grid of the tiles' own pixel size starts exactly at a
    // tile's insertion point.
    GeoReference& geo = layout->geo;
    const auto recordOf = [&](size_t tile) -> const CIMLib& { return *sets.subImages[layout->tiles[tile].record]; };
    const CIMLib& xRecord = recordOf(upperLeft);
    const CIMLib& yRecord = recordOf(topmost);
    geo.originX = xRecord.insertionX + (p - xRecord.pixelSize) / 2 + static_cast<double>(c0) * p;
    geo.originY = yRecord.insertionY - (p - yRecord.pixelSize) / 2 - static_cast<double>(r0) * p;
    geo.pixelSizeX = p;
    geo.pixelSizeY = p;
    geo.crs = ImageSetCrs(setPath);

    // Each tile's place on the grid and the grid pixels it covers.
    double tileSides = 0;
    for (size_t k = 0; k < layout->tiles.size(); ++k) {
        PlacedTile& t = layout->tiles[k];
        const CIMLib& record = recordOf(k);
        const double half = t.pixelSize / (2 * p);
        t.column = Snapped((record.insertionX - geo.originX) / p + 0.5 - half);
        t.row = Snapped((geo.originY - record.insertionY) / p + 0.5 - half);
        t.scale = p / t.pixelSize;
        const auto columnPixel = [&t](int64_t c) { return t.columnPixel(c); };
        const auto rowPixel = [&t](int64_t r) { return t.rowPixel(r); };
        const double columns = t.width / t.scale;
        const double rows = t.height / t.scale;
        const auto guess = [](double value) {
            return static_cast<int64_t>(std::clamp(std::ceil(value), -4.0 * kMaxGridSide, 4.0 * kMaxGridSide));
        };
        t.c0 = std::clamp<int64_t>(FirstIndexReaching(guess(t.column - 0.5), 0, columnPixel), 0, layout->width);
        t.c1 = std::clamp<int64_t>(FirstIndexReaching(guess(t.column + columns - 0.5), t.width, columnPixel), 0,
                                   layout->width);
        t.r0 = std::clamp<int64_t>(FirstIndexReaching(guess(t.row - 0.5), 0, rowPixel), 0, layout->height);
        t.r1 =
            std::clamp<int64_t>(FirstIndexReaching(guess(t.row + rows - 0.5), t.height, rowPixel), 0, layout->height);
        tileSides += std::max(columns, rows);
        if (!t.onGrid())
            continue;
        std::optional<PixelRect>& box = layout->imageRects[t.image];
        const PixelRect tileRect{static_cast<uint32_t>(t.c0), static_cast<uint32_t>(t.r0),
                                 static_cast<uint32_t>(t.c1 - t.c0), static_cast<uint32_t>(t.r1 - t.r0)};
        if (!box) {
            box = tileRect;
        } else {
            const uint32_t boxRight = std::max(box->left + box->width, tileRect.left + tileRect.width);
            const uint32_t boxBottom = std::max(box->top + box->height, tileRect.top + tileRect.height);
            box->left = std::min(box->left, tileRect.left);
            box->top = std::min(box->top, tileRect.top);
            box->width = boxRight - box->left;
            box->height = boxBottom - box->top;
        }
    }

    // Cells about a tile across, fewer where the tiles lie far apart.
    const double meanSide = tileSides / static_cast<double>(layout->tiles.size());
    uint64_t cell = static_cast<uint64_t>(std::clamp(meanSide, 16.0, static_cast<double>(kMaxGridSide)));
    const auto cellsFor = [&](uint64_t size) {
        return ((layout->width + size - 1) / size) * ((layout->height + size - 1) / size);
    };
    while (cellsFor(cell) > 4 * layout->tiles.size() + 4096)
        cell *= 2;
    layout->cellSize = static_cast<uint32_t>(std::min<uint64_t>(cell, kMaxGridSide));
    layout->cellsX = (layout->width + layout->cellSize - 1) / layout->cellSize;
    layout->cellsY = (layout->height + layout->cellSize - 1) / layout->cellSize;
    const size_t cellCount = static_cast<size_t>(layout->cellsX) * layout->cellsY;
    layout->cellStart.assign(cellCount + 1, 0);
    const auto forEachCell = [&](const PlacedTile& t, auto visit) {
        if (!t.onGrid())
            return;
        for (int64_t y = t.r0 / layout->cellSize; y <= (t.r1 - 1) / layout->cellSize; ++y)
            for (int64_t x = t.c0 / layout->cellSize; x <= (t.c1 - 1) / layout->cellSize; ++x)
                visit(static_cast<size_t>(y) * layout->cellsX + static_cast<size_t>(x));
    };
    for (const PlacedTile& t : layout->tiles)
        forEachCell(t, [&](size_t c) { ++layout->cellStart[c + 1]; });
    for (size_t c = 0; c < cellCount; ++c)
        layout->cellStart[c + 1] += layout->cellStart[c];
    layout->cellTiles.resize(layout->cellStart[cellCount]);
    std::vector<uint32_t> filled(layout->cellStart.begin(), layout->cellStart.end() - 1);
    for (size_t k = 0; k < layout->tiles.size(); ++k)
        forEachCell(layout->tiles[k], [&](size_t c) { layout->cellTiles[filled[c]++] = static_cast<uint32_t>(k); });

    // Below the coarsest copies the overview stands in: a power-of-two step at or past
    // theirs, larger while the overview would pass its size.
    for (const PlacedTile& t : layout->tiles)
        layout->coarsestStep =
            std::max(layout->coarsestStep, t.pixelSize * static_cast<double>(uint64_t{1} << t.levels) / p);
    uint64_t overviewStep = 1;
    while (static_cast<double>(overviewStep) < layout->coarsestStep * (1 - 1e-9) && overviewStep < (uint64_t{1} << 31))
        overviewStep *= 2;
    const auto overviewPixels = [&](uint64_t s) {
        return ((layout->width + s - 1) / s) * ((layout->height + s - 1) / s);
    };
    while (overviewPixels(overviewStep) > kOverviewPixels && overviewStep < (uint64_t{1} << 31))
        overviewStep *= 2;
    layout->overviewStep = static_cast<uint32_t>(overviewStep);
    return layout;
}

// Reads the set file at `path` whole, with its stamp taken first (a change during the
// read then shows as a change on the next look).
bool ReadSet(const std::string& path, ImageSetLists& lists, FileStamp& stamp, Status* status)
{
    stamp = StampOfFile(path);
    return ReadImageSetFile(path, lists, status);
}

// Draws the hatching over output pixels [x0, x1) x [y0, y1) of a read at (left, top, step).
void Hatch(CRasterImage& out, const PixelRect& rect, uint32_t step, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
    const uint64_t originX = rect.left / step;
    const uint64_t originY = rect.top / step;
    for (uint32_t y = y0; y < y1; ++y) {
        uint8_t* row = out.pictureRow(y);
        for (uint32_t x = x0; x < x1; ++x)
            PutColour(row + static_cast<size_t>(x) * 3, HatchColour(originX + x, originY + y));
    }
}

// Pastes level `level` of tile `t`, decoded in `image` (null: drawn hatched), into the
// read of `rect` at `step`.
void Paste(const PlacedTile& t, int level, const CRasterImage* image, const PixelRect& rect, uint32_t step,
           CRasterImage& out, std::vector<uint32_t>& columns)
{
    uint32_t x0, x1, y0, y1;
    OutputSpan(t.c0, t.c1, rect.left, step, out.width, x0, x1);
    OutputSpan(t.r0, t.r1, rect.top, step, out.height, y0, y1);
    if (x0 >= x1 || y0 >= y1)
        return;
    if (!image) {
        Hatch(out, rect, step, x0, x1, y0, y1);
        return;
    }
    // The level pixel of each output column; the last level pixel also stands for the
    // few tile pixels past the reduced copy's last whole block.
    const auto levelPixel = [level](int64_t pixel, uint32_t size) {
        return static_cast<uint32_t>(std::clamp<int64_t>(pixel >> level, 0, static_cast<int64_t>(size) - 1));
    };
    columns.resize(x1 - x0);
    for (uint32_t x = x0; x < x1; ++x)
        columns[x - x0] =
            levelPixel(t.columnPixel(static_cast<int64_t>(rect.left) + static_cast<int64_t>(x) * step), image->width);
    const bool contiguous = columns.back() - columns.front() == x1 - 1 - x0;
    for (uint32_t y = y0; y < y1; ++y) {
        const uint32_t v =
            levelPixel(t.rowPixel(static_cast<int64_t>(rect.top) + static_cast<int64_t>(y) * step), image->height);
        const uint8_t* source = image->pictureRow(v);
        uint8_t* target = out.pictureRow(y) + static_cast<size_t>(x0) * 3;
        if (contiguous) {
            std::memcpy(target, source + static_cast<size_t>(columns.front()) * 3, columns.size() * 3);
            continue;
        }
        for (const uint32_t u : columns) {
            const uint8_t* pixel = source + static_cast<size_t>(u) * 3;
            target[0] = pixel[0];
            target[1] = pixel[1];
            target[2] = pixel[2];
            target += 3;
        }
    }
}

int DecodeThreads(int asked)
{
    if (asked > 0)
        return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(cores, 1, 4));
}

// The set file read and laid out on the mosaic's grid; null, with the reason, when it
// cannot be.
std::shared_ptr<Layout> LoadLayout(const std::string& setPath, const SetMosaicOptions& options, Status* status)
{
    ImageSetLists lists;
    FileStamp stamp;
    if (!ReadSet(setPath, lists, stamp, status))
        return nullptr;
    return BuildLayout(setPath, std::move(lists), stamp, options, status);
}

}  // namespace

std::unique_ptr<SetMosaic> SetMosaic::Open(const std::string& setPath, const SetMosaicOptions& options, Status* status)
{
    std::shared_ptr<Layout> layout = LoadLayout(setPath, options, status);
    if (!layout)
        return nullptr;
    std::unique_ptr<SetMosaic> mosaic(new SetMosaic());
    mosaic->m_setPath = setPath;
    mosaic->m_options = options;
    mosaic->m_width = layout->width;
    mosaic->m_height = layout->height;
    mosaic->m_layout = std::move(layout);
    mosaic->m_cache = std::make_shared<TileCache>(options.cacheBytes);
    return mosaic;
}

SetMosaic::~SetMosaic() = default;

namespace {

// Draws the tiles that touch `rect` at `step` from the level that fits it, in batches:
// the batch's files not in the cache are decoded at once on a few threads, then its
// tiles are pasted in drawing order. Only a batch of decoded files (a few tiles, fewer
// when they are large) is held beyond what the cache keeps.
bool DrawTiles(const Layout& layout, SetMosaic::TileCache& cache, int threads, const PixelRect& rect, uint32_t step,
               CRasterImage& out, Status* status, const CancelCheck& cancel)
{
    const std::vector<uint32_t> tiles = layout.tilesIn(rect);
    // A batch is bounded by its bytes; its count only keeps the helpers' start-up (a few
    // threads a batch) small beside the work when the files are small level copies.
    const size_t batchTiles = static_cast<size_t>(threads) * 64;
    std::vector<uint32_t> columns;
    struct Read {
        const std::string* path = nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
        std::shared_ptr<const CRasterImage> image;
    };
    for (size_t first = 0, end = 0; first < tiles.size(); first = end) {
        if (CancelAsked(cancel)) {
            Fail(status, StatusCode::kCancelled, "stopped");
            return false;
        }
        uint64_t bytes = 0;
        for (end = first; end < tiles.size() && end - first < batchTiles; ++end) {
            const PlacedTile& t = layout.tiles[tiles[end]];
            const int level = layout.levelFor(t, step);
            const uint64_t tileBytes =
                uint64_t{static_cast<uint32_t>(StrideForWidth(t.width >> level))} * 3 * (t.height >> level);
            if (end > first && bytes + tileBytes > kBatchBytes)
                break;
            bytes += tileBytes;
        }
        std::vector<Read> reads(end - first);
        std::vector<size_t> toDecode;
        for (size_t i = first; i < end; ++i) {
            const PlacedTile& t = layout.tiles[tiles[i]];
            const SubImageFiles& files = layout.files[t.files];
            const int level = layout.levelFor(t, step);
            Read& read = reads[i - first];
            read.path = level == 0 ? &files.tilePath : &files.levelPaths[static_cast<size_t>(level - 1)];
            read.width = t.width >> level;
            read.height = t.height >> level;
            if (!files.named) {
                cache.fail(files.tilePath, "not a tile file name", true);
                continue;
            }
            read.image = cache.find(*read.path);
            if (!read.image && !cache.failed(*read.path)) {
                const bool again = std::any_of(toDecode.begin(), toDecode.end(),
                                               [&](size_t k) { return *reads[k].path == *read.path; });
                if (!again)
                    toDecode.push_back(i - first);
            }
        }
        std::atomic<size_t> next{0};
        const auto decode = [&] {
            for (size_t k = next++; k < toDecode.size(); k = next++) {
                Read& read = reads[toDecode[k]];
                const FileStamp stamp = StampOfFile(*read.path);
                std::string reason;
                bool missing = false;
                read.image = DecodeTileFile(*read.path, read.width, read.height, reason, missing);
                if (read.image)
                    cache.insert(*read.path, read.image, stamp);
                else
                    cache.fail(*read.path, reason, missing);
            }
        };
        std::vector<std::thread> helpers;
        try {
            for (size_t h = 1; h < std::min<size_t>(static_cast<size_t>(threads), toDecode.size()); ++h)
                helpers.emplace_back(decode);
        } catch (const std::system_error&) {
            // A helper that cannot be started only means fewer of them.
        }
        decode();
        for (std::thread& helper : helpers)
            helper.join();
        for (size_t i = first; i < end; ++i) {
            Read& read = reads[i - first];
            if (!read.image)
                for (size_t k : toDecode)
                    if (*reads[k].path == *read.path)
                        read.image = reads[k].image;
            const PlacedTile& t = layout.tiles[tiles[i]];
            Paste(t, layout.levelFor(t, step), read.image.get(), rect, step, out, columns);
        }
    }
    return true;
}

}  // namespace

bool SetMosaic::readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                           const CancelCheck& cancel)
{
    std::shared_ptr<const Layout> layout;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        layout = m_layout;
    }
    if (!CreateRegion(*this, rect, step, out, status))
        return false;
    std::memset(out.bits, 0, out.rowBytes() * out.height);
    const int threads = DecodeThreads(m_options.decodeThreads);
    if (!layout->usesOverview(step))
        return DrawTiles(*layout, *m_cache, threads, rect, step, out, status, cancel);

    // Below the coarsest copies: the overview, drawn once from them and kept.
    std::shared_ptr<const CRasterImage> overview;
    {
        std::lock_guard<std::mutex> lock(layout->overviewMutex);
        if (!layout->overview) {
            const uint32_t s = layout->overviewStep;
            auto made = std::make_shared<CRasterImage>();
            const PixelRect whole{0, 0, layout->width, layout->height};
            if (!made->Create(SampledExtent(layout->width, s), SampledExtent(layout->height, s), 24, status) ||
                !DrawTiles(*layout, *m_cache, threads, whole, s, *made, status, cancel))
                return false;
            layout->overview = std::move(made);
        }
        overview = layout->overview;
    }
    const uint32_t s = layout->overviewStep;
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* source = overview->pictureRow((rect.top + static_cast<uint64_t>(y) * step) / s);
        uint8_t* target = out.pictureRow(y);
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint8_t* pixel = source + (rect.left + static_cast<uint64_t>(x) * step) / s * 3;
            std::memcpy(target + static_cast<size_t>(x) * 3, pixel, 3);
        }
    }
    return true;
}

const ImageSetLists& SetMosaic::lists() const { return m_layout->lists; }
const GeoReference& SetMosaic::geoReference() const { return m_layout->geo; }
double SetMosaic::finestPixelSize() const { return m_layout->finest; }

int SetMosaic::levelForStep(uint32_t step) const
{
    const Layout& layout = *m_layout;
    if (layout.usesOverview(step))
        return kOverviewLevel;
    PlacedTile finest;
    finest.pixelSize = layout.finest;
    finest.levels = layout.finestLevels;
    return layout.levelFor(finest, step);
}

size_t SetMosaic::missingFileCount() const
{
    const Layout& layout = *m_layout;
    std::call_once(layout.missingCounted, [&layout] {
        size_t missing = 0;
        for (const SubImageFiles& files : layout.files) {
            if (!files.named) {
                ++missing;
                continue;
            }
            missing += OnDisk(files.tilePath) ? 0 : 1;
            for (const std::string& level : files.levelPaths)
                missing += OnDisk(level) ? 0 : 1;
        }
        layout.missing = missing;
    });
    return layout.missing;
}

std::vector<SetMosaic::HatchedFile> SetMosaic::hatchedFiles() const { return m_cache->failures(); }

std::optional<size_t> SetMosaic::imageAt(uint32_t column, uint32_t row) const
{
    const Layout& layout = *m_layout;
    if (column >= layout.width || row >= layout.height)
        return std::nullopt;
    const size_t cell = static_cast<size_t>(row / layout.cellSize) * layout.cellsX + column / layout.cellSize;
    for (uint32_t i = layout.cellStart[cell + 1]; i > layout.cellStart[cell]; --i) {
        const PlacedTile& t = layout.tiles[layout.cellTiles[i - 1]];
        if (column >= t.c0 && column < t.c1 && row >= t.r0 && row < t.r1)
            return t.image;
    }
    return std::nullopt;
}

std::optional<PixelRect> SetMosaic::imageRect(size_t imageIndex) const
{
    const Layout& layout = *m_layout;
    return imageIndex < layout.imageRects.size() ? layout.imageRects[imageIndex] : std::nullopt;
}

bool SetMosaic::changedOnDisk() const { return !(StampOfFile(m_setPath) == m_layout->stamp); }

bool SetMosaic::reload(bool* changed, Status* status)
{
    if (changed)
        *changed = false;
    if (!changedOnDisk())
        return true;
    std::shared_ptr<Layout> layout = LoadLayout(m_setPath, m_options, status);
    if (!layout)
        return false;
    m_cache->dropChanged();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_layout = std::move(layout);
    m_width = m_layout->width;
    m_height = m_layout->height;
    if (changed)
        *changed = true;
    return true;
}
