#include "imageset/batch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "geo/world_file.h"
#include "codec_fixtures.h"
#include "geotiff_fixture.h"
#include "imageset/image_set_file.h"
#include "raster/bmp_file.h"
#include "raster/external_decoder.h"
#include "raster/jpeg_file.h"
#include "test_support.h"

namespace {

CRasterImage GreyImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, (x * 5 + y) % 256 * 0x010101u);
    return image;
}

TEST(LoadBatchImage, ClassifiesLoadsAndGeoReferences)
{
    TempDir dir;
    const CRasterImage image = GreyImage(64, 48);
    ASSERT_EQ(WriteBmpFile(dir.file("plain.bmp"), image), 1);
    ASSERT_EQ(WriteJpegFile(dir.file("a.b.JPG"), image, 75), 1);
    ASSERT_TRUE(WriteWorldFile(dir.file("a.b.jgw"), 0.5, 0.5, 100.0, 200.0));
    const std::string utm = "WGS 84 / UTM zone 17N";
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("keys.tif"), 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("both.tif"), 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    ASSERT_TRUE(WriteWorldFile(dir.file("both.tfw"), 0.25, 0.25, 7.0, 9.0));
    TestGeoTiffOptions noKeys;
    noKeys.writeGeoKeys = false;
    noKeys.writeTiePoint = false;
    noKeys.writePixelScale = false;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("nokeys.tif"), 64, 48, {}, noKeys));
    ASSERT_TRUE(WriteAllText(dir.file("broken.tif"), "not a tiff"));
    // Files that load only in part, each with a world file.
    ASSERT_TRUE(WriteAllBytes(dir.file("deep.bmp"), MakeBmpBytes({.width = 64, .height = 48, .bitsPerPixel = 16},
                                                                 std::vector<uint8_t>(64 * 48 * 2))));
    ASSERT_TRUE(WriteAllBytes(dir.file("wide.bmp"), MakeBmpBytes({.width = 1 << 30, .height = 1},
                                                                 std::vector<uint8_t>(64, 1))));
    std::vector<uint8_t> cut = ReadAllBytes(dir.file("a.b.JPG"));
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(WriteAllBytes(dir.file("cut.jpg"), cut));
    for (const char* world : {"deep.bpw", "wide.bpw", "cut.jgw"})
        ASSERT_TRUE(WriteWorldFile(dir.file(world), 0.5, 0.5, 100.0, 200.0));

    struct Case {
        const char* name;
        std::string path;
        BatchLoadOutcome outcome;
        std::string message;
        double originX;
        double pixelSize;
        const char* recordName;
    };
    const Case kCases[] = {
        {"GIF", dir.file("x.gif"), BatchLoadOutcome::Unsupported, "No support for this type of file", 0, 0, ""},
        {"JPEG 2000 not taken here", dir.file("x.jp2"), BatchLoadOutcome::Unsupported,
         "No support for this type of file", 0, 0, ""},
        {"BMP without world file", dir.file("plain.bmp"), BatchLoadOutcome::NoGeoReference,
         "Georefence File not Found", 0, 0, ""},
        {"TIFF without keys or world file", dir.file("nokeys.tif"), BatchLoadOutcome::NoGeoReference,
         "Georefence File not Found", 0, 0, ""},
        {"JPEG with world file, name with two dots", dir.file("a.b.JPG"), BatchLoadOutcome::Loaded, "", 100.0, 0.5,
         "a.b.JPG"},
        // Fault guarded: GeoTIFFs without a world file used to be skipped.
        {"GeoTIFF keys alone", dir.file("keys.tif"), BatchLoadOutcome::Loaded, "", 500000.0, 2.0, "keys.tif"},
        {"world file overrides keys", dir.file("both.tif"), BatchLoadOutcome::Loaded, "", 7.0, 0.25, "both.tif"},
        {"unreadable TIFF", dir.file("broken.tif"), BatchLoadOutcome::Failed, "", 0, 0, ""},
        {"missing file", dir.file("absent.jpg"), BatchLoadOutcome::Failed, "", 0, 0, ""},
        // Fault guarded: an image decoded only in part was tiled, its black rest included.
        {"16-bit BMP", dir.file("deep.bmp"), BatchLoadOutcome::Failed, "", 0, 0, ""},
        {"BMP of 2^30 x 1 whose data ends early", dir.file("wide.bmp"), BatchLoadOutcome::Failed, "", 0, 0, ""},
        {"JPEG cut short", dir.file("cut.jpg"), BatchLoadOutcome::Failed, "", 0, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BatchLoadResult result = LoadBatchImage(c.path);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        if (!c.message.empty())
            EXPECT_EQ(result.message, c.message);
        if (c.outcome == BatchLoadOutcome::Failed)
            EXPECT_FALSE(result.message.empty());
        if (c.outcome != BatchLoadOutcome::Loaded)
            continue;
        ASSERT_TRUE(result.image);
        EXPECT_DOUBLE_EQ(result.image->geo.originX, c.originX);
        EXPECT_DOUBLE_EQ(result.image->geo.pixelSizeX, c.pixelSize);
        EXPECT_EQ(result.recordFileName, c.recordName);
        EXPECT_EQ(result.recordFilePath, dir.path());
    }
    EXPECT_EQ(LoadBatchImage(dir.file("a.b.JPG")).baseName, "a.b");
}

