#include "imageset/tile_worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "raster/bmp_file.h"
#include "raster/jpeg_file.h"
#include "raster/tiff_file.h"
#include "base/file.h"
#include "test_support.h"

namespace {

// Pixel (x, y) of the test pattern, distinct enough that a shifted copy is caught.
Colour PatternColour(uint32_t x, uint32_t y)
{
    return (x * 7 + y * 3) % 256 | ((x * 11 + y * 5) % 256) << 8 | ((y * 13 + x) % 256) << 16;
}

CRasterImage PatternImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, PatternColour(x, y));
    image.geo.originX = 1000.0;
    image.geo.originY = 5000.0;
    image.geo.pixelSizeX = 0.5;
    image.geo.pixelSizeY = 2.0;
    return image;
}

std::vector<std::string> SortedFileNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);  // hidden temporaries included
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Records every report as text, in arrival order, and can cancel at a chosen tile.
class RecordingListener : public TileListener {
public:
    explicit RecordingListener(TileJob* cancelJob = nullptr, int cancelAtTile = 0)
        : m_cancelJob(cancelJob), m_cancelAtTile(cancelAtTile)
    {}
    void tileStarted(const TileStartedReport& r) override
    {
        events.push_back("started " + std::to_string(r.tilesStarted) + " r" + std::to_string(r.row) + "c" +
                         std::to_string(r.column));
        if (m_cancelJob && r.tilesStarted == m_cancelAtTile) {
            // Cancel from another thread while the tile is in hand, as a window would.
            std::thread([job = m_cancelJob] { job->cancelRequested.store(true); }).join();
        }
    }
    void tileWritten(const TileWrittenReport& r) override
    {
        events.push_back("written " + r.name + (r.succeeded ? "" : " failed"));
        written.push_back(r);
    }
    void finished(const FinishedReport& r) override
    {
        events.push_back("finished");
        final = r;
    }

    std::vector<std::string> events;
    std::vector<TileWrittenReport> written;
    FinishedReport final;

private:
    TileJob* m_cancelJob;
    int m_cancelAtTile;
};

