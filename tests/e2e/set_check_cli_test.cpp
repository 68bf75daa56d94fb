// tilvane-cli set check: a healthy set, a damaged one (plain and JSON output), the
// deletion of unlisted tile files, and the usage error; and tile refusing a clash.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "geotiff_fixture.h"
#include "test_support.h"

namespace {

const char* const kUtm = "WGS 84 / UTM zone 17N";

class SetCheckCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
        const CommandResult tiled =
            RunCli({"tile", "--set", set, "--max", "100", "--format", "tif", dir.file("a.tif")});
        ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
    }

    TempDir dir;
    std::string set = dir.file("s/set.idb");
};

TEST_F(SetCheckCli, HealthySetExitsZero)
{
    const CommandResult result = RunCli({"set", "check", set});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, set + ": 1 images, 2 sub-images, 0 problems\n");
    const CommandResult json = RunCli({"set", "check", "--json", set});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("\"healthy\": true, \"problems\": []}"), std::string::npos) << json.out;
}

TEST_F(SetCheckCli, DamageIsListedAndOnlyUnlistedTilesAreDeleted)
{
    ::unlink(dir.file("s/ar1c2.tif").c_str());
    ::unlink(dir.file("s/ar1c1_F.tif").c_str());
    ASSERT_TRUE(WriteAllText(dir.file("s/ar1c10.tif"), "left by a cancelled run"));

    const CommandResult result = RunCli({"set", "check", set});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("missing-tile: " + dir.file("s/ar1c2.tif") + ": no such file\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("missing-level: " + dir.file("s/ar1c1_F.tif")), std::string::npos);
    EXPECT_NE(result.out.find("unlisted-tile: " + dir.file("s/ar1c10.tif")), std::string::npos);

    const CommandResult json = RunCli({"set", "check", "--json", set});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.out.find("{\"kind\": \"unlisted-tile\", \"path\": \"" + dir.file("s/ar1c10.tif") + "\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"healthy\": false"), std::string::npos);

    const CommandResult cleaned = RunCli({"set", "check", "--delete-orphans", set});
    EXPECT_EQ(cleaned.exitCode, 1);  // the missing files are still listed
    EXPECT_NE(cleaned.out.find("deleted: " + dir.file("s/ar1c10.tif")), std::string::npos) << cleaned.out;
    EXPECT_FALSE(FileExists(dir.file("s/ar1c10.tif")));
    EXPECT_TRUE(FileExists(dir.file("s/ar1c1.tif")));
    EXPECT_TRUE(FileExists(dir.file("s/ar1c1_B.tif")));
}

TEST_F(SetCheckCli, UsageAndUnreadableSet)
{
    EXPECT_EQ(RunCli({"set", "check"}).exitCode, 2);
    EXPECT_EQ(RunCli({"set", "check", "--bogus", set}).exitCode, 2);
    const CommandResult missing = RunCli({"set", "check", dir.file("none.idb")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.idb"), std::string::npos);
}

// Regression: a second image with the same base name overwrote the first one's tiles.
TEST_F(SetCheckCli, TileRefusesAClashingBaseName)
{
    ASSERT_EQ(::mkdir(dir.file("other").c_str(), 0755), 0);
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("other/a.tif"), 150, 100, {}, kUtm, {0.0, 900.0}, {1.0, 1.0}));
    const std::vector<uint8_t> before = ReadAllBytes(dir.file("s/ar1c1.tif"));
    const CommandResult result = RunCli({"tile", "--set", set, "--max", "100", "--format", "tif", dir.file("other/a.tif")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(dir.file("other/a.tif")), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(dir.file("a.tif") + ", already in the set"), std::string::npos) << result.err;
    EXPECT_EQ(ReadAllBytes(dir.file("s/ar1c1.tif")), before);
    EXPECT_EQ(RunCli({"set", "check", set}).exitCode, 0);
}

}  // namespace
