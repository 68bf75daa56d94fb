#include "raster/region_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "codec_fixtures.h"
#include "raster/bmp_file.h"
#include "raster/image_format.h"
#include "raster/jpeg2000_file.h"
#include "raster/tiff_file.h"
#include "raster/tiff_region.h"
#include "test_support.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/" + name; }

// Where two images of the same size first differ, "" when they do not.
std::string FirstDifference(const CRasterImage& got, const CRasterImage& expected)
{
    if (got.width != expected.width || got.height != expected.height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) + ", expected " +
               std::to_string(expected.width) + " x " + std::to_string(expected.height);
    for (uint32_t y = 0; y < got.height; ++y)
        for (uint32_t x = 0; x < got.width; ++x)
            if (got.GetPixel(x, y) != expected.GetPixel(x, y))
                return "pixel " + std::to_string(x) + ", " + std::to_string(y);
    return "";
}

// The rectangles every layout is read at: the whole image, a band along each edge, a
// block inside, and single pixels at a corner and inside.
std::vector<PixelRect> TestRectangles(uint32_t width, uint32_t height)
{
    return {
        {0, 0, width, height},         {0, 0, 5, height},
        {width - 6, 0, 6, height},     {0, 0, width, 4},
        {0, height - 9, width, 9},     {3, 2, width - 10, height - 7},
        {width - 1, height - 1, 1, 1}, {width / 2, height / 3, 1, 1},
    };
}

// Reads every rectangle at steps 1, 2, 3 and 7 and compares it with the whole image
// sampled at that step.
void ExpectRegionsMatch(RegionSource& source, const CRasterImage& whole)
{
    ASSERT_EQ(source.width(), whole.width);
    ASSERT_EQ(source.height(), whole.height);
    MemoryRegionSource reference(whole);
    CRasterImage region;
    CRasterImage expected;
    for (const uint32_t step : {1u, 2u, 3u, 7u})
        for (const PixelRect& rect : TestRectangles(whole.width, whole.height)) {
            SCOPED_TRACE("step " + std::to_string(step) + ", rectangle at " + std::to_string(rect.left) + ", " +
                         std::to_string(rect.top) + " of " + std::to_string(rect.width) + " x " +
                         std::to_string(rect.height));
            Status status;
            ASSERT_TRUE(source.readRegion(rect, step, region, &status)) << status.message();
            ASSERT_TRUE(reference.readRegion(rect, step, expected, nullptr));
            EXPECT_EQ(FirstDifference(region, expected), "");
        }
}

struct LayoutCase {
    const char* name;
    std::string file;
    ImageType type;
};

// Every layout against its own whole-image reader: TIFF from GDAL and ImageMagick in
// strips (plain, LZW with a predictor, deflate), tiles with partial edge tiles,
// planar bands, palette, 16 bits and bottom-up rows; BMP at each depth, bottom-up;
// JPEG 2000 without reduced resolutions.
TEST(RegionSource, EveryLayoutGivesTheWholeReadSampled)
{
    const LayoutCase kCases[] = {
        {"tiff strips, uncompressed", Fixture("region/strips_none.tif"), ImageType::Tiff},
        {"tiff strips, LZW with predictor", Fixture("region/strips_lzw.tif"), ImageType::Tiff},
        {"tiff strips, deflate", Fixture("region/strips_deflate.tif"), ImageType::Tiff},
        {"tiff tiles, uncompressed", Fixture("region/tiles_none.tif"), ImageType::Tiff},
        {"tiff tiles, deflate", Fixture("region/tiles_deflate.tif"), ImageType::Tiff},
        {"tiff planar strips", Fixture("region/planar.tif"), ImageType::Tiff},
        {"tiff planar tiles", Fixture("region/planar_tiles.tif"), ImageType::Tiff},
        {"tiff 16 bits", Fixture("region/uint16.tif"), ImageType::Tiff},
        {"tiff palette", Fixture("region/palette.tif"), ImageType::Tiff},
        {"tiff bottom-left orientation", Fixture("region/bottom_left.tif"), ImageType::Tiff},
        {"bmp 24 bits", Fixture("bmp/win_24.bmp"), ImageType::Bmp},
        {"bmp 32 bits", Fixture("bmp/win_bgrx32.bmp"), ImageType::Bmp},
        {"bmp 32 bits with alpha", Fixture("bmp/v5_argb32_alpha.bmp"), ImageType::Bmp},
        {"bmp 16 bits", Fixture("bmp/v5_rgb565.bmp"), ImageType::Bmp},
        {"bmp 8-bit palette", Fixture("bmp/win_pal8.bmp"), ImageType::Bmp},
        {"bmp 4-bit palette", Fixture("bmp/win_pal4.bmp"), ImageType::Bmp},
        {"bmp 8-bit run-length", Fixture("bmp/win_pal8_rle.bmp"), ImageType::Bmp},
        {"bmp 8-bit run-length, v5 header", Fixture("bmp/v5_pal8_rle.bmp"), ImageType::Bmp},
        {"jpeg 2000, one resolution", Fixture("region/picture_r1.jp2"), ImageType::Jpeg2000},
    };
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CRasterImage whole;
        Status status;
        ASSERT_EQ(FindImageFormat(c.type)->reader(c.file, whole, &status), 1) << status.message();
        std::unique_ptr<RegionSource> source = OpenRegionSource(c.file, c.type, 0, &status);
        ASSERT_TRUE(source) << status.message();
        EXPECT_TRUE(source->exactSteps());
        ExpectRegionsMatch(*source, whole);
    }
}