// Appends a directory to a TIFF: an RGB image of the given size, marked as an
// overview (reduced-resolution copy) when asked.
void AppendTiffDirectory(const std::string& path, uint32_t width, uint32_t height, bool overview)
{
    TIFF* tif = TIFFOpen(path.c_str(), "a");
    ASSERT_NE(tif, nullptr);
    SetRgbTiffFields(tif, width, height);
    if (overview)
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    std::vector<uint8_t> row(width * 3, 128);
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
}

// Regression: the last directory of a GeoTIFF with overviews is its smallest overview;
// tiling it with the full image's pixel size would misplace every tile.
TEST(LoadBatchImage, OverviewsAreNotTiledButLaterFullImagesAre)
{
    TempDir dir;
    const std::string utm = "WGS 84 / UTM zone 17N";
    const std::string withOverviews = dir.file("cog.tif");
    ASSERT_TRUE(WriteTestGeoTiff(withOverviews, 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    AppendTiffDirectory(withOverviews, 32, 24, true);
    AppendTiffDirectory(withOverviews, 16, 12, true);
    BatchLoadResult loaded = LoadBatchImage(withOverviews);
    ASSERT_TRUE(loaded.image);
    EXPECT_EQ(loaded.image->width, 64u);

    const std::string pages = dir.file("pages.tif");
    ASSERT_TRUE(WriteTestGeoTiff(pages, 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    AppendTiffDirectory(pages, 40, 30, false);
    loaded = LoadBatchImage(pages);
    ASSERT_TRUE(loaded.image);
    EXPECT_EQ(loaded.image->width, 40u);
}

TEST(LoadBatchImage, MrSidIsRecordedUnderItsJpegName)
{
    TempDir dir;
    ASSERT_EQ(WriteJpegFile(dir.file("decoded.jpg"), GreyImage(40, 30), 75), 1);
    // A stand-in decoder: "-i SRC -o OUT -wf" copies a prepared JPEG to OUT and writes
    // the world file beside it, as the real one does.
    const std::string decoder = dir.file(kMrSidDecoderName);
    ASSERT_TRUE(WriteAllText(decoder, "#!/bin/sh\ncp \"" + dir.file("decoded.jpg") +
                                          "\" \"$4\"\nprintf '1\\n0\\n0\\n-1\\n10\\n20\\n' > \"${4%.jpg}.jgw\"\n"));
    ASSERT_EQ(chmod(decoder.c_str(), 0755), 0);
    ASSERT_TRUE(WriteAllText(dir.file("site.sid"), "sid"));
    SetApplicationDirectory(dir.path());
    const BatchLoadResult result = LoadBatchImage(dir.file("site.sid"));
    SetApplicationDirectory("");
    ASSERT_EQ(result.outcome, BatchLoadOutcome::Loaded) << result.message;
    EXPECT_EQ(result.recordFileName, "site.jpg");
    EXPECT_EQ(result.baseName, "site");
    EXPECT_EQ(result.loadedPath, dir.file("site.jpg"));
    EXPECT_DOUBLE_EQ(result.image->geo.originY, 20.0);
}

struct SetFixture {
    TempDir dir;
    std::string setPath = dir.file("set.idb");
    ImageSetLists lists;
    TilingSettings settings;

    SetFixture()
    {
        settings.maxDimension = 100;
        settings.format = TileFormat::Bmp;
        settings.outputFolder = dir.path();
        settings.setPath = setPath;
        EXPECT_TRUE(WriteImageSetFile(setPath, lists));
    }

    BatchLoadResult Loaded(const std::string& name, uint32_t width, uint32_t height)
    {
        BatchLoadResult loaded;
        loaded.outcome = BatchLoadOutcome::Loaded;
        loaded.image = std::make_unique<CRasterImage>(GreyImage(width, height));
        loaded.image->geo = {1000.0, 5000.0, 0.5, 0.5};
        loaded.recordFileName = name + ".tif";
        loaded.recordFilePath = "/photos";
        loaded.baseName = name;
        return loaded;
    }
};

// Cancels from the listener when the given tile starts.
class CancelAt : public TileListener {
public:
    CancelAt(TileJob& job, int tile) : m_job(job), m_tile(tile) {}
    void tileStarted(const TileStartedReport& r) override
    {
        if (r.tilesStarted == m_tile)
            m_job.cancelRequested.store(true);
    }
    void tileWritten(const TileWrittenReport&) override {}
    void finished(const FinishedReport&) override {}

private:
    TileJob& m_job;
    int m_tile;
};

TEST(BatchImageRun, AddsCancelsAndReloads)
{
    SetFixture set;
    // First image completes: its records are listed and the file holds them.
    {
        BatchLoadResult loaded = set.Loaded("first", 250, 120);
        TileJob job;
        BatchImageRun run(set.lists);
        ASSERT_TRUE(run.start(job, loaded, set.settings));
        TileWorker(job, run);
        EXPECT_EQ(run.finish(), BatchImageOutcome::Added);
    }
    ASSERT_EQ(set.lists.images.size(), 1u);
    EXPECT_EQ(set.lists.images[0]->subImageCount, 6);
    ASSERT_EQ(set.lists.subImages.size(), 6u);
    EXPECT_EQ(set.lists.subImages[5]->fileName, "firstr2c3.bmp");
    EXPECT_EQ(ReadAllText(set.setPath), FormatImageSetText(set.lists));
    const std::string afterFirst = ReadAllText(set.setPath);

    // Second image is cancelled during tile 2: its records go, the file is unchanged.
    {
        BatchLoadResult loaded = set.Loaded("second", 250, 250);
        auto job = std::make_unique<TileJob>();
        CancelAt canceller(*job, 2);
        BatchImageRun run(set.lists, &canceller);
        ASSERT_TRUE(run.start(*job, loaded, set.settings));
        TileWorker(*job, run);
        EXPECT_EQ(run.finish(), BatchImageOutcome::Cancelled);
    }
    EXPECT_EQ(set.lists.images.size(), 1u);
    EXPECT_EQ(set.lists.subImages.size(), 6u);
    EXPECT_EQ(ReadAllText(set.setPath), afterFirst);
    EXPECT_TRUE(FileExists(set.dir.file("secondr1c2.bmp")));  // tiles of a cancelled image stay

    // Reload after cancel: exactly what the file holds.
    ImageSetLists document;
    document.images.push_back(std::make_shared<CSIMLib>());
    ASSERT_TRUE(ReloadImageSet(set.setPath, document));
    ASSERT_EQ(document.images.size(), 1u);
    EXPECT_EQ(document.images[0]->fileName, "first.tif");
    EXPECT_EQ(document.subImages.size(), 6u);
}

// Fault guarded: tiles, or zoom-level files, that could not be written used to be
// listed as if they existed.
TEST(BatchImageRun, ImageWithUnwrittenFilesIsLeftOut)
{
    struct Case {
        const char* name;
        const char* outputFolder;  // under the set's folder; empty: the set's folder
        const char* blockedFile;  // made a folder so that this file cannot be written
    };
    const Case kCases[] = {
        {"tile folder missing", "missing", ""},
        {"one level file blocked", "", "lostr2c1_B.bmp"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetFixture set;
        const std::string before = ReadAllText(set.setPath);
        if (*c.outputFolder)
            set.settings.outputFolder = set.dir.file(c.outputFolder);
        if (*c.blockedFile)
            ASSERT_EQ(mkdir(set.dir.file(c.blockedFile).c_str(), 0755), 0);
        BatchLoadResult loaded = set.Loaded("lost", 150, 150);
        TileJob job;
        BatchImageRun run(set.lists);
        ASSERT_TRUE(run.start(job, loaded, set.settings));
        TileWorker(job, run);
        Status status;
        EXPECT_EQ(run.finish(&status), BatchImageOutcome::Failed);
        EXPECT_FALSE(status.ok());
        if (*c.blockedFile)
            EXPECT_NE(status.message().find(c.blockedFile), std::string::npos) << status.message();
        EXPECT_TRUE(set.lists.images.empty());
        EXPECT_TRUE(set.lists.subImages.empty());
        EXPECT_EQ(ReadAllText(set.setPath), before);
    }
}

TEST(BatchImageRun, NamesTheSetFileCannotHoldAreRefusedBeforeTiling)
{
    SetFixture set;
    BatchLoadResult loaded = set.Loaded("bad,name", 50, 50);
    TileJob job;
    BatchImageRun run(set.lists);
    Status status;
    EXPECT_FALSE(run.start(job, loaded, set.settings, &status));
    EXPECT_NE(status.message().find("bad,name"), std::string::npos) << status.message();
    EXPECT_TRUE(set.lists.images.empty());
    EXPECT_FALSE(FileExists(set.dir.file("bad,namer1c1.bmp")));
}

}  // namespace
