// End-to-end tests of tilvane-cli info, convert, latlon and georef on generated files.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "base/c_format.h"
#include "codec_fixtures.h"
#include "geotiff_fixture.h"
#include "geo/crs.h"
#include "geo/image_loader.h"
#include "geo/projection.h"
#include "geo/world_file.h"
#include "raster/bmp_file.h"
#include "test_support.h"

namespace {

// Runs the command-line program as a child process on small images and judges it by its exit code,
// printed text and the files it leaves. Tests that write do so in a temporary folder of their own,
// so no result depends on test order. Larger tests walk a table of cases, each run in turn under a
// trace naming the case. Placement is also compared with what gdalinfo reads back, through two
// helpers that pick numbers out of its JSON. Two tests run a conversion in the background and
// signal it once its temporary file shows up. One setting goes through the environment that child
// processes inherit, and is removed again before that test ends.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// tilvane-cli `command` followed by `args`.
CommandResult RunCommand(const char* command, const std::vector<std::string>& args)
{
    std::vector<std::string> line{command};
    line.insert(line.end(), args.begin(), args.end());
    return RunCli(line);
}

TEST(ImageCli, InfoOfAUtmGeoTiff)
{
    TempDir dir;
    const std::string tif = dir.file("ortho.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 40, 30, {}, "WGS 84 / UTM zone 17N", {500000.0, 4649776.0}, {0.5, 0.5}));
    const CommandResult r = RunCli({"info", tif});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "type: 2\nwidth: 40\nheight: 30\ngeotiff: yes\nutm-zone: 17\nhemisphere: north\ndatum: 0\n"
              "world-file: none\norigin: 500000.250000 4649775.750000\npixel-size: 0.500000 0.500000\ncrs: none\n"
              "datum-name: World Geodetic System 1984\n");
}

// A GeoTIFF placed by its ground control points alone (see geo/geotiff_keys_test.cpp).
TEST(ImageCli, InfoOfAGeoTiffPlacedByControlPoints)
{
    const CommandResult r =
        RunCli({"info", std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/control_points/gcps.tif"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "geotiff: yes\n")) << r.out;
    EXPECT_TRUE(Contains(r.out,
                         "origin: 500017.900000 4649987.200000\npixel-size: 30.000000 29.000000\n"
                         "rotation: 4.000000 5.000000\ngcps: 5 rms 1.000000\ncrs: EPSG:26917\n"))
        << r.out;
}

// The six numbers of "geoTransform" in gdalinfo -json output; empty when there are none.
std::vector<double> GdalGeoTransform(const std::string& path)
{
    // The path FindProgram gives is used unchecked here; the caller skips the test when gdalinfo
    // is not installed.
    const CommandResult r = RunProgram({FindProgram("gdalinfo"), "-json", path});
    const size_t key = r.out.find("\"geoTransform\"");
    if (r.exitCode != 0 || key == std::string::npos)
        return {};
    std::vector<double> values;
    // Parsing starts just behind the bracket that opens the array, searched from the key onward so
    // that an earlier array in the JSON is not taken.
    const char* p = r.out.c_str() + r.out.find('[', key) + 1;
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        // strtod leaves `end` behind the number it read. The separators after it must be skipped
        // by hand, because strtod steps over white space but would stop at a comma and give 0.
        p = end;
        while (*p == ',' || *p == ' ' || *p == '\n')
            ++p;
    }
    return values;
}

// The EPSG code gdalinfo -json reports ("proj:epsg"); 0 when there is none.
int GdalEpsg(const std::string& path)
{
    const CommandResult r = RunProgram({FindProgram("gdalinfo"), "-json", path});
    const size_t key = r.out.find("\"proj:epsg\":");
    // The key with its quotes and colon is 12 characters long, so atoi starts right behind the
    // colon and passes over a blank there. A value that is not a number also gives 0.
    return key == std::string::npos ? 0 : std::atoi(r.out.c_str() + key + 12);
}

// Regression: converted copies were placed by other programs half a pixel off and
// mirrored (line 4 of the world file positive), and rotation was dropped.
TEST(ImageCli, GdalPlacesConvertedCopiesWhereItPlacesTheSource)
{
    // GDAL is an outside judge here and not needed by the program itself, so a machine without it
    // skips the test instead of failing it.
    if (FindProgram("gdalinfo").empty())
        GTEST_SKIP() << "gdalinfo is not installed";
    TempDir dir;
    struct Case {
        const char* fixture;
        const char* output;
        std::vector<std::string> cut;  // extra convert arguments
        // The pixel of the source that becomes pixel (0, 0) of the copy. It must agree with the
        // first two numbers of --crop in `cut`, and is 0, 0 when the whole image is converted.
        int left, top;  // the crop's upper-left pixel
    };
    // The cases pair each way of storing a position with different outputs: TIFF, and formats that
    // rely on the world file alone. The rotated source appears whole and cropped, since a crop of
    // it moves the origin along both image axes.
    const Case kCases[] = {
        {"utm17_wgs84.tif", "whole.jpg", {}, 0, 0},
        {"utm17_wgs84.tif", "whole.tif", {}, 0, 0},
        {"stateplane_ny_ftus.tif", "cut.jpg", {"--crop", "1,1,2,2"}, 1, 1},
        {"geographic.tif", "cut.tif", {"--crop", "2,1,2,2"}, 2, 1},
        {"pixel_is_point.tif", "point.bmp", {}, 0, 0},
        {"rotated.tif", "turned.jpg", {}, 0, 0},
        {"rotated.tif", "turned_cut.tif", {"--crop", "1,2,3,1"}, 1, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.fixture) + " -> " + c.output);
        const std::string out = dir.file(c.output);
        std::vector<std::string> args{"convert", GeoFixture(c.fixture), out, "--world-file"};
        args.insert(args.end(), c.cut.begin(), c.cut.end());
        const CommandResult r = RunCli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<double> source = GdalGeoTransform(GeoFixture(c.fixture));
        const std::vector<double> copy = GdalGeoTransform(out);
        // Both sizes are asserted before the terms are indexed below, as GdalGeoTransform returns
        // an empty vector when it finds nothing.
        ASSERT_EQ(source.size(), 6u);
        ASSERT_EQ(copy.size(), 6u) << "GDAL finds no geo-reference in " << out;
        // GDAL orders the terms as x origin, x per column, x per row, then the same three for y.
        // Cropping moves the origin by whole pixels and leaves the other four terms alone. For the
        // rotated crop at (1, 2), x becomes source[0] + 1 * source[1] + 2 * source[2], so a crop
        // that ignored rotation would miss the last product.
        const double expected[6] = {source[0] + c.left * source[1] + c.top * source[2], source[1], source[2],
                                    source[3] + c.left * source[4] + c.top * source[5], source[4], source[5]};
        // The tolerance is relative for large terms and an absolute 1e-6 for those of size 1 or
        // less, so rotation terms of 0 can still be compared.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(copy[i], expected[i], 1e-6 * std::max(1.0, std::fabs(expected[i]))) << "term " << i;
        // The coordinate system goes along: in a TIFF's GeoKeys, and in the ".prj"
        // beside every world file.
        const int epsg = GdalEpsg(GeoFixture(c.fixture));
        // 0 is what GdalEpsg returns when it finds no code. Without this check, a source and a
        // copy that both lack one would count as equal.
        ASSERT_NE(epsg, 0);
        // Only the TIFF is asked through GDAL for its code. For the other formats the check is
        // that the \".prj\" exists and that the project's own reader gets the same code from it.
        if (ClassifyImageFile(out) == ImageType::Tiff)
            EXPECT_EQ(GdalEpsg(out), epsg);
        // Cutting at the last dot replaces the extension: \"cut.jpg\" is expected to have
        // \"cut.prj\" next to it.
        EXPECT_TRUE(FileExists(out.substr(0, out.rfind('.')) + ".prj"));
        EXPECT_EQ(ReadImageFileInfo(out).crs.epsg, epsg);
    }
}

// The fixture's pixels have a side of 300 units and are turned by 30 degrees: 300 * cos 30 is
// 259.807621 and 300 * sin 30 is 150. The pixel-size line therefore holds the parts along the
// axes, not the length of a pixel's side. An unrotated file must leave the rotation line out
// altogether rather than print zeros.
TEST(ImageCli, InfoPrintsTheRotation)
{
    const CommandResult r = RunCli({"info", GeoFixture("rotated.tif")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out,
                         "origin: 500204.903811 4649945.096189\npixel-size: 259.807621 259.807621\n"
                         "rotation: 150.000000 150.000000\n"))
        << r.out;
    const CommandResult plain = RunCli({"info", GeoFixture("utm17_wgs84.tif")});
    EXPECT_FALSE(Contains(plain.out, "rotation")) << plain.out;
}

TEST(ImageCli, InfoAndLatLonOfAnyCoordinateSystem)
{
    struct Case {
        const char* file;
        const char* crs;  // the crs, crs-name and datum-name lines
    };
    const Case kCases[] = {
        {"stateplane_ny_ftus.tif",
         "crs: EPSG:2263\ncrs-name: NAD83 / New York Long Island (ftUS)\n"
         "datum-name: North American Datum 1983\n"},
        {"geographic.tif", "crs: EPSG:4326\ncrs-name: WGS 84\ndatum-name: World Geodetic System 1984\n"},
        {"prj_only.jpg",
         "crs: EPSG:2263\ncrs-name: NAD83 / New York Long Island (ftUS)\n"
         "datum-name: North American Datum 1983\n"},
        {"user_defined.tif", "crs: user-defined\n"},
        {"british_grid.tif",
         "crs: EPSG:27700\ncrs-name: OSGB36 / British National Grid\n"
         "datum-name: Ordnance Survey of Great Britain 1936\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const CommandResult r = RunCli({"info", GeoFixture(c.file)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, c.crs)) << r.out;
    }
    // cs2cs EPSG:2263 EPSG:4269 of the centre of pixel (1, 2) of stateplane_ny_ftus.tif
    // gives 40.714943358 -74.014789768: 40-42-53.8 N, 74-00-53.2 W. Each answer is on
    // the position's own datum, named, unless --to asks for another (cs2cs -f %.9f):
    //   EPSG:27700 to EPSG:4277  51.501198587 -0.124679739  51-30-4.3 N, 0-07-28.8 W
    //   EPSG:27700 to EPSG:4326  51.501709675 -0.126286141  51-30-6.2 N, 0-07-34.6 W
    //   EPSG:26717 to EPSG:4267  39.912295746 -82.985396611 39-54-44.3 N, 82-59-7.4 W
    //   EPSG:26717 to EPSG:4326  39.912327106 -82.985260949 39-54-44.4 N, 82-59-6.9 W
    // Regression: --crs EPSG:26717 answered in WGS 84 while --zone 17 --datum 1 answered
    // in NAD27, and neither said which.
    struct LatLon {
        std::vector<std::string> args;
        int exitCode;
        const char* out;
    };
    const LatLon kLatLon[] = {
        {{"--crs", "EPSG:2263", "980150", "199750"}, 0, "( 40-42-53.8 N, 74-00-53.2 W ) NAD83\n"},
        {{"--crs", "epsg:27700", "530150", "179750"}, 0, "( 51-30-4.3 N, 0-07-28.8 W ) OSGB36\n"},
        {{"--crs", "epsg:27700", "--to", "EPSG:4326", "530150", "179750"}, 0, "( 51-30-6.2 N, 0-07-34.6 W ) WGS 84\n"},
        {{"--crs", "EPSG:26717", "330300", "4419700"}, 0, "( 39-54-44.3 N, 82-59-7.4 W ) NAD27\n"},
        {{"--zone", "17", "--datum", "1", "330300", "4419700"}, 0, "( 39-54-44.3 N, 82-59-7.4 W ) NAD27\n"},
        {{"--crs", "EPSG:26717", "--to", "epsg:4326", "330300", "4419700"},
         0,
         "( 39-54-44.4 N, 82-59-6.9 W ) WGS 84\n"},
        {{"--zone", "17", "--datum", "1", "--to", "EPSG:4326", "330300", "4419700"},
         0,
         "( 39-54-44.4 N, 82-59-6.9 W ) WGS 84\n"},
        {{"--crs", "EPSG:26717", "--to", "EPSG:26917", "330300", "4419700"}, 2, ""},
        {{"--zone", "17", "--datum", "1", "--to", "EPSG:999999", "330300", "4419700"}, 2, ""},
        {{"--crs", "EPSG:99999999", "1", "2"}, 2, ""},
        {{"--crs", "EPSG:999999", "1", "2"}, 1, ""},
        {{"--crs", "2263", "1", "2"}, 2, ""},
        {{"--crs", "EPSG:2263", "--zone", "17", "1", "2"}, 2, ""},
        {{"1", "2"}, 2, ""},
    };
    for (const LatLon& c : kLatLon) {
        const CommandResult r = RunCommand("latlon", c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ImageCli, InfoTakesTheWorldFileOverTheKeysAndReadsSouthernZones)
{
    TempDir dir;
    const std::string tif = dir.file("south.TIF");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 8, 8, {}, "UTM zone 33S", {1.0, 2.0}, {3.0, 3.0}));
    WriteAllText(dir.file("south.tfw"), "0.25\r\n0.00\r\n0.00\r\n-0.25\r\n300000.50\r\n7000000.25\r\n");
    const CommandResult r = RunCli({"info", tif});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "utm-zone: 33\nhemisphere: south\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "world-file: " + dir.file("south.tfw") + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "origin: 300000.500000 7000000.250000\npixel-size: 0.250000 0.250000\n")) << r.out;

    // Regression: a world file rescaled into feet, with its ".prj" in feet, was read in
    // the metres of the GeoKeys. The ".prj" beside a world file describes its values.
    const std::string keys = dir.file("grid.tif");
    ASSERT_TRUE(WriteAllBytes(keys, ReadAllBytes(GeoFixture("british_grid.tif"))));
    WriteAllText(dir.file("grid.tfw"), "100\n0\n0\n-100\n980050\n199950\n");
    ASSERT_TRUE(WriteAllBytes(dir.file("grid.prj"), ReadAllBytes(GeoFixture("prj_only.prj"))));
    EXPECT_TRUE(Contains(RunCli({"info", keys}).out, "crs: EPSG:2263\n"));
    std::remove(dir.file("grid.tfw").c_str());
    EXPECT_TRUE(Contains(RunCli({"info", keys}).out, "crs: EPSG:27700\n"));
}

TEST(ImageCli, ConvertReducesAndWritesTheWorldFile)
{
    TempDir dir;
    const std::string tif = dir.file("in.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 30, 20, {}, "UTM zone 17", {1000.0, 5000.0}, {0.5, 0.5}));
    const CommandResult r = RunCli({"convert", tif, dir.file("out.bmp"), "--reduce", "3", "--world-file"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    CRasterImage in, out;
    ASSERT_TRUE(ReadImageByType(tif, ImageType::Tiff, in));
    ASSERT_TRUE(ReadImageByType(dir.file("out.bmp"), ImageType::Bmp, out));
    // 30 / 3 gives 10 columns. 20 / 3 gives 6 rows, and the two source rows left over are dropped.
    EXPECT_EQ(out.width, 10u);
    EXPECT_EQ(out.height, 6u);
    // Reducing picks the upper-left pixel of each 3 x 3 block and does not average: output (9, 5)
    // is source (9 * 3, 5 * 3). Averaging would fail here.
    EXPECT_EQ(out.GetPixel(9, 5), in.GetPixel(27, 15));
    // Pixel sizes grow to 0.5 * 3 = 1.5, but the origin stays at the centre of the source's first
    // pixel, 1000.25 and 4999.75, because that very pixel was picked. A shift to the centre of the
    // 3 x 3 block would be wrong for this way of reducing.
    EXPECT_EQ(ReadAllText(dir.file("out.bpw")), "1.50\r\n0.00\r\n0.00\r\n-1.50\r\n1000.25\r\n4999.75\r\n");
}

TEST(ImageCli, ConvertCropsWithTheMovedOrigin)
{
    TempDir dir;
    const std::string tif = dir.file("in.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 400, 400, {}, "UTM zone 17", {500000.0, 4000000.0}, {0.5, 0.5}));
    const CommandResult r = RunCli({"convert", tif, dir.file("cut.bmp"), "--crop", "200,300,100,50", "--world-file"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    CRasterImage in, out;
    ASSERT_TRUE(ReadImageByType(tif, ImageType::Tiff, in));
    ASSERT_TRUE(ReadImageByType(dir.file("cut.bmp"), ImageType::Bmp, out));
    EXPECT_EQ(out.width, 100u);
    EXPECT_EQ(out.height, 50u);
    // The first and last pixels together pin both the offset and the extent: (99, 49) is source
    // (200 + 99, 300 + 49).
    EXPECT_EQ(out.GetPixel(0, 0), in.GetPixel(200, 300));
    EXPECT_EQ(out.GetPixel(99, 49), in.GetPixel(299, 349));
    // The origin moves by the crop's offset plus half a pixel: 500000 + 200 * 0.5 + 0.25 =
    // 500100.25, and 4000000 - 300 * 0.5 - 0.25 = 3999849.75.
    EXPECT_EQ(ReadAllText(dir.file("cut.bpw")), "0.50\r\n0.00\r\n0.00\r\n-0.50\r\n500100.25\r\n3999849.75\r\n");
}

// Regression: a refused or cut-short decode was written out as a black image with a
// warning and exit code 0.
TEST(ImageCli, ConvertRefusesAFileDecodedOnlyInPart)
{
    TempDir dir;
    // The top byte of a wrapping multiplication gives noise, which JPEG compresses badly. The
    // pixel data then outweighs the headers, so halving the file leaves the headers whole and cuts
    // into the image.
    Bytes jpeg = EncodeTestJpeg(64, 64, 3, JCS_RGB, [](int x, int y, int c) {
        return static_cast<uint8_t>((x * 131 + y * 71 + c * 29) * 2654435761u >> 24);
    });
    jpeg.resize(jpeg.size() / 2);
    // 16 palette entries of 4 bytes, the full palette of a 4-bit BMP, so that the run-length case
    // is refused for its compression and not for a missing palette.
    const Bytes palette(64, 0x40);
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        const char* reason;
    };
    const Case kCases[] = {
        {"2-bit BMP", "deep.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 2}, Bytes(16)), "2 bits"},
        {"64-bit BMP", "deeper.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 64}, Bytes(24)), "64 bits"},
        {"4-bit BMP with the 8-bit run-length code", "rle.bmp",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 4, .compression = 1}, Concat(palette, Bytes(8, 1))),
         "compression 1"},
        {"JPEG cut short", "cut.jpg", jpeg, "JPEG data ends"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAllBytes(dir.file(c.file), c.bytes));
        // Every case writes to the same name, so an output left by one of them would also show in
        // the cases after it.
        const std::string out = dir.file("out.tif");
        const CommandResult r = RunCli({"convert", dir.file(c.file), out});
        EXPECT_EQ(r.exitCode, 1);
        // Two parts are required of the message: the general refusal and the decoder's own reason,
        // so that the user learns what is wrong with the file.
        EXPECT_TRUE(Contains(r.err, "could not be decoded completely")) << r.err;
        EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
        EXPECT_FALSE(FileExists(out));
    }
}

// Ctrl+C while the image is being written: exit code 1, and neither the image nor its
// temporary file is left.
TEST(ImageCli, ConvertStopsAtCtrlCAndLeavesNothing)
{
    TempDir dir;
    // 40 million pixels to encode: the run is still going when its temporary file appears.
    const std::string tif = dir.file("big.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 8000, 5000, {}, "UTM zone 17", {1000.0, 5000.0}, {0.5, 0.5}));
    // The output gets a folder of its own, so that counting \".tmp\" files sees only what the
    // conversion makes.
    const std::string folder = dir.file("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string out = folder + "/big.jpg";
    BackgroundProgram cli(CliCommand({"convert", tif, out, "--world-file"}));
    ASSERT_TRUE(cli.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The temporary file is the sign that writing has begun. Waiting 1 ms for the program doubles
    // as the pause between looks and ends the loop early if the program finishes; the deadline
    // keeps a stuck run from hanging the test.
    while (CountFilesEndingWith(folder, ".tmp") == 0 && !cli.wait(std::chrono::milliseconds(1)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    // If the conversion had already finished, the signal would reach nothing and the checks below
    // would not be about stopping at all.
    ASSERT_FALSE(cli.ended()) << "ended before the signal: " << cli.result().err;
    cli.sendSignal(SIGINT);
    // Waiting for the end comes before reading the result and the folder, since the program needs
    // time to clean up after the signal.
    ASSERT_TRUE(cli.wait(std::chrono::minutes(1))) << "still running after Ctrl+C";
    const CommandResult r = cli.result();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, out + ": stopped by the user; nothing was written")) << r.err;
    EXPECT_FALSE(FileExists(out));
    // The world file was asked for too, and one without its image must not stay behind.
    EXPECT_FALSE(FileExists(folder + "/big.jgw"));
    EXPECT_EQ(CountFilesEndingWith(folder, ".tmp"), 0u);
}

// Regression: a killed conversion left its hidden partial output, up to the size of the
// whole output, for good: only tiling swept temporaries, and only in its own folder.
TEST(ImageCli, ConvertRemovesThePartialOutputOfAKilledOne)
{
    TempDir dir;
    const std::string tif = dir.file("big.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 8000, 5000, {}, "UTM zone 17", {1000.0, 5000.0}, {0.5, 0.5}));
    // Made before the kill, as a quick second conversion with a different input and output name.
    // The leftover must be removed even though the new run does not write the same file.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("small.tif"), 60, 40, {}, "UTM zone 17", {1000.0, 5000.0}, {0.5, 0.5}));
    const std::string folder = dir.file("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    {
        BackgroundProgram cli(CliCommand({"convert", tif, folder + "/big.jpg"}));
        ASSERT_TRUE(cli.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (CountFilesEndingWith(folder, ".tmp") == 0 && !cli.wait(std::chrono::milliseconds(1)) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_FALSE(cli.ended()) << "ended before the signal: " << cli.result().err;
        // SIGKILL cannot be caught, so the program gets no chance to remove its temporary file,
        // unlike with Ctrl+C above.
        cli.sendSignal(SIGKILL);
        ASSERT_TRUE(cli.wait(std::chrono::minutes(1)));
    }
    // Proves that there is something to sweep. Without it, the count of 0 after the next run could
    // be reached with no sweeping done.
    ASSERT_EQ(CountFilesEndingWith(folder, ".tmp"), 1u);
    const CommandResult next = RunCli({"convert", dir.file("small.tif"), folder + "/small.jpg"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(CountFilesEndingWith(folder, ".tmp"), 0u);
    EXPECT_TRUE(FileExists(folder + "/small.jpg"));
}

// A small file system of one test's own: a tmpfs of `kilobytes`, mounted on a folder of
// `dir` and unmounted when it goes. Where the test may not mount (no root, a container
// without the right) nothing is mounted and the test skips.
class SmallDisk {
public:
    SmallDisk(const TempDir& dir, int kilobytes) : m_path(dir.file("small-disk"))
    {
        m_mounted = ::mkdir(m_path.c_str(), 0755) == 0 &&
                    ::mount("tilvane-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                            CFormat("size=%dk", kilobytes).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_mounted = false;
};

// Regression: a full disk during a TIFF save said "IO error writing tag data" without
// naming the full disk.
TEST(ImageCli, ConvertOntoAFullDiskSaysSoAndLeavesNothing)
{
    TempDir dir;
    SmallDisk disk(dir, 64);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    // Noise, which PackBits cannot shrink: four times what the disk holds.
    CRasterImage noise;
    ASSERT_TRUE(noise.Create(300, 300, 24));
    uint32_t state = 12345;
    for (size_t i = 0; i < noise.rowBytes() * noise.height; ++i) {
        state = state * 1664525u + 1013904223u;
        noise.bits[i] = static_cast<uint8_t>(state >> 24);
    }
    const std::string source = dir.file("noise.bmp");
    ASSERT_EQ(WriteBmpFile(source, noise), 1);
    const std::string out = disk.path() + "/noise.tif";
    const CommandResult r = RunCli({"convert", source, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, out + ": cannot write the file: the disk is full (No space left on device)")) << r.err;
    EXPECT_FALSE(FileExists(out));
    EXPECT_EQ(CountFilesEndingWith(disk.path(), ".tmp"), 0u);
    // Tiles and overviews wait in temporary files on the same disk: they go too.
    const CommandResult tiled = RunCli({"convert", source, out, "--compress", "lzw", "--tiled", "256", "--overviews"});
    EXPECT_EQ(tiled.exitCode, 1);
    EXPECT_TRUE(Contains(tiled.err, out + ": ")) << tiled.err;
    EXPECT_TRUE(Contains(tiled.err, "the disk is full (No space left on device)")) << tiled.err;
    EXPECT_FALSE(Contains(tiled.err, ".tmp")) << tiled.err;
    EXPECT_FALSE(FileExists(out));
    EXPECT_EQ(CountFilesEndingWith(disk.path(), ".tmp"), 0u);
}

// Regression: info decoded every pixel of files that declare huge images. With a
// pixel budget of 1 MiB, only a reader that never makes the image can answer.
TEST(ImageCli, InfoReadsHeadersOnly)
{
    TempDir dir;
    const Bytes jpeg = EncodeTestJpeg(16, 16, 3, JCS_RGB, [](int x, int y, int c) { return x + y + c; });
    // 65500 is the largest side libjpeg accepts, so the header is still valid while declaring
    // about 4.29 thousand million pixels.
    ASSERT_TRUE(WriteAllBytes(dir.file("huge.jpg"), WithDeclaredJpegSize(jpeg, 65500, 65500)));
    // A single row of 1 << 30 pixels at 3 bytes each is 3221225472 bytes, more than a signed
    // 32-bit size can hold, and only 64 bytes of it are present.
    ASSERT_TRUE(WriteAllBytes(dir.file("wide.bmp"), MakeBmpBytes({.width = 1 << 30, .height = 1}, Bytes(64, 1))));
    ASSERT_TRUE(
        WriteAllBytes(dir.file("deep.bmp"), MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 2}, Bytes(16))));
    struct Case {
        const char* file;
        int exitCode;
        const char* text;  // in standard output, or in standard error on failure
    };
    const Case kCases[] = {
        {"huge.jpg", 0, "type: 0\nwidth: 65500\nheight: 65500\n"},
        {"wide.bmp", 0, "type: 1\nwidth: 1073741824\nheight: 1\n"},
        {"deep.bmp", 1, "2 bits"},
    };
    // Child processes inherit the setting. The loop below uses EXPECT and not ASSERT, because an
    // ASSERT that fails returns from the test at once and would leave the budget in place for
    // later tests in this process.
    setenv("TILVANE_MAX_IMAGE_MB", "1", 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const CommandResult r = RunCli({"info", dir.file(c.file)});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Failures report on standard error and answers go to standard output; both are shown when
        // the text is missing.
        EXPECT_TRUE(Contains(c.exitCode == 0 ? r.out : r.err, c.text)) << r.out << r.err;
    }
    unsetenv("TILVANE_MAX_IMAGE_MB");
}

TEST(ImageCli, ErrorsAndUsage)
{
    TempDir dir;
    const std::string tif = dir.file("in.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 10, 10, {}, "UTM zone 17", {0.0, 0.0}, {1.0, 1.0}));
    WriteAllText(dir.file("pic.gif"), "GIF89a");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // 2 means the command line was refused before any work, 1 that a valid command could not
        // be carried out. Scripts can tell the two apart, so a new check has to pick the right
        // one.
        int exitCode;
        const char* message;
    };
    // The crop outside case starts at column 5 and is 6 wide, reaching 11 in an image of 10, which
    // shows only once the image's size is known and so gives 1. A crop that is not four numbers,
    // or a reduction by 7, can be refused from the arguments alone and gives 2.
    const Case kCases[] = {
        {"unsupported type", {"info", dir.file("pic.gif")}, 1, "No support for this type of file"},
        {"missing file", {"info", dir.file("none.bmp")}, 1, "none.bmp"},
        {"write refused", {"convert", tif, dir.file("out.gif")}, 1, "GIF files not supported"},
        {"folder missing", {"convert", tif, dir.file("no/such/out.jpg")}, 1, "out.jpg"},
        {"crop outside", {"convert", tif, dir.file("o.bmp"), "--crop", "5,5,6,1"}, 1, "does not lie inside"},
        {"reduce range", {"convert", tif, dir.file("o.bmp"), "--reduce", "7"}, 2, ""},
        {"reduce and crop", {"convert", tif, dir.file("o.bmp"), "--reduce", "2", "--crop", "0,0,1,1"}, 2, ""},
        {"crop text", {"convert", tif, dir.file("o.bmp"), "--crop", "1,2,x,4"}, 2, "LEFT,TOP,WIDTH,HEIGHT"},
        {"other extension", {"convert", tif, dir.file("o.jpe"), "--world-file"}, 1, "File type not supported"},
        {"no command", {}, 2, ""},
        {"bad zone", {"latlon", "--zone", "3X", "--datum", "0", "1", "2"}, 2, "zone"},
        {"no projection", {"latlon", "--zone", "17", "--datum", "2", "500000", "4649776"}, 1, "no projection"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
}

// Regression: an output that could not be created was named by the hidden temporary
// file it is first written under, and libtiff's own line repeated the reason.
TEST(ImageCli, ErrorsNameTheUsersFileOnceWithTheReason)
{
    TempDir dir;
    const std::string tif = dir.file("in.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 10, 10, {}, "UTM zone 17", {0.0, 0.0}, {1.0, 1.0}));
    // A TIFF written by GDAL and cut off in its third strip.
    ASSERT_TRUE(WriteAllBytes(dir.file("cut.tif"),
                              ReadAllBytes(std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/ui/cut.tif")));
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        const char* reason;
    };
    const Case kCases[] = {
        {"TIFF into a missing folder", tif, dir.file("no/out.tif"),
         "cannot write the image: No such file or directory"},
        {"JPEG into a missing folder", tif, dir.file("no/out.jpg"),
         "cannot create the file: No such file or directory"},
        {"BMP into a missing folder", tif, dir.file("no/out.bmp"), "cannot create the file: No such file or directory"},
        {"TIFF under a file", tif, tif + "/out.tif", "cannot write the image: Not a directory"},
        {"damaged TIFF read", dir.file("cut.tif"), dir.file("o.bmp"), "could not be decoded completely"},
    };
    const std::string damaged = dir.file("cut.tif");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = RunCli({"convert", c.input, c.output});
        EXPECT_EQ(r.exitCode, 1);
        const std::string& named = c.input == damaged ? c.input : c.output;
        // One line, naming the user's file once, with the reason.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("tilvane-cli: error: " + named + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find(named), r.err.rfind(named)) << r.err;
        EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
        EXPECT_FALSE(Contains(r.err, ".tmp")) << r.err;
    }
}

TEST(ImageCli, LatLonInBothHemispheres)
{
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    // Degrees come from radians times 57.2957795129, a hair below 180/pi, so a central
    // meridian prints as 59.95 seconds or more of the degree before, rounded to 60.0.
    const Case kCases[] = {
        {{"latlon", "--zone", "17", "--datum", "6", "500000", "0"}, "( 0-00-0.0 N, 80-59-60.0 W ) WGS 84\n"},
        {{"latlon", "--zone", "33S", "--datum", "0", "500000", "10000000"}, "( 0-00-0.0 N, 14-59-60.0 E ) WGS 84\n"},
        {{"latlon", "--zone", "33N", "--datum", "5", "500000", "0"}, "( 0-00-0.0 N, 14-59-60.0 E ) WGS 72\n"},
    };
    for (const Case& c : kCases) {
        const CommandResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.text);
    }
    // A southern zone read as northern would put the point near the north pole.
    const CommandResult south = RunCli({"latlon", "--zone", "33S", "--datum", "0", "500000", "6000000"});
    EXPECT_TRUE(Contains(south.out, " S, 14-59-60.0 E )")) << south.out;
}

TEST(ImageCli, GeorefWritesAndPrintsTheWorldFile)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "georef"
        std::string worldFile;
        const char* out;  // the six lines printed and written (with CR LF in the file)
    };
    const Case kCases[] = {
        {"two points",
         {dir.file("a.tif"), "--point", "100,50,1000,5000", "--point", "300,250,1200,4800"},
         dir.file("a.tfw"),
         "1.00\n0.00\n0.00\n-1.00\n900.00\n5050.00\n"},
        {"origin and one pixel size, in US feet",
         {dir.file("b.JPG"), "--origin", "500000,4000000", "--pixel-size", "0.5", "--scale", "3.2808333333"},
         dir.file("b.jgw"),
         "1.6404166666\n0.00\n0.00\n-1.6404166666\n1640416.66665\n13123333.3332\n"},
        {"7.5 cm pixels keep their digits",
         {dir.file("c.bmp"), "--origin", "512000.25,4200000.75", "--pixel-size", "0.075,-0.075"},
         dir.file("c.bpw"),
         "0.075\n0.00\n0.00\n-0.075\n512000.25\n4200000.75\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = RunCommand("georef", c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::string crlf;
        for (char ch : std::string(c.out))
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(ReadAllText(c.worldFile), crlf);
    }
}

TEST(ImageCli, GeorefFitsControlPointsAndPrintsTheirResiduals)
{
    TempDir dir;
    // A scan turned 12 degrees at 0.5 m, its fifth point clicked 15 pixels off, as a
    // georeferencer point list (image Y negative, positions at pixel corners).
    const std::string points = dir.file("scan.points");
    ASSERT_TRUE(WriteAllText(points,
                             "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual\r\n"
                             "500006.96985491185,4399991.2580824466,10.8,-20.3,1,0,0,0\r\n"
                             "500468.77834416489,4400079.1951011233,950.1,-40.6,1,0,0,0\r\n"
                             "500512.93551211641,4399751.2086006114,900.7,-700.85,1,0,0,0\r\n"
                             "500085.36218888906,4399670.5484911129,30.25,-680.2,1,0,0,0\r\n"
                             "500271.13997006923,4399878.7229756676,492.6,-341.7,1,0,0,0\r\n"
                             "500363.14282933861,4399974.9543317128,700.35,-200.55,1,0,0,0\r\n"));
    const CommandResult r = RunCli(
        {"georef", dir.file("scan.tif"), "--points", points, "--transform", "similarity", "--crs", "EPSG:26917"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const char* world = "0.489208436\n0.1041632695\n0.1041632695\n-0.489208436\n499999.0529786395\n4399999.01616203\n";
    EXPECT_EQ(r.out.substr(0, std::string(world).size()), world);
    EXPECT_TRUE(Contains(r.out, "transform: similarity\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "point 5: residual 12.494 px 6.24942 ground, leave-one-out 15.005 px 7.50329 ground\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "rms: 5.596 px 2.79921 ground, leave-one-out 7.165 px 3.58333 ground\n")) << r.out;
    EXPECT_TRUE(FileExists(dir.file("scan.prj")));

    // Plain CSV with the bad point switched off, as JSON.
    const std::string csv = dir.file("scan.csv");
    ASSERT_TRUE(WriteAllText(csv,
                             "col,row,x,y,enable\n10.3,19.8,500006.96985491185,4399991.2580824466,1\n"
                             "949.6,40.1,500468.77834416489,4400079.1951011233,1\n"
                             "900.2,700.35,500512.93551211641,4399751.2086006114,1\n"
                             "492.1,341.2,500271.13997006923,4399878.7229756676,0\n"));
    const CommandResult json =
        RunCli({"georef", dir.file("csv.jpg"), "--points", csv, "--transform", "affine", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "{\"transform\": \"affine\", \"worldFile\": ")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"enabledPoints\": 3,")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"enabled\": false")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"leaveOneOutRms\": null}")) << json.out;  // three points: none spare
    EXPECT_TRUE(FileExists(dir.file("csv.jgw")));

    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "georef"
        int exitCode;
        const char* message;
    };
    const std::string bad = dir.file("bad.csv");
    ASSERT_TRUE(WriteAllText(bad, "1,2,3,4\n5,6,7,8\n9,10,eleven,12\n"));
    const Case kCases[] = {
        {"too few for affine",
         {dir.file("a.tif"), "--point", "1,1,5,5", "--point", "20,30,60,40", "--transform", "affine"},
         1,
         "the affine fit needs at least 3 enabled control points, not 2"},
        {"on one line",
         {dir.file("a.tif"), "--point", "0,0,0,0", "--point", "10,10,10,-10", "--point", "20,20,20,-20", "--transform",
          "affine"},
         1,
         "all lie on one line"},
        {"a bad line in the file",
         {dir.file("a.tif"), "--points", bad},
         1,
         "bad.csv: line 3: x \"eleven\" is not a number"},
        {"no such file", {dir.file("a.tif"), "--points", dir.file("none.csv")}, 1, "none.csv"},
        {"unknown transform",
         {dir.file("a.tif"), "--point", "1,1,5,5", "--point", "20,30,60,40", "--transform", "projective"},
         2,
         "projective"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult e = RunCommand("georef", c.args);
        EXPECT_EQ(e.exitCode, c.exitCode) << e.err;
        EXPECT_TRUE(Contains(e.err, c.message)) << e.err;
        EXPECT_EQ(e.out, "");
    }
    EXPECT_FALSE(FileExists(dir.file("a.tfw")));
}

TEST(ImageCli, GeorefWritesThePrjOfTheCoordinateSystem)
{
    TempDir dir;
    const CommandResult r =
        RunCli({"georef", dir.file("a.jpg"), "--origin", "980050,199950", "--pixel-size", "100", "--crs", "EPSG:2263"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string prj = ReadAllText(dir.file("a.prj"));
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the name.
    EXPECT_EQ(prj.rfind("PROJCS[\"NAD_1983_StatePlane_New_York_Long_Island_FIPS_3104_Feet\"", 0), 0u) << prj;
    // A ".prj" of the same system is never replaced by PROJ's rendering of it.
    ASSERT_TRUE(WriteAllText(dir.file("a.prj"), prj + "\n"));
    ASSERT_EQ(
        RunCli({"georef", dir.file("a.jpg"), "--origin", "1,2", "--pixel-size", "1", "--crs", "EPSG:2263"}).exitCode,
        0);
    // The added line break leaves the system the same but the bytes different, so a rewritten file
    // would be noticed.
    EXPECT_EQ(ReadAllText(dir.file("a.prj")), prj + "\n");
    // Without --crs, a GeoTIFF's own keys name the system.
    const std::string tif = dir.file("keys.tif");
    // A copy is used because georef writes beside the image, which would otherwise put files into
    // the fixture folder.
    ASSERT_TRUE(WriteAllBytes(tif, ReadAllBytes(GeoFixture("british_grid.tif"))));
    ASSERT_EQ(RunCli({"georef", tif, "--origin", "530050,179950", "--pixel-size", "50"}).exitCode, 0);
    EXPECT_NE(ReadAllText(dir.file("keys.prj")).find("British_National_Grid"), std::string::npos);
    // Without either, no ".prj" is written.
    ASSERT_EQ(RunCli({"georef", dir.file("b.bmp"), "--origin", "1,2", "--pixel-size", "1"}).exitCode, 0);
    EXPECT_FALSE(FileExists(dir.file("b.prj")));
}

// Regression: a scale factor put the world file into feet while the ".prj" still said
// metres, which placed an Ohio image at 49 N, 90 E. The new ".prj" was read back with
// GDAL's osr once (the projection, its unit, false easting and datum are those below),
// and the latitude/longitude of pixel (1, 2) on the system's datum come from pyproj.
TEST(ImageCli, GeorefScaleChangesTheUnitOfThePrj)
{
    TempDir dir;
    ASSERT_TRUE(WriteAllBytes(dir.file("ny.prj"), ReadAllBytes(GeoFixture("prj_only.prj"))));
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "georef"
        const char* image;
        GroundUnit unit;
        std::vector<std::string> prjParts;  // as osr read them
        double latitude, longitude;
    };
    const Case kCases[] = {
        {"UTM 17N on NAD83, metres to US survey feet",
         {dir.file("ohio.jpg"), "--origin", "330300.25,4419699.75", "--pixel-size", "0.5", "--scale", "3.2808333333",
          "--crs", "EPSG:26917"},
         "ohio.jpg",
         GroundUnit::UsFeet,
         {"PROJECTION[\"Transverse_Mercator\"]", "PARAMETER[\"False_Easting\",1640416.66666667]",
          "PARAMETER[\"Central_Meridian\",-81.0]", "DATUM[\"D_North_American_1983\"",
          "UNIT[\"Foot_US\",0.304800609601219]]"},
         39.910394463,
         -82.985384973},
        {"New York Long Island in US feet, from the .prj beside the image, to metres",
         {dir.file("ny.jpg"), "--origin", "980050,199950", "--pixel-size", "100", "--scale", "0.3048006096"},
         "ny.jpg",
         GroundUnit::Metres,
         {"PROJECTION[\"Lambert_Conformal_Conic\"]", "PARAMETER[\"False_Easting\",300000.0]",
          "DATUM[\"D_North_American_1983\"", "UNIT[\"Meter\",1.0]]"},
         40.714943358,
         -74.014789768},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = RunCommand("georef", c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string image = dir.file(c.image);
        const std::string prj = ReadAllText(PrjFileName(image));
        for (const std::string& part : c.prjParts)
            EXPECT_TRUE(Contains(prj, part)) << part << " in " << prj;
        GeoReference geo;
        ASSERT_TRUE(LookUpPrjFile(image, geo));
        EXPECT_EQ(DescribeCrs(geo.crs).unit, c.unit);
        std::array<double, 6> values{};
        ASSERT_TRUE(ReadWorldFileValues(WorldFileName(image, ClassifyImageFile(image)), values));
        UtmProjectionHandle projection = CreateCrsProjection(geo.crs);
        ASSERT_TRUE(projection);
        EXPECT_EQ(ProjectionDatumName(projection.get()), "NAD83");
        double longitude = 0.0, latitude = 0.0;
        ASSERT_TRUE(ProjectedToGeographic(projection.get(), values[4] + values[0], values[5] + 2 * values[3], longitude,
                                          latitude));
        EXPECT_NEAR(latitude, c.latitude, 1e-8);
        EXPECT_NEAR(longitude, c.longitude, 1e-8);
    }
    // A factor that is no change of unit leaves no .prj that would misplace the values:
    // it is refused, and the files beside the image stay as they were.
    const std::string before = ReadAllText(dir.file("ny.prj"));
    const CommandResult refused =
        RunCli({"georef", dir.file("ny.jpg"), "--origin", "1,2", "--pixel-size", "1", "--scale", "2"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(Contains(refused.err, "no unit")) << refused.err;
    EXPECT_EQ(ReadAllText(dir.file("ny.prj")), before);
    // Latitude/longitude have no linear unit to change.
    EXPECT_EQ(RunCli({"georef", dir.file("g.jpg"), "--origin", "1,2", "--pixel-size", "1", "--scale", "3.2808333333",
                      "--crs", "EPSG:4326"})
                  .exitCode,
              2);
    // With no coordinate system known, any factor scales and no .prj is written.
    ASSERT_EQ(
        RunCli({"georef", dir.file("plain.bmp"), "--origin", "1,2", "--pixel-size", "1", "--scale", "2"}).exitCode, 0);
    EXPECT_FALSE(FileExists(dir.file("plain.prj")));
}

TEST(ImageCli, GeorefErrorsAndUsage)
{
    TempDir dir;
    const std::string readOnly = ReadOnlyFolder(dir);
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "georef"
        int exitCode;
        const char* message;
    };
    const Case kCases[] = {
        {"same pixel row",
         {dir.file("a.tif"), "--point", "100,50,1000,5000", "--point", "300,50,1200,4800"},
         1,
         "same pixel row"},
        {"no world-file form", {dir.file("a.Tif"), "--origin", "1,2", "--pixel-size", "1"}, 1, "a.Tif"},
        {"read-only folder", {readOnly + "/a.tif", "--origin", "1,2", "--pixel-size", "1"}, 1, "a.tfw"},
        {"one point", {dir.file("a.tif"), "--point", "1,2,3,4"}, 2, "two reference points"},
        {"point and origin", {dir.file("a.tif"), "--point", "1,2,3,4", "--point", "5,6,7,8", "--origin", "1,2"}, 2, ""},
        {"nothing to write", {dir.file("a.tif")}, 2, "--origin and --pixel-size"},
        {"fractional pixel", {dir.file("a.tif"), "--point", "1.5,2,3,4", "--point", "5,6,7,8"}, 2, "1.5,2,3,4"},
        {"origin text", {dir.file("a.tif"), "--origin", "1,x", "--pixel-size", "1"}, 2, "1,x"},
        {"pixel size text", {dir.file("a.tif"), "--origin", "1,2", "--pixel-size", "1,2,3"}, 2, "1,2,3"},
        // Regression: these wrote "nan" or a pixel size of 0.
        {"scale nan",
         {dir.file("a.tif"), "--origin", "1,2", "--pixel-size", "1", "--scale", "nan"},
         2,
         "not a finite number"},
        {"pixel size 0", {dir.file("a.tif"), "--origin", "1,2", "--pixel-size", "0"}, 2, "pixel size of 0"},
        {"scale 0", {dir.file("a.tif"), "--origin", "1,2", "--pixel-size", "1", "--scale", "0"}, 2, "pixel size of 0"},
        {"points at one ground position",
         {dir.file("a.tif"), "--point", "100,50,1000,5000", "--point", "300,250,1000,5000"},
         1,
         "pixel size of 0"},
        {"crs not EPSG:N", {dir.file("a.tif"), "--origin", "1,2", "--pixel-size", "1", "--crs", "UTM17"}, 2, "UTM17"},
        {"crs PROJ does not know",
         {dir.file("a.tif"), "--origin", "1,2", "--pixel-size", "1", "--crs", "EPSG:999999"},
         2,
         "EPSG:999999"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = RunCommand("georef", c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(FileExists(dir.file("a.tfw")));
}

}  // namespace
