// Tiling a file band by band writes exactly what tiling it from memory writes: the same
// files, byte for byte, and the same records, for every band reader and for grids
// whose bands split the file's strips and tiles; a file that fails in a band is refused
// with the whole-image read's message and leaves no tile behind.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "geo/world_file.h"
#include "imageset/batch.h"
#include "imageset/image_set_file.h"
#include "imageset/set_operations.h"
#include "raster/bmp_file.h"
#include "raster/jpeg_file.h"
#include "codec_fixtures.h"
#include "test_support.h"

namespace {

constexpr uint32_t kWidth = 61;
constexpr uint32_t kHeight = 53;

uint8_t Sample(uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 50 + x * y) & 0xff); }

CRasterImage Pattern()
{
    CRasterImage image;
    EXPECT_TRUE(image.Create(kWidth, kHeight, 24));
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            image.SetPixel(x, y, Sample(x, y, 0) | Sample(x, y, 1) << 8 | Sample(x, y, 2) << 16);
    return image;
}

using TiffLayout = TiffFixtureLayout;

bool WriteTiffFixture(const std::string& path, const TiffLayout& layout)
{
    return ::WriteTiffFixture(path, kWidth, kHeight, layout, Sample);
}

// Every file of a folder but the set file, by name, with its bytes.
std::map<std::string, std::vector<uint8_t>> FolderFiles(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The set file and its lock file beside it are not tiles.
        if (name != "." && name != ".." && name != "set.idb" && name != ".set.idb.lock")
            files[name] = ReadAllBytes(folder + "/" + name);
    }
    closedir(dir);
    return files;
}

// Loads `path` as the batch does, reading pixels whole or band by band, and tiles it
// into its own set in `folder`; returns the set's lists.
ImageSetLists TileWith(const std::string& path, bool bands, const std::string& folder, int32_t maxDimension,
                       int32_t encoderThreads, bool& streamed)
{
    ImageSetLists lists;
    BatchLoadResult loaded = AcceptBatchImage(LoadImageFile(path, BatchLoadOptions({}, bands)));
    EXPECT_EQ(loaded.outcome, BatchLoadOutcome::Loaded) << loaded.message;
    streamed = loaded.source && !loaded.source->wholeImage();
    if (loaded.outcome != BatchLoadOutcome::Loaded)
        return lists;
    TilingSettings settings;
    settings.maxDimension = maxDimension;
    settings.format = TileFormat::Jpeg;
    settings.outputFolder = folder;
    settings.setPath = folder + "/set.idb";
    settings.encoderThreads = encoderThreads;
    TileJob job;
    BatchImageRun run(lists);
    Status status;
    EXPECT_TRUE(run.start(job, loaded, settings, &status)) << status.message();
    TileWorker(job, run);
    EXPECT_EQ(run.finish(&status), BatchImageOutcome::Added) << status.message();
    return lists;
}

TEST(BandTiling, StreamedTilesMatchTheWholeImageRead)
{
    TempDir dir;
    struct Source {
        const char* name;
        std::string file;
        std::function<bool(const std::string&)> write;
        bool streamed;  // a band reader takes it
    };
    const CRasterImage pattern = Pattern();
    const Source kSources[] = {
        {"TIFF strips of 7 rows", "strips.tif", [](const std::string& p) { return WriteTiffFixture(p, {}); }, true},
        {"TIFF in 16 x 16 tiles", "tiles.tif",
         [](const std::string& p) { return WriteTiffFixture(p, {.tileSide = 16}); }, true},
        {"16-bit TIFF", "deep.tif",
         [](const std::string& p) { return WriteTiffFixture(p, {.bitsPerSample = 16, .rowsPerStrip = 5}); }, true},
        {"palette TIFF", "palette.tif",
         [](const std::string& p) {
             return WriteTiffFixture(p, {.photometric = PHOTOMETRIC_PALETTE, .rowsPerStrip = 3});
         },
         true},
        {"bottom-up TIFF", "bottom.tif",
         [](const std::string& p) {
             return WriteTiffFixture(p, {.orientation = ORIENTATION_BOTLEFT, .rowsPerStrip = 4});
         },
         true},
        {"one-strip TIFF", "onestrip.tif",
         [](const std::string& p) {
             return WriteTiffFixture(p, {.compression = COMPRESSION_NONE, .rowsPerStrip = kHeight});
         },
         true},
        {"JPEG", "photo.jpg", [&](const std::string& p) { return WriteJpegFile(p, pattern, 75) == 1; }, true},
        {"BMP", "photo.bmp", [&](const std::string& p) { return WriteBmpFile(p, pattern) == 1; }, true},
    };
    struct Grid {
        const char* name;
        int32_t maxDimension;
    };
    const Grid kGrids[] = {
        {"one tile", 1000}, {"remainders", 20}, {"cycling grid", 39},  // below 40 the size search cycles at once
    };
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        const std::string path = dir.file(source.file);
        ASSERT_TRUE(source.write(path));
        ASSERT_TRUE(WriteWorldFile(WorldFileName(path, ClassifyImageFile(path)), 0.5, 0.5, 1000.0, 2000.0));
        for (const Grid& grid : kGrids) {
            for (const int32_t threads : {0, 2}) {
                SCOPED_TRACE(std::string(grid.name) + (threads ? ", helper threads" : ", one thread"));
                const std::string label = std::string(source.file) + "_" + grid.name + std::to_string(threads);
                const std::string wholeFolder = dir.file("whole_" + label);
                const std::string bandFolder = dir.file("bands_" + label);
                ASSERT_EQ(::mkdir(wholeFolder.c_str(), 0755), 0);
                ASSERT_EQ(::mkdir(bandFolder.c_str(), 0755), 0);
                bool streamed = false;
                const ImageSetLists whole = TileWith(path, false, wholeFolder, grid.maxDimension, threads, streamed);
                const ImageSetLists bands = TileWith(path, true, bandFolder, grid.maxDimension, threads, streamed);
                EXPECT_EQ(streamed, source.streamed);
                const auto wholeFiles = FolderFiles(wholeFolder);
                const auto bandFiles = FolderFiles(bandFolder);
                ASSERT_FALSE(wholeFiles.empty());
                EXPECT_EQ(wholeFiles.size(), bandFiles.size());
                for (const auto& [name, bytes] : wholeFiles) {
                    const auto other = bandFiles.find(name);
                    ASSERT_NE(other, bandFiles.end()) << name;
                    EXPECT_TRUE(other->second == bytes) << name << " differs";
                }
                // The records differ only in the folder they name.
                ASSERT_EQ(whole.subImages.size(), bands.subImages.size());
                for (size_t i = 0; i < whole.subImages.size(); ++i) {
                    EXPECT_EQ(whole.subImages[i]->fileName, bands.subImages[i]->fileName);
                    EXPECT_EQ(whole.subImages[i]->insertionY, bands.subImages[i]->insertionY);
                    EXPECT_EQ(whole.subImages[i]->height, bands.subImages[i]->height);
                }
                ASSERT_EQ(bands.images.size(), 1u);
                EXPECT_EQ(bands.images[0]->height, whole.images[0]->height);
                EXPECT_EQ(bands.images[0]->insertionX, whole.images[0]->insertionX);
            }
        }
    }
}

