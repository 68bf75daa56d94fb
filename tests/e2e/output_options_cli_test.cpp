// End-to-end tests of the output choices of tilvane-cli convert: TIFF compression,
// tiles and overviews read back by GDAL and checked by its cloud-optimised layout
// validation, averaged reduction against GDAL's and against the block mean, and the
// refusal of options that do not apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geotiff_fixture.h"
#include "raster/tiff_file.h"
#include "test_support.h"

namespace {

// Drives the convert command on generated GeoTIFFs and judges each output by what other readers
// make of it: gdalinfo's JSON, a copy decoded by gdal_translate, GDAL's layout validator and the
// project's own TIFF reader. One table of TIFF layouts feeds two tests, which share a helper that
// writes the source and converts it. The source pixels are a pure function of position, so a test
// can work out the expected values from the buffer it wrote. Checks that need GDAL are skipped
// when its tools are not found, while the block mean is checked without it.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Photo-like samples: gradients with texture, R, G, B, top row first.
std::vector<uint8_t> PhotoSamples(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rgb;
    // Widening the first factor makes the whole product size_t, so it cannot overflow in 32 bits.
    rgb.reserve(size_t{width} * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The ramp ends at 254 and the texture adds up to 12, so the sum can pass 255 and the
            // cast wraps it: at x = 1299, y = 0 of a 1300 wide image, 254 + 6 = 260 is stored as
            // 4. The tests compare with this same buffer, so the wrap does no harm.
            rgb.push_back(static_cast<uint8_t>(x * 255 / width + (x * 7 + y * 3) % 13));
            rgb.push_back(static_cast<uint8_t>(y * 255 / height));
            // The wave stays within 128 - 90 = 38 and 128 + 90 = 218, so this cast never wraps.
            rgb.push_back(static_cast<uint8_t>(std::lround(128 + 90 * std::sin(x * 0.07) * std::cos(y * 0.05))));
        }
    return rgb;
}

// A Python that has GDAL's own modules (Debian's python3-gdal), or empty.
std::string PythonWithGdal()
{
    // The system's interpreter is tried first because the python3 on the PATH may be another
    // installation, which does not see the distribution's modules.
    for (const std::string& python : {std::string("/usr/bin/python3"), FindProgram("python3")}) {
        if (python.empty())
            continue;
        // Importing the very module that the validation later runs with -m proves that it will
        // start; a failed import ends Python with a non-zero exit code.
        const CommandResult r =
            RunProgram({python, "-c", "import osgeo_utils.samples.validate_cloud_optimized_geotiff"});
        if (r.exitCode == 0)
            return python;
    }
    return {};
}

struct TiffCase {
    const char* name;
    std::vector<std::string> options;
    const char* compression;  // as gdalinfo -json names it
    // 0 stands for strips, where the test expects a block as wide as the image.
    int block;  // the tile side GDAL reports
    // Counted for one band: 3 here means nine entries in the JSON of a three-band file.
    size_t overviews;  // how many GDAL lists
};

// The 1300 x 900 outputs the checks below read: every compression, in tiles and strips.
const TiffCase kTiffCases[] = {
    {"deflate, 512 tiles, overviews", {"--compress", "deflate", "--tiled", "512", "--overviews"}, "DEFLATE", 512, 3},
    {"jpeg, 256 tiles, overviews",
     {"--compress", "jpeg", "--quality", "85", "--tiled", "256", "--overviews"},
     "YCbCrJPEG",
     256,
     3},
    {"lzw, 256 tiles, overviews", {"--compress", "lzw", "--tiled", "256", "--overviews"}, "LZW", 256, 3},
    {"packbits tiles", {"--tiled", "256"}, "PACKBITS", 256, 0},
    {"deflate strips", {"--compress", "deflate"}, "DEFLATE", 0, 0},
};

// Writes the source GeoTIFF and converts it with the case's options into `out`.
void ConvertCase(const TempDir& dir, const TiffCase& c, std::string& source, std::string& out)
{
    // The paths go back through references because the ASSERT macros need a function that returns
    // void. A failed ASSERT leaves this function, not the test that called it.
    source = dir.file("ortho.tif");
    ASSERT_TRUE(WriteTestGeoTiff(source, 1300, 900, PhotoSamples(1300, 900), "WGS 84 / UTM zone 17N",
                                 {500000.0, 4649776.0}, {0.5, 0.5}));
    out = dir.file("out.tif");
    std::vector<std::string> args{"convert", source, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = RunCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// `text` without blanks and line ends: gdalinfo -json spreads its values over lines.
std::string WithoutSpace(std::string text)
{
    // Blanks inside quoted values go too, so whatever is searched for in the result must be
    // written without blanks.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }), text.end());
    return text;
}

// The text of gdalinfo -json between `key` and the next `end`, or empty.
std::string JsonPart(const std::string& json, const std::string& key, char end)
{
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return {};
    // The part starts with the key itself and stops before `end`. If `end` does not follow, the
    // length is larger than what remains and substr returns the rest of the text.
    return json.substr(at, json.find(end, at) - at);
}

TEST(OutputOptionsCli, GdalReadsEveryLayoutWithItsGeoReferenceAndOverviews)
{
    if (FindProgram("gdalinfo").empty())
        GTEST_SKIP() << "gdalinfo is not installed";
    // A new folder for each case lets all of them use the same file names.
    for (const TiffCase& c : kTiffCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string source, out;
        ConvertCase(dir, c, source, out);
        CommandResult info = RunProgram({FindProgram("gdalinfo"), "-json", out});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        info.out = WithoutSpace(info.out);
        // The closing quote is part of the search, so a longer name that merely starts with the
        // expected one does not pass.
        EXPECT_TRUE(Contains(info.out, std::string("\"COMPRESSION\":\"") + c.compression + "\"")) << info.out;
        // The 85 repeats the --quality value in the table's JPEG row; the two must change
        // together.
        if (std::string(c.compression) == "YCbCrJPEG")
            EXPECT_TRUE(Contains(info.out, "\"JPEG_QUALITY\":\"85\"")) << info.out;
        // Tiles are square, so both numbers are checked. For strips the width must be the image's
        // 1300, and the strip height is left open.
        if (c.block)
            EXPECT_TRUE(Contains(info.out, "\"block\":[" + std::to_string(c.block) + "," + std::to_string(c.block)))
                << info.out;
        else
            EXPECT_TRUE(Contains(info.out, "\"block\":[1300,")) << info.out;
        // Each of the three bands lists its overviews as {"size":[w,h]}.
        size_t overviews = 0;
        // The brace in front of "size" tells an overview entry from the image's own size, which is
        // not the first key of its object.
        for (size_t at = info.out.find("{\"size\":["); at != std::string::npos;
             at = info.out.find("{\"size\":[", at + 1))
            ++overviews;
        // Rows with 0 overviews are checked as well: nothing may be added that was not asked for.
        EXPECT_EQ(overviews, 3 * c.overviews);
        // The source goes through the same gdalinfo and the same stripping, so the two transforms
        // can be compared as text.
        const std::string sourceInfo = WithoutSpace(RunProgram({FindProgram("gdalinfo"), "-json", source}).out);
        EXPECT_EQ(JsonPart(info.out, "\"geoTransform\"", ']'), JsonPart(sourceInfo, "\"geoTransform\"", ']'));
        EXPECT_FALSE(JsonPart(info.out, "\"coordinateSystem\"", '}').empty());
        // The lossless layouts hold the source's pixels exactly; GDAL's statistics of
        // the JPEG one stay near the source's.
        CRasterImage ours, theirs;
        ASSERT_EQ(ReadTiffFile(out, ours), 1);
        ASSERT_EQ(ReadTiffFile(source, theirs), 1);
        // The comparison covers whole rows as they lie in memory. JPEG is lossy and would fail it,
        // so that row relies on the decoded copy below.
        if (std::string(c.compression) != "YCbCrJPEG")
            EXPECT_EQ(std::memcmp(ours.bits, theirs.bits, ours.rowBytes() * ours.height), 0);
        // gdal_translate decodes the output and writes it without compression by default, so
        // reading the copy shows the pixels as GDAL decoded them. This also covers the JPEG row,
        // where both decoders must agree to the byte.
        const std::string copy = dir.file("gdal_copy.tif");
        ASSERT_EQ(RunProgram({FindProgram("gdal_translate"), "-q", out, copy}).exitCode, 0);
        CRasterImage decoded;
        ASSERT_EQ(ReadTiffFile(copy, decoded), 1);
        EXPECT_EQ(std::memcmp(decoded.bits, ours.bits, ours.rowBytes() * ours.height), 0)
            << "GDAL decodes other pixels than we do";
    }
}

TEST(OutputOptionsCli, TiledOutputsWithOverviewsPassTheCloudOptimisedValidation)
{
    const std::string python = PythonWithGdal();
    if (python.empty())
        GTEST_SKIP() << "python3-gdal is not installed";
    for (const TiffCase& c : kTiffCases) {
        // The validator recommends overviews for images larger than 512 pixels, so the row with
        // tiles alone would trip the check for warnings, and strips are not a cloud-optimised
        // layout.
        if (c.overviews == 0)
            continue;
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string source, out;
        ConvertCase(dir, c, source, out);
        const CommandResult r =
            RunProgram({python, "-m", "osgeo_utils.samples.validate_cloud_optimized_geotiff", "--full-check=yes", out});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "is a valid cloud optimized GeoTIFF")) << r.out << r.err;
        // A warning does not change the validator's exit code, so its text has to be searched.
        EXPECT_FALSE(Contains(r.out + r.err, "warning")) << r.out << r.err;
    }
}

TEST(OutputOptionsCli, AverageReductionIsTheBlockMeanAndGdalsAverage)
{
    // Without GDAL the test still runs and compares with the mean computed here.
    const bool gdal = !FindProgram("gdal_translate").empty();
    TempDir dir;
    const uint32_t width = 300, height = 210;  // whole blocks for every divisor below
    const std::vector<uint8_t> rgb = PhotoSamples(width, height);
    const std::string source = dir.file("scan.tif");
    ASSERT_TRUE(WriteTestGeoTiff(source, width, height, rgb, "WGS 84 / UTM zone 17N", {0.0, 0.0}, {1.0, 1.0}));
    for (uint32_t n : {2u, 3u, 6u}) {
        SCOPED_TRACE(n);
        const std::string out = dir.file("avg" + std::to_string(n) + ".tif");
        const CommandResult r =
            RunCli({"convert", source, out, "--reduce", std::to_string(n), "--resample", "average"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        CRasterImage ours;
        ASSERT_EQ(ReadTiffFile(out, ours), 1);
        ASSERT_EQ(ours.width, width / n);
        ASSERT_EQ(ours.height, height / n);
        for (uint32_t y = 0; y < ours.height; ++y)
            for (uint32_t x = 0; x < ours.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // The largest block has 36 pixels, so a sum reaches at most 36 * 255 = 9180.
                    uint32_t sum = 0;
                    for (uint32_t dy = 0; dy < n; ++dy)
                        for (uint32_t dx = 0; dx < n; ++dx)
                            sum += rgb[((y * n + dy) * width + x * n + dx) * 3 + c];
                    // Adding half the divisor rounds to nearest, with halves going up. For n = 2 a
                    // sum of 10 gives (10 + 2) / 4 = 3; for n = 3 a sum of 13 gives 17 / 9 = 1 and
                    // 14 gives 18 / 9 = 2.
                    const uint32_t mean = (sum + n * n / 2) / (n * n);
                    // The image keeps its channels as B, G, R and the samples are R, G, B, so
                    // channel c is found at offset 2 - c.
                    ASSERT_EQ(ours.pictureRow(y)[x * 3 + 2 - c], mean) << x << "," << y;
                }
        if (!gdal)
            continue;
        const std::string reference = dir.file("gdal" + std::to_string(n) + ".tif");
        // The exact output size makes GDAL average the same n x n blocks.
        ASSERT_EQ(RunProgram({FindProgram("gdal_translate"), "-q", "-r", "average", "-outsize",
                              std::to_string(width / n), std::to_string(height / n), source, reference})
                      .exitCode,
                  0);
        CRasterImage theirs;
        ASSERT_EQ(ReadTiffFile(reference, theirs), 1);
        int worst = 0;
        for (uint32_t y = 0; y < ours.height; ++y)
            for (uint32_t i = 0; i < ours.width * 3; ++i)
                worst = std::max(worst, std::abs(ours.pictureRow(y)[i] - theirs.pictureRow(y)[i]));
        // One step of difference is allowed, since GDAL may round a mean differently.
        EXPECT_LE(worst, 1);
    }
    // Nearest, the default, keeps the upper-left pixel of each block.
    const std::string nearest = dir.file("nearest.tif");
    ASSERT_EQ(RunCli({"convert", source, nearest, "--reduce", "3"}).exitCode, 0);
    CRasterImage kept;
    ASSERT_EQ(ReadTiffFile(nearest, kept), 1);
    // Output pixel (2, 1) comes from source pixel (6, 3), and offset 2 is its red. The value there
    // is 5 + 12 = 17, while the mean of that block's red is 103 / 9, rounded to 11, so averaging
    // by mistake would show.
    EXPECT_EQ(kept.pictureRow(1)[3 * 2 + 2], rgb[(3 * width + 6) * 3]);
}

// Files are compared byte for byte, so the same input and options must give the same bytes on
// every run; anything that varies, such as a time stamp, would break this test.
TEST(OutputOptionsCli, JpegQualityChangesTheFileAndDefaultsKeepIt)
{
    TempDir dir;
    const std::string source = dir.file("in.tif");
    ASSERT_TRUE(WriteTestGeoTiff(source, 200, 150, PhotoSamples(200, 150), "", {0.0, 0.0}, {1.0, 1.0}));
    ASSERT_EQ(RunCli({"convert", source, dir.file("default.jpg")}).exitCode, 0);
    ASSERT_EQ(RunCli({"convert", source, dir.file("q75.jpg"), "--quality", "75"}).exitCode, 0);
    ASSERT_EQ(RunCli({"convert", source, dir.file("q30.jpg"), "--quality", "30"}).exitCode, 0);
    // Pins the default JPEG quality at 75.
    EXPECT_EQ(ReadAllBytes(dir.file("default.jpg")), ReadAllBytes(dir.file("q75.jpg")));
    EXPECT_LT(ReadAllBytes(dir.file("q30.jpg")).size(), ReadAllBytes(dir.file("q75.jpg")).size());
    ASSERT_EQ(RunCli({"convert", source, dir.file("default.tif")}).exitCode, 0);
    ASSERT_EQ(RunCli({"convert", source, dir.file("packbits.tif"), "--compress", "packbits"}).exitCode, 0);
    // Pins PackBits as the compression of a TIFF when none is named.
    EXPECT_EQ(ReadAllBytes(dir.file("default.tif")), ReadAllBytes(dir.file("packbits.tif")));
}

TEST(OutputOptionsCli, OptionsThatDoNotApplyAreRefused)
{
    TempDir dir;
    const std::string tif = dir.file("in.tif");
    ASSERT_TRUE(WriteTestGeoTiff(tif, 10, 10, {}, "UTM zone 17", {0.0, 0.0}, {1.0, 1.0}));
    struct Case {
        const char* name;
        const char* output;
        std::vector<std::string> args;
        const char* message;
    };
    // The last column is the option the message must name, which is not always the one given:
    // --overviews alone must point to --tiled 256, and --resample alone to --reduce. The 300 is no
    // multiple of 16, as TIFF requires of a tile side, and the quality of 80 is in range but means
    // nothing to PackBits.
    const Case kCases[] = {
        {"compression of a JPEG", "o.jpg", {"--compress", "lzw"}, "--compress"},
        {"tiles of a BMP", "o.bmp", {"--tiled", "256"}, "--tiled"},
        {"overviews without tiles", "o.tif", {"--overviews"}, "--tiled 256"},
        {"quality of a PackBits TIFF", "o.tif", {"--quality", "80"}, "--quality"},
        {"resample without reduce", "o.tif", {"--resample", "average"}, "--reduce"},
        {"tile size", "o.tif", {"--tiled", "300"}, "--tiled"},
        {"compression name", "o.tif", {"--compress", "zip"}, "--compress"},
        {"quality range", "o.jpg", {"--quality", "0"}, "--quality"},
        {"resample name", "o.tif", {"--resample", "cubic"}, "--resample"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"convert", tif, dir.file(c.output)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        // The refusal must come before the output is created. The rows share one folder and its
        // file names, so a file left by one row would also fail later rows of that name.
        EXPECT_FALSE(FileExists(dir.file(c.output)));
    }
}

}  // namespace
