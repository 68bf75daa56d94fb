// The set mosaic and its render: the layout of two overlapping images (the later on top),
// the image under a pixel and the place of an image, the levels drawn at each step,
// threads reading at once, missing files hatched and counted as the set check counts
// them, a reload after an image is appended, the refusals, and a render stopped or
// written.
#include "imageset/set_mosaic.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "geotiff_fixture.h"
#include "imageset/set_crs.h"
#include "imageset/set_health.h"
#include "imageset/set_operations.h"
#include "imageset/set_render.h"
#include "test_support.h"

namespace {

const char* const kUtm = "WGS 84 / UTM zone 17N";

// Pixel (x, y) of TestGeoTiffPattern as a colour.
Colour PatternColour(uint32_t x, uint32_t y)
{
    // Each sum wraps at 256 and the red byte goes lowest, matching Colour's 0x00BBGGRR. For (20,
    // 30), red is 230, green 370 & 255 = 114 and blue 410 & 255 = 154, which gives 0x009A72E6.
    const uint32_t red = (7 * x + 3 * y) & 255, green = (11 * x + 5 * y) & 255, blue = (13 * y + x) & 255;
    return blue << 16 | green << 8 | red;
}

// gtest builds a new fixture object for each test, so SetUp writes the images and the set again
// every time. The tests rely on this, since some of them unlink tiles or overwrite the set file.
class SetMosaicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // a covers ground x 0..150, y 0..100; b, added later, x 100..180, y 20..80.
        ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
        ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 80, 60, {}, kUtm, {100.0, 80.0}, {1.0, 1.0}));
        // The order matters: a becomes image 0 and b image 1, so b is on top where they overlap, x
        // 100..150 and y 20..80.
        add({dir.file("a.tif"), dir.file("b.tif")});
        ASSERT_TRUE(RecordImageSetCrs(set, "EPSG:32617"));  // the fixtures' citation names no system PROJ reads
    }
    // Appends to the same set file on every call, so a test can grow the set later. An ASSERT in
    // here returns only from this helper; the calling test carries on after it.
    void add(const std::vector<std::string>& images)
    {
        AddImagesRequest request;
        request.setPath = set;
        // Tiles are at most 50 pixels a side, so a's second tile starts at column 50. The
        // rectangles and expected pixels in the tests below depend on this size.
        request.maxDimension = 50;
        request.format = TileFormat::Tiff;
        request.imagePaths = images;
        const AddImagesResult result = AddImagesToSet(request, {});
        ASSERT_TRUE(result.status.ok()) << result.status.message();
    }
    // ASSERT_TRUE needs a function returning void, so a failed open is only recorded here and null
    // is returned. Callers must check the pointer before they use it.
    std::unique_ptr<SetMosaic> open(const SetMosaicOptions& options = {})
    {
        Status status;
        std::unique_ptr<SetMosaic> mosaic = SetMosaic::Open(set, options, &status);
        EXPECT_TRUE(mosaic) << status.message();
        return mosaic;
    }

    TempDir dir;
    // Must stay declared after dir, because its initializer calls dir.file and members are
    // initialized in declaration order.
    std::string set = dir.file("s/set.idb");
};

