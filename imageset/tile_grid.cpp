// Grid computation and tiling options.
#include "imageset/tile_grid.h"

#include <algorithm>
#include <set>

bool SatisfiesStopRule(int32_t maxDimension, const TileGrid& grid)
{
    // The sum is taken in 64 bits so that a size near the int32_t limit cannot wrap round and
    // pass. The no-grid value, count 0, fails.
    return grid.count > 0 && grid.size > 0 && grid.remainder >= 0 && grid.remainder <= grid.count &&
           static_cast<int64_t>(grid.size) + grid.remainder <= maxDimension;
}

namespace {

// Leaves a cycle of the size search: the fewest tiles from ⌈E / M⌉ upward whose even
// split satisfies the stop rule. Count E (tiles of one pixel) always does, so this ends.
TileGrid EvenSplit(int32_t maxDimension, int32_t extent)
{
    for (int64_t count = (static_cast<int64_t>(extent) + maxDimension - 1) / maxDimension; count <= extent; ++count) {
        // The remainder of a division by count is below count, so only the last tile's length can
        // reject a split: 1195 at 300 gives 4 tiles of 298 with 3 left over, a last tile of 301,
        // and then 5 of 239.
        const TileGrid grid{static_cast<int32_t>(count), static_cast<int32_t>(extent / count),
                            static_cast<int32_t>(extent % count)};
        if (SatisfiesStopRule(maxDimension, grid))
            return grid;
    }
    return TileGrid{extent, 1, 0};
}

}  // namespace

TileGrid ComputeTileGrid(int32_t maxDimension, int32_t extent)
{
    if (extent <= 0 || maxDimension <= 0)
        return {};
    const int32_t m = maxDimension;
    int32_t p = std::min(m, extent);
    std::set<int32_t> tried;
    // Steps can undo each other: 2001 at 1000 goes 1000, 999, 1000. Remembering the sizes ends
    // such a cycle and hands over to EvenSplit.
    while (p > 0 && tried.insert(p).second) {
        const int32_t q = extent / p;
        const int32_t r = extent % p;
        if (q == 0)
            return {};
        const TileGrid grid{q, p, r};
        if (SatisfiesStopRule(m, grid))
            return grid;
        // The tile length if the remainder were shared out over the q tiles. Above m, q tiles
        // cannot hold the extent, so the size drops by 2.5 % of m; otherwise it takes its share,
        // or loses one pixel when r is at most q. 2500 at 1000 steps down to 825 (q 3, r 25),
        // takes 8 more and stops at 833 with r 1.
        const int64_t spread = static_cast<int64_t>(p) + r / q;
        if (spread > m)
            p = static_cast<int32_t>(p - 0.025 * m);
        else if (r > q)
            p = static_cast<int32_t>(spread);
        else
            p = p - 1;
    }
    return EvenSplit(m, extent);
}

TileFormat TileFormatFromCode(int32_t code)
{
    if (code == 0)
        return TileFormat::Jpeg;
    if (code == 1)
        return TileFormat::Tiff;
    return TileFormat::Bmp;
}

ImageType TileFormatImageType(TileFormat format)
{
    switch (format) {
    case TileFormat::Jpeg:
        return ImageType::Jpeg;
    case TileFormat::Tiff:
        return ImageType::Tiff;
    case TileFormat::Bmp:
        break;
    }
    return ImageType::Bmp;
}

const char* TileFormatExtension(TileFormat format)
{
    return FindImageFormat(TileFormatImageType(format))->extensions[0];
}

int32_t DefaultMaxDimension(TileLayout layout) { return MaxDimensionForSelection(layout, 1); }

int32_t MaxDimensionForSelection(TileLayout layout, int selectedIndex)
{
    static const int32_t kPixels[] = {300, 400, 500, 600, 700, 800, 900, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
    // CAD selections start at 1000, the eighth entry, so CAD index 1 reads entry 8, which is 2000.
    // The bounds are checked after this shift.
    const int index = selectedIndex + (layout == TileLayout::Cad ? 7 : 0);
    if (index < 0 || index >= static_cast<int>(std::size(kPixels)))
        return 8000;
    return kPixels[index];
}