// A top-down BMP: the 24-bit fixture with its height negated and its rows reversed.
TEST(RegionSource, TopDownBmpGivesTheWholeReadSampled)
{
    TempDir dir;
    Bytes bytes = ReadAllBytes(Fixture("bmp/win_24.bmp"));
    CRasterImage original;
    ASSERT_EQ(ReadBmpFile(Fixture("bmp/win_24.bmp"), original), 1);
    const size_t offset = bytes[10] | bytes[11] << 8;
    const size_t rowBytes = (original.width * 3 + 3) / 4 * 4;
    Bytes flipped(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(offset));
    for (uint32_t k = original.height; k-- > 0;)
        flipped.insert(flipped.end(), bytes.begin() + static_cast<ptrdiff_t>(offset + k * rowBytes),
                       bytes.begin() + static_cast<ptrdiff_t>(offset + (k + 1) * rowBytes));
    const int32_t height = -static_cast<int32_t>(original.height);
    std::memcpy(flipped.data() + 22, &height, 4);
    const std::string path = dir.file("top_down.bmp");
    ASSERT_TRUE(WriteAllBytes(path, flipped));
    CRasterImage whole;
    ASSERT_EQ(ReadBmpFile(path, whole), 1);
    EXPECT_EQ(FirstDifference(whole, original), "");
    std::unique_ptr<RegionSource> source = OpenBmpRegionSource(path);
    ASSERT_TRUE(source);
    ExpectRegionsMatch(*source, whole);
}

TEST(RegionSource, FilesNotReadByRegionAreRefusedAsNotSupported)
{
    const LayoutCase kCases[] = {
        {"JPEG", Fixture("geo/prj_only.jpg"), ImageType::Jpeg},
        {"GIF", Fixture("bmp/win_24.bmp"), ImageType::Gif},
    };
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Status status;
        EXPECT_FALSE(OpenRegionSource(c.file, c.type, 0, &status));
        EXPECT_EQ(status.code(), StatusCode::kNotSupported) << status.message();
    }
    Status status;
    EXPECT_FALSE(OpenRegionSource(Fixture("region/absent.tif"), ImageType::Tiff, 0, &status));
    EXPECT_EQ(status.code(), StatusCode::kNotFound) << status.message();
}

// Full-resolution pixel `position` in a reduced copy `reduced` pixels across of an
// image `full` pixels across: the copy's pixel whose area holds the pixel's centre.
uint32_t Nearest(uint32_t position, uint32_t full, uint32_t reduced)
{
    return std::min(reduced - 1, static_cast<uint32_t>((position + 0.5) * reduced / full));
}

// What a region read of `rect` at `step` gives when its pixel at source position
// (x, y) is pixel(x, y).
CRasterImage SampledImage(const PixelRect& rect, uint32_t step, const std::function<Colour(uint32_t, uint32_t)>& pixel)
{
    CRasterImage image;
    image.Create(SampledExtent(rect.width, step), SampledExtent(rect.height, step), 24);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            image.SetPixel(x, y, pixel(rect.left + x * step, rect.top + y * step));
    return image;
}

