// tilvane-cli set check: a healthy set, a damaged one (plain and JSON output), the
// deletion of unlisted tile files, and the usage error; and tile refusing a clash.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/c_format.h"
#include "geotiff_fixture.h"
#include "test_support.h"

namespace {

// Builds small sets with the tile command, damages their folders by hand and reads what set check
// says from its exit code, text and JSON. The fixture gives each of its tests a fresh set of one
// image cut into two tiles, and the tests then remove, add or move files around it. Exit code 0
// stands for a set without problems, 1 for problems found or a set that cannot be read, and 2 for
// a wrong command line. Where --delete-orphans runs, the tests look at what must survive as well
// as at what must go.
const char* const kUtm = "WGS 84 / UTM zone 17N";

// GoogleTest constructs a new object for each TEST_F, so no test sees the damage done by another.
class SetCheckCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 150 pixels at a maximum of 100 make two columns and 100 make one row, hence the tiles
        // ar1c1.tif and ar1c2.tif. The source stays outside the folder s, apart from the tiles.
        ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
        const CommandResult tiled =
            RunCli({"tile", "--set", set, "--max", "100", "--format", "tif", dir.file("a.tif")});
        // A fatal failure in SetUp keeps the test body from running on a set that was not made.
        ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
    }

    // Must stay declared before `set`, whose initialiser calls it: members are initialised in the
    // order of declaration.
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
    EXPECT_NE(json.out.find("\"healthy\": true, \"problems\": [], \"unowned\": []}"), std::string::npos) << json.out;
}

TEST_F(SetCheckCli, DamageIsListedAndOnlyUnlistedTilesAreDeleted)
{
    ::unlink(dir.file("s/ar1c2.tif").c_str());
    ::unlink(dir.file("s/ar1c1_F.tif").c_str());
    // The name fits a tile of a.tif, but its column 10 is not among the two the set lists; that
    // makes it an unlisted tile and not a foreign file.
    ASSERT_TRUE(WriteAllText(dir.file("s/ar1c10.tif"), "left by a cancelled run"));

    const CommandResult result = RunCli({"set", "check", set});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("missing-tile: " + dir.file("s/ar1c2.tif") + ": no such file\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("missing-level: " + dir.file("s/ar1c1_F.tif")), std::string::npos);
    EXPECT_NE(result.out.find("unlisted-tile: " + dir.file("s/ar1c10.tif")), std::string::npos);

    // Both reports are taken before the deleting run, while the extra file is still there to be
    // listed.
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
    // The listed tile and its level files must survive although their set is damaged.
    EXPECT_TRUE(FileExists(dir.file("s/ar1c1.tif")));
    EXPECT_TRUE(FileExists(dir.file("s/ar1c1_B.tif")));
}

TEST_F(SetCheckCli, UsageAndUnreadableSet)
{
    // No set and an unknown option are usage errors, exit code 2; a set file that is not there is
    // a failed operation, exit code 1, and the message names it.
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
    // Tiles are named after the image's base name, so this a.tif from another folder would also
    // produce ar1c1.tif.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("other/a.tif"), 150, 100, {}, kUtm, {0.0, 900.0}, {1.0, 1.0}));
    const std::vector<uint8_t> before = ReadAllBytes(dir.file("s/ar1c1.tif"));
    const CommandResult result =
        RunCli({"tile", "--set", set, "--max", "100", "--format", "tif", dir.file("other/a.tif")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(dir.file("other/a.tif")), std::string::npos) << result.err;
    // The message has to name both images, the refused one and the one that holds the name.
    EXPECT_NE(result.err.find(dir.file("a.tif") + ", already in the set"), std::string::npos) << result.err;
    EXPECT_EQ(ReadAllBytes(dir.file("s/ar1c1.tif")), before);
    // The refused run must leave no stray file for the check to find.
    EXPECT_EQ(RunCli({"set", "check", set}).exitCode, 0);
}

// Regression: checking A with --delete-orphans deleted every tile of B, a set beside
// it in the same folder, and user files that merely look like tiles.
TEST_F(SetCheckCli, DeletesOnlyItsOwnOrphansBesideAnotherSet)
{
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 150, 100, {}, kUtm, {0.0, 300.0}, {1.0, 1.0}));
    const std::string other = dir.file("s/other.idb");
    ASSERT_EQ(RunCli({"tile", "--set", other, "--max", "100", "--format", "tif", dir.file("b.tif")}).exitCode, 0);
    // These have the form of tile names, with an empty base, a base with a blank and a level
    // suffix, but none of the bases is an image of the set.
    const std::vector<std::string> foreign = {"s/r1c1.jpg", "s/space namer1c1.jpg", "s/zr2c2_B.bmp"};
    for (const std::string& name : foreign)
        ASSERT_TRUE(WriteAllText(dir.file(name), "a user's file"));
    ASSERT_TRUE(WriteAllText(dir.file("s/ar1c10_C.tif"), "left by a cancelled run"));

    const CommandResult cleaned = RunCli({"set", "check", "--delete-orphans", set});
    EXPECT_EQ(cleaned.exitCode, 1) << cleaned.out;  // it had an orphan
    EXPECT_NE(cleaned.out.find("deleted: " + dir.file("s/ar1c10_C.tif")), std::string::npos) << cleaned.out;
    EXPECT_FALSE(FileExists(dir.file("s/ar1c10_C.tif")));
    for (const std::string& name : foreign) {
        EXPECT_TRUE(FileExists(dir.file(name))) << name;
        // Foreign files are reported but kept.
        EXPECT_NE(cleaned.out.find("unowned-file: " + dir.file(name)), std::string::npos) << name;
    }
    EXPECT_EQ(cleaned.out.find("br1c"), std::string::npos) << "the other set's tiles are not this set's business";
    const CommandResult otherCheck = RunCli({"set", "check", other});
    EXPECT_EQ(otherCheck.exitCode, 0) << otherCheck.out;
    // Exit code 0 although the foreign files are still there: unowned files do not count as
    // problems, and the 1 above came from the orphan.
    EXPECT_EQ(RunCli({"set", "check", set}).exitCode, 0);
}