TEST_F(SetMosaicTest, LaysTheImagesOutWithTheLaterOnTop)
{
    const std::unique_ptr<SetMosaic> mosaic = open();
    ASSERT_TRUE(mosaic);
    EXPECT_EQ(mosaic->width(), 180u);
    EXPECT_EQ(mosaic->height(), 100u);
    // The origin is a pixel centre: half a pixel in from the outer corner (0, 100) gives (0.5,
    // 99.5).
    EXPECT_EQ(mosaic->geoReference().originX, 0.5);
    EXPECT_EQ(mosaic->geoReference().originY, 99.5);
    EXPECT_EQ(mosaic->geoReference().pixelSizeX, 1.0);
    EXPECT_EQ(mosaic->geoReference().crs, ImageSetCrs(set));

    EXPECT_EQ(mosaic->imageAt(10, 10), 0u);
    EXPECT_EQ(mosaic->imageAt(120, 50), 1u);
    // Column 170 is past a's right edge at 150, and row 5 is above b's first row, 100 - 80 = 20,
    // so neither image lies there.
    EXPECT_EQ(mosaic->imageAt(170, 5), std::nullopt);
    const std::optional<PixelRect> b = mosaic->imageRect(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->left, 100u);
    EXPECT_EQ(b->top, 20u);
    EXPECT_EQ(b->width, 80u);
    EXPECT_EQ(b->height, 60u);
    EXPECT_EQ(mosaic->imageRect(2), std::nullopt);

    CRasterImage out;
    Status status;
    ASSERT_TRUE(mosaic->readRegion({0, 0, 180, 100}, 1, out, &status)) << status.message();
    EXPECT_EQ(out.GetPixel(10, 10), PatternColour(10, 10));
    EXPECT_EQ(out.GetPixel(120, 50), PatternColour(20, 30));  // b's pixel, over a's
    EXPECT_EQ(out.GetPixel(170, 5), 0u);
    EXPECT_EQ(mosaic->missingFileCount(), 0u);
    EXPECT_TRUE(mosaic->hatchedFiles().empty());
}

TEST_F(SetMosaicTest, StepsDrawFromTheLevelsThenTheOverview)
{
    const std::unique_ptr<SetMosaic> mosaic = open();
    ASSERT_TRUE(mosaic);
    EXPECT_EQ(mosaic->levelForStep(1), 0);
    // Step 3 is as far from _B's 2 as from _C's 4, and the finer copy is expected.
    EXPECT_EQ(mosaic->levelForStep(3), 1);
    EXPECT_EQ(mosaic->levelForStep(4), 2);
    EXPECT_EQ(mosaic->levelForStep(32), 5);
    EXPECT_EQ(mosaic->levelForStep(64), kOverviewLevel);

    // Level _B of a's first tile keeps every other pixel's top-left one.
    CRasterImage out;
    Status status;
    ASSERT_TRUE(mosaic->readRegion({0, 0, 50, 50}, 2, out, &status)) << status.message();
    EXPECT_EQ(out.GetPixel(3, 5), PatternColour(6, 10));
    ASSERT_TRUE(mosaic->readRegion({0, 0, 180, 100}, 64, out, &status)) << status.message();
    EXPECT_EQ(out.width, 3u);
    // Output column 1 stands for grid column 64, which is 14 pixels into the tile that starts at
    // 50. One _F pixel spans 32, so the tile's first reduced pixel is the one drawn.
    EXPECT_EQ(out.GetPixel(1, 0), PatternColour(50, 0));  // the first pixel of a's second tile
}

TEST_F(SetMosaicTest, ThreadsReadAtOnceThroughASmallCache)
{
    // Even at one byte a pixel the two images take 15,000 + 4,800 bytes, more than the 16,384
    // allowed, so the cache cannot keep every tile while the threads read.
    const std::unique_ptr<SetMosaic> mosaic = open({.cacheBytes = 16 << 10});
    ASSERT_TRUE(mosaic);
    CRasterImage wanted[2];
    Status status;
    // The expected pictures come from a second mosaic with its own cache, read on this thread. The
    // shared mosaic therefore starts cold, and its first reads at step 64 come from two threads at
    // once.
    const std::unique_ptr<SetMosaic> alone = open();
    ASSERT_TRUE(alone->readRegion({0, 0, 180, 100}, 1, wanted[0], &status));
    ASSERT_TRUE(alone->readRegion({0, 0, 180, 100}, 64, wanted[1], &status));
    std::vector<std::thread> readers;
    std::atomic<int> same{0};
    for (int k = 0; k < 4; ++k)
        readers.emplace_back([&, k] {
            CRasterImage out;
            const uint32_t step = k % 2 ? 64 : 1;
            // The status is null because one Status shared by the readers would be a data race.
            // The pixels are compared only after a successful read.
            if (mosaic->readRegion({0, 0, 180, 100}, step, out, nullptr) &&
                std::memcmp(out.bits, wanted[k % 2].bits, out.rowBytes() * out.height) == 0)
                ++same;
        });
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(same.load(), 4);
}

