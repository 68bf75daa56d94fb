/*
 * Runs the set operations on real files in temporary folders, then reads the set file back and
 * counts the tile files on disk to see what each call left behind. Small listeners record the
 * calls or act inside them, raising the cancel flag at a chosen tile or while the lock is awaited.
 * Tests that need a filled set build it through AddImagesToSet itself, so they depend on adding to
 * work. The tile counts rest on six files being written per tile, so one tile more or less shifts
 * a count by six.
 */
#include "imageset/open_set.h"
#include "imageset/set_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <string>
#include <vector>

#include "geotiff_fixture.h"
#include "geo/crs.h"
#include "geo/world_file.h"
#include "imageset/image_set_file.h"
#include "raster/bmp_file.h"
#include "raster/pixel_edits.h"
#include "raster/region_source.h"
#include "test_support.h"

namespace {

const char* const kUtm = "WGS 84 / UTM zone 17N";

// Records every call, and raises the cancel flag when the given tile starts.
class Recorder : public AddImagesListener {
public:
    // The flag is borrowed and must outlive the recorder; with a null pointer the recorder only
    // records.
    explicit Recorder(std::atomic<bool>* cancel = nullptr, int cancelAtTile = 0)
        : m_cancel(cancel), m_cancelAtTile(cancelAtTile)
    {}
    void imageStarted(const ImageStartedReport& r) override
    {
        // Reads "started 5/5 1" for the fifth of five requested images with a grid of one tile.
        events.push_back("started " + std::to_string(r.fileNumber) + "/" + std::to_string(r.fileCount) + " " +
                         std::to_string(r.tileCount));
    }
    void imageFinished(const ImageAddition& a) override
    {
        // The stage is logged as its number, from 0 for Loading to 4 for Added, so reordering
        // ImageAdditionStage changes the event texts the tests expect.
        events.push_back("finished " + std::to_string(static_cast<int>(a.stage)));
    }
    void tileStarted(const TileStartedReport& r) override
    {
        ++tilesStarted;
        // Compares the worker's count from the report, which starts again with each image, and not
        // the member above, which runs on over the whole call.
        if (m_cancel && r.tilesStarted == m_cancelAtTile)
            m_cancel->store(true);
    }
    void tileWritten(const TileWrittenReport&) override { ++tilesWritten; }

