// tilvane-cli tile, grid and set: driven as a user would, on generated GeoTIFFs.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_fixtures.h"
#include "geo/world_file.h"
#include "geotiff_fixture.h"
#include "imageset/image_set_file.h"
#include "imageset/set_file_lock.h"
#include "raster/bmp_file.h"
#include "base/c_format.h"
#include "base/file.h"
#include "test_support.h"

namespace {

// Drives the tile, grid and set commands on images made in a temporary folder, then checks exit
// codes, messages, the set file read back and the files on disk. File counts rest on one tile
// giving six files: the tile itself and five reduced levels. Exit code 0 is success, 1 a failed or
// partly failed operation, 2 a wrong command line. The tests on signals, locks and simultaneous
// runs start the program in the background and poll with a deadline, so that they act while it is
// working and cannot hang for good.
const char* const kUtm = "WGS 84 / UTM zone 17N";

// Counts by the end of the name, hidden entries and folders included, without looking into
// subfolders. A folder that cannot be opened counts as 0, the same as an empty one.
size_t CountFiles(const std::string& folder, const std::string& ending)
{
    size_t count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test must come first: the subtraction is unsigned, so a name shorter than
            // the ending would wrap to a huge position and make compare throw.
            if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                ++count;
        }
        closedir(dir);
    }
    return count;
}

// The fixture pattern as the TIFF reader delivers it (0x00BBGGRR): opaque, so each
// channel keeps its value.
Colour FixtureColour(uint32_t x, uint32_t y)
{
    // Red is the low byte. Pixel (166, 83) gives 1411 % 256 = 131, 2241 % 256 = 193 and 1245 % 256
    // = 221, which is 0x00DDC183.
    return (7 * x + 3 * y) % 256 | (11 * x + 5 * y) % 256 << 8 | (13 * y + x) % 256 << 16;
}