TEST_F(SetMosaicTest, MissingFilesAreHatchedAndCountedAsTheSetCheckCounts)
{
    // Both files go before the mosaic is opened, since missing files are counted when the set is
    // read.
    ASSERT_EQ(::unlink(dir.file("s/ar1c1.tif").c_str()), 0);
    ASSERT_EQ(::unlink(dir.file("s/br1c1_B.tif").c_str()), 0);
    size_t missing = 0;
    for (const SetProblem& problem : CheckImageSet(set).problems)
        missing += problem.kind == SetProblemKind::MissingTile || problem.kind == SetProblemKind::MissingLevel;
    ASSERT_EQ(missing, 2u);

    const std::unique_ptr<SetMosaic> mosaic = open();
    ASSERT_TRUE(mosaic);
    EXPECT_EQ(mosaic->missingFileCount(), missing);
    CRasterImage out;
    Status status;
    ASSERT_TRUE(mosaic->readRegion({0, 0, 50, 50}, 1, out, &status)) << status.message();
    // The stripes follow (x + y) % 8, with ink below 2: (0, 0) gives 0 and (5, 4) gives 1, both
    // ink, while (3, 0) gives 3 and (2, 4) gives 6, both paper.
    EXPECT_EQ(out.GetPixel(0, 0), kHatchInk);
    EXPECT_EQ(out.GetPixel(3, 0), kHatchPaper);
    EXPECT_EQ(out.GetPixel(5, 4), kHatchInk);
    EXPECT_EQ(out.GetPixel(2, 4), kHatchPaper);
    ASSERT_TRUE(mosaic->readRegion({100, 20, 40, 30}, 2, out, &status)) << status.message();  // b's r1c1 at _B
    // The stripes are counted from the grid's corner, not the rectangle's: (100, 20) at step 2 is
    // (50, 10), and 60 % 8 = 4 is paper. Counting from the rectangle would give ink here.
    EXPECT_EQ(out.GetPixel(0, 0), HatchColour(50, 10));
    const std::vector<SetMosaic::HatchedFile> hatched = mosaic->hatchedFiles();
    ASSERT_EQ(hatched.size(), 2u);
    EXPECT_EQ(hatched[0].path, dir.file("s/ar1c1.tif"));
    EXPECT_TRUE(hatched[0].missing);
    EXPECT_EQ(hatched[1].path, dir.file("s/br1c1_B.tif"));
}

