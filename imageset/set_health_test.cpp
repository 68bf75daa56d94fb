/*
 * Runs name-clash refusal, set checking and leftover removal against real files in temporary
 * folders. A typical test writes small GeoTIFFs, tiles them into a set through `AddTo`, then
 * damages the folder or plants files, and compares what the check reports and what is left on
 * disk. The clash check and the removal of stopped additions are reached through the adding calls,
 * not called directly. Deletion takes the result of an earlier check, so the moment of that check,
 * and whether the set's lock was held then, decides what may be removed. Killed runs are imitated
 * by writing a journal and its files by hand.
 */
#include "imageset/set_health.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/c_format.h"
#include "geotiff_fixture.h"
#include "base/path.h"
#include "base/file.h"
#include "imageset/addition_journal.h"
#include "imageset/image_set_file.h"
#include "imageset/open_set.h"
#include "imageset/set_file_lock.h"
#include "imageset/set_operations.h"
#include "test_support.h"

namespace {

const char* const kUtm = "WGS 84 / UTM zone 17N";

// Tiles the images into the set at `setPath` and returns the outcome unjudged, since some tests
// expect a refusal. Callers that need a good set to start from assert on `status` themselves.
AddImagesResult AddTo(const std::string& setPath, const std::vector<std::string>& images,
                      TileFormat format = TileFormat::Tiff)
{
    AddImagesRequest request;
    request.setPath = setPath;
    // The tile names used throughout follow from this limit: a 150 by 100 image is too wide for
    // one tile but not too tall, so it gives one row of two, "r1c1" and "r1c2".
    request.maxDimension = 100;
    request.format = format;
    request.imagePaths = images;
    // Nothing sets this flag, so the addition is not cancelled and runs to its own end.
    std::atomic<bool> cancel{false};
    return AddImagesToSet(request, CancelOn(cancel));
}

// Reduces a check to its problem kinds, keeping order and repeats, so that comparing with an
// expected list also fails on a problem reported twice or one too many.
std::vector<SetProblemKind> Kinds(const SetCheckResult& check)
{
    std::vector<SetProblemKind> kinds;
    for (const SetProblem& problem : check.problems)
        kinds.push_back(problem.kind);
    return kinds;
}

// Regression: a second image with the same base name overwrote the first one's tiles.
TEST(CheckTileNameClash, SameBaseNameFromAnotherFolderIsRefusedTheSameImageIsNot)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("north").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("south").c_str(), 0755), 0);
    // Both sources have the base name "photo", so each would write photor1c1.tif into the one
    // output folder "s".
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("north/photo.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("south/photo.tif"), 150, 100, {}, kUtm, {0.0, 900.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("south/photo.b.tif"), 150, 100, {}, kUtm, {0.0, 500.0}, {1.0, 1.0}));
    const std::string set = dir.file("s/set.idb");
    ASSERT_TRUE(AddTo(set, {dir.file("north/photo.tif")}).status.ok());
    // Taken before the cases run, so the comparison at the end shows whether the refused image
    // touched the first image's tile.
    const std::vector<uint8_t> firstTile = ReadAllBytes(dir.file("s/photor1c1.tif"));

    struct Case {
        const char* name;
        std::string image;
        bool added;
    };
    // The cases share one set and run in order, each seeing what the earlier ones added. The last
    // has the base name "photo.b", which gives photo.br1c1.tif: a name that merely starts like the
    // others is no clash.
    const Case kCases[] = {
        {"same name, other folder", dir.file("south/photo.tif"), false},
        {"the very same image again", dir.file("north/photo.tif"), true},
        {"other base name", dir.file("south/photo.b.tif"), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const AddImagesResult result = AddTo(set, {c.image});
        ASSERT_EQ(result.images.size(), 1u);
        EXPECT_EQ(result.images[0].stage == ImageAdditionStage::Added, c.added) << result.status.message();
        if (!c.added) {
            EXPECT_TRUE(result.status.isInvalidArgument()) << result.status.message();
            // The message has to name both the refused image and the one that owns the tiles; the
            // shared file name alone would not tell the user which folders are concerned.
            EXPECT_NE(result.status.message().find(dir.file("south/photo.tif")), std::string::npos);
            EXPECT_NE(result.status.message().find(dir.file("north/photo.tif")), std::string::npos);
        }
    }
    // Still equal although the second case tiled north/photo.tif anew, because the same source
    // with the same settings gives the same bytes.
    EXPECT_EQ(ReadAllBytes(dir.file("s/photor1c1.tif")), firstTile);
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    // One from the setup and two from the accepted cases. Adding the same image again appends a
    // second image record instead of replacing the first, and the refused image leaves no record.
    EXPECT_EQ(lists.images.size(), 3u);
}

// Regression: with TIFF tiles, quad.tif's tile quadr1c1.tif silently replaced the source
// image quadr1c1.tif (or any file of that name) in the set's folder.
TEST(CheckTileNameClash, AFileInTheWayOfATileRefusesTheImageBeforeAnyTile)
{
    // One kind of obstacle. `prepare` puts it in an empty folder before quad.tif is written there,
    // and `reason` is the part of the message that differs between the cases.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        const char* inTheWay;  // the file the message names
        const char* reason;
    };
    // Writes an image and its world file. A world file gives the centre of the top left pixel,
    // half a pixel in from the corner: with x = 150 and pixels of size 1 the corner (150, 100)
    // becomes 150.5 and 99.5. An ASSERT that fails in here ends only this lambda, not the test.
    const auto sourceImage = [](const std::string& folder, const std::string& name, double x) {
        ASSERT_TRUE(WriteTestGeoTiff(folder + "/" + name + ".tif", 150, 100, {}, kUtm, {x, 100.0}, {1.0, 1.0}));
        ASSERT_TRUE(WriteAllText(folder + "/" + name + ".tfw", CFormat("1\n0\n0\n-1\n%.1f\n99.5\n", x + 0.5)));
    };
    // quad.tif would write quadr1c1.tif and quadr1c2.tif with their level files. The obstacles
    // cover both tiles, a level and a folder, so a check that looked only at the first tile, or
    // only at regular files, would fail here.
    const Case kCases[] = {
        {"an image the set lists",
         [&](const std::string& f) {
             sourceImage(f, "quadr1c1", 150.0);
             ASSERT_TRUE(AddTo(f + "/set.idb", {f + "/quadr1c1.tif"}).status.ok());
         },
         "quadr1c1.tif", "the set lists it as an image"},
        {"an image no set lists", [&](const std::string& f) { sourceImage(f, "quadr1c1", 150.0); }, "quadr1c1.tif",
         "the set does not list it as a tile of that image"},
        {"an image of another set in the folder",
         [&](const std::string& f) {
             sourceImage(f, "quadr1c1", 150.0);
             ASSERT_TRUE(AddTo(f + "/other.idb", {f + "/quadr1c1.tif"}).status.ok());
         },
         "quadr1c1.tif", "other.idb lists it as an image"},
        {"a user's file named like a level",
         [](const std::string& f) { ASSERT_TRUE(WriteAllText(f + "/quadr1c2_B.tif", "notes")); }, "quadr1c2_B.tif",
         "the set does not list it as a tile of that image"},
        {"a folder named like a tile",
         [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/quadr1c2.tif").c_str(), 0755), 0); }, "quadr1c2.tif",
         "the set does not list it as a tile of that image"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The command line's batch and the window's Add Image to Image Set, each in its
        // own folder: both go through the same check.
        for (const bool window : {false, true}) {
            SCOPED_TRACE(window ? "window" : "command line");
            // A new folder for each pass, so the second way of adding meets the obstacle in its
            // first state and not whatever the first pass left.
            TempDir dir;
            c.prepare(dir.path());
            sourceImage(dir.path(), "quad", 0.0);
            const std::string inTheWay = dir.file(c.inTheWay);
            // A folder has no text to compare, so `before` stays empty for it and the comparison
            // after the refusal is skipped.
            const std::string before = std::filesystem::is_directory(inTheWay) ? std::string() : ReadAllText(inTheWay);
            // Only the first case creates set.idb beforehand. In the others there is no such file
            // yet, and the same read after the refusal must give the same answer.
            const std::string setBefore = ReadAllText(dir.file("set.idb"));
            Status status;
            if (window) {
                CRasterImage image;
                ASSERT_TRUE(image.Create(150, 100, 24));
                // The same position that quad.tfw holds (x = 0 gives 0.5 and 99.5), so both ways
                // of adding describe the same image. The pixels come from memory here, and the
                // path serves to name the image and its tiles.
                image.geo = GeoReference{0.5, 99.5, 1.0, 1.0};
                OpenImageSet set;
                ASSERT_TRUE(set.open(dir.file("set.idb"), MissingSetFile::CreateWhenWritten));
                AddImageSettings settings;
                settings.maxDimension = 100;
                settings.format = TileFormat::Tiff;
                MemoryBandSource rows(image);
                // The check is asked on its own first, then the addition is tried regardless. The
                // addition must refuse by itself, with the check's message behind its own prefix,
                // so a caller that skips the check still loses nothing.
                const OpenImageSet::AddImageCheck check =
                    set.checkImage(rows, image.geo, dir.file("quad.tif"), settings);
                EXPECT_TRUE(check.status.isInvalidArgument()) << check.status.message();
                status = set.addImage(rows, image.geo, dir.file("quad.tif"), settings, {}).status;
                EXPECT_EQ(status.message(), dir.file("quad.tif") + ": not added to the set: " + check.status.message());
            } else {
                status = AddTo(dir.file("set.idb"), {dir.file("quad.tif")}).status;
            }
            EXPECT_TRUE(status.isInvalidArgument()) << status.message();
            // The obstacle is named by its full path and the image by its file name, followed by
            // the reason of this case.
            EXPECT_NE(status.message().find(inTheWay + " is in the way of a tile of quad.tif: " + c.reason +
                                            ", and tiling would replace it"),
                      std::string::npos)
                << status.message();
            EXPECT_NE(status.message().find("choose another output folder or rename the image"), std::string::npos);
            // Nothing lost, nothing written.
            if (!before.empty())
                EXPECT_EQ(ReadAllText(inTheWay), before);
            EXPECT_EQ(ReadAllText(dir.file("set.idb")), setBefore);
            // No case prepares these two names, so finding either would mean that tiling had begun
            // before the refusal.
            for (const char* tile : {"quadr1c1_B.tif", "quadr1c2_C.tif"})
                EXPECT_FALSE(FileExists(dir.file(tile))) << tile;
        }
    }
}

// Adding the very same image again replaces its own earlier tiles, which the set lists
// for it; an unlisted tile-named file of it in the way still refuses it.
TEST(CheckTileNameClash, TheSameImageAgainReplacesOnlyItsOwnListedTiles)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("quad.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    const std::string set = dir.file("set.idb");
    ASSERT_TRUE(AddTo(set, {dir.file("quad.tif")}).status.ok());
    // Makes sure a level file is on disk too, so the second addition has to accept the image's own
    // levels as replaceable and not just its tiles.
    ASSERT_TRUE(FileExists(dir.file("quadr1c2_B.tif")));
    const AddImagesResult again = AddTo(set, {dir.file("quad.tif")});
    EXPECT_TRUE(again.status.ok()) << again.status.message();

    // With a smaller maximum the grid grows: quadr2c1.tif is no tile the set lists.
    ASSERT_TRUE(WriteAllText(dir.file("quadr2c1.tif"), "kept"));
    AddImagesRequest request;
    request.setPath = set;
    // With 50 the 150 by 100 image needs three columns and two rows instead of two columns and one
    // row. quadr1c1.tif and quadr1c2.tif are listed as its own tiles and may be replaced;
    // quadr2c1.tif is new to the grid and blocks the image.
    request.maxDimension = 50;
    request.format = TileFormat::Tiff;
    request.imagePaths = {dir.file("quad.tif")};
    const AddImagesResult refused = AddImagesToSet(request, {});
    EXPECT_NE(refused.status.message().find(dir.file("quadr2c1.tif") + " is in the way of a tile of quad.tif"),
              std::string::npos)
        << refused.status.message();
    EXPECT_EQ(ReadAllText(dir.file("quadr2c1.tif")), "kept");
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    // The first addition and its repeat; the refused third one has added no record.
    EXPECT_EQ(lists.images.size(), 2u);
}

TEST(CheckImageSet, FindsEachKindOfDamage)
{
    // One way to damage a sound set of a.tif with tiles ar1c1 and ar1c2. `expected` is the exact
    // list of problem kinds, and `code` differs from kOk only where the set file itself can't be
    // read.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> damage;
        std::vector<SetProblemKind> expected;
        StatusCode code;
    };
    const Case kCases[] = {
        {"healthy", [](const std::string&) {}, {}, StatusCode::kOk},
        {"tile file gone",
         [](const std::string& f) { ::unlink((f + "/ar1c2.tif").c_str()); },
         {SetProblemKind::MissingTile},
         StatusCode::kOk},
        {"level file gone",
         [](const std::string& f) { ::unlink((f + "/ar1c1_C.tif").c_str()); },
         {SetProblemKind::MissingLevel},
         StatusCode::kOk},
        {"tile of another size",
         [](const std::string& f) {
             // Replaces the tile with a readable image of 7 by 5 pixels, so the file is present
             // and only its size disagrees with the record.
             ASSERT_TRUE(WriteTestGeoTiff(f + "/ar1c1.tif", 7, 5, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
         },
         {SetProblemKind::SizeMismatch},
         StatusCode::kOk},
        {"files left by a failed run",
         [](const std::string& f) {
             // Column 10 reads as a tile of image "a" with two digits, so the file is an orphan
             // although the grid has just two columns. notes.txt has no tile name and is not
             // reported.
             ASSERT_TRUE(WriteAllText(f + "/ar1c10.tif", "x"));
             ASSERT_TRUE(WriteAllText(f + "/zr1c1_B.jpg", "x"));
             ASSERT_TRUE(WriteAllText(f + "/notes.txt", "x"));
         },
         {SetProblemKind::UnlistedTile},
         StatusCode::kOk},  // zr1c1_B.jpg is no tile of this set's images
        {"sub-image count off",
         [](const std::string& f) {
             std::string text = ReadAllText(f + "/set.idb");
             // Finds the end of the image's record, where its count of 2 stands. The replacement
             // has the same six characters but for the digit, so the rest of the file stays valid
             // and only the count disagrees with the two records that follow.
             const size_t at = text.find(",6,2\r\n");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 6, ",6,3\r\n");
             ASSERT_TRUE(WriteAllText(f + "/set.idb", text));
         },
         {SetProblemKind::CountMismatch},
         StatusCode::kOk},
        {"set file cut short",
         [](const std::string& f) {
             const std::string text = ReadAllText(f + "/set.idb");
             // Cuts the file inside its last records. The check then stops at reading: no problems
             // are listed, yet the set must not pass as healthy.
             ASSERT_TRUE(WriteAllText(f + "/set.idb", text.substr(0, text.size() - 20)));
         },
         {},
         StatusCode::kCorrupt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
        ASSERT_TRUE(AddTo(dir.file("set.idb"), {dir.file("a.tif")}).status.ok());
        c.damage(dir.path());
        const SetCheckResult check = CheckImageSet(dir.file("set.idb"));
        EXPECT_EQ(check.status.code(), c.code) << check.status.message();
        EXPECT_EQ(Kinds(check), c.expected);
        // An empty problem list is not enough to be healthy: the cut set file has none, but its
        // status is an error.
        EXPECT_EQ(check.healthy(), c.expected.empty() && c.code == StatusCode::kOk);
    }
}

TEST(DeleteUnlistedTiles, DeletesOnlyWhatNoRecordLists)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    ASSERT_TRUE(AddTo(dir.file("set.idb"), {dir.file("a.tif")}).status.ok());
    // Three of these are reported. ar1c1_B.tif.tmp is neither a tile nor a level name, and no
    // journal claims it, so it is left alone. ar7c7_D.tif counts although the tile it would belong
    // to does not exist.
    for (const char* name : {"ar1c10.tif", "ar1c10_B.tif", "ar1c1_B.tif.tmp", "ar7c7_D.tif"})
        ASSERT_TRUE(WriteAllText(dir.file(name), "x"));
    const SetCheckResult check = CheckImageSet(dir.file("set.idb"));
    ASSERT_EQ(check.problems.size(), 3u);
    Status status;
    const TileDeletionResult deletion = DeleteUnlistedTiles(dir.file("set.idb"), check, &status);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(deletion.deleted.size(), 3u);
    for (const char* gone : {"ar1c10.tif", "ar1c10_B.tif", "ar7c7_D.tif"})
        EXPECT_FALSE(FileExists(dir.file(gone))) << gone;
    for (const char* kept : {"ar1c1.tif", "ar1c1_B.tif", "ar1c2_C.tif", "ar1c1_B.tif.tmp", "a.tif", "set.idb"})
        EXPECT_TRUE(FileExists(dir.file(kept))) << kept;
    EXPECT_TRUE(CheckImageSet(dir.file("set.idb")).healthy());
}

// Regression: a tiling run's first tiles, written before its records, were deleted
// as unlisted while the run went on.
TEST(DeleteUnlistedTiles, WaitsForARunThatHoldsTheSet)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    ASSERT_TRUE(AddTo(dir.file("set.idb"), {dir.file("a.tif")}).status.ok());
    const std::string setPath = dir.file("set.idb");
    // Held through a pointer so that the lock can move into the thread below and be released
    // there.
    auto run = std::make_unique<SetFileLock>();
    ASSERT_TRUE(run->acquire(setPath));
    ASSERT_TRUE(WriteAllText(dir.file("ar1c3.tif"), "x"));  // the run's first tile, not yet recorded
    // The check does not wait for the lock, so it reports the new tile as a problem. That report
    // is out of date once the run has written its records, which is what the deletion has to
    // notice.
    const SetCheckResult check = CheckImageSet(setPath);
    ASSERT_EQ(check.problems.size(), 1u);
    // The pause gives the deletion time to start and meet the held lock. The result does not
    // depend on winning that race: a deletion that starts late finds the tile already listed.
    // Nothing before the join may leave the test early, since destroying a joinable thread ends
    // the program.
    std::thread finishRun([&setPath, held = std::move(run)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ImageSetLists lists;
        ReadImageSetFile(setPath, lists);
        auto image = std::make_shared<CSIMLib>();
        image->fileName = "a.tif";
        // Must equal the number of tile records added with the image, here one, or the set would
        // disagree with itself.
        image->subImageCount = 1;
        auto tile = std::make_shared<CIMLib>();
        tile->fileName = "ar1c3.tif";
        tile->filePath = DirectoryOf(setPath);
        lists.images.push_back(image);
        lists.subImages.push_back(tile);
        EXPECT_TRUE(WriteImageSetFile(setPath, lists));
        // Released only after the set file is written. The other way round, the deletion could
        // take the lock while the tile was still unlisted and remove it.
        held.reset();
    });
    Status status;
    const TileDeletionResult deletion = DeleteUnlistedTiles(setPath, check, &status);
    finishRun.join();
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_TRUE(deletion.deleted.empty());
    EXPECT_TRUE(FileExists(dir.file("ar1c3.tif")));
}

// Regression: source images named like another image's tiles (quadr1c1.tif beside
// quad.tif, whose tiles are quadr1c1.jpg) were listed as unlisted tiles, and
// --delete-orphans deleted two of the set's own source images.
TEST(CheckImageSet, SourceImagesNamedLikeTilesAreNeverOrphans)
{
    TempDir dir;
    std::vector<std::string> images;
    double x = 0.0;
    // The second and third sources bear the names of quad's two tiles apart from the extension:
    // its tiles are .jpg here, the sources .tif.
    for (const char* name : {"quad", "quadr1c1", "quadr1c2"}) {
        images.push_back(dir.file(std::string(name) + ".tif"));
        ASSERT_TRUE(WriteTestGeoTiff(images.back(), 150, 100, {}, kUtm, {x, 100.0}, {1.0, 1.0}));
        ASSERT_TRUE(WriteAllText(dir.file(std::string(name) + ".tfw"), CFormat("1\n0\n0\n-1\n%.1f\n99.5\n", x + 0.5)));
        x += 150.0;
    }
    const std::string set = dir.file("set.idb");
    ASSERT_TRUE(AddTo(set, images, TileFormat::Jpeg).status.ok());
    ASSERT_TRUE(FileExists(dir.file("quadr1c1.jpg")));
    ASSERT_TRUE(WriteAllText(dir.file("quadr1c9.jpg"), "left by a failed run"));  // an orphan of quad
    ASSERT_TRUE(WriteAllText(dir.file("quadr1c3.bmp"), "a user's picture"));  // not quad's tile format

    const SetCheckResult check = CheckImageSet(set);
    ASSERT_TRUE(check.status.ok()) << check.status.message();
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_EQ(check.problems[0].kind, SetProblemKind::UnlistedTile);
    EXPECT_EQ(check.problems[0].path, dir.file("quadr1c9.jpg"));
    // The extension decides: quad's tiles are .jpg, so a .bmp with a fitting name is reported as
    // someone else's file and does not make the set unhealthy.
    EXPECT_EQ(check.unowned, std::vector<std::string>{dir.file("quadr1c3.bmp")});
    Status status;
    const TileDeletionResult deletion = DeleteUnlistedTiles(set, check, &status);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(deletion.deleted, std::vector<std::string>{dir.file("quadr1c9.jpg")});
    for (const std::string& image : images)
        EXPECT_TRUE(FileExists(image)) << image;
    EXPECT_TRUE(FileExists(dir.file("quadr1c3.bmp")));
    EXPECT_TRUE(CheckImageSet(set).healthy());
}

// The journal line of an image being added, as the adding program writes it.
std::string JournalLine(const std::string& mark, long pid, const std::string& folder, const std::string& baseName,
                        const std::string& imagePath)
{
    // Tab separated: host mark, process, tile folder, base name, tile extension, source image. The
    // extension is fixed at .tif, so an entry for "b" covers br1c1.tif but not br1c1.jpg.
    return CFormat("%s\t%ld\t%s\t%s\t.tif\t%s\n", mark.c_str(), pid, folder.c_str(), baseName.c_str(),
                   imagePath.c_str());
}

// A run killed while it added two images (--jobs 2), simulated: its journal names
// them, some of their tiles and a temporary tile are on disk, the set lists neither.
// The journal also names two images whose programs look alive: process 1 (always
// running) and a process of another machine, just now.
struct KilledRun {
    std::vector<std::string> left;  // what the killed run left, sorted
    std::vector<std::string> seemingLive;  // what the seemingly live programs wrote
    std::vector<std::string> others;  // files beside them that are no addition's
};

// Writes the journal and the files beside it. `gone` must be the id of a process that has ended;
// otherwise its entries would look alive and the expected lists would not hold.
KilledRun SimulateKilledRun(const TempDir& dir, const std::string& set, pid_t gone)
{
    const std::string folder = DirectoryOf(set);
    const std::string mark = TemporaryHostMark();
    // Has to differ from this machine's own mark, so a second value stands ready in case the first
    // happens to be it.
    const std::string otherMark = mark == "0badc0de" ? "0badc0df" : "0badc0de";
    std::string journal = "tilvane-adding 1\n";
    journal += JournalLine(mark, gone, folder, "b", dir.file("b.tif"));
    journal += JournalLine(mark, gone, folder, "c.d", dir.file("c.d.tif"));
    journal += JournalLine(mark, 1, folder, "e", dir.file("e.tif"));
    journal += JournalLine(otherMark, 4242, folder, "g", dir.file("g.tif"));
    EXPECT_TRUE(WriteAllText(set + ".adding", journal));
    KilledRun run;
    // Creates the files and sorts their paths, because the tests compare them with the sorted
    // paths of a check.
    auto write = [&folder](std::vector<std::string> names, std::vector<std::string>& paths) {
        for (const std::string& name : names) {
            paths.push_back(JoinPath(folder, name));
            EXPECT_TRUE(WriteAllText(paths.back(), "x"));
        }
        std::sort(paths.begin(), paths.end());
    };
    // Covers a tile, levels, a level whose tile was never written, and a base name with a dot in
    // it. The temporary file carries no base name; the process id in its name ties it to the run.
    write({"br1c1.tif", "br1c1_B.tif", "br2c1_F.tif", "c.dr1c1.tif", TemporaryFileName(gone, 7)}, run.left);
    write({"er1c1.tif", "gr1c1_C.tif", TemporaryFileName(1, 0)}, run.seemingLive);
    // Each misses an entry by one thing: the wrong extension for "b", a base name the journal
    // lacks, and a temporary file of this test's own process, which has no entry.
    write({"br1c1.jpg", "fr1c1.tif", TemporaryFileName(getpid(), 999999)}, run.others);
    return run;
}

// Paths of the problems in sorted order, for comparing with a `KilledRun`. A problem of any other
// kind fails the test at this point, naming its file.
std::vector<std::string> ReportedPaths(const SetCheckResult& check)
{
    std::vector<std::string> paths;
    for (const SetProblem& problem : check.problems) {
        EXPECT_EQ(problem.kind, SetProblemKind::Unfinished) << problem.path;
        paths.push_back(problem.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Regression: a killed `tile --jobs 2` left the tiles and temporaries of the images it
// was adding, which the check called unowned and could not remove.
TEST(CheckImageSet, TheFilesOfAStoppedAdditionAreTheSetsUnfinishedWork)
{
    const pid_t gone = EndedProcessId();
    ASSERT_GT(gone, 0);
    struct Case {
        const char* name;
        bool setListed;  // an image was listed before the run, or the run was the set's first
    };
    for (const Case c : {Case{"a set with an image", true}, Case{"the set's first run: no set file", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string set = dir.file("s/set.idb");
        ASSERT_EQ(::mkdir(dir.file("s").c_str(), 0755), 0);
        if (c.setListed) {
            ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
            ASSERT_TRUE(AddTo(set, {dir.file("a.tif")}).status.ok());
        }
        // Comes after the addition above, since a real addition clears the journal and the files
        // of stopped ones.
        const KilledRun run = SimulateKilledRun(dir, set, gone);
        // The temporary file of this process is missing here on purpose: the check reports it
        // neither as a problem nor as unowned.
        const std::vector<std::string> unowned = {dir.file("s/br1c1.jpg"), dir.file("s/fr1c1.tif")};

        // While a program holds the set (adding images), the entries whose programs
        // look alive are its work in hand: left out.
        auto adding = std::make_unique<SetFileLock>();
        ASSERT_TRUE(adding->acquire(set));
        const SetCheckResult whileAdding = CheckImageSet(set);
        ASSERT_TRUE(whileAdding.status.ok()) << whileAdding.status.message();
        EXPECT_EQ(ReportedPaths(whileAdding), run.left);
        ASSERT_FALSE(whileAdding.problems.empty());
        // The detail names the source image that was being added. The first problem belongs to
        // "b", the journal's first entry.
        EXPECT_NE(whileAdding.problems[0].detail.find(dir.file("b.tif")), std::string::npos);
        EXPECT_EQ(whileAdding.unowned, unowned);
        adding.reset();

        // Nobody holds the set: every entry is a stopped addition (a reboot, another
        // machine that went down).
        const SetCheckResult check = CheckImageSet(set);
        std::vector<std::string> all = run.left;
        all.insert(all.end(), run.seemingLive.begin(), run.seemingLive.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(ReportedPaths(check), all);
        EXPECT_EQ(check.unowned, unowned);

        Status status;
        // Passes the earlier, shorter report although the lock is free by now and a new check
        // finds more. Only the files in the report given may go, so those of "e" and "g" stay.
        const TileDeletionResult deletion = DeleteUnlistedTiles(set, whileAdding, &status);
        EXPECT_TRUE(status.ok()) << status.message();
        std::vector<std::string> deleted = deletion.deleted;
        std::sort(deleted.begin(), deleted.end());
        EXPECT_EQ(deleted, run.left) << "exactly what the check it was given reported";
        for (const std::string& path : run.seemingLive)
            EXPECT_TRUE(FileExists(path)) << path;
        // Of the four entries, those of "b" and "c.d" are dropped because their files are gone.
        EXPECT_EQ(ReadAdditionJournal(set).size(), 2u);  // the entries of the files still there

        // A new check, made with the lock free, reports the remaining files, and deleting them
        // empties the journal, which is then removed itself.
        EXPECT_EQ(DeleteUnlistedTiles(set, CheckImageSet(set), &status).deleted.size(), run.seemingLive.size());
        for (const std::string& path : run.others)
            EXPECT_TRUE(FileExists(path)) << path;
        EXPECT_FALSE(FileExists(set + ".adding"));
        // Looks at the problems alone and not at `healthy()`: in the first-run case the journal,
        // beside which an absent set file counts as an empty set, is gone by now.
        EXPECT_TRUE(CheckImageSet(set).problems.empty());
    }
}

// The next addition to the set removes what stopped ones left before it starts.
TEST(AddImagesToSet, ANewAdditionRemovesWhatAStoppedOneLeft)
{
    const pid_t gone = EndedProcessId();
    ASSERT_GT(gone, 0);
    TempDir dir;
    const std::string set = dir.file("s/set.idb");
    ASSERT_EQ(::mkdir(dir.file("s").c_str(), 0755), 0);
    const KilledRun run = SimulateKilledRun(dir, set, gone);
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    // The addition holds the set's lock itself, so all other entries count as stopped, even those
    // whose programs look alive. That is why both lists of files must be gone afterwards, while
    // the files no entry covers stay.
    const AddImagesResult added = AddTo(set, {dir.file("a.tif")});
    ASSERT_TRUE(added.status.ok()) << added.status.message();
    for (const std::string& path : run.left)
        EXPECT_FALSE(FileExists(path)) << path;
    for (const std::string& path : run.seemingLive)
        EXPECT_FALSE(FileExists(path)) << path;
    for (const std::string& path : run.others)
        EXPECT_TRUE(FileExists(path)) << path;
    EXPECT_FALSE(FileExists(set + ".adding"));
    EXPECT_TRUE(CheckImageSet(set).problems.empty());
}

}  // namespace