TEST(TileCli, TilesAGeoTiffIntoANewSet)
{
    TempDir dir;
    const std::string image = dir.file("parcel.tif");
    // 250 pixels at a limit of 100 make three columns of 83 with 1 left over, and the last column
    // takes it: widths 83, 83 and 84. The rows divide the same way.
    ASSERT_TRUE(WriteTestGeoTiff(image, 250, 250, {}, kUtm, {1000.0, 5000.0}, {0.5, 0.5}));
    const std::string set = dir.file("sets/north/set.idb");  // folder created on demand

    const CommandResult result = RunCli({"tile", "--set", set, "--max", "100", "--format", "bmp", image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string out = dir.file("sets/north");
    // Nine tiles with six files each.
    EXPECT_EQ(CountFiles(out, ".bmp"), 9u * 6);

    CRasterImage tile;
    ASSERT_EQ(ReadBmpFile(out + "/parcelr2c3.bmp", tile), 1);
    ASSERT_EQ(tile.width, 84u);  // last column: 83 + remainder 1
    ASSERT_EQ(tile.height, 83u);
    // Samples 80 pixels spread over the tile. Row 2, column 3 starts two tile widths in and one
    // tile height down, at source pixel (166, 83), so a tile cut from the wrong place or flipped
    // shows up as a wrong colour.
    for (uint32_t y = 0; y < tile.height; y += 9)
        for (uint32_t x = 0; x < tile.width; x += 11)
            ASSERT_EQ(tile.GetPixel(x, y), FixtureColour(166 + x, 83 + y)) << x << "," << y;
    // The _C level is a quarter of the tile's size, rounded down: 84 / 4 = 21 and 83 / 4 = 20.
    CRasterImage level;
    ASSERT_EQ(ReadBmpFile(out + "/parcelr2c3_C.bmp", level), 1);
    ASSERT_EQ(level.width, 21u);
    ASSERT_EQ(level.height, 20u);
    // Level pixel (3, 5) must equal tile pixel (12, 20) exactly: the reduction picks a pixel and
    // does not average its neighbours.
    EXPECT_EQ(level.GetPixel(3, 5), FixtureColour(166 + 12, 83 + 20));

    // The insertion point is the centre of the upper-left pixel, not the corner given to the
    // fixture: half of 0.5 is added to 1000 and taken from 5000, giving 1000.25 and 4999.75. Lines
    // end in CR LF.
    const std::string text = ReadAllText(set);
    EXPECT_EQ(text.substr(0, text.find("parcelr1c1")),
              "1\r\nparcel.tif," + dir.path() + ",1000.25,4999.75,0.50,250,250,6,9\r\n9\r\n");
    // The tile's own insertion point follows from its pixel offset: 1000.25 + 166 * 0.5 = 1083.25
    // and 4999.75 - 83 * 0.5 = 4958.25.
    EXPECT_NE(text.find("parcelr2c3.bmp," + out + ",1083.25,4958.25,0.50,84,83,6,0.50,1\r\n"), std::string::npos)
        << text;

    // Adding to the existing set keeps what it held; a second image of the same grid.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("east.tif"), 120, 90, {}, kUtm, {2000.0, 5000.0}, {1.0, 1.0}));
    ASSERT_EQ(RunCli({"tile", "--set", set, "--max", "100", dir.file("east.tif")}).exitCode, 0);
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    ASSERT_EQ(lists.images.size(), 2u);
    // 120 x 90 pixels make two columns and one row, so two tiles are added after the nine already
    // there.
    EXPECT_EQ(lists.subImages.size(), 9u + 2);
    // New tiles go to the end of the list. Without --format they are JPEG, so one set can hold
    // tiles of different formats.
    EXPECT_EQ(lists.subImages.back()->fileName, "eastr1c2.jpg");
}

// Regression: tile refused a JPEG 2000 ("No support for this type of file") that the
// window's Add Image to Image Set takes. The image is written by another program.
TEST(TileCli, AddsAJpeg2000AsTheWindowDoes)
{
    TempDir dir;
    const std::string jp2 = dir.file("site.jp2");
    ASSERT_TRUE(WriteAllBytes(jp2, ReadAllBytes(std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/ui/site.jp2")));
    ASSERT_TRUE(WriteWorldFile(dir.file("site.j2w"), 0.5, 0.5, 500000.0, 4000000.0));
    const std::string set = dir.file("set.idb");
    const CommandResult result = RunCli({"tile", "--set", set, "--max", "4", jp2});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    ASSERT_EQ(lists.images.size(), 1u);
    EXPECT_EQ(lists.images[0]->fileName, "site.jp2");
    // 8 x 6 pixels in tiles of at most 4: two columns, two rows.
    ASSERT_EQ(lists.subImages.size(), 4u);
    for (const auto& tile : lists.subImages)
        EXPECT_TRUE(FileExists(dir.file(tile->fileName))) << tile->fileName;
}

// Regression: a tile that could not be written was reported on its own line, then
// again in the image's message; a tile whose name is taken is said once, in it.
TEST(TileCli, ATileThatCannotBeWrittenIsSaidOnceInItsImagesMessage)
{
    TempDir dir;
    const std::string image = dir.file("geo.tif");
    ASSERT_TRUE(WriteTestGeoTiff(image, 8, 6, {}, kUtm, {10.0, 20.0}, {1.0, 1.0}));
    // The first tile's name is taken by a folder: the addition is refused before its
    // first tile, and said once, in the message of the image given.
    ASSERT_EQ(::mkdir(dir.file("geor1c1.jpg").c_str(), 0755), 0);
    const CommandResult result = RunCli({"tile", "--set", dir.file("set.idb"), "--max", "4", image});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("tilvane-cli: error: " + image + ": not added to the set: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(dir.file("geor1c1.jpg") + " is in the way of a tile"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(".tmp"), std::string::npos) << result.err;
}

TEST(TileCli, SkipsWhatTheBatchSkipsAndExitsOne)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("good.tif"), 60, 40, {}, kUtm, {10.0, 20.0}, {1.0, 1.0}));
    // With keys, tie point and pixel scale all left out, and no world file beside it, the image
    // has no position and cannot be placed in a set.
    TestGeoTiffOptions noKeys;
    noKeys.writeGeoKeys = false;
    noKeys.writeTiePoint = false;
    noKeys.writePixelScale = false;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("plain.tif"), 60, 40, {}, noKeys));
    ASSERT_TRUE(WriteAllText(dir.file("anim.gif"), "GIF89a"));
    const std::string set = dir.file("set.idb");
    // The good image comes last, to show that two skipped images do not stop the run. The exit
    // code is still 1, so a script can tell that something was left out.
    const CommandResult result =
        RunCli({"tile", "--set", set, dir.file("plain.tif"), dir.file("anim.gif"), dir.file("good.tif")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Georefence File not Found"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No support for this type of file"), std::string::npos) << result.err;
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    ASSERT_EQ(lists.images.size(), 1u);
    EXPECT_EQ(lists.images[0]->fileName, "good.tif");

    // Regression: a call that added nothing left an empty new set file and its lock.
    const std::string none = dir.file("new/folder/none.idb");
    EXPECT_EQ(RunCli({"tile", "--set", none, dir.file("plain.tif"), dir.file("anim.gif")}).exitCode, 1);
    EXPECT_FALSE(FileExists(none));
    EXPECT_FALSE(FileExists(dir.file("new/folder/.none.idb.lock")));
    // The folders on the way to the set are made on demand, and they must not remain either when
    // no image was added.
    EXPECT_FALSE(FileExists(dir.file("new")));
}

// Regression: with TIFF tiles, tiling quad.tif wrote its tile quadr1c1.tif over the
// source image quadr1c1.tif in the set's folder, whether added to the set or not.
TEST(TileCli, AnImageInTheWayOfATileIsNeverReplaced)
{
    struct Case {
        const char* name;
        std::vector<std::string> images;  // in the order given
        const char* jobs;
    };
    const Case kCases[] = {
        {"the source image added first", {"quadr1c1", "quad"}, "1"},
        {"the source image not added", {"quad"}, "1"},
        {"both at once", {"quad", "quadr1c1"}, "2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        double x = 0.0;
        for (const std::string name : {"quad", "quadr1c1"}) {
            ASSERT_TRUE(WriteTestGeoTiff(dir.file(name + ".tif"), 150, 100, {}, kUtm, {x, 100.0}, {1.0, 1.0}));
            ASSERT_TRUE(WriteAllText(dir.file(name + ".tfw"), CFormat("1\n0\n0\n-1\n%.1f\n99.5\n", x + 0.5)));
            x += 150.0;
        }
        const std::vector<uint8_t> source = ReadAllBytes(dir.file("quadr1c1.tif"));
        const std::string set = dir.file("set.idb");
        std::vector<std::string> args{"tile", "--set", set, "--max", "100", "--format", "tif", "--jobs", c.jobs};
        for (const std::string& name : c.images)
            args.push_back(dir.file(name + ".tif"));
        const CommandResult result = RunCli(args);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(dir.file("quadr1c1.tif") + " is in the way of a tile of quad.tif"), std::string::npos)
            << result.err;
        EXPECT_EQ(ReadAllBytes(dir.file("quadr1c1.tif")), source);
        EXPECT_TRUE(FileExists(dir.file("quadr1c1.tfw")));
        EXPECT_FALSE(FileExists(dir.file("quadr1c2.tif")));  // no tile of quad at all
        EXPECT_FALSE(FileExists(dir.file("quadr1c1_B.tif")));
        ImageSetLists lists;
        ReadImageSetFile(set, lists);
        EXPECT_EQ(lists.images.size(), c.images.size() - 1);
        if (c.images.size() > 1)
            EXPECT_EQ(RunCli({"set", "check", set}).exitCode, 0);
    }
}

// Regression: images of any coordinate system were mixed in one set, rotated images
// tiled unrotated, and every record said metres.
TEST(TileCli, ASetKeepsOneCoordinateSystemAndItsUnit)
{
    TempDir dir;
    const std::string set = dir.file("set.idb");
    const CommandResult first = RunCli({"tile", "--set", set, "--max", "2", GeoFixture("utm17_wgs84.tif")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // The set's coordinate system is kept beside it, in a file with the set's name and the ending
    // .prj.
    EXPECT_NE(ReadAllText(dir.file("set.prj")).find("WGS_1984_UTM_Zone_17N"), std::string::npos);
    struct Case {
        const char* fixture;
        const char* message;
    };
    // Both systems are UTM zone 17N in metres and differ in the datum alone, so comparing zone or
    // unit would let the second image in.
    const Case kCases[] = {
        {"utm17_nad83.tif",
         "the image's coordinate system, NAD83 / UTM zone 17N (EPSG:26917), differs from the set's, "
         "WGS 84 / UTM zone 17N (EPSG:32617)"},
        {"rotated.tif", "cannot hold a rotated image"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fixture);
        const CommandResult r = RunCli({"tile", "--set", set, "--max", "2", GeoFixture(c.fixture)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    ASSERT_EQ(lists.images.size(), 1u);
    // UTM coordinates are in metres, which the set records as unit 1.
    for (const auto& tile : lists.subImages)
        EXPECT_EQ(tile->unitCode, 1);

    // Tiled at the same time into a new set, the second system is refused all the same.
    const std::string both = dir.file("parallel/both.idb");
    // A new set has no coordinate system yet when both images start, so neither can be checked
    // against it beforehand. The image listed first must decide, whichever finishes first.
    const CommandResult parallel = RunCli({"tile", "--set", both, "--max", "2", "--jobs", "2",
                                           GeoFixture("utm17_wgs84.tif"), GeoFixture("utm17_nad83.tif")});
    EXPECT_EQ(parallel.exitCode, 1);
    EXPECT_NE(parallel.err.find("differs from the set's"), std::string::npos) << parallel.err;
    ImageSetLists bothLists;
    ASSERT_TRUE(ReadImageSetFile(both, bothLists));
    ASSERT_EQ(bothLists.images.size(), 1u);
    EXPECT_EQ(bothLists.images[0]->fileName, "utm17_wgs84.tif");
    // The refused image may have been tiled before the clash was known, so its first tile is
    // looked for by name.
    EXPECT_EQ(CountFiles(dir.file("parallel"), "utm17_nad83r1c1.jpg"), 0u);
    EXPECT_EQ(CountFiles(dir.file("parallel"), "utm17_wgs84r1c1.jpg"), 1u);

    // A State Plane image in US survey feet records unit 0.
    const std::string feet = dir.file("feet.idb");
    ASSERT_EQ(RunCli({"tile", "--set", feet, "--max", "2", GeoFixture("stateplane_ny_ftus.tif")}).exitCode, 0);
    ImageSetLists feetLists;
    ASSERT_TRUE(ReadImageSetFile(feet, feetLists));
    // Without this an empty list would let the loop below pass with nothing checked.
    ASSERT_FALSE(feetLists.subImages.empty());
    for (const auto& tile : feetLists.subImages)
        EXPECT_EQ(tile->unitCode, 0);
}

// Regression: an image decoded only in part (a BMP of 2^30 x 1 pixels in 118 bytes)
// was added with 549,791 black filler tiles and exit code 0.
TEST(TileCli, RefusesAFileDecodedOnlyInPart)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("good.tif"), 60, 40, {}, kUtm, {10.0, 20.0}, {1.0, 1.0}));
    const std::string set = dir.file("set.idb");
    ASSERT_EQ(RunCli({"tile", "--set", set, dir.file("good.tif")}).exitCode, 0);
    const std::string before = ReadAllText(set);

    // Only 64 bytes of pixel data follow the headers, far too few for a row of 2^30 pixels, so not
    // even the single row can be decoded.
    ASSERT_TRUE(WriteAllBytes(dir.file("wide.bmp"), MakeBmpBytes({.width = 1 << 30, .height = 1}, Bytes(64, 1))));
    // The world file gives the image a position. Without it the run could fail for want of
    // georeferencing and never reach the decoding under test.
    ASSERT_TRUE(WriteWorldFile(dir.file("wide.bpw"), 1.0, 1.0, 0.0, 0.0));
    // With BMP as the tile format, a filler tile would end in .bmp and raise the count checked
    // below.
    const CommandResult result = RunCli({"tile", "--set", set, "--format", "bmp", dir.file("wide.bmp")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("0 of 1 rows"), std::string::npos) << result.err;
    EXPECT_EQ(ReadAllText(set), before);
    EXPECT_EQ(CountFiles(dir.path(), ".bmp"), 1u);  // the source alone
}

TEST(TileCli, LayoutsAndUsageErrors)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("t.tif"), 500, 250, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
        const char* extension;
        size_t tiles;
    };
    const Case kCases[] = {
        {"cad default: 2000, jpg", {}, 0, ".jpg", 1},
        {"tractlog: 400, bmp forced", {"--layout", "tractlog", "--format", "tif"}, 0, ".bmp", 2},
        {"tif", {"--max", "250", "--format", "tif"}, 0, ".tif", 2},
        {"max 0", {"--max", "0"}, 2, "", 0},
        {"max above 100000", {"--max", "100001"}, 2, "", 0},
        {"max not a number", {"--max", "12abc"}, 2, "", 0},
        {"unknown layout", {"--layout", "grid"}, 2, "", 0},
        {"unknown format", {"--format", "png"}, 2, "", 0},
        {"jpg at quality 90, averaged levels", {"--quality", "90", "--resample", "average"}, 0, ".jpg", 1},
        {"quality of TIFF tiles", {"--format", "tif", "--quality", "90"}, 2, "", 0},
        {"quality of tractlog's BMP tiles", {"--layout", "tractlog", "--quality", "90"}, 2, "", 0},
        {"quality range", {"--quality", "101"}, 2, "", 0},
        {"unknown resample", {"--resample", "cubic"}, 2, "", 0},
    };
    int run = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file("out" + std::to_string(run++));
        std::vector<std::string> args{"tile", "--set", folder + "/s.idb"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file("t.tif"));
        const CommandResult result = RunCli(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.exitCode == 0)
            EXPECT_EQ(CountFiles(folder, std::string("r1c1") + c.extension) +
                          CountFiles(folder, std::string("r1c2") + c.extension),
                      c.tiles);
    }
    EXPECT_EQ(RunCli({"tile", "--set", dir.file("s.idb")}).exitCode, 2);  // no image
    // The quality reaches the tiles: out0 holds the default's.
    ASSERT_EQ(RunCli({"tile", "--set", dir.file("low/s.idb"), "--quality", "30", dir.file("t.tif")}).exitCode, 0);
    EXPECT_LT(ReadAllBytes(dir.file("low/tr1c1.jpg")).size(), ReadAllBytes(dir.file("out0/tr1c1.jpg")).size());
}

// Ctrl+C once tiles are being written: the image in hand is dropped, the set file keeps
// what it held, no temporary file is left, and the exit code is 1 (a failed operation).
TEST(TileCli, CtrlCStopsTheRunAndKeepsTheSet)
{
    TempDir dir;
    // 22500 tiles of 20 x 20 pixels with their levels: seconds of work, so the run is
    // still going when the first tile appears and the signal comes.
    const std::string image = dir.file("big.tif");
    ASSERT_TRUE(WriteTestGeoTiff(image, 3000, 3000, {}, kUtm, {0.0, 90000.0}, {1.0, 1.0}));
    // Tiled first in each case, so the set has content that the cancelled run could damage.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("small.tif"), 60, 40, {}, kUtm, {10.0, 20.0}, {1.0, 1.0}));

    // The same pixels under another name: with the same base name the second image would be
    // refused as a clash instead of running beside the first.
    ASSERT_TRUE(WriteAllBytes(dir.file("big2.tif"), ReadAllBytes(image)));

    struct Case {
        const char* name;
        std::vector<std::string> options;  // ends with the images after the first
    };
    const Case kCases[] = {
        {"helper threads (tiles encoded ahead under temporary names)", {}},
        {"no helper threads", {"--threads", "0"}},
        {"two images at once: one Ctrl+C stops both", {"--jobs", "2", dir.file("big2.tif")}},
    };
    int run = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file("out" + std::to_string(run++));
        const std::string set = folder + "/set.idb";
        ASSERT_EQ(RunCli({"tile", "--set", set, dir.file("small.tif")}).exitCode, 0);
        const std::string before = ReadAllText(set);
        const size_t jpegsBefore = CountFiles(folder, ".jpg");

        std::vector<std::string> args{"tile", "--set", set, "--max", "20"};
        // The extra options follow the image on the command line, so the program must accept
        // options after file names. In the last case this also puts big2.tif after big.tif.
        args.push_back(image);
        args.insert(args.end(), c.options.begin(), c.options.end());
        BackgroundProgram cli(CliCommand(args));
        ASSERT_TRUE(cli.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Waiting 1 ms for the program to end doubles as the pause between polls. The loop ends on
        // the first tile, on an early exit or at the deadline, and the two assertions after it
        // tell these apart.
        while (!FileExists(folder + "/bigr1c1.jpg") && !cli.wait(std::chrono::milliseconds(1)) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_FALSE(cli.ended()) << "ended before its first tile: " << cli.result().err;
        ASSERT_TRUE(FileExists(folder + "/bigr1c1.jpg")) << "no tile written in time";
        // One signal to the one process, also in the case with two images at once: both must stop.
        cli.sendSignal(SIGINT);
        ASSERT_TRUE(cli.wait(std::chrono::minutes(2))) << "still running after Ctrl+C";

        const CommandResult result = cli.result();
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("cancelled: " + set + " keeps the images completed before"), std::string::npos)
            << result.err;
        // The set file is compared as text, so even a rewrite with the same images in another form
        // would fail.
        EXPECT_EQ(ReadAllText(set), before);
        // The run stopped early, and the tiles of the images it did not add are gone
        // with them (regression: 552 files were left after one Ctrl+C).
        EXPECT_FALSE(FileExists(folder + "/bigr1c1.jpg"));
        // Covers what the single name above cannot: level files, later tiles and the tiles of
        // big2.tif. What remains must be small.tif's files.
        EXPECT_EQ(CountFiles(folder, ".jpg"), jpegsBefore);
        EXPECT_EQ(CountFiles(folder, ".tmp"), 0u);
        // Confirms from the set's side that the cleanup removed no listed tile and left no
        // unlisted one.
        EXPECT_EQ(RunCli({"set", "check", set}).exitCode, 0);
    }
}

// Prints how many tiles a length needs, their size and the pixels left over, which go to the last
// tile.
TEST(GridCli, PrintsCountSizeRemainder)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* out;
    };
    // 2500 at a limit of 1000 gives 3 tiles of 833 with 1 over. Rounding up is not always enough:
    // 1195 at 300 would give 4 tiles of 298 with 3 over, so a last tile of 301, above the limit;
    // the answer is therefore 5 tiles of 239. Length 0 is valid and gives no tiles, while a limit
    // of 0 or a missing --max is a usage error.
    const Case kCases[] = {
        {{"grid", "--max", "1000", "2500"}, 0, "3 833 1\n"},
        {{"grid", "--max", "1000", "2001"}, 0, "3 667 0\n"},
        {{"grid", "--max", "300", "1195"}, 0, "5 239 0\n"},
        {{"grid", "--max", "1000", "0"}, 0, "0 0 0\n"},
        {{"grid", "--max", "0", "10"}, 2, ""},
        {{"grid", "1000"}, 2, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.back());
        const CommandResult result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Standard output is compared for successful calls alone; a usage error is judged by its
        // exit code.
        if (c.exitCode == 0)
            EXPECT_EQ(result.out, c.out);
    }
}