TEST_F(SetMosaicTest, ReloadTakesUpAnAppendedImage)
{
    const std::unique_ptr<SetMosaic> mosaic = open();
    ASSERT_TRUE(mosaic);
    // Starts true so that the check below fails unless an unchanged reload writes false itself.
    bool changed = true;
    EXPECT_TRUE(mosaic->reload(&changed));
    EXPECT_FALSE(changed);
    CRasterImage out;
    Status status;
    ASSERT_TRUE(mosaic->readRegion({0, 0, 180, 100}, 1, out, &status));

    // c covers x 200..240 and y 60..100, so the grid widens to 240 columns, keeps its height and
    // has an empty gap at columns 180..200.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("c.tif"), 40, 40, {}, kUtm, {200.0, 100.0}, {1.0, 1.0}));
    add({dir.file("c.tif")});
    EXPECT_TRUE(mosaic->changedOnDisk());
    ASSERT_TRUE(mosaic->reload(&changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(mosaic->changedOnDisk());
    EXPECT_EQ(mosaic->width(), 240u);
    EXPECT_EQ(mosaic->imageAt(220, 10), 2u);
    ASSERT_TRUE(mosaic->readRegion({200, 0, 40, 40}, 1, out, &status));
    EXPECT_EQ(out.GetPixel(5, 7), PatternColour(5, 7));

    // A set file another program spoiled leaves the mosaic as it was.
    ASSERT_TRUE(WriteAllText(set, "spoiled\n"));
    Status reloaded;
    EXPECT_FALSE(mosaic->reload(&changed, &reloaded));
    EXPECT_FALSE(reloaded.ok());
    // The flag was still true from the reload before, so the failed one must have cleared it.
    EXPECT_FALSE(changed);
    EXPECT_EQ(mosaic->width(), 240u);
    EXPECT_TRUE(mosaic->readRegion({200, 0, 40, 40}, 1, out, &status));
}

TEST_F(SetMosaicTest, RefusesWhatGivesNoGrid)
{
    ASSERT_TRUE(WriteAllText(dir.file("text.idb"), "not an image set\n"));
    ASSERT_TRUE(WriteAllText(dir.file("empty.idb"), "0\r\n0\r\n"));
    struct Case {
        const char* name;
        std::string path;
        SetMosaicOptions options;
        StatusCode code;
        const char* words;
    };
    // The bad extents fail for separate reasons: the first is well formed but far beyond the 180
    // by 100 set, while the second has only its x reversed, 10 above 5. An empty set is readable,
    // so it counts as an invalid argument and not as corrupt.
    const Case kCases[] = {
        {"no set file", dir.file("none.idb"), {}, StatusCode::kNotFound, "none.idb"},
        {"not a set", dir.file("text.idb"), {}, StatusCode::kCorrupt, "text.idb"},
        {"no tile", dir.file("empty.idb"), {}, StatusCode::kInvalidArgument, "no tile"},
        {"negative pixel size", set, {.pixelSize = -1}, StatusCode::kInvalidArgument, "positive"},
        {"extent outside",
         set,
         {.extent = GroundExtent{1000, 1000, 2000, 2000}},
         StatusCode::kInvalidArgument,
         "outside the set"},
        {"extent upside down", set, {.extent = GroundExtent{10, 50, 5, 60}}, StatusCode::kInvalidArgument, "below"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Status status;
        EXPECT_FALSE(SetMosaic::Open(c.path, c.options, &status));
        EXPECT_EQ(status.code(), c.code) << status.message();
        EXPECT_NE(status.message().find(c.words), std::string::npos) << status.message();
    }
}

TEST_F(SetMosaicTest, RenderWritesAPartWithItsWorldFileOrNothingWhenStopped)
{
    RenderImageSetRequest request;
    request.setPath = set;
    request.outputPath = dir.file("stopped.tif");
    RowProgress stop;
    // Asks to stop at the first check, and no output file may be left behind.
    stop.cancel = [] { return true; };
    EXPECT_TRUE(RenderImageSet(request, stop).status.isCancelled());
    EXPECT_FALSE(FileExists(request.outputPath));

    // A part off the grid is widened to whole pixels; missing files are counted.
    ASSERT_EQ(::unlink(dir.file("s/br1c1.tif").c_str()), 0);
    request.outputPath = dir.file("part.bmp");
    // x widens to 99..130, 31 columns, and y to 40..60, 20 rows. The upper-left pixel's centre is
    // then (99.5, 59.5); that 99.5 equals the requested edge only by coincidence.
    request.extent = GroundExtent{99.5, 40.2, 130.0, 60.0};
    const RenderImageSetResult result = RenderImageSet(request);
    ASSERT_TRUE(result.status.ok()) << result.status.message();
    EXPECT_EQ(result.width, 31u);
    EXPECT_EQ(result.height, 20u);
    EXPECT_EQ(result.geo.originX, 99.5);
    EXPECT_EQ(result.geo.originY, 59.5);
    // The world file lists the x pixel size, two rotation terms, the negative y pixel size, then
    // the centre of the upper-left pixel.
    EXPECT_EQ(ReadAllText(dir.file("part.bpw")), "1.00\r\n0.00\r\n0.00\r\n-1.00\r\n99.50\r\n59.50\r\n");
    EXPECT_FALSE(result.prjFilePath.empty());
    EXPECT_EQ(result.missingFiles, 1u);
    ASSERT_EQ(result.hatched.size(), 1u);
    EXPECT_EQ(result.hatched[0].path, dir.file("s/br1c1.tif"));
}

}  // namespace
