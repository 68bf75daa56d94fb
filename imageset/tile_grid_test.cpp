/*
 * Checks the grid computation first against worked values, then against its rules over a dense
 * range of extents, and last at the largest int32_t extent. The worked cases pin exact grids,
 * including two extents where the size search cycles and the even split has to take over. The
 * sweeps compare no fixed grids: they test the stop rule and that the tiles add up to the extent.
 * A final test covers the option tables, from list selections to file extensions.
 */
#include "imageset/tile_grid.h"

#include <gtest/gtest.h>

namespace {

TEST(ComputeTileGrid, WorkedValues)
{
    struct Case {
        const char* name;
        int32_t max, extent;
        TileGrid expected;
    };
    // The expected grids depend on the path of the search, not only on the stop rule. 2500 at 300
    // tries 300, 292, 284, 276 and then 277, where 9 tiles leave 7 pixels; a change to a step can
    // give another valid grid and still fail here.
    const Case kCases[] = {
        {"2500 in thirds, last tile 834", 1000, 2500, {3, 833, 1}},
        {"1999", 1000, 1999, {2, 999, 1}},
        {"1001", 1000, 1001, {2, 500, 1}},
        {"300 over 1000", 300, 1000, {4, 250, 0}},
        {"2000 over 7000", 2000, 7000, {4, 1750, 0}},
        {"8000 over 20000", 8000, 20000, {3, 6666, 2}},
        {"300 over 2500", 300, 2500, {9, 277, 7}},
        {"extent below max: one tile", 1000, 900, {1, 900, 0}},
        {"extent equal to max", 1000, 1000, {1, 1000, 0}},
        {"one pixel", 300, 1, {1, 1, 0}},
        {"extent 0: no grid", 1000, 0, {0, 0, 0}},
        {"negative extent: no grid", 1000, -5, {0, 0, 0}},
        {"maximum 0: no grid", 0, 500, {0, 0, 0}},
        // These extents make the size search alternate for ever (1000/999, 298/297).
        {"cycle 1000 / 2001", 1000, 2001, {3, 667, 0}},
        {"cycle 300 / 1195", 300, 1195, {5, 239, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputeTileGrid(c.max, c.extent), c.expected);
    }
}

// Every extent ends in a grid that keeps the stop rule and covers the extent exactly.
TEST(ComputeTileGrid, StopRuleHoldsForEveryExtent)
{
    // Below 40 the 2.5 % step truncates to nothing, so small maximums cycle at once.
    for (const int32_t max : {1, 2, 39, 300, 400, 1000, 2000, 8000}) {
        for (int32_t extent = 1; extent <= 20000; ++extent) {
            const TileGrid grid = ComputeTileGrid(max, extent);
            // ASSERT leaves the test at the first bad extent, so a broken rule does not print up
            // to 160000 failures.
            ASSERT_TRUE(SatisfiesStopRule(max, grid)) << "max " << max << " extent " << extent;
            ASSERT_EQ(static_cast<int64_t>(grid.count) * grid.size + grid.remainder, extent)
                << "max " << max << " extent " << extent;
            // No tile may be longer than the maximum, so fewer tiles than the rounded-up quotient
            // could not cover the extent.
            ASSERT_GE(grid.count, (extent + max - 1) / max);
        }
    }
}

TEST(ComputeTileGrid, LargeExtentsEnd)
{
    // At maximum 1 the first size already fits and the count itself is 2147483647. At 100000 the
    // search goes 100000, 97500, 97502 and stops with 22025 tiles and a remainder of 2097.
    for (const int32_t max : {1, 100000}) {
        const TileGrid grid = ComputeTileGrid(max, 2147483647);
        EXPECT_TRUE(SatisfiesStopRule(max, grid));
        EXPECT_EQ(static_cast<int64_t>(grid.count) * grid.size + grid.remainder, 2147483647);
    }
}

TEST(TilingOptions, MaximumsFormatsAndDefaults)
{
    EXPECT_EQ(DefaultMaxDimension(TileLayout::Cad), 2000);
    EXPECT_EQ(DefaultMaxDimension(TileLayout::Tractlog), 400);
    EXPECT_EQ(MaxDimensionForSelection(TileLayout::Cad, 0), 1000);
    // CAD index 7 shifts to 14, one past the list, and so gives 8000.
    EXPECT_EQ(MaxDimensionForSelection(TileLayout::Cad, 7), 8000);
    EXPECT_EQ(MaxDimensionForSelection(TileLayout::Tractlog, 0), 300);
    EXPECT_EQ(MaxDimensionForSelection(TileLayout::Tractlog, 7), 1000);
    EXPECT_EQ(MaxDimensionForSelection(TileLayout::Cad, -9), 8000);
    EXPECT_STREQ(TileFormatExtension(TileFormatFromCode(0)), ".jpg");
    EXPECT_STREQ(TileFormatExtension(TileFormatFromCode(1)), ".tif");
    EXPECT_STREQ(TileFormatExtension(TileFormatFromCode(2)), ".bmp");
    EXPECT_STREQ(TileFormatExtension(TileFormatFromCode(-1)), ".bmp");
}

}  // namespace