TEST(TileName, OneBasedUnpaddedNumbers)
{
    struct Case {
        const char* base;
        int32_t row, column;
        const char* expected;
    };
    const Case kCases[] = {
        {"map", 0, 8, "mapr1c9"},
        {"map", 0, 9, "mapr1c10"},
        {"parcel", 1, 2, "parcelr2c3"},
        {"north.west", 0, 0, "north.westr1c1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TileName(c.base, c.row, c.column), c.expected);
    }
}

TEST(TileRecords, ValuesFromTheJobAndTheReport)
{
    CRasterImage image;
    ASSERT_TRUE(image.Create(2500, 2500, 24));
    image.geo = {1000.0, 5000.0, 0.5, 2.0};
    TileJob job;
    ASSERT_TRUE(PrepareTileJob(job, image, 1000, TileFormat::Jpeg, "parcel", "/sets/north"));
    EXPECT_EQ(job.rowCount, 3);
    EXPECT_EQ(job.tileWidth, 833);
    EXPECT_EQ(job.columnRemainder, 1);

    const auto imageRecord = BuildImageRecord(job, "parcel.tif", "/photos");
    const CSIMLib expectedImage{"parcel.tif", "/photos", "", 2500, 2500, 0.5, 1000.0, 5000.0, 9, 6};
    EXPECT_EQ(*imageRecord, expectedImage);

    TileWrittenReport tile;
    tile.name = "parcelr2c3";
    tile.row = 1;
    tile.column = 2;
    tile.width = 834;
    tile.height = 833;
    // The Y step uses pixelSizeX (0.5), not pixelSizeY (2.0).
    const CIMLib expectedTile{"parcelr2c3.jpg", "/sets/north", "", 1833.0, 4583.5, 0.5, 0.5, 834, 833, 6, 1};
    EXPECT_EQ(*BuildSubImageRecord(job, tile), expectedTile);
}

// Regression: a rotated image was tiled as if unrotated, every tile placed wrongly.
TEST(TileRecords, ARotatedImageIsRefused)
{
    CRasterImage image;
    ASSERT_TRUE(image.Create(20, 20, 24));
    image.geo = {1000.0, 5000.0, 0.5, 0.5};
    image.geo.rotationX = 0.1;
    TileJob job;
    Status status;
    EXPECT_FALSE(PrepareTileJob(job, image, 10, TileFormat::Jpeg, "turned", "/sets", &status));
    EXPECT_TRUE(status.isNotSupported());
    EXPECT_NE(status.message().find("cannot hold a rotated image"), std::string::npos) << status.message();
}

// Fault guarded: a TIFF tile is encoded from a view of its band's rows, a BMP tile from
// a copy; both must hold the tile's own rectangle of the image.
TEST(TileWorker, TilesCoverTheImageAndLevelsSampleTopLeftPixels)
{
    struct Case {
        TileFormat format;
        int32_t helpers;
    };
    const Case kCases[] = {{TileFormat::Bmp, 0}, {TileFormat::Bmp, 2}, {TileFormat::Tiff, 0}, {TileFormat::Tiff, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(TileFormatExtension(c.format)) + " helpers " + std::to_string(c.helpers));
        const int32_t helpers = c.helpers;
        TempDir dir;
        const std::string extension = TileFormatExtension(c.format);
        const auto readTile = [&](const std::string& name, CRasterImage& image) {
            const std::string path = dir.file(name + extension);
            return c.format == TileFormat::Bmp ? ReadBmpFile(path, image) : ReadTiffFile(path, image);
        };
        const CRasterImage source = PatternImage(250, 250);
        TileJob job;
        ASSERT_TRUE(PrepareTileJob(job, source, 100, c.format, "p", dir.path()));
        job.encoderThreads = helpers;
        RecordingListener listener;
        TileWorker(job, listener);
        ASSERT_TRUE(listener.final.allWritesSucceeded) << listener.final.error;
        EXPECT_EQ(listener.final.tilesStarted, 9);
        EXPECT_EQ(SortedFileNames(dir.path()).size(), 9u * 6);

        // Reports alternate strictly, in grid order, and "finished" comes last.
        ASSERT_EQ(listener.events.size(), 19u);
        EXPECT_EQ(listener.events[0], "started 1 r0c0");
        EXPECT_EQ(listener.events[1], "written pr1c1");
        EXPECT_EQ(listener.events[16], "started 9 r2c2");
        EXPECT_EQ(listener.events[17], "written pr3c3");
        EXPECT_EQ(listener.events[18], "finished");

        // Tile r3c3 is 84 x 84 and starts at pixel (166, 166).
        CRasterImage tile;
        ASSERT_EQ(readTile("pr3c3", tile), 1);
        ASSERT_EQ(tile.width, 84u);
        ASSERT_EQ(tile.height, 84u);
        for (uint32_t y = 0; y < 84; y += 7)
            for (uint32_t x = 0; x < 84; x += 5)
                ASSERT_EQ(tile.GetPixel(x, y), PatternColour(166 + x, 166 + y)) << x << "," << y;

        const struct {
            const char* suffix;
            uint32_t factor, side;
        } kLevels[] = {{"_B", 2, 42}, {"_C", 4, 21}, {"_D", 8, 10}, {"_E", 16, 5}, {"_F", 32, 2}};
        for (const auto& level : kLevels) {
            SCOPED_TRACE(level.suffix);
            CRasterImage reduced;
            ASSERT_EQ(readTile(std::string("pr3c3") + level.suffix, reduced), 1);
            ASSERT_EQ(reduced.width, level.side);
            ASSERT_EQ(reduced.height, level.side);
            for (uint32_t y = 0; y < level.side; ++y)
                for (uint32_t x = 0; x < level.side; ++x)
                    ASSERT_EQ(reduced.GetPixel(x, y), PatternColour(166 + x * level.factor, 166 + y * level.factor));
        }
    }
}

TEST(TileWorker, AveragedLevelsAreBlockMeansAndQualityReachesJpegTiles)
{
    TempDir dir;
    const CRasterImage source = PatternImage(120, 80);
    TileJob job;
    ASSERT_TRUE(PrepareTileJob(job, source, 200, TileFormat::Tiff, "p", dir.path()));
    job.output.averageLevels = true;
    RecordingListener listener;
    TileWorker(job, listener);
    ASSERT_TRUE(listener.final.allWritesSucceeded) << listener.final.error;
    // Each level is the 2 x 2 mean of the one above it.
    CRasterImage above;
    ASSERT_EQ(ReadTiffFile(dir.file("pr1c1.tif"), above), 1);
    for (const char* suffix : {"_B", "_C", "_D"}) {
        SCOPED_TRACE(suffix);
        CRasterImage level;
        ASSERT_EQ(ReadTiffFile(dir.file(std::string("pr1c1") + suffix + ".tif"), level), 1);
        ASSERT_EQ(level.width, above.width / 2);
        for (uint32_t y = 0; y < level.height; ++y)
            for (uint32_t x = 0; x < level.width; ++x)
                for (int c = 0; c < 24; c += 8) {
                    uint32_t sum = 0;
                    for (uint32_t d = 0; d < 4; ++d)
                        sum += (above.GetPixel(2 * x + d % 2, 2 * y + d / 2) >> c) & 0xff;
                    ASSERT_EQ((level.GetPixel(x, y) >> c) & 0xff, (sum + 2) / 4) << x << "," << y;
                }
        above = std::move(level);
    }

    // The quality reaches the tile and its levels; the default writes what it did.
    std::vector<size_t> sizes;
    for (int quality : {30, 75, 95}) {
        TempDir folder;
        TileJob jpeg;
        ASSERT_TRUE(PrepareTileJob(jpeg, source, 200, TileFormat::Jpeg, "q", folder.path()));
        jpeg.output.jpegQuality = quality;
        RecordingListener done;
        TileWorker(jpeg, done);
        ASSERT_TRUE(done.final.allWritesSucceeded) << done.final.error;
        sizes.push_back(ReadAllBytes(folder.file("qr1c1.jpg")).size());
        EXPECT_LT(ReadAllBytes(folder.file("qr1c1_B.jpg")).size(), sizes.back());
        if (quality == kJpegQuality) {
            ASSERT_EQ(WriteJpegFile(folder.file("plain.jpg"), source, kJpegQuality), 1);
            EXPECT_EQ(ReadAllBytes(folder.file("qr1c1.jpg")), ReadAllBytes(folder.file("plain.jpg")));
        }
    }
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[2]);
}

