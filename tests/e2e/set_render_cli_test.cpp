// tilvane-cli set render: a render with its world file and a missing tile reported, and
// the exit codes of usage errors (2) and of failures (1).
#include <unistd.h>

#include <gtest/gtest.h>

#include "geotiff_fixture.h"
#include "test_support.h"

namespace {

// Tiles one image into a set and renders it whole, then deletes a tile and renders again to show
// that a gap is a warning and not a failure. A table of refused calls follows on the same set, so
// the steps depend on their order.
TEST(SetRenderCli, WritesTheSetAndReportsMissingFiles)
{
    TempDir dir;
    const std::string set = dir.file("s/set.idb");
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, "", {0.0, 100.0}, {1.0, 1.0}));
    const CommandResult tiled = RunCli({"tile", "--set", set, "--max", "100", "--format", "tif", dir.file("a.tif")});
    ASSERT_EQ(tiled.exitCode, 0) << tiled.err;

    const CommandResult whole = RunCli({"set", "render", set, dir.file("whole.jpg"), "--pixel-size", "4"});
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    // 150 / 4 = 37.5 is rounded up to 38 columns, and 100 / 4 gives 25 rows.
    EXPECT_EQ(whole.out, dir.file("whole.jpg") + ": 38 x 25 pixels of 4.00, drawn from the _C levels\nworld file: " +
                             dir.file("whole.jgw") + "\n");
    // The last two lines are the centre of the upper-left pixel: 0 + 4 / 2 = 2 and 100 - 4 / 2 =
    // 98.
    EXPECT_EQ(ReadAllText(dir.file("whole.jgw")), "4.00\r\n0.00\r\n0.00\r\n-4.00\r\n2.00\r\n98.00\r\n");

    ASSERT_EQ(::unlink(dir.file("s/ar1c2.tif").c_str()), 0);
    const CommandResult gone = RunCli({"set", "render", set, dir.file("gone.tif")});
    EXPECT_EQ(gone.exitCode, 0) << gone.err;
    EXPECT_NE(gone.err.find("warning: 1 tile or level files of the set are missing"), std::string::npos) << gone.err;
    EXPECT_NE(gone.err.find("hatched: " + dir.file("s/ar1c2.tif") + ": no such file"), std::string::npos);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* words;
    };
    // Arguments that are wrong in themselves give 2; well-formed requests that cannot be met give
    // 1, such as an extent from 500 to 600 on a set that covers 0 to 150 by 0 to 100.
    const Case kCases[] = {
        {"pixel size 0", {"set", "render", set, dir.file("o.tif"), "--pixel-size", "0"}, 2, "positive"},
        {"three numbers", {"set", "render", set, dir.file("o.tif"), "--extent", "1,2,3"}, 2, "four numbers"},
        {"upside down", {"set", "render", set, dir.file("o.tif"), "--extent", "5,0,1,9"}, 2, "below"},
        {"outside", {"set", "render", set, dir.file("o.tif"), "--extent", "500,500,600,600"}, 1, "outside the set"},
        {"no set", {"set", "render", dir.file("none.idb"), dir.file("o.tif")}, 1, "none.idb"},
        {"not written", {"set", "render", set, dir.file("o.gif")}, 1, "GIF"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
        EXPECT_FALSE(FileExists(dir.file("o.tif")));
    }
}

}  // namespace