    std::vector<std::string> events;
    int tilesStarted = 0;
    int tilesWritten = 0;

private:
    std::atomic<bool>* m_cancel;
    int m_cancelAtTile;
};

TEST(OpenImageSet, ReadsCreatesOrRefuses)
{
    TempDir dir;
    ImageSetLists one;
    one.images.push_back(std::make_shared<CSIMLib>());
    one.images[0]->fileName = "a.tif";
    ASSERT_TRUE(WriteImageSetFile(dir.file("old.idb"), one));
    // A plain file where the last case needs a folder, so that creating "file/sub" must fail.
    ASSERT_TRUE(WriteAllText(dir.file("file"), "x"));
    struct Case {
        const char* name;
        std::string path;
        StatusCode code;
        bool created;
        size_t images;
    };
    const Case kCases[] = {
        {"existing set", dir.file("old.idb"), StatusCode::kOk, false, 1},
        {"new set in new folders", dir.file("a/b/new.IDB"), StatusCode::kOk, true, 0},
        {"not a set name", dir.file("photo.tif"), StatusCode::kNotSupported, false, 0},
        {"folder blocked by a file", dir.file("file/sub/s.idb"), StatusCode::kNotFound, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Looked up before the open, because CreateNow makes the file and the answer would then be
        // true for a new set too.
        const bool existed = FileExists(c.path);
        OpenImageSet set;
        Status opened;
        const bool done = set.open(c.path, MissingSetFile::CreateNow, false, nullptr, {}, &opened);
        EXPECT_EQ(done, opened.ok());
        EXPECT_EQ(opened.code(), c.code) << opened.message();
        // There is no direct report of a creation, so it is inferred: the open succeeded and the
        // file was not there before.
        EXPECT_EQ(opened.ok() && !existed, c.created);
        EXPECT_EQ(set.lists().images.size(), c.images);
        // CreateNow writes the empty set during the open itself, as two zero lines with CRLF ends.
        if (c.created)
            EXPECT_EQ(ReadAllText(c.path), "0\r\n0\r\n");
        // A refused path must not gain a file, neither for a wrong extension nor for a folder that
        // cannot be made.
        if (c.code != StatusCode::kOk)
            EXPECT_FALSE(FileExists(c.path));
    }
    // The table checks only codes; this repeats one refusal for its text, the path followed by the
    // reason.
    OpenImageSet set;
    Status refused;
    EXPECT_FALSE(set.open(dir.file("photo.tif"), MissingSetFile::CreateNow, false, nullptr, {}, &refused));
    EXPECT_EQ(refused.message(), dir.file("photo.tif") + ": Not a TVD File");
}

// The window adds its current image with the edits made to it read from its source
// band by band; the set must get the tiles and records of the edited image in memory.
TEST(OpenImageSet, EditedImageAddedThroughItsBandsAsFromMemory)
{
    TempDir dir;
    CRasterImage source;
    ASSERT_TRUE(source.Create(300, 200, 24));
    // The three colour bytes follow different formulas of x and y, so a shifted row, a swapped
    // channel or a misplaced tile edge changes the bytes compared below.
    for (uint32_t y = 0; y < source.height; ++y)
        for (uint32_t x = 0; x < source.width; ++x)
            source.SetPixel(x, y, (x * 5 + y) % 256 | ((x ^ y) % 256) << 8 | ((y * 3) % 256) << 16);
    source.geo = GeoReference{500000.0, 4000000.0, 2.0, 2.0};
    // These edits must match the calls made on `edited` below in kind, amount and order, since the
    // two results are compared byte for byte.
    PixelEdits edits;
    edits.addBrightness(70);
    edits.addGreyscale();
    edits.addBrightness(-20);
    CRasterImage edited = source;
    edited.geo = source.geo;
    edited.AdjustBrightness(70);
    edited.ConvertToGrey();
    edited.AdjustBrightness(-20);

    AddImageSettings settings;
    // 300 x 200 pixels at 128 at most give 3 columns and 2 rows, the 6 tiles expected below.
    settings.maxDimension = 128;
    settings.format = TileFormat::Tiff;
    // The test puts no file at this path: the pixels come from the sources, and the path supplies
    // the name the tiles and records are made from.
    const std::string imagePath = dir.file("photos/site.tif");
    // Both sets add an image of the same name, so they need separate folders to keep their tiles
    // from overwriting each other.
    OpenImageSet memorySet;
    ASSERT_TRUE(memorySet.open(dir.file("memory/s.idb"), MissingSetFile::CreateNow));
    OpenImageSet bandSet;
    ASSERT_TRUE(bandSet.open(dir.file("bands/s.idb"), MissingSetFile::CreateNow));
    const auto shared = std::make_shared<MemoryRegionSource>(source);
    EditedRegionBands bands(shared, edits);

    MemoryBandSource editedRows(edited);
    // The check answers with the grid before anything is added, so both routes can be compared on
    // rows and columns first.
    const OpenImageSet::AddImageCheck memoryCheck = memorySet.checkImage(editedRows, edited.geo, imagePath, settings);
    const OpenImageSet::AddImageCheck bandCheck = bandSet.checkImage(bands, source.geo, imagePath, settings);
    ASSERT_TRUE(bandCheck.status.ok()) << bandCheck.status.message();
    EXPECT_EQ(bandCheck.rowCount, memoryCheck.rowCount);
    EXPECT_EQ(bandCheck.columnCount, memoryCheck.columnCount);

    const ImageAddition fromMemory = memorySet.addImage(editedRows, edited.geo, imagePath, settings, {});
    ASSERT_TRUE(fromMemory.status.ok()) << fromMemory.status.message();
    Recorder recorder;
    // Only the band route reports to the recorder, so its count of written tiles is 6 and not 12.
    const ImageAddition fromBands = bandSet.addImage(bands, source.geo, imagePath, settings, {}, &recorder);
    ASSERT_TRUE(fromBands.status.ok()) << fromBands.status.message();
    EXPECT_EQ(fromBands.tileCount, 6);
    EXPECT_EQ(recorder.tilesWritten, 6);

    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("memory"))) {
        const std::string name = entry.path().filename().string();
        // Keeps names that begin with "site", which leaves out the set file and whatever else the
        // folder holds besides tiles.
        if (name.rfind("site", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        ++files;
        // Compared inside EXPECT_TRUE, so a mismatch does not print two whole files; the trace
        // above names the tile.
        EXPECT_TRUE(ReadAllBytes(entry.path().string()) == ReadAllBytes(dir.file("bands/" + name)));
    }
    // Six tiles with six files each, 36 in all; without this count a loop that matched no file
    // would pass unnoticed.
    EXPECT_EQ(files, 6u * 6u);
    // The loop looks only for the memory set's names in the other folder; equal counts show that
    // the band set has no extra tiles.
    EXPECT_EQ(CountFilesEndingWith(dir.file("bands"), ".tif"), files);
    // The records hold the folder of their tiles, so the two set files can agree only once one
    // folder name is replaced by the other. The search resumes at the replacement, which does not
    // contain the old name, so the loop ends.
    std::string records = ReadAllText(dir.file("memory/s.idb"));
    for (size_t at = records.find(dir.file("memory")); at != std::string::npos;
         at = records.find(dir.file("memory"), at))
        records.replace(at, dir.file("memory").size(), dir.file("bands"));
    EXPECT_EQ(ReadAllText(dir.file("bands/s.idb")), records);

    // A source without pixels is refused before anything is written.
    const CRasterImage none;
    MemoryBandSource empty(none);
    EXPECT_EQ(bandSet.checkImage(empty, GeoReference{}, imagePath, settings).status.message(),
              imagePath + ": no image to add");
    // addImage refuses the empty source on its own account and does not count on the caller having
    // asked checkImage.
    EXPECT_TRUE(bandSet.addImage(empty, GeoReference{}, imagePath, settings, {}).status.isInvalidArgument());
}

TEST(AddImagesToSet, AddsWhatCanBeTakenAndPassesOverTheRest)
{
    TempDir dir;
    // At the maximum of 100 used below, 150 x 100 pixels make two columns in one row, and the 60 x
    // 40 image beside it makes a single tile.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 60, 40, {}, kUtm, {200.0, 100.0}, {1.0, 1.0}));
    // Without keys, tie point and pixel scale, and with no world file beside it, the image can be
    // read but not placed.
    TestGeoTiffOptions noKeys;
    noKeys.writeGeoKeys = false;
    noKeys.writeTiePoint = false;
    noKeys.writePixelScale = false;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("plain.tif"), 60, 40, {}, noKeys));