TEST(TileWorker, LevelsWithoutPixelsAreNotWritten)
{
    TempDir dir;
    const CRasterImage source = PatternImage(20, 40);
    TileJob job;
    ASSERT_TRUE(PrepareTileJob(job, source, 1000, TileFormat::Bmp, "narrow", dir.path()));
    RecordingListener listener;
    TileWorker(job, listener);
    EXPECT_TRUE(listener.final.allWritesSucceeded);
    // Widths 10, 5, 2, 1 and 0: the last level holds no pixels and gets no file.
    const std::vector<std::string> expected{"narrowr1c1.bmp", "narrowr1c1_B.bmp", "narrowr1c1_C.bmp",
                                            "narrowr1c1_D.bmp", "narrowr1c1_E.bmp"};
    EXPECT_EQ(SortedFileNames(dir.path()), expected);
}

// Cancel stops before the next tile. Cancelling while tile 5 of 9 is in hand: tile 5
// finishes with all its levels, tiles 1 to 5 stay on disk, nothing of tiles 6 to 9 is
// started or left behind (not even a tile encoded ahead), and "finished" still comes.
// A cancel already set when the worker starts writes nothing at all.
TEST(TileWorker, CancelStopsBeforeTheNextTile)
{
    struct Case {
        const char* name;
        int cancelAtTile;  // 0: cancelled before the worker starts
        std::vector<std::string> lastEvents;
    };
    const Case kCases[] = {
        {"before the first tile", 0, {"finished"}},
        {"during tile 5 of 9", 5, {"started 5 r1c1", "written cr2c2", "finished"}},
    };
    for (const Case& c : kCases)
        for (const int32_t helpers : {0, 1, 2}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(helpers);
            TempDir dir;
            const CRasterImage source = PatternImage(250, 250);
            auto job = std::make_unique<TileJob>();
            ASSERT_TRUE(PrepareTileJob(*job, source, 100, TileFormat::Jpeg, "c", dir.path()));
            job->encoderThreads = helpers;
            if (c.cancelAtTile == 0)
                job->cancelRequested.store(true);
            RecordingListener listener(job.get(), c.cancelAtTile);
            TileWorker(*job, listener);

            EXPECT_TRUE(listener.final.cancelled);
            EXPECT_TRUE(listener.final.allWritesSucceeded);
            EXPECT_EQ(listener.final.tilesStarted, c.cancelAtTile);
            EXPECT_EQ(listener.final.tilesWritten, c.cancelAtTile);
            ASSERT_EQ(listener.events.size(), 2u * c.cancelAtTile + 1);
            EXPECT_EQ(std::vector<std::string>(listener.events.end() - c.lastEvents.size(), listener.events.end()),
                      c.lastEvents);
            // A cancelled image is added to no set: the files of its tiles go again.
            EXPECT_EQ(SortedFileNames(dir.path()), std::vector<std::string>());
        }
}