void WriteDamagedTiff(const std::string& path, uint32_t rowsPerStrip, uint32_t damaged)
{
    ASSERT_TRUE(WriteDamagedTiffFixture(path, kWidth, kHeight, rowsPerStrip, damaged));
}

// Fault guarded: a band that fails must refuse the image as the whole-image read does,
// never tile a shorter or partly black image, and leave none of its tiles behind.
TEST(BandTiling, DamagedBandRefusesTheImageAndRemovesItsTiles)
{
    for (const int32_t threads : {0, 2}) {
        SCOPED_TRACE(threads ? "helper threads" : "one thread");
        TempDir dir;
        const std::string path = dir.file("damaged.tif");
        WriteDamagedTiff(path, 4, 11);  // rows 44 to 47: tiles above it are written first
        ASSERT_TRUE(WriteWorldFile(dir.file("damaged.tfw"), 0.5, 0.5, 1000.0, 2000.0));
        const BatchLoadResult whole = AcceptBatchImage(LoadImageFile(path, BatchLoadOptions()));
        ASSERT_EQ(whole.outcome, BatchLoadOutcome::Failed);

        const std::string setPath = dir.file("out/set.idb");
        AddImagesRequest request;
        request.setPath = setPath;
        request.maxDimension = 10;
        request.imagePaths = {path};
        request.encoderThreads = threads;
        std::atomic<bool> cancel{false};
        const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel));
        ASSERT_EQ(result.images.size(), 1u);
        EXPECT_EQ(result.images[0].stage, ImageAdditionStage::Loading);
        EXPECT_EQ(result.images[0].status.message(), path + ": " + whole.message);
        EXPECT_EQ(result.images[0].status.code(), StatusCode::kIoError);
        EXPECT_TRUE(result.lists.images.empty());
        EXPECT_TRUE(FolderFiles(dir.file("out")).empty());
        EXPECT_FALSE(FileExists(setPath));  // a new set that took nothing is not made
    }
}

// The image-size limit applies to a band, not to the file: a file larger than the limit
// is tiled, and a band larger than it is refused with a message naming its size.
TEST(BandTiling, SizeLimitAppliesToTheBand)
{
    TempDir dir;
    const std::string path = dir.file("big.tif");
    ASSERT_TRUE(WriteTiffFixture(path, {}));
    ASSERT_TRUE(WriteWorldFile(dir.file("big.tfw"), 0.5, 0.5, 1000.0, 2000.0));
    const uint64_t previous = ImageAllocationLimit();
    // The whole image needs 64 * 3 * 53 bytes; a band of 20 rows fits, one of 53 does not.
    SetImageAllocationLimit(64 * 3 * 30);
    struct Case {
        const char* name;
        int32_t maxDimension;
        bool added;
    };
    const Case kCases[] = {{"bands of at most 20 rows", 20, true}, {"one band of 53 rows", 1000, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AddImagesRequest request;
        request.setPath = dir.file(std::string(c.name) + "/set.idb");
        request.maxDimension = c.maxDimension;
        request.imagePaths = {path};
        std::atomic<bool> cancel{false};
        const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel));
        ASSERT_EQ(result.images.size(), 1u);
        EXPECT_EQ(result.images[0].stage == ImageAdditionStage::Added, c.added) << result.images[0].status.message();
        if (!c.added)
            EXPECT_NE(result.images[0].status.message().find("a band of 61 x 53 pixels needs"), std::string::npos)
                << result.images[0].status.message();
    }
    SetImageAllocationLimit(previous);
}

}  // namespace