    AddImagesRequest request;
    request.setPath = dir.file("s/set.idb");
    request.maxDimension = 100;
    request.format = TileFormat::Tiff;
    // Neither "anim.gif" nor "absent.bmp" is ever written. The first still fails as an unsupported
    // type and not as a missing file, so the type is judged before the file is looked for.
    request.imagePaths = {dir.file("a.tif"), dir.file("anim.gif"), dir.file("plain.tif"), dir.file("absent.bmp"),
                          dir.file("b.tif")};
    std::atomic<bool> cancel{false};
    Recorder recorder;
    const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel), &recorder);

    EXPECT_TRUE(result.setOpened);
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(result.status.isNotSupported()) << result.status.message();  // the first failure: the GIF
    struct Expected {
        ImageAdditionStage stage;
        StatusCode code;
        const char* message;  // after the path and ": "
        int32_t tiles;
    };
    // In the order of the request. A null or empty message leaves the text unchecked; the absent
    // BMP is judged by its code alone.
    const Expected kExpected[] = {
        {ImageAdditionStage::Added, StatusCode::kOk, "", 2},
        {ImageAdditionStage::Loading, StatusCode::kNotSupported, "No support for this type of file", 0},
        {ImageAdditionStage::GeoReference, StatusCode::kNotFound, "Georefence File not Found", 0},
        {ImageAdditionStage::Loading, StatusCode::kNotFound, nullptr, 0},
        {ImageAdditionStage::Added, StatusCode::kOk, "", 1},
    };
    // Failed images have their entry too, so results and request can be walked with one index.
    ASSERT_EQ(result.images.size(), std::size(kExpected));
    for (size_t i = 0; i < result.images.size(); ++i) {
        SCOPED_TRACE(request.imagePaths[i]);
        const ImageAddition& image = result.images[i];
        EXPECT_EQ(image.path, request.imagePaths[i]);
        EXPECT_EQ(image.stage, kExpected[i].stage);
        EXPECT_EQ(image.status.code(), kExpected[i].code) << image.status.message();
        if (kExpected[i].message && *kExpected[i].message)
            EXPECT_EQ(image.status.message(), image.path + ": " + kExpected[i].message);
        EXPECT_EQ(image.tileCount, kExpected[i].tiles);
    }
    // An image that fails before tiling has a "finished" event without a "started" one. The last
    // image is 5/5 because positions count the request and not the images added so far.
    const std::vector<std::string> events = {"started 1/5 2", "finished 4",    "finished 0", "finished 1",
                                             "finished 0",    "started 5/5 1", "finished 4"};
    EXPECT_EQ(recorder.events, events);
    EXPECT_EQ(recorder.tilesWritten, 3);

    ImageSetLists onDisk;
    ASSERT_TRUE(ReadImageSetFile(result.setPath, onDisk));
    // The lists handed back must describe the file as it was last written; comparing the formatted
    // texts covers all that the format stores.
    EXPECT_EQ(FormatImageSetText(onDisk), FormatImageSetText(result.lists));
    ASSERT_EQ(onDisk.images.size(), 2u);
    // Second in the set though fifth in the request: the images passed over leave no gap.
    EXPECT_EQ(onDisk.images[1]->fileName, "b.tif");
    EXPECT_EQ(onDisk.subImages.size(), 3u);
    EXPECT_EQ(CountFilesEndingWith(dir.file("s"), ".tif"), 3u * 6);
}