TEST(TileWorker, FailedWritesAreReported)
{
    for (const int32_t helpers : {0, 2}) {
        SCOPED_TRACE(helpers);
        TempDir dir;
        const CRasterImage source = PatternImage(250, 120);
        TileJob job;
        ASSERT_TRUE(PrepareTileJob(job, source, 100, TileFormat::Bmp, "f", dir.file("missing-folder")));
        job.encoderThreads = helpers;
        RecordingListener listener;
        TileWorker(job, listener);
        ASSERT_EQ(listener.written.size(), 6u);
        for (const TileWrittenReport& r : listener.written)
            EXPECT_FALSE(r.succeeded);
        EXPECT_FALSE(listener.final.allWritesSucceeded);
        EXPECT_FALSE(listener.final.error.empty());
        EXPECT_EQ(listener.final.tilesWritten, 0);
        // Regression: messages named the hidden temporary file instead of the tile.
        EXPECT_NE(listener.written[0].error.find("fr1c1.bmp"), std::string::npos) << listener.written[0].error;
        EXPECT_NE(listener.final.error.find("fr1c1.bmp"), std::string::npos) << listener.final.error;
        for (const TileWrittenReport& r : listener.written)
            EXPECT_EQ(r.error.find(".tv"), std::string::npos) << r.error;
    }
}