// GDAL's overviews (reduced-image directories after the image): a step of at least a
// copy's factor reads the copy with the largest factor not above it.
TEST(RegionSource, LargeStepsReadTheReducedCopies)
{
    const std::string path = Fixture("region/overviews.tif");
    std::vector<TiffImageEntry> directories;
    ASSERT_EQ(ListTiffImages(path, directories), 4);  // 96 x 72, then 48 x 36, 24 x 18, 12 x 9
    std::vector<CRasterImage> levels(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ReadTiffFile(path, levels[i], i), 1);
    Status status;
    std::unique_ptr<RegionSource> source = OpenRegionSource(path, ImageType::Tiff, 0, &status);
    ASSERT_TRUE(source) << status.message();
    EXPECT_FALSE(source->exactSteps());
    struct Case {
        uint32_t step;
        int level;
    };
    const Case kCases[] = {{1, 0}, {2, 1}, {3, 1}, {5, 2}, {8, 3}, {64, 3}};
    const PixelRect kRects[] = {{0, 0, 96, 72}, {37, 11, 50, 40}, {95, 71, 1, 1}};
    for (const Case& c : kCases)
        for (const PixelRect& rect : kRects) {
            SCOPED_TRACE("step " + std::to_string(c.step) + " at " + std::to_string(rect.left));
            CRasterImage region;
            ASSERT_TRUE(source->readRegion(rect, c.step, region, &status)) << status.message();
            const CRasterImage& level = levels[c.level];
            const CRasterImage expected = SampledImage(rect, c.step, [&](uint32_t x, uint32_t y) {
                return level.GetPixel(Nearest(x, 96, level.width), Nearest(y, 72, level.height));
            });
            EXPECT_EQ(FirstDifference(region, expected), "");
        }
}

// Opens a TIFF whose large steps are approximate, with its whole read in `whole`, and
// checks that step 1 still gives exactly the whole read.
void OpenApproximateTiff(const std::string& path, CRasterImage& whole, std::unique_ptr<RegionSource>& source)
{
    ASSERT_EQ(ReadTiffFile(path, whole), 1);
    Status status;
    source = OpenRegionSource(path, ImageType::Tiff, 0, &status);
    ASSERT_TRUE(source) << status.message();
    EXPECT_FALSE(source->exactSteps());
    MemoryRegionSource reference(whole);
    CRasterImage region;
    CRasterImage expected;
    for (const PixelRect& rect : TestRectangles(whole.width, whole.height)) {
        ASSERT_TRUE(source->readRegion(rect, 1, region, &status)) << status.message();
        ASSERT_TRUE(reference.readRegion(rect, 1, expected, nullptr));
        EXPECT_EQ(FirstDifference(region, expected), "");
    }
}

// vips's pyramid in SubIFDs of the image: step 1 is the image itself; a large step
// reads the copy (nearest-pixel shrinking keeps each 2 x 2 block's upper-left pixel).
TEST(RegionSource, LargeStepsReadSubIfdCopies)
{
    CRasterImage whole;
    std::unique_ptr<RegionSource> source;
    ASSERT_NO_FATAL_FAILURE(OpenApproximateTiff(Fixture("region/subifd.tif"), whole, source));
    Status status;
    CRasterImage region;
    ASSERT_TRUE(source->readRegion({0, 0, 96, 72}, 5, region, &status)) << status.message();
    const CRasterImage expected = SampledImage({0, 0, 96, 72}, 5, [&](uint32_t x, uint32_t y) {
        return whole.GetPixel(Nearest(x, 96, 24) * 4, Nearest(y, 72, 18) * 4);
    });
    EXPECT_EQ(FirstDifference(region, expected), "");
}