TEST(SetCli, ShowImportRemove)
{
    TempDir dir;
    // At a limit of 100 this image gives two tiles, and b.tif below gives one.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 100, 100, {}, kUtm, {200.0, 100.0}, {1.0, 1.0}));
    const std::string set = dir.file("s/main.idb");
    const std::string other = dir.file("o/other.idb");
    ASSERT_EQ(RunCli({"tile", "--set", set, "--max", "100", dir.file("a.tif")}).exitCode, 0);
    ASSERT_EQ(RunCli({"tile", "--set", other, "--max", "100", dir.file("b.tif")}).exitCode, 0);
    // Starts like a tile of a.tif but is neither a tile nor a level name, so removing a.tif must
    // leave it alone.
    ASSERT_TRUE(WriteAllText(dir.file("s/ar1c1 copy.jpg"), "user file"));

    const CommandResult show = RunCli({"set", "show", set});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("a.tif"), std::string::npos);
    EXPECT_NE(show.out.find("size 150 x 100, insertion point 0.50, 99.50, pixel size 1.00, 2 sub-images"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("ar1c2.jpg"), std::string::npos);

    // Import adds the other set's records, 2 + 1 = 3 tiles, while b.tif's tile files stay in their
    // own folder.
    const CommandResult import = RunCli({"set", "import", set, other});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    ASSERT_EQ(lists.images.size(), 2u);
    EXPECT_EQ(lists.images[1]->fileName, "b.tif");
    EXPECT_EQ(lists.subImages.size(), 3u);
    EXPECT_EQ(RunCli({"set", "import", set, dir.file("o/other.txt")}).exitCode, 1);  // "Not a TVD File"

    const CommandResult remove = RunCli({"set", "remove", set, "a.tif"});
    ASSERT_EQ(remove.exitCode, 0) << remove.err;
    // The twelve files of a.tif's two tiles are gone.
    EXPECT_EQ(CountFiles(dir.file("s"), ".jpg"), 1u);  // only the user's look-alike file remains
    EXPECT_TRUE(FileExists(dir.file("s/ar1c1 copy.jpg")));
    ImageSetLists after;
    ASSERT_TRUE(ReadImageSetFile(set, after));
    ASSERT_EQ(after.images.size(), 1u);
    EXPECT_EQ(after.images[0]->fileName, "b.tif");
    EXPECT_EQ(CountFiles(dir.file("o"), ".jpg"), 6u);  // the imported image's tiles are untouched

    // Removing an image that is no longer in the set is an error, not a silent success.
    EXPECT_EQ(RunCli({"set", "remove", set, "a.tif"}).exitCode, 1);
    EXPECT_EQ(RunCli({"set", "show", dir.file("absent.idb")}).exitCode, 1);
    EXPECT_EQ(RunCli({"set", "frobnicate", set}).exitCode, 2);
}