// Regression: the set file kept two decimals, so a 0.15625 ft image was stored at 0.16
// (7.5 ft across a 2000-pixel tile), a 0.075 m one at 0.07, and a 0.00002-degree one at
// 0.00 with its insertion points rounded to hundredths of a degree.
TEST(AddImagesToSet, FinePixelSizesAndTheirInsertionPointsReadBackExactly)
{
    struct Case {
        const char* name;
        const char* crs;
        // World file order: pixel width, two rotation terms, negative pixel height, then x and y
        // of the centre of the upper left pixel.
        std::array<double, 6> world;  // as the world file beside the image holds them
        const char* pixelText;  // as the set file holds the pixel size
    };
    // The origins lie half a pixel inside a round corner, 980000 + 0.15625 / 2 = 980000.078125 for
    // the first, so they need more decimals than the pixel size does. The commas around pixelText
    // make it match a whole field and not the start of a longer number.
    const Case kCases[] = {
        {"State Plane US feet", "EPSG:2263", {0.15625, 0, 0, -0.15625, 980000.078125, 199999.921875}, ",0.15625,"},
        {"UTM metres", "EPSG:32617", {0.075, 0, 0, -0.075, 500000.0375, 4649999.9625}, ",0.075,"},
        {"latitude/longitude", "EPSG:4326", {0.00002, 0, 0, -0.00002, -74.02999, 40.78001}, ",0.00002,"},
    };
    TempDir dir;
    int run = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file("set" + std::to_string(run++));
        const std::string image = folder + "/photo.bmp";
        // Made by hand because the image and its side files are written here before the set is
        // opened.
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        // A BMP brings no map position, so it comes from the ".bpw" and ".prj" files of the same
        // base name beside it.
        ASSERT_EQ(WriteBmpFile(image, ColourPatternImage(50, 30)), 1);
        ASSERT_TRUE(WriteWorldFile(folder + "/photo.bpw", c.world));
        ASSERT_TRUE(WritePrjFile(folder + "/photo.prj", c.crs));
        AddImagesRequest request;
        request.setPath = folder + "/s.idb";
        // 50 x 30 pixels at 20 at most give 3 columns by 2 rows, hence six sub-images.
        request.maxDimension = 20;
        request.format = TileFormat::Bmp;
        request.imagePaths = {image};
        std::atomic<bool> cancel{false};
        const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel));
        ASSERT_TRUE(result.status.ok()) << result.status.message();
        ASSERT_EQ(result.lists.images.size(), 1u);
        ASSERT_EQ(result.lists.subImages.size(), 6u);

        ImageSetLists onDisk;
        ASSERT_TRUE(ReadImageSetFile(result.setPath, onDisk));
        EXPECT_NE(ReadAllText(result.setPath).find(c.pixelText), std::string::npos);
        ASSERT_EQ(onDisk.images.size(), 1u);
        ASSERT_EQ(onDisk.subImages.size(), 6u);
        // Exact equality of doubles is meant: the text in the set file must carry enough digits to
        // give back the same value.
        EXPECT_EQ(onDisk.images[0]->insertionX, c.world[4]);
        EXPECT_EQ(onDisk.images[0]->insertionY, c.world[5]);
        EXPECT_EQ(onDisk.images[0]->pixelSize, c.world[0]);
        for (size_t i = 0; i < onDisk.subImages.size(); ++i) {
            SCOPED_TRACE(onDisk.subImages[i]->fileName);
            // Pairs the sub-images by position, so this also requires the file to keep them in the
            // order of the returned lists.
            const CIMLib& built = *result.lists.subImages[i];
            const CIMLib& read = *onDisk.subImages[i];
            EXPECT_EQ(read, built);  // every value, to the last bit
            EXPECT_EQ(read.pixelSize, c.world[0]);
            EXPECT_EQ(read.basePixelScale, c.world[0]);
            // Where the tile lies: a whole number of pixels from the image's corner.
            const double column = std::round((read.insertionX - c.world[4]) / c.world[0]);
            // Northing falls as rows go down, so the difference is taken the other way round than
            // for the column.
            const double row = std::round((c.world[5] - read.insertionY) / c.world[0]);
            // Rounding gave the nearest whole pixel, and the tile must lie there almost exactly.
            // 1e-10 is a tiny part even of a 0.00002-degree pixel. Near 4650000 neighbouring
            // doubles are about 9e-10 apart, so the northing check there asks for equality.
            EXPECT_NEAR(read.insertionX, c.world[4] + column * c.world[0], 1e-10);
            EXPECT_NEAR(read.insertionY, c.world[5] - row * c.world[0], 1e-10);
        }
    }
}

TEST(AddImagesToSet, LayoutDecidesTheDefaultsAndTractlogWritesBmp)
{
    TempDir dir;
    // 500 x 250 pixels tell the layouts apart: one tile under 2000, two columns under 400, and two
    // again under a given 250, with one row in every case.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("t.tif"), 500, 250, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
    struct Case {
        const char* name;
        TileLayout layout;
        int32_t maxDimension;
        TileFormat format;
        const char* extension;
        int32_t tiles;
    };
    // A maximum of 0 asks for the layout's default. The Tractlog case requests TIFF on purpose,
    // and finding ".bmp" files shows that the layout overrides the request.
    const Case kCases[] = {
        {"CAD default 2000", TileLayout::Cad, 0, TileFormat::Jpeg, ".jpg", 1},
        {"Tractlog default 400, BMP forced", TileLayout::Tractlog, 0, TileFormat::Tiff, ".bmp", 2},
        {"given maximum", TileLayout::Cad, 250, TileFormat::Tiff, ".tif", 2},
    };
    int run = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each run keeps the count of tile files from including those of
        // an earlier case.
        const std::string folder = dir.file("out" + std::to_string(run++));
        AddImagesRequest request;
        request.setPath = folder + "/s.idb";
        request.layout = c.layout;
        request.maxDimension = c.maxDimension;
        request.format = c.format;
        request.imagePaths = {dir.file("t.tif")};
        std::atomic<bool> cancel{false};
        const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel));
        ASSERT_TRUE(result.status.ok()) << result.status.message();
        ASSERT_EQ(result.images.size(), 1u);
        EXPECT_EQ(result.images[0].tileCount, c.tiles);
        EXPECT_EQ(CountFilesEndingWith(folder, c.extension), static_cast<size_t>(c.tiles) * 6);
    }
}