// Regression: runs that were killed left their hidden temporary tiles in the folder for
// good.
TEST(TileWorker, RemovesTemporaryFilesOfProcessesThatAreGone)
{
    TempDir dir;
    const pid_t child = EndedProcessId();
    ASSERT_GT(child, 0);
    const std::string deadPid = std::to_string(child);
    const std::string mark = TemporaryHostMark();
    const std::string otherMark = mark == "0badc0de" ? "0badc0df" : "0badc0de";
    const std::string dead = TemporaryFileName(child, 0);
    struct Case {
        const char* name;
        std::string fileName;
        bool link;
        bool removed;
        bool threeDaysOld = false;
    };
    const Case kCases[] = {
        {"left by a killed run", dead, false, true},
        {"another of its files", TemporaryFileName(child, 17), false, true},
        {"this process's own", TemporaryFileName(getpid(), 999999), false, false},
        {"a live process's", TemporaryFileName(1, 3), false, false},
        {"not a counter", ".tv" + mark + "-" + deadPid + "-x.tmp", false, false},
        {"another ending", dead + ".bak", false, false},
        {"no dot", dead.substr(1), false, false},
        {"a link under such a name", TemporaryFileName(child, 5), true, false},
        // Regression: another machine's live temporaries (a shared folder) were taken
        // for abandoned because no local process had their id.
        {"another machine's, being written", ".tv" + otherMark + "-" + deadPid + "-0.tmp", false, false},
        {"another machine's, untouched for days", ".tv" + otherMark + "-" + deadPid + "-1.tmp", false, true, true},
        {"named before the mark, recent", ".tv" + deadPid + "-0.tmp", false, false},
        {"named before the mark, untouched for days", ".tv" + deadPid + "-1.tmp", false, true, true},
    };
    for (const Case& c : kCases) {
        if (c.link)
            ASSERT_EQ(symlink(dir.file("mapr1c1.bmp").c_str(), dir.file(c.fileName).c_str()), 0);
        else
            ASSERT_TRUE(WriteAllText(dir.file(c.fileName), "x"));
        if (c.threeDaysOld) {
            const timespec old[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, dir.file(c.fileName).c_str(), old, 0), 0);
        }
    }
    const CRasterImage source = PatternImage(50, 50);
    TileJob job;
    ASSERT_TRUE(PrepareTileJob(job, source, 100, TileFormat::Bmp, "map", dir.path()));
    RecordingListener listener;
    TileWorker(job, listener);
    ASSERT_TRUE(listener.final.allWritesSucceeded) << listener.final.error;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        struct stat info {};
        EXPECT_EQ(lstat(dir.file(c.fileName).c_str(), &info) != 0, c.removed);
    }
}

// Fault guarded: a level file that could not be written went unnoticed beside a written
// base file, so the image entered the set with a missing zoom level.
TEST(TileWorker, AnUnwritableLevelFileFailsTheRun)
{
    for (const int32_t helpers : {0, 2}) {
        SCOPED_TRACE(helpers);
        TempDir dir;
        // A folder in the way of one level file: its base file and the other tiles can
        // be written, that one file cannot.
        ASSERT_EQ(mkdir(dir.file("lr1c2_C.bmp").c_str(), 0755), 0);
        const CRasterImage source = PatternImage(250, 120);
        TileJob job;
        ASSERT_TRUE(PrepareTileJob(job, source, 100, TileFormat::Bmp, "l", dir.path()));
        job.encoderThreads = helpers;
        RecordingListener listener;
        TileWorker(job, listener);

        ASSERT_EQ(listener.written.size(), 6u);
        for (const TileWrittenReport& r : listener.written)
            EXPECT_TRUE(r.succeeded) << r.name;
        EXPECT_EQ(listener.final.tilesWritten, 6);
        EXPECT_FALSE(listener.final.cancelled);
        EXPECT_FALSE(listener.final.allWritesSucceeded);
        EXPECT_NE(listener.final.error.find("lr1c2_C.bmp"), std::string::npos) << listener.final.error;
        // The image cannot be added, so none of its files stays (as after a full
        // disk); no temporary is left either. Only the folder in the way remains.
        EXPECT_EQ(SortedFileNames(dir.path()), std::vector<std::string>{"lr1c2_C.bmp"});
    }
}

TEST(TileWorker, RefusesJobsOutsideTheirImage)
{
    const CRasterImage source = PatternImage(50, 50);
    TileJob job;
    ASSERT_TRUE(PrepareTileJob(job, source, 100, TileFormat::Bmp, "x", "/nonexistent"));
    job.tileWidth = 60;  // the grid now reaches past the image
    RecordingListener listener;
    TileWorker(job, listener);
    EXPECT_EQ(listener.events, std::vector<std::string>{"finished"});
    EXPECT_FALSE(listener.final.allWritesSucceeded);

    CRasterImage empty;
    Status status;
    EXPECT_FALSE(PrepareTileJob(job, empty, 100, TileFormat::Bmp, "x", "/", &status));
    EXPECT_FALSE(status.ok());
}

}  // namespace