// A JPEG 2000 codestream with three resolutions: step 1 is exact, larger steps decode
// at a reduction and give the size asked for.
TEST(RegionSource, Jpeg2000DecodesReducedForLargeSteps)
{
    const std::string path = Fixture("region/picture_r3.jp2");
    CRasterImage whole;
    ASSERT_EQ(ReadJpeg2000File(path, whole), 1);
    Status status;
    std::unique_ptr<RegionSource> source = OpenRegionSource(path, ImageType::Jpeg2000, 0, &status);
    ASSERT_TRUE(source) << status.message();
    EXPECT_FALSE(source->exactSteps());
    MemoryRegionSource reference(whole);
    for (const PixelRect& rect : TestRectangles(whole.width, whole.height)) {
        CRasterImage region;
        CRasterImage expected;
        ASSERT_TRUE(source->readRegion(rect, 1, region, &status)) << status.message();
        ASSERT_TRUE(reference.readRegion(rect, 1, expected, nullptr));
        EXPECT_EQ(FirstDifference(region, expected), "");
        for (const uint32_t step : {2u, 4u, 7u}) {
            SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(rect.left) + ", " +
                         std::to_string(rect.top) + " of " + std::to_string(rect.width) + " x " +
                         std::to_string(rect.height));
            ASSERT_TRUE(source->readRegion(rect, step, region, &status)) << status.message();
            EXPECT_EQ(region.width, SampledExtent(rect.width, step));
            EXPECT_EQ(region.height, SampledExtent(rect.height, step));
        }
    }
    // The red ramp of the picture survives the reduction near each sampled position
    // (apart from where it wraps from 255 to 0): the reduced pixels lie where asked.
    CRasterImage reduced;
    ASSERT_TRUE(source->readRegion({0, 0, 45, 37}, 4, reduced, &status));
    uint32_t close = 0;
    for (uint32_t y = 0; y < reduced.height; ++y)
        for (uint32_t x = 0; x < reduced.width; ++x) {
            const int red = static_cast<int>(reduced.GetPixel(x, y) & 0xff);
            const int expectedRed = static_cast<int>(whole.GetPixel(x * 4, y * 4) & 0xff);
            close += std::abs(red - expectedRed) <= 24 ? 1 : 0;
        }
    EXPECT_GE(close * 10, reduced.width * reduced.height * 9u);
}

// The mean of the scale x scale block of `whole` that holds pixel (x, y), blocks
// counted from the image's corner, as blue, green, red.
std::array<double, 3> BlockMean(const CRasterImage& whole, uint32_t x, uint32_t y, uint32_t scale)
{
    std::array<double, 3> sum{};
    for (uint32_t row = y / scale * scale; row < y / scale * scale + scale; ++row)
        for (uint32_t column = x / scale * scale; column < x / scale * scale + scale; ++column)
            for (int c = 0; c < 3; ++c)
                sum[c] += whole.pictureRow(row)[3 * column + c];
    for (double& value : sum)
        value /= scale * scale;
    return sum;
}

const char* const kJpegFixtures[] = {"region/jpeg_tiles_ycbcr.tif", "region/jpeg_tiles_rgb.tif",
                                     "region/jpeg_tiles_vips.tif", "region/jpeg_strips_ycbcr.tif"};

// JPEG-compressed TIFF (YCbCr and RGB tiles by GDAL, YCbCr tiles by vips, YCbCr
// strips): step 1 is the whole read exactly; larger steps decode blocks reduced by 2,
// 4 or 8, so each pixel is the mean of the block of that size that holds the sampled
// position (a block off in either direction, or the full-size pixel, is far from it).
TEST(RegionSource, JpegBlocksAreReducedAtLargeSteps)
{
    // The reduced inverse DCT is not quite a mean at 1/2 and 1/4, and the full decode
    // upsamples chroma across the tiles' edges: a few levels apart at most.
    constexpr double kTolerance = 8;
    for (const char* file : kJpegFixtures) {
        SCOPED_TRACE(file);
        CRasterImage whole;
        std::unique_ptr<RegionSource> source;
        ASSERT_NO_FATAL_FAILURE(OpenApproximateTiff(Fixture(file), whole, source));
        MemoryRegionSource reference(whole);
        Status status;
        CRasterImage region;
        CRasterImage expected;
        for (const uint32_t step : {2u, 4u, 8u, 16u})
            for (const PixelRect& rect : {PixelRect{0, 0, whole.width, whole.height}, PixelRect{3, 5, 50, 33}}) {
                SCOPED_TRACE("step " + std::to_string(step) + " from " + std::to_string(rect.left));
                ASSERT_TRUE(source->readRegion(rect, step, region, &status)) << status.message();
                ASSERT_TRUE(reference.readRegion(rect, step, expected, nullptr));
                const uint32_t scale = std::min(step, 8u);
                double worst = 0;
                uint32_t unlikeExact = 0;
                for (uint32_t y = 0; y < region.height; ++y)
                    for (uint32_t x = 0; x < region.width; ++x) {
                        unlikeExact += region.GetPixel(x, y) != expected.GetPixel(x, y);
                        const uint32_t column = rect.left + x * step;
                        const uint32_t row = rect.top + y * step;
                        // The full decode's chroma upsampling blends the last pixels with
                        // the padding beyond the image's edge.
                        if (column / scale * scale + scale + 2 > whole.width ||
                            row / scale * scale + scale + 2 > whole.height)
                            continue;
                        const std::array<double, 3> mean = BlockMean(whole, column, row, scale);
                        for (int c = 0; c < 3; ++c)
                            worst = std::max(worst, std::abs(region.pictureRow(y)[3 * x + c] - mean[c]));
                    }
                EXPECT_LE(worst, kTolerance);
                EXPECT_GT(unlikeExact, region.width * region.height / 2);
            }
    }
}