TEST(AddImagesToSet, CancelDropsTheImageInHandAndStartsNoOther)
{
    TempDir dir;
    // 250 x 250 at 100 at most is a 3 x 3 grid, so a cancel in the second of nine tiles leaves
    // plenty that must not start.
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 250, 250, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 50, 50, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
    AddImagesRequest request;
    request.setPath = dir.file("set.idb");
    request.maxDimension = 100;
    request.format = TileFormat::Bmp;
    request.imagePaths = {dir.file("b.tif"), dir.file("a.tif"), dir.file("b.tif")};

    std::atomic<bool> cancel{false};
    Recorder recorder(&cancel, 2);  // b.tif has one tile; a.tif is cancelled during its second
    const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel), &recorder);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.status.isCancelled()) << result.status.message();
    // Two entries for three paths: the cancelled image is reported, while the one after it was
    // never taken up and has none.
    ASSERT_EQ(result.images.size(), 2u);
    EXPECT_EQ(result.images[0].stage, ImageAdditionStage::Added);
    EXPECT_EQ(result.images[1].stage, ImageAdditionStage::Tiling);
    EXPECT_TRUE(result.images[1].status.isCancelled());
    // One tile for b.tif and two for a.tif. The flag goes up as the second of those starts, and it
    // is read before each tile, so a third never begins.
    EXPECT_EQ(recorder.tilesStarted, 3);  // the tile in hand finishes, no later one starts
    ImageSetLists onDisk;
    ASSERT_TRUE(ReadImageSetFile(result.setPath, onDisk));
    // The file keeps the image completed before the cancel and nothing of the one in hand,
    // although its first tile had been written.
    EXPECT_EQ(onDisk.images.size(), 1u);
    EXPECT_EQ(onDisk.subImages.size(), 1u);
    EXPECT_EQ(result.lists.images.size(), 1u);

    // A flag raised before the run starts no image at all, and a new set adds nothing:
    // no set file is made.
    const std::string empty = dir.file("empty.idb");
    // The flag is still up from the run above and is deliberately not lowered; only the set path
    // changes.
    request.setPath = empty;
    const AddImagesResult none = AddImagesToSet(request, CancelOn(cancel));
    // Opening succeeds although no file results, since a missing set is held in memory until
    // something is written.
    EXPECT_TRUE(none.setOpened);
    EXPECT_TRUE(none.cancelled);
    EXPECT_TRUE(none.images.empty());
    EXPECT_FALSE(FileExists(empty));
}

TEST(AddImagesToSet, SetThatCannotBeOpenedTakesNothing)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 50, 50, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
    AddImagesRequest request;
    // The extension alone gets the set refused; the image is a good one, so nothing else can
    // account for the failure.
    request.setPath = dir.file("set.txt");
    request.imagePaths = {dir.file("a.tif")};
    std::atomic<bool> cancel{false};
    Recorder recorder;
    const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel), &recorder);
    EXPECT_FALSE(result.setOpened);
    EXPECT_EQ(result.status.message(), dir.file("set.txt") + ": Not a TVD File");
    // No image is taken up, so not even imageFinished is called.
    EXPECT_TRUE(recorder.events.empty());
    // JPEG is the request's default format, so tiles written in spite of the refusal would end in
    // ".jpg".
    EXPECT_EQ(CountFilesEndingWith(dir.path(), ".jpg"), 0u);
}

// Two images, a.tif (two tiles) and b.tif (one tile), in one set with their tiles.
struct TwoImageSet {
    // Must stay declared before setPath, whose initializer uses it; members are initialized in the
    // order of declaration.
    TempDir dir;
    std::string setPath = dir.file("s/main.idb");

    TwoImageSet()
    {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
        EXPECT_TRUE(WriteTestGeoTiff(dir.file("b.tif"), 100, 100, {}, kUtm, {200.0, 100.0}, {1.0, 1.0}));
        // No format is set, so the tiles are JPEG and the tests count ".jpg" files.
        AddImagesRequest request;
        request.setPath = setPath;
        request.maxDimension = 100;
        request.imagePaths = {dir.file("a.tif"), dir.file("b.tif")};
        std::atomic<bool> cancel{false};
        EXPECT_TRUE(AddImagesToSet(request, CancelOn(cancel)).status.ok());
    }
};