// Regression: two tile runs into one set at once lost one of the images (the last
// writer won).
TEST(TileCli, TwoRunsIntoOneSetAtOnceKeepBothImages)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 600, 600, {}, kUtm, {0.0, 600.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 600, 600, {}, kUtm, {600.0, 600.0}, {1.0, 1.0}));
    // Whether the two runs collide depends on timing, so the race is tried ten times. A fresh
    // folder for each round makes them compete for creating the set as well as for adding to it.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const std::string set = dir.file("run" + std::to_string(run) + "/set.idb");
        // Both programs are started before either is waited for; waiting in between would run them
        // one after the other and test nothing.
        BackgroundProgram first(CliCommand({"tile", "--set", set, "--max", "100", dir.file("a.tif")}));
        BackgroundProgram second(CliCommand({"tile", "--set", set, "--max", "100", dir.file("b.tif")}));
        ASSERT_TRUE(first.wait(std::chrono::minutes(2)));
        ASSERT_TRUE(second.wait(std::chrono::minutes(2)));
        EXPECT_EQ(first.result().exitCode, 0) << first.result().err;
        EXPECT_EQ(second.result().exitCode, 0) << second.result().err;
        ImageSetLists lists;
        ASSERT_TRUE(ReadImageSetFile(set, lists));
        ASSERT_EQ(lists.images.size(), 2u);
        // Either run may finish first, so the order of the images is left open and only their
        // being different is checked.
        EXPECT_NE(lists.images[0]->fileName, lists.images[1]->fileName);
        // 600 pixels at a limit of 100 make 6 x 6 = 36 tiles for each image.
        EXPECT_EQ(lists.subImages.size(), 2u * 36);
    }
}