// A JPEG tile whose data is overwritten: black with a reason at every step, as the
// full decode leaves it (which decodes this file's YCbCr a row of tiles at a time),
// while the rows of tiles below read.
TEST(RegionSource, DamagedJpegTileIsBlackWithAReason)
{
    TempDir dir;
    const std::string path = dir.file("damaged.tif");
    Bytes bytes = ReadAllBytes(Fixture("region/jpeg_tiles_ycbcr.tif"));
    {
        TIFF* tif = TIFFOpen(Fixture("region/jpeg_tiles_ycbcr.tif").c_str(), "r");
        ASSERT_TRUE(tif);
        const uint32_t tile = TIFFComputeTile(tif, 16, 16, 0, 0);
        const uint64_t offset = TIFFGetStrileOffset(tif, tile);
        const uint64_t count = TIFFGetStrileByteCount(tif, tile);
        TIFFClose(tif);
        ASSERT_LE(offset + count, bytes.size());
        std::fill(bytes.begin() + static_cast<ptrdiff_t>(offset),
                  bytes.begin() + static_cast<ptrdiff_t>(offset + count), uint8_t{0x3c});
    }
    ASSERT_TRUE(WriteAllBytes(path, bytes));
    std::unique_ptr<RegionSource> source = OpenTiffRegionSource(path, 0);
    ASSERT_TRUE(source);
    for (const uint32_t step : {1u, 2u, 8u}) {
        SCOPED_TRACE("step " + std::to_string(step));
        CRasterImage region;
        Status status;
        EXPECT_FALSE(source->readRegion({0, 0, 56, 40}, step, region, &status));
        EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        EXPECT_NE(status.message().find("damaged.tif"), std::string::npos) << status.message();
        EXPECT_EQ(region.GetPixel(24 / step, 24 / step), 0u);
        EXPECT_NE(region.GetPixel(40 / step, 8 / step), 0u);
        EXPECT_TRUE(source->readRegion({0, 32, 56, 8}, step, region, &status)) << status.message();
    }
}

// A strip GDAL left out of a sparse file: that part black, false, the reason; the
// rest as the whole read gives it, and rectangles beside it read normally.
TEST(RegionSource, MissingStripIsBlackWithAReason)
{
    const std::string path = Fixture("region/missing_strip.tif");
    CRasterImage whole;
    ASSERT_EQ(ReadTiffFile(path, whole), 0);  // the whole read fails there too
    Status status;
    std::unique_ptr<RegionSource> source = OpenRegionSource(path, ImageType::Tiff, 0, &status);
    ASSERT_TRUE(source) << status.message();
    CRasterImage region;
    ASSERT_TRUE(region.Create(45, 37, 24));
    for (uint32_t y = 0; y < 37; ++y)
        std::memset(region.pictureRow(y), 0x5a, 45 * 3);  // a reused image must be blackened
    EXPECT_FALSE(source->readRegion({0, 0, 45, 37}, 1, region, &status));
    EXPECT_NE(status.message().find("not in the file"), std::string::npos) << status.message();
    EXPECT_EQ(FirstDifference(region, whole), "");
    EXPECT_EQ(region.GetPixel(20, 12), 0u);
    Status beside;
    EXPECT_TRUE(source->readRegion({0, 15, 45, 22}, 2, region, &beside)) << beside.message();
}