TEST(RemoveImageFromSet, RewritesTheSetThenDeletesTheTiles)
{
    TwoImageSet set;
    // Starts like the name of a tile of a.tif, so a deletion that went by the beginning of the
    // name would take the user's file too.
    ASSERT_TRUE(WriteAllText(set.dir.file("s/ar1c1 copy.jpg"), "user file"));
    const RemoveImageResult removed = RemoveImageFromSet(set.setPath, "a.tif");
    EXPECT_TRUE(removed.status.ok()) << removed.status.message();
    EXPECT_TRUE(removed.setRewritten);
    EXPECT_EQ(removed.subImagesRemoved, 2u);
    // Two tiles of six files each.
    EXPECT_EQ(removed.deletion.deleted.size(), 12u);
    EXPECT_EQ(CountFilesEndingWith(set.dir.file("s"), ".jpg"), 6u + 1);  // b's tiles and the look-alike stay
    ImageSetLists after;
    ASSERT_TRUE(ReadImageSetFile(set.setPath, after));
    ASSERT_EQ(after.images.size(), 1u);
    EXPECT_EQ(after.images[0]->fileName, "b.tif");

    // Taken after the removal that worked, as the state the failing calls below must leave alone.
    const std::string before = ReadAllText(set.setPath);
    struct Case {
        const char* name;
        std::string setPath;
        std::string imageName;
        StatusCode code;
    };
    // The first case asks for the image just removed, so it also shows that removing twice is
    // reported and does no harm.
    const Case kCases[] = {
        {"no such image", set.setPath, "a.tif", StatusCode::kNotFound},
        {"no such set", set.dir.file("absent.idb"), "b.tif", StatusCode::kNotFound},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const RemoveImageResult result = RemoveImageFromSet(c.setPath, c.imageName);
        EXPECT_EQ(result.status.code(), c.code) << result.status.message();
        EXPECT_FALSE(result.setRewritten);
        EXPECT_TRUE(result.deletion.deleted.empty());
    }
    EXPECT_EQ(ReadAllText(set.setPath), before);
    EXPECT_EQ(CountFilesEndingWith(set.dir.file("s"), ".jpg"), 6u + 1);
}