TEST(TileCli, ASecondWriterSaysItWaits)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 60, 40, {}, kUtm, {0.0, 40.0}, {1.0, 1.0}));
    const std::string set = dir.file("set.idb");
    ASSERT_EQ(RunCli({"tile", "--set", set, dir.file("a.tif")}).exitCode, 0);
    auto holder = std::make_unique<SetFileLock>();
    ASSERT_TRUE(holder->acquire(set));
    BackgroundProgram waiting(CliCommand({"set", "remove", set, "a.tif"}));
    const std::string message = "waiting for another program to finish with the image set file " + set;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waiting.result().err.find(message) == std::string::npos && !waiting.wait(std::chrono::milliseconds(20)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_FALSE(waiting.ended()) << "did not wait for the lock: " << waiting.result().err;
    EXPECT_NE(waiting.result().err.find(message), std::string::npos) << waiting.result().err;
    holder.reset();
    ASSERT_TRUE(waiting.wait(std::chrono::minutes(1)));
    EXPECT_EQ(waiting.result().exitCode, 0) << waiting.result().err;
    EXPECT_EQ(CountFiles(dir.path(), ".jpg"), 0u);
}

// Regression: a killed run left its hidden temporary tiles in the folder for good.
TEST(TileCli, ANewRunRemovesTheTemporaryFilesOfAKilledOne)
{
    TempDir dir;
    const std::string image = dir.file("big.tif");
    ASSERT_TRUE(WriteTestGeoTiff(image, 3000, 3000, {}, kUtm, {0.0, 90000.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("small.tif"), 60, 40, {}, kUtm, {10.0, 20.0}, {1.0, 1.0}));
    const std::string folder = dir.file("out");
    const std::string set = folder + "/set.idb";
    {
        BackgroundProgram cli(CliCommand({"tile", "--set", set, "--max", "20", image}));
        ASSERT_TRUE(cli.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Waiting for a tile of the second row puts the kill well into the run, when tiles are
        // being written.
        while (!FileExists(folder + "/bigr2c1.jpg") && !cli.wait(std::chrono::milliseconds(1)) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_FALSE(cli.ended()) << cli.result().err;
        // SIGKILL cannot be caught, so the program gets no chance to clean up as it does after
        // Ctrl+C.
        cli.sendSignal(SIGKILL);
        ASSERT_TRUE(cli.wait(std::chrono::minutes(1)));
    }
    // One more, left by a process known to be gone, so the sweep has work either way.
    const pid_t child = EndedProcessId();
    ASSERT_GT(child, 0);
    // The temporary name is built from a process id. Using one whose process has ended makes the
    // file a leftover that no running program can still be writing.
    ASSERT_TRUE(WriteAllText(folder + "/" + TemporaryFileName(child, 0), "left over"));

    // Tiles a different image, so the sweep must cover the whole folder and not just names the new
    // run would use itself.
    const CommandResult next = RunCli({"tile", "--set", set, dir.file("small.tif")});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(CountFiles(folder, ".tmp"), 0u);
}

// Regression: a killed `tile --jobs 2` left the temporaries and the tiles of the images
// it was adding, which `set check` called unowned and could not remove.
TEST(TileCli, TheCheckRemovesWhatAKilledParallelRunLeft)
{
    TempDir dir;
    const std::string image = dir.file("big.tif");
    ASSERT_TRUE(WriteTestGeoTiff(image, 3000, 3000, {}, kUtm, {0.0, 90000.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteAllBytes(dir.file("big2.tif"), ReadAllBytes(image)));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("small.tif"), 60, 40, {}, kUtm, {10.0, 20.0}, {1.0, 1.0}));
    const std::string folder = dir.file("out");
    const std::string set = folder + "/set.idb";
    ASSERT_EQ(RunCli({"tile", "--set", set, dir.file("small.tif")}).exitCode, 0);
    const std::string before = ReadAllText(set);
    const size_t jpegsBefore = CountFiles(folder, ".jpg");
    {
        BackgroundProgram cli(
            CliCommand({"tile", "--set", set, "--max", "20", "--jobs", "2", image, dir.file("big2.tif")}));
        ASSERT_TRUE(cli.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!(FileExists(folder + "/bigr1c2.jpg") && FileExists(folder + "/big2r1c2.jpg")) &&
               !cli.wait(std::chrono::milliseconds(1)) && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_FALSE(cli.ended()) << cli.result().err;
        cli.sendSignal(SIGKILL);
        ASSERT_TRUE(cli.wait(std::chrono::minutes(1)));
    }
    ASSERT_GT(CountFiles(folder, ".jpg"), jpegsBefore);

    const CommandResult check = RunCli({"set", "check", set});
    EXPECT_EQ(check.exitCode, 1);
    for (const char* tile : {"/bigr1c1.jpg", "/big2r1c1_B.jpg"})
        EXPECT_NE(check.out.find("unfinished: " + folder + tile + ": left by the addition of "), std::string::npos)
            << check.out.substr(0, 2000);
    EXPECT_EQ(check.out.find("unowned-file"), std::string::npos) << check.out.substr(0, 2000);

    const CommandResult cleaned = RunCli({"set", "check", "--delete-orphans", set});
    EXPECT_EQ(cleaned.exitCode, 1) << cleaned.err;
    EXPECT_EQ(CountFiles(folder, ".jpg"), jpegsBefore);
    EXPECT_EQ(CountFiles(folder, ".tmp"), 0u);
    EXPECT_FALSE(FileExists(set + ".adding"));
    EXPECT_EQ(ReadAllText(set), before);
    const CommandResult after = RunCli({"set", "check", set});
    EXPECT_EQ(after.exitCode, 0) << after.out;
}

// Regression: a set file made read-only (0444) was replaced by the rename of the new one.
TEST(TileCli, ReadOnlySetFileIsRefused)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 60, 40, {}, kUtm, {0.0, 40.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 60, 40, {}, kUtm, {60.0, 40.0}, {1.0, 1.0}));
    const std::string set = dir.file("set.idb");
    ASSERT_EQ(RunCli({"tile", "--set", set, dir.file("a.tif")}).exitCode, 0);
    // Renaming a new file over an old one needs write permission on the folder, not on the file,
    // so the system alone would not stop the set from being replaced. The program has to look at
    // the file's mode itself.
    ASSERT_EQ(chmod(set.c_str(), 0444), 0);
    const std::string before = ReadAllText(set);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case kCases[] = {
        {"tile", {"tile", "--set", set, dir.file("b.tif")}},
        {"remove", {"set", "remove", set, "a.tif"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(set + ": the image set file is read-only"), std::string::npos) << result.err;
        EXPECT_EQ(ReadAllText(set), before);
        // In the tile case this shows that nothing of b.tif was left behind. In the remove case it
        // shows that the refusal comes before any tile is deleted, as otherwise the unchanged set
        // would list missing files.
        EXPECT_EQ(CountFiles(dir.path(), ".jpg"), 6u);  // a's tiles only
    }
}

// Regression: removing an image from a set reached through a linked folder deleted none
// of its tiles and exited 0; now links in the folder are followed, and a tile file that
// cannot be deleted makes the command fail, naming it.
TEST(SetCli, RemoveFollowsLinkedFoldersAndFailsOnUndeletableTiles)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 60, 40, {}, kUtm, {0.0, 40.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 60, 40, {}, kUtm, {60.0, 40.0}, {1.0, 1.0}));
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    // The set is reached through this link from here on, so its path and the real folder of its
    // tiles are spelled differently.
    ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
    const std::string set = dir.file("linked/set.idb");
    ASSERT_EQ(RunCli({"tile", "--set", set, dir.file("a.tif"), dir.file("b.tif")}).exitCode, 0);
    // Two images of one tile each, six files a tile.
    ASSERT_EQ(CountFiles(dir.file("real"), ".jpg"), 12u);

    const CommandResult removed = RunCli({"set", "remove", set, "a.tif"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_NE(removed.out.find("6 files deleted"), std::string::npos) << removed.out;
    EXPECT_EQ(CountFiles(dir.file("real"), ".jpg"), 6u);

    // A folder where a level file should be: it is not deleted, and said so.
    ASSERT_EQ(unlink(dir.file("real/br1c1_B.jpg").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("real/br1c1_B.jpg").c_str(), 0755), 0);
    // The extra `./` spells the folder differently from the path used for tiling; the tiles must
    // still be recognised as lying in the set's folder.
    const CommandResult failed = RunCli({"set", "remove", dir.file("linked/./set.idb"), "b.tif"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("not deleted: " + dir.file("linked/br1c1_B.jpg")), std::string::npos) << failed.err;
    // CountFiles counts folders too. The other five files were deleted although one failed, so a
    // single failure does not end the cleanup.
    EXPECT_EQ(CountFiles(dir.file("real"), ".jpg"), 1u);  // only the folder in the way
}

}  // namespace