// Regression: after the set's folder was moved, every real tile looked unlisted and
// --delete-orphans deleted them all.
TEST_F(SetCheckCli, AMovedSetIsReportedAndNothingIsDeleted)
{
    // The set file records the folder of its tiles, so after the rename its entries point to a
    // folder that is gone.
    ASSERT_EQ(::rename(dir.file("s").c_str(), dir.file("moved").c_str()), 0);
    ASSERT_TRUE(WriteAllText(dir.file("moved/ar1c10.tif"), "x"));
    const std::string movedSet = dir.file("moved/set.idb");
    const CommandResult cleaned = RunCli({"set", "check", "--delete-orphans", movedSet});
    EXPECT_EQ(cleaned.exitCode, 1);
    EXPECT_NE(cleaned.out.find("set-moved: " + dir.file("s")), std::string::npos) << cleaned.out;
    EXPECT_NE(cleaned.out.find("Move the set file and its tiles back"), std::string::npos) << cleaned.out;
    EXPECT_EQ(cleaned.out.find("deleted: "), std::string::npos) << cleaned.out;
    // Even ar1c10.tif, an orphan in an unmoved set, must stay: while the set counts as moved,
    // nothing is deleted.
    for (const char* name : {"ar1c1.tif", "ar1c1_F.tif", "ar1c2.tif", "ar1c10.tif"})
        EXPECT_TRUE(FileExists(dir.file(std::string("moved/") + name))) << name;
}

// Regression: file names that are not UTF-8 were printed as raw bytes, which no JSON
// reader takes.
TEST_F(SetCheckCli, JsonStaysValidUtf8ForAnyFileName)
{
    const std::string name = std::string("s/caf\xe9 r1c1.tif");  // Latin-1, not UTF-8
    ASSERT_TRUE(WriteAllText(dir.file(name), "x"));
    ASSERT_TRUE(WriteAllText(dir.file("s/ar1c9_\xc3\xa9.tif"), "x"));  // valid UTF-8, not a tile name
    const CommandResult json = RunCli({"set", "check", "--json", set});
    // The valid name writes its accented letter as the bytes c3 a9, so a byte e9 in the output
    // could come only from the Latin-1 name.
    EXPECT_EQ(json.out.find('\xe9'), std::string::npos) << "the raw byte is escaped";
    // The bad byte becomes the replacement character, written as a JSON escape of six plain
    // characters.
    EXPECT_NE(json.out.find("caf\\ufffd r1c1.tif"), std::string::npos) << json.out;
    std::string hex;
    // The pathBytes field keeps the exact name that the replacement loses. Without the cast to
    // unsigned char, a signed char e9 would print as ffffffe9.
    for (const char c : dir.file(name))
        hex += CFormat("%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    EXPECT_NE(json.out.find("\"pathBytes\": \"" + hex + "\""), std::string::npos) << json.out;
}

// Regression: quad.tif, quadr1c1.tif and quadr1c2.tif tiled into one set: the check
// listed quadr1c1.tif and quadr1c2.tif as unlisted tiles of quad, and --delete-orphans
// deleted two of the set's own source images.
TEST(SetCheckCliSources, SourceImagesNamedLikeTilesAreLeftAlone)
{
    TempDir dir;
    std::vector<std::string> images;
    double x = 0.0;
    for (const std::string name : {"quad", "quadr1c1", "quadr1c2"}) {
        images.push_back(dir.file(name + ".tif"));
        ASSERT_TRUE(WriteTestGeoTiff(images.back(), 150, 100, {}, kUtm, {x, 100.0}, {1.0, 1.0}));
        // A world file gives the centre of the upper-left pixel, half a pixel in from the corner:
        // x + 0.5 and 100 - 0.5 = 99.5.
        ASSERT_TRUE(WriteAllText(dir.file(name + ".tfw"), CFormat("1\n0\n0\n-1\n%.1f\n99.5\n", x + 0.5)));
        x += 150.0;
    }
    const std::string set = dir.file("set.idb");
    // Without --format the tiles are JPEGs, so quad's tile quadr1c1.jpg can lie beside the image
    // quadr1c1.tif without replacing it.
    std::vector<std::string> args{"tile", "--set", set, "--max", "100"};
    args.insert(args.end(), images.begin(), images.end());
    const CommandResult tiled = RunCli(args);
    ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
    ASSERT_TRUE(FileExists(dir.file("quadr1c1.jpg")));  // quad's tile beside the source quadr1c1.tif

    const CommandResult check = RunCli({"set", "check", set});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // Each 150 x 100 image gives two tiles, so three images give six.
    EXPECT_EQ(check.out, set + ": 3 images, 6 sub-images, 0 problems\n");
    const CommandResult cleaned = RunCli({"set", "check", "--delete-orphans", set});
    EXPECT_EQ(cleaned.exitCode, 0) << cleaned.out;
    EXPECT_EQ(cleaned.out.find("deleted: "), std::string::npos) << cleaned.out;
    for (const std::string& image : images) {
        EXPECT_TRUE(FileExists(image)) << image;
        EXPECT_TRUE(FileExists(image.substr(0, image.size() - 4) + ".tfw")) << image;
    }
}

}  // namespace