TEST(ImportImageSet, AppendsTheOtherSetAndRewrites)
{
    TwoImageSet set;
    ImageSetLists other;
    other.images.push_back(std::make_shared<CSIMLib>());
    other.images[0]->fileName = "c.tif";
    // Agrees with the single sub-image added next, so that the records describe one image with one
    // tile.
    other.images[0]->subImageCount = 1;
    other.subImages.push_back(std::make_shared<CIMLib>());
    other.subImages[0]->fileName = "cr1c1.jpg";
    // Only records are written: "cr1c1.jpg" does not exist, and the import still succeeds, so it
    // does not depend on the tile files being there.
    ASSERT_TRUE(WriteImageSetFile(set.dir.file("other.idb"), other));
    ASSERT_TRUE(WriteAllText(set.dir.file("other.txt"), "1\r\n"));
    const std::string before = ReadAllText(set.setPath);

    struct Case {
        const char* name;
        std::string setPath;
        std::string otherPath;
        StatusCode code;
        std::string importedPath;
    };
    // The successful case must stay last, because the earlier ones compare the set with the text
    // saved before the loop. With the target set missing, importedPath stays empty: the call ends
    // before the other name is dealt with. For "absent" the extension is already added when the
    // read fails.
    const Case kCases[] = {
        {"not a set name", set.setPath, set.dir.file("other.txt"), StatusCode::kNotSupported,
         set.dir.file("other.txt")},
        {"other set missing", set.setPath, set.dir.file("absent"), StatusCode::kNotFound, set.dir.file("absent.idb")},
        {"set missing", set.dir.file("absent.idb"), set.dir.file("other.idb"), StatusCode::kNotFound, ""},
        {"a name without a dot takes .idb", set.setPath, set.dir.file("other"), StatusCode::kOk,
         set.dir.file("other.idb")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ImportImageSetResult result = ImportImageSet(c.setPath, c.otherPath);
        EXPECT_EQ(result.status.code(), c.code) << result.status.message();
        EXPECT_EQ(result.importedPath, c.importedPath);
        if (c.code != StatusCode::kOk)
            EXPECT_EQ(ReadAllText(set.setPath), before);
        if (c.code == StatusCode::kNotSupported)
            EXPECT_EQ(result.status.message(), c.importedPath + ": Not a TVD File");
    }
    ImageSetLists after;
    ASSERT_TRUE(ReadImageSetFile(set.setPath, after));
    // Two images and three sub-images from before plus one of each; the imported ones come last,
    // at index 2 and 3.
    ASSERT_EQ(after.images.size(), 3u);
    EXPECT_EQ(after.images[2]->fileName, "c.tif");
    ASSERT_EQ(after.subImages.size(), 4u);
    EXPECT_EQ(after.subImages[3]->fileName, "cr1c1.jpg");
}

// Rewrites the set file with its tile folder recorded as `folder`.
bool RecordTileFolderAs(const TwoImageSet& set, const std::string& folder)
{
    // Not a file name but a search text, the tile folder with the comma that ends its field. The
    // comma keeps longer paths that merely begin with this folder from matching.
    const std::string recorded = set.dir.file("s,");
    std::string text = ReadAllText(set.setPath);
    for (size_t at = text.find(recorded); at != std::string::npos; at = text.find(recorded, at))
        text.replace(at, recorded.size(), folder + ",");
    return WriteAllText(set.setPath, text);
}

// Regression: a set reached through a linked folder lost its image from the set file,
// deleted none of its tiles ("Not a directory") and said it succeeded.
TEST(RemoveImageFromSet, SetReachedThroughALinkedFolderDeletesItsTiles)
{
    TwoImageSet set;
    const std::string linked = set.dir.file("linked");
    // "linked" and "s" are now two names for one folder, so what is deleted through the link can
    // be counted in "s" below.
    ASSERT_EQ(symlink(set.dir.file("s").c_str(), linked.c_str()), 0);
    // The set file lists its folder by the link, as a user working there would.
    ASSERT_TRUE(RecordTileFolderAs(set, linked + "/"));

    // Set path and recorded folder both go through the link, so the deletion has to work where
    // part of the path is a symbolic link.
    const RemoveImageResult removed = RemoveImageFromSet(linked + "/main.idb", "a.tif");
    EXPECT_TRUE(removed.status.ok()) << removed.status.message();
    EXPECT_EQ(removed.deletion.deleted.size(), 12u);
    EXPECT_EQ(CountFilesEndingWith(set.dir.file("s"), ".jpg"), 6u);
}

// Regression: relative folders in a set file were taken from the current directory.
TEST(RemoveImageFromSet, RelativeFoldersAreTakenFromTheSetFilesFolder)
{
    TwoImageSet set;
    // The test does not move into the set's folder, so "." leads to the tiles only when it is
    // taken from where the set file lies.
    ASSERT_TRUE(RecordTileFolderAs(set, "."));
    const RemoveImageResult removed = RemoveImageFromSet(set.setPath, "a.tif");
    EXPECT_TRUE(removed.status.ok()) << removed.status.message();
    EXPECT_EQ(removed.deletion.deleted.size(), 12u);
    EXPECT_EQ(CountFilesEndingWith(set.dir.file("s"), ".jpg"), 6u);
}

// Regression: a set file made read-only (0444) was replaced by the rename of the new file.
TEST(SetOperations, ReadOnlySetFileIsRefusedAndNothingChanges)
{
    TwoImageSet set;
    // An image that could be added, so the refusal can come only from the set file's mode.
    ASSERT_TRUE(WriteTestGeoTiff(set.dir.file("c.tif"), 50, 50, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
    ImageSetLists other;
    other.images.push_back(std::make_shared<CSIMLib>());
    other.images[0]->fileName = "c.tif";
    ASSERT_TRUE(WriteImageSetFile(set.dir.file("other.idb"), other));
    // The mode of a file does not stop a rename over it, which needs write permission on the
    // folder only; the refusal therefore has to come from an explicit check.
    ASSERT_EQ(chmod(set.setPath.c_str(), 0444), 0);
    const std::string before = ReadAllText(set.setPath);
    // Counts the tiles as well, since adding would create some and removing would delete some even
    // if the set file itself stayed as it was.
    const size_t tilesBefore = CountFilesEndingWith(set.dir.file("s"), ".jpg");

    struct Case {
        const char* name;
        std::function<Status()> run;
    };
    // Each operation returns a result type of its own, so the lambdas reduce them to the Status
    // they share and one loop can check them all. They capture by reference and run while `set`
    // and `other` are alive.
    const Case kCases[] = {
        {"tile",
         [&] {
             AddImagesRequest request;
             request.setPath = set.setPath;
             request.imagePaths = {set.dir.file("c.tif")};
             std::atomic<bool> cancel{false};
             return AddImagesToSet(request, CancelOn(cancel)).status;
         }},
        {"remove", [&] { return RemoveImageFromSet(set.setPath, "a.tif").status; }},
        {"import", [&] { return ImportImageSet(set.setPath, set.dir.file("other.idb")).status; }},
        {"write",
         [&] {
             Status status;
             // The return value is dropped because the case is judged by the status. Calling the
             // writer directly shows that it refuses a read-only file itself, without the open in
             // front of it.
             static_cast<void>(WriteImageSetFile(set.setPath, other, &status));
             return status;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Status status = c.run();
        EXPECT_EQ(status.message(), set.setPath + ": the image set file is read-only");
        EXPECT_EQ(ReadAllText(set.setPath), before);
        EXPECT_EQ(CountFilesEndingWith(set.dir.file("s"), ".jpg"), tilesBefore);
        struct stat info {};
        ASSERT_EQ(stat(set.setPath.c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions. The mode must still be
        // 0444: the file was neither replaced by a new one nor made writable on the way.
        EXPECT_EQ(info.st_mode & 07777, 0444u);
    }
}

// Tells when the operation starts to wait, and can release the lock it waits for.
class LockWatcher : public SetFileLockListener {
public:
    void waitingForSetFile(const std::string& message) override
    {
        // The call arrives on the waiting writer's thread while the test thread may be inside
        // waitUntilWaiting, so the list is changed under the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.push_back(message);
        m_waiting.notify_all();
    }
    bool waitUntilWaiting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers a message that came before this wait began, whose notification
        // would otherwise be missed, and spurious wakeups. The ten-second limit turns a writer
        // that never waits into a false result, not a hang.
        return m_waiting.wait_for(lock, std::chrono::seconds(10), [this] { return !messages.empty(); });
    }
    std::vector<std::string> messages;

private:
    std::mutex m_mutex;
    std::condition_variable m_waiting;
};

// Regression: two writers of one set file at once lost an image (the last one won).
TEST(SetOperations, ASecondWriterWaitsForTheLockThenReadsTheFirstOnesWork)
{
    TwoImageSet set;
    // Held by pointer so that the lock can be let go in the middle of the test by destroying its
    // owner.
    auto holder = std::make_unique<SetFileLock>();
    ASSERT_TRUE(holder->acquire(set.setPath));
    ASSERT_TRUE(holder->held());

    LockWatcher watcher;
    RemoveImageResult removed;
    // `removed` is written on the second thread and is read only after the join.
    std::thread second([&] { removed = RemoveImageFromSet(set.setPath, "a.tif", &watcher); });
    ASSERT_TRUE(watcher.waitUntilWaiting());
    EXPECT_EQ(watcher.messages[0], "waiting for another program to finish with the image set file " + set.setPath);
    // While it waits, the holder changes the set: the waiting writer must see it.
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set.setPath, lists));
    lists.images.push_back(std::make_shared<CSIMLib>());
    lists.images.back()->fileName = "late.tif";
    // Writing does not ask for the lock itself, so the holder can change the set while the other
    // writer waits for it.
    ASSERT_TRUE(WriteImageSetFile(set.setPath, lists));
    // Must come before the join: the second thread cannot finish while the lock is held, and
    // joining first would block both.
    holder.reset();
    second.join();

    EXPECT_TRUE(removed.status.ok()) << removed.status.message();
    ImageSetLists after;
    ASSERT_TRUE(ReadImageSetFile(set.setPath, after));
    // One image went and one came. "late.tif" survives only because the second writer read the set
    // after it got the lock; lists read before the wait would have written the old set back
    // without it.
    ASSERT_EQ(after.images.size(), 2u);
    EXPECT_EQ(after.images[0]->fileName, "b.tif");
    EXPECT_EQ(after.images[1]->fileName, "late.tif");
    // One message for the whole wait, however long it takes.
    EXPECT_EQ(watcher.messages.size(), 1u);
}

TEST(SetOperations, CancelWhileWaitingForTheLockDoesNothing)
{
    TwoImageSet set;
    SetFileLock holder;
    // Kept until the test ends, so the call below can never get the lock, and only the cancel can
    // end its wait.
    ASSERT_TRUE(holder.acquire(set.setPath));
    const std::string before = ReadAllText(set.setPath);
    AddImagesRequest request;
    request.setPath = set.setPath;
    request.imagePaths = {set.dir.file("a.tif")};
    std::atomic<bool> cancel{false};
    class CancelOnWait : public AddImagesListener {
    public:
        explicit CancelOnWait(std::atomic<bool>& cancel) : m_cancel(cancel) {}
        // Raises the flag from inside the call that announces the wait, so no second thread or
        // delay is needed to hit that moment.
        void waitingForSetFile(const std::string&) override { m_cancel.store(true); }

    private:
        std::atomic<bool>& m_cancel;
    } listener(cancel);
    const AddImagesResult result = AddImagesToSet(request, CancelOn(cancel), &listener);
    EXPECT_TRUE(result.status.isCancelled()) << result.status.message();
    EXPECT_TRUE(result.cancelled);
    // Tells this cancel from one during tiling: here the set was never opened, and the status
    // comes from the failed open.
    EXPECT_FALSE(result.setOpened);
    EXPECT_EQ(ReadAllText(set.setPath), before);
}

// A set file whose lock cannot be had (here a folder stands where the lock file goes,
// as a file system without locks refuses it) is still changed, with one warning per run.
TEST(SetOperations, WithoutALockTheSetIsStillChangedAndTheUserWarnedOnce)
{
    TwoImageSet set;
    // The lock file stays on disk after a run, so it has to go before a folder can take its name;
    // a failed unlink would mean the lock file is now named differently and the test no longer
    // blocks it.
    ASSERT_EQ(unlink(set.dir.file("s/.main.idb.lock").c_str()), 0);  // left by the runs that made the set
    ASSERT_EQ(mkdir(set.dir.file("s/.main.idb.lock").c_str(), 0755), 0);
    class Warnings : public SetFileLockListener {
    public:
        // Called when the work goes on without a lock, unlike waitingForSetFile, which announces a
        // delay.
        void setFileNotLocked(const std::string& message) override { messages.push_back(message); }
        std::vector<std::string> messages;
    } warnings;
    EXPECT_TRUE(RemoveImageFromSet(set.setPath, "a.tif", &warnings).status.ok());
    // A second operation on the same set in the same process: it succeeds as the first did but
    // adds no warning, so the list below holds one message and not two.
    EXPECT_TRUE(RemoveImageFromSet(set.setPath, "b.tif", &warnings).status.ok());
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_NE(warnings.messages[0].find(set.setPath + " cannot be locked"), std::string::npos) << warnings.messages[0];
    ImageSetLists after;
    ASSERT_TRUE(ReadImageSetFile(set.setPath, after));
    // Removing the last image leaves a set file that still reads, with nothing listed in it.
    EXPECT_TRUE(after.images.empty());
}

}  // namespace
