/*
 * Checks the naming rules in both directions: names built from fixed indices, then a table of
 * literal names parsed back field by field, and last the expansion of one tile name into its six
 * files.
 */
#include "imageset/tile_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Names as the writer makes them, read back; and names that only look like them.
TEST(TileName, NamesReadBackAsWritten)
{
    EXPECT_EQ(TileName("north.west", 0, 0), "north.westr1c1");
    EXPECT_EQ(TileName("a", 11, 29), "ar12c30");

    struct Case {
        const char* name;
        bool tile;
        const char* baseName;
        int64_t row;
        int64_t column;
        int zoomFile;
    };
    // In "ar1r2c3.jpg" only the final row and column group counts, so "ar1" stays in the base
    // name. Refused names give no further fields, which leaves baseName null and the numbers 0.
    const Case kCases[] = {
        {"photor1c1.jpg", true, "photo", 1, 1, 0},
        {"photor12c30_B.tif", true, "photo", 12, 30, 1},
        {"a.br2c2_F.bmp", true, "a.b", 2, 2, 5},
        {"ar1r2c3.jpg", true, "ar1", 2, 3, 0},
        {"r1c1.jpg", true, "", 1, 1, 0},
        {"photor1c1.JPG", false},
        {"photor0c1.jpg", false},
        {"photor01c1.jpg", false},
        {"photor1c.jpg", false},
        {"photo.jpg", false},
        {"photor1c1_G.jpg", false},
        {"photor1c1.png", false},
        {"set.idb", false},
        {"photor1c1", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ParsedTileName parsed;
        // A mismatch here ends the whole test, so later cases do not run.
        ASSERT_EQ(ParseTileFileName(c.name, parsed), c.tile);
        EXPECT_EQ(IsTileFileName(c.name), c.tile);
        // Must come before the field checks: comparing a std::string with a null baseName is
        // undefined.
        if (!c.tile)
            continue;
        EXPECT_EQ(parsed.baseName, c.baseName);
        EXPECT_EQ(parsed.row, c.row);
        EXPECT_EQ(parsed.column, c.column);
        EXPECT_EQ(parsed.zoomFile, c.zoomFile);
    }

    EXPECT_EQ(TileFileNames("ar1c2.jpg"), (std::vector<std::string>{"ar1c2.jpg", "ar1c2_B.jpg", "ar1c2_C.jpg",
                                                                    "ar1c2_D.jpg", "ar1c2_E.jpg", "ar1c2_F.jpg"}));
    // Each of these must give an empty list, not a partial one.
    for (const char* outside : {"", ".hidden.jpg", "../ar1c1.jpg", "sub/ar1c1.jpg", "noextension"})
        EXPECT_TRUE(TileFileNames(outside).empty()) << outside;
}

}  // namespace