// A PackBits strip holding half its data: the decoder's failure, not a crash.
TEST(RegionSource, ShortStripFails)
{
    TempDir dir;
    const std::string path = dir.file("short.tif");
    ASSERT_TRUE(WriteDamagedTiffFixture(path, 40, 30, 6, 2));
    CRasterImage whole;
    ASSERT_EQ(ReadTiffFile(path, whole), 0);
    Status status;
    std::unique_ptr<RegionSource> source = OpenTiffRegionSource(path, 0, &status);
    ASSERT_TRUE(source) << status.message();
    CRasterImage region;
    EXPECT_FALSE(source->readRegion({5, 0, 30, 30}, 3, region, &status));
    EXPECT_EQ(status.code(), StatusCode::kCorrupt);
    EXPECT_FALSE(status.message().empty());
    EXPECT_TRUE(source->readRegion({5, 0, 30, 12}, 1, region, nullptr));
}

TEST(RegionSource, CancelStops)
{
    for (const char* file : {"region/tiles_deflate.tif", "region/strips_none.tif", "bmp/win_24.bmp"}) {
        SCOPED_TRACE(file);
        const std::string path = Fixture(file);
        std::unique_ptr<RegionSource> source = OpenRegionSource(path, ClassifyImageFile(path), 0, nullptr);
        ASSERT_TRUE(source);
        CRasterImage region;
        Status status;
        EXPECT_FALSE(source->readRegion({0, 0, 13, 9}, 1, region, &status, [] { return true; }));
        EXPECT_EQ(status.code(), StatusCode::kCancelled);
    }
}

// Two threads reading different rectangles of one source at once get what one thread
// gets (run under the thread sanitizer in CI).
TEST(RegionSource, ThreadsReadOneSourceAtOnce)
{
    TempDir dir;
    const std::string tiled = dir.file("tiled.tif");
    const std::string strips = dir.file("strips.tif");
    const auto sample = [](uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>(x * (c + 1) + y * 7); };
    TiffFixtureLayout layout;
    layout.tileSide = 16;
    ASSERT_TRUE(WriteTiffFixture(tiled, 300, 200, layout, sample));
    layout.tileSide = 0;
    layout.compression = COMPRESSION_NONE;
    ASSERT_TRUE(WriteTiffFixture(strips, 300, 200, layout, sample));
    for (const std::string& path : {tiled, strips, Fixture("region/overviews.tif"), Fixture("region/planar.tif"),
                                    Fixture("region/jpeg_tiles_vips.tif")}) {
        SCOPED_TRACE(path);
        std::unique_ptr<RegionSource> source = OpenTiffRegionSource(path, 0);
        ASSERT_TRUE(source);
        const uint32_t width = source->width();
        const uint32_t height = source->height();
        std::vector<PixelRect> rects;
        for (uint32_t i = 0; i < 24; ++i) {
            const uint32_t left = (i * 37) % (width - 20);
            const uint32_t top = (i * 23) % (height - 15);
            rects.push_back({left, top, std::min(width - left, 20 + i * 5), std::min(height - top, 15 + i * 3)});
        }
        std::vector<CRasterImage> alone(rects.size());
        std::unique_ptr<RegionSource> single = OpenTiffRegionSource(path, 0);
        for (size_t i = 0; i < rects.size(); ++i)
            ASSERT_TRUE(single->readRegion(rects[i], 1 + i % 3, alone[i], nullptr));
        std::atomic<int> differences{0};
        const auto worker = [&](size_t first) {
            CRasterImage region;
            for (int round = 0; round < 4; ++round)
                for (size_t i = first; i < rects.size(); i += 2)
                    if (!source->readRegion(rects[i], 1 + i % 3, region, nullptr) ||
                        !FirstDifference(region, alone[i]).empty())
                        ++differences;
        };
        std::thread other(worker, 1);
        worker(0);
        other.join();
        EXPECT_EQ(differences.load(), 0);
    }
}

}  // namespace
