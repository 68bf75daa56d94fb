/*
 * Checks the two halves of adding an image to a set: the verdict AcceptBatchImage gives on a
 * loaded file, and the BatchImageRun that tiles an accepted image and updates the set. The
 * verdicts are fed loader results built by hand, except for one MrSID file that goes through
 * LoadImageFile and a shell script playing the decoder. The run tests share a fixture with a
 * temporary folder, a set file and the lists in memory, and call start, then TileWorker, then
 * finish. They look at the lists as well as the disk, because an image that is not added must
 * leave no record in either.
 */
#include "imageset/batch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "imageset/image_set_file.h"
#include "raster/external_decoder.h"
#include "raster/jpeg_file.h"
#include "test_support.h"

namespace {

// A loader result as LoadImageFile gives it, built by hand.
LoadedImage LoaderResult(const std::string& path, bool withImage, bool geoTiffKeys, bool worldFileFound,
                         Status status = Status())
{
    LoadedImage loaded;
    loaded.path = path;
    loaded.loadedPath = path;
    loaded.type = ClassifyImageFile(path);
    // Without an image the source stays null and geoTiffKeys is ignored, so that flag only counts
    // together with withImage.
    if (withImage) {
        loaded.source = HeldImageSource(std::make_unique<CRasterImage>(GreyRampImage(8, 8)));
        loaded.geoReferenced = geoTiffKeys;
    }
    loaded.worldFileFound = worldFileFound;
    loaded.status = std::move(status);
    return loaded;
}

TEST(AcceptBatchImage, JudgesTheLoadAndNamesTheRecord)
{
    struct Case {
        const char* name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. Each call builds a new result, which suits AcceptBatchImage: it takes the load
        // by value and moves the pixels out of it.
        LoadedImage (*make)();
        BatchLoadOutcome outcome;
        // Empty means the message is not compared, as for the stopped decoder, whose text would be
        // "cancelled while decoding /d/a.sid".
        std::string message;
        const char* recordName;
        const char* baseName;
    };
    // The first two rows both carry a NotSupported status but must end differently: the .gif is
    // Unsupported, while the .jpg is Failed and keeps the reader's own reason.
    const Case kCases[] = {
        {"type not loaded",
         [] { return LoaderResult("/d/x.gif", false, false, false, Status::NotSupported(kUnsupportedTypeMessage)); },
         BatchLoadOutcome::Unsupported, "No support for this type of file", "", ""},
        {"content the reader does not handle",
         [] { return LoaderResult("/d/grey.jpg", false, false, false, Status::NotSupported("greyscale JPEG")); },
         BatchLoadOutcome::Failed, "greyscale JPEG", "", ""},
        {"decoder stopped", [] { return LoaderResult("/d/a.sid", false, false, false, Status::Cancelled("stopped")); },
         BatchLoadOutcome::Cancelled, "", "", ""},
        {"unreadable", [] { return LoaderResult("/d/b.tif", false, false, false, Status::Corrupt("damaged")); },
         BatchLoadOutcome::Failed, "damaged", "", ""},
        {"nothing read, no reason", [] { return LoaderResult("/d/c.jpg", false, false, false); },
         BatchLoadOutcome::Failed, "cannot read /d/c.jpg", "", ""},
        {"no world file and no keys", [] { return LoaderResult("/d/plain.bmp", true, false, false); },
         BatchLoadOutcome::NoGeoReference, "Georefence File not Found", "", ""},
        {"world file, name with two dots", [] { return LoaderResult("/d/a.b.JPG", true, false, true); },
         BatchLoadOutcome::Loaded, "", "a.b.JPG", "a.b"},
        // Fault guarded: GeoTIFFs without a world file used to be skipped.
        {"GeoTIFF keys alone", [] { return LoaderResult("/d/keys.tif", true, true, false); }, BatchLoadOutcome::Loaded,
         "", "keys.tif", "keys"},
        // Fault guarded: an image decoded only in part was tiled, its black rest included.
        {"decoded in part", [] { return LoaderResult("/d/part.tif", true, false, true, Status::Corrupt("strip 3")); },
         BatchLoadOutcome::Failed, "strip 3", "", ""},
        {"MrSID recorded under its JPEG name", [] { return LoaderResult("/d/site.sid", true, false, true); },
         BatchLoadOutcome::Loaded, "", "site.jpg", "site"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BatchLoadResult result = AcceptBatchImage(c.make());
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        if (!c.message.empty())
            EXPECT_EQ(result.message, c.message);
        // Each refusal returns before the pixels are moved into the result, so both pointers must
        // still be null and there are no record names to compare.
        if (c.outcome != BatchLoadOutcome::Loaded) {
            EXPECT_FALSE(result.pixels);
            EXPECT_FALSE(result.source);
            continue;
        }
        ASSERT_TRUE(result.pixels && result.source);
        // Compares addresses, not contents: the band source must read the very raster that pixels
        // owns, not a copy of it.
        EXPECT_EQ(result.source->wholeImage(), result.pixels->wholeImage());
        EXPECT_EQ(result.recordFileName, c.recordName);
        EXPECT_EQ(result.baseName, c.baseName);
        EXPECT_EQ(result.recordFilePath, "/d");
    }
}

TEST(AcceptBatchImage, MrSidIsLoadedFromItsDecodedJpeg)
{
    TempDir dir;
    ASSERT_EQ(WriteJpegFile(dir.file("decoded.jpg"), GreyRampImage(40, 30), 75), 1);
    // A stand-in decoder: "-i SRC -o OUT -wf" copies a prepared JPEG to OUT and writes
    // the world file beside it, as the real one does.
    const std::string decoder = dir.file(kMrSidDecoderName);
    // The script's fourth argument is OUT, so "${4%.jpg}.jgw" turns site.jpg into site.jgw. The
    // sixth number of that world file, 20, is the originY expected at the end.
    ASSERT_TRUE(WriteAllText(decoder, "#!/bin/sh\ncp \"" + dir.file("decoded.jpg") +
                                          "\" \"$4\"\nprintf '1\\n0\\n0\\n-1\\n10\\n20\\n' > \"${4%.jpg}.jgw\"\n"));
    // The script needs its execute bit to be started as a program.
    ASSERT_EQ(chmod(decoder.c_str(), 0755), 0);
    // The content is arbitrary, as the script never reads its source file.
    ASSERT_TRUE(WriteAllText(dir.file("site.sid"), "sid"));
    SetApplicationDirectory(dir.path());
    const BatchLoadResult result = AcceptBatchImage(LoadImageFile(dir.file("site.sid"), BatchLoadOptions()));
    // Reset before the first ASSERT on the result: a failing ASSERT leaves the test at once and
    // would keep the temporary folder set for later tests.
    SetApplicationDirectory("");
    ASSERT_EQ(result.outcome, BatchLoadOutcome::Loaded) << result.message;
    EXPECT_EQ(result.recordFileName, "site.jpg");
    EXPECT_EQ(result.baseName, "site");
    EXPECT_EQ(result.loadedPath, dir.file("site.jpg"));
    EXPECT_DOUBLE_EQ(result.geo.originY, 20.0);
}

// The member order matters: setPath is initialised from dir, so dir must be declared first.
struct SetFixture {
    TempDir dir;
    std::string setPath = dir.file("set.idb");
    ImageSetLists lists;
    TilingSettings settings;

    SetFixture()
    {
        // Small enough that little images give several tiles: 250 x 120 pixels make three columns
        // and two rows.
        settings.maxDimension = 100;
        settings.format = TileFormat::Bmp;
        settings.outputFolder = dir.path();
        settings.setPath = setPath;
        // Writes the empty set, "0\r\n0\r\n", so that later comparisons have a file to start from.
        // EXPECT is used because ASSERT returns from its function, which a constructor does not
        // allow.
        EXPECT_TRUE(WriteImageSetFile(setPath, lists));
    }

    // Builds by hand what start demands, outcome Loaded and a non-null source, without going
    // through AcceptBatchImage.
    BatchLoadResult Loaded(const std::string& name, uint32_t width, uint32_t height)
    {
        BatchLoadResult loaded;
        loaded.outcome = BatchLoadOutcome::Loaded;
        loaded.pixels = HeldImageSource(std::make_unique<CRasterImage>(GreyRampImage(width, height)));
        // Reads the raster owned by pixels, so pixels must live as long as this source.
        loaded.source = std::make_unique<MemoryBandSource>(*loaded.pixels->wholeImage());
        loaded.geo = {1000.0, 5000.0, 0.5, 0.5};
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
        // Equality makes this fire for one tile only. The request goes into the job itself, where
        // the worker finds it.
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
    // The last of the six tiles, row 2 and column 3: sub-images are listed row by row, numbered
    // from one.
    EXPECT_EQ(set.lists.subImages[5]->fileName, "firstr2c3.bmp");
    EXPECT_EQ(ReadAllText(set.setPath), FormatImageSetText(set.lists));
    const std::string afterFirst = ReadAllText(set.setPath);

    // Second image is cancelled during tile 2: its records go, the file is unchanged.
    {
        BatchLoadResult loaded = set.Loaded("second", 250, 250);
        auto job = std::make_unique<TileJob>();
        CancelAt canceller(*job, 2);
        // The run passes each report on to its progress listener, which is how the canceller hears
        // of tile 2.
        BatchImageRun run(set.lists, &canceller);
        ASSERT_TRUE(run.start(*job, loaded, set.settings));
        TileWorker(*job, run);
        EXPECT_EQ(run.finish(), BatchImageOutcome::Cancelled);
    }
    // The second run noted one image and six sub-images in start, and finish cuts the lists back
    // to those sizes, so the first image's records survive.
    EXPECT_EQ(set.lists.images.size(), 1u);
    EXPECT_EQ(set.lists.subImages.size(), 6u);
    EXPECT_EQ(ReadAllText(set.setPath), afterFirst);
    EXPECT_FALSE(FileExists(set.dir.file("secondr1c1.bmp")));  // tiles of a cancelled image go

    // Read after cancel: exactly what the file holds.
    ImageSetLists document;
    // ReadImageSetFile appends to the lists it is given, so a new, empty one shows the file's
    // content alone.
    ASSERT_TRUE(ReadImageSetFile(set.setPath, document));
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
    // In the first row no tile can be written at all; in the second a single level file of one
    // tile fails, which must be enough to refuse the whole image.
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
        // 150 pixels at a limit of 100 give two columns and two rows, so the blocked r2c1 is one
        // of four tiles.
        BatchLoadResult loaded = set.Loaded("lost", 150, 150);
        TileJob job;
        BatchImageRun run(set.lists);
        // Must succeed even with the output folder missing: that failure shows only once the
        // worker writes.
        ASSERT_TRUE(run.start(job, loaded, set.settings));
        // Blocked after the start's check, which refuses a file already in the way.
        if (*c.blockedFile)
            ASSERT_EQ(mkdir(set.dir.file(c.blockedFile).c_str(), 0755), 0);
        TileWorker(job, run);
        Status status;
        EXPECT_EQ(run.finish(&status), BatchImageOutcome::Failed);
        EXPECT_FALSE(status.ok());
        if (*c.blockedFile)
            EXPECT_NE(status.message().find(c.blockedFile), std::string::npos) << status.message();
        // Tiles reported as written were listed during the run; finish has to take them out again
        // together with the image record.
        EXPECT_TRUE(set.lists.images.empty());
        EXPECT_TRUE(set.lists.subImages.empty());
        EXPECT_EQ(ReadAllText(set.setPath), before);
    }
}

// A comma would shift the fields of a record line: "bad,name.tif,/photos" would read back as file
// "bad" in folder "name.tif". The run therefore checks a trial image record and one sample tile
// record in start.
TEST(BatchImageRun, NamesTheSetFileCannotHoldAreRefusedBeforeTiling)
{
    SetFixture set;
    BatchLoadResult loaded = set.Loaded("bad,name", 50, 50);
    TileJob job;
    BatchImageRun run(set.lists);
    Status status;
    EXPECT_FALSE(run.start(job, loaded, set.settings, &status));
    EXPECT_NE(status.message().find("bad,name"), std::string::npos) << status.message();
    // The image record is appended only after the last check has passed, so a refusal has nothing
    // to undo.
    EXPECT_TRUE(set.lists.images.empty());
    EXPECT_FALSE(FileExists(set.dir.file("bad,namer1c1.bmp")));
}

}  // namespace
