/*
 * Checks that damage to an image set is found, and that clearing stray tiles spares those the set
 * needs, using real files in temporary folders. The tests tile small GeoTIFFs through AddTo, harm
 * or add files by hand, then compare what CheckImageSet reports. DeleteUnlistedTiles takes such a
 * check as its input, so a check has to come first. The last test lets that input go stale on
 * purpose: a second thread records the tile while the deletion waits for the set's lock.
 */
#include "imageset/set_health.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geotiff_fixture.h"
#include "base/path.h"
#include "imageset/image_set_file.h"
#include "imageset/set_file_lock.h"
#include "imageset/set_operations.h"
#include "test_support.h"

namespace {

const char* const kUtm = "WGS 84 / UTM zone 17N";

AddImagesResult AddTo(const std::string& setPath, const std::vector<std::string>& images)
{
    AddImagesRequest request;
    request.setPath = setPath;
    // With this maximum a 150 x 100 image gets one row of two tiles, r1c1 and r1c2, the names the
    // tests below rely on.
    request.maxDimension = 100;
    request.format = TileFormat::Tiff;
    request.imagePaths = images;
    std::atomic<bool> cancel{false};
    return AddImagesToSet(request, CancelOn(cancel));
}

// Order and repeats are kept, so comparing with an expected list also fails on an extra or doubled
// finding.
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
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("north/photo.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("south/photo.tif"), 150, 100, {}, kUtm, {0.0, 900.0}, {1.0, 1.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("south/photo.b.tif"), 150, 100, {}, kUtm, {0.0, 500.0}, {1.0, 1.0}));
    const std::string set = dir.file("s/set.idb");
    ASSERT_TRUE(AddTo(set, {dir.file("north/photo.tif")}).status.ok());
    // A tile is named from the image's base name, row and column. The folder plays no part, so
    // both photo.tif images would claim photor1c1.tif.
    const std::vector<uint8_t> firstTile = ReadAllBytes(dir.file("s/photor1c1.tif"));

    struct Case {
        const char* name;
        std::string image;
        bool added;
    };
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
            EXPECT_NE(result.status.message().find(dir.file("south/photo.tif")), std::string::npos);
            EXPECT_NE(result.status.message().find(dir.file("north/photo.tif")), std::string::npos);
        }
    }
    EXPECT_EQ(ReadAllBytes(dir.file("s/photor1c1.tif")), firstTile);
    ImageSetLists lists;
    ASSERT_TRUE(ReadImageSetFile(set, lists));
    // The first add, the same image again and photo.b.tif make three: adding an image a second
    // time appends another record and does not replace the first.
    EXPECT_EQ(lists.images.size(), 3u);
}

TEST(CheckImageSet, FindsEachKindOfDamage)
{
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
             // An ASSERT in a lambda returns from the lambda alone, so the loop below would still
             // run its check after a failed set-up. Only the full-size file is replaced, hence a
             // single mismatch.
             ASSERT_TRUE(WriteTestGeoTiff(f + "/ar1c1.tif", 7, 5, {}, kUtm, {0.0, 0.0}, {1.0, 1.0}));
         },
         {SetProblemKind::SizeMismatch},
         StatusCode::kOk},
        {"files left by a failed run",
         [](const std::string& f) {
             // This name begins with the listed ar1c1, so names have to be compared whole; a match
             // on the start alone would hide the file.
             ASSERT_TRUE(WriteAllText(f + "/ar1c10.tif", "x"));
             ASSERT_TRUE(WriteAllText(f + "/zr1c1_B.jpg", "x"));
             ASSERT_TRUE(WriteAllText(f + "/notes.txt", "x"));
         },
         {SetProblemKind::UnlistedTile},
         StatusCode::kOk},  // zr1c1_B.jpg is no tile of this set's images
        {"sub-image count off",
         [](const std::string& f) {
             std::string text = ReadAllText(f + "/set.idb");
             const size_t at = text.find(",6,2\r\n");
             ASSERT_NE(at, std::string::npos);
             // The image's line ends in its sub-image count, 2 for this grid. Making it 3 without
             // adding a record sets the count against the records.
             text.replace(at, 6, ",6,3\r\n");
             ASSERT_TRUE(WriteAllText(f + "/set.idb", text));
         },
         {SetProblemKind::CountMismatch},
         StatusCode::kOk},
        {"set file cut short",
         [](const std::string& f) {
             const std::string text = ReadAllText(f + "/set.idb");
             // The cut breaks the end of the records, so the set cannot be read: the check ends
             // with kCorrupt and an empty problem list.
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
        // An empty problem list alone does not mean healthy: the file cut short has none either,
        // and only the status tells them apart.
        EXPECT_EQ(check.healthy(), c.expected.empty() && c.code == StatusCode::kOk);
    }
}

TEST(DeleteUnlistedTiles, DeletesOnlyWhatNoRecordLists)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("a.tif"), 150, 100, {}, kUtm, {0.0, 100.0}, {1.0, 1.0}));
    ASSERT_TRUE(AddTo(dir.file("set.idb"), {dir.file("a.tif")}).status.ok());
    // Three of these are tile names that no record lists, even ar7c7, far outside the 1 x 2 grid.
    // The .tmp ending keeps the fourth from counting as a tile, so it is neither reported nor
    // deleted.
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
    auto run = std::make_unique<SetFileLock>();
    ASSERT_TRUE(run->acquire(setPath).ok());
    ASSERT_TRUE(WriteAllText(dir.file("ar1c3.tif"), "x"));  // the run's first tile, not yet recorded
    // CheckImageSet must not wait for the lock here, as the thread that frees it has not been
    // started. Its finding, ar1c3.tif as unlisted, is right now and out of date later.
    const SetCheckResult check = CheckImageSet(setPath);
    ASSERT_EQ(check.problems.size(), 1u);
    std::thread finishRun([&setPath, held = std::move(run)]() mutable {
        // The pause lets DeleteUnlistedTiles reach the held lock first. Should it come later, it
        // finds the record written and the expectations still hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ImageSetLists lists;
        ReadImageSetFile(setPath, lists);
        auto image = std::make_shared<CSIMLib>();
        image->fileName = "a.tif";
        image->subImageCount = 1;
        auto tile = std::make_shared<CIMLib>();
        tile->fileName = "ar1c3.tif";
        tile->filePath = DirectoryOf(setPath);
        lists.images.push_back(image);
        lists.subImages.push_back(tile);
        EXPECT_TRUE(WriteImageSetFile(setPath, lists));
        // Released only once the record is on disk; freed earlier, the waiting deletion could read
        // the old set and remove the tile.
        held.reset();
    });
    Status status;
    const TileDeletionResult deletion = DeleteUnlistedTiles(setPath, check, &status);
    finishRun.join();
    EXPECT_TRUE(status.ok()) << status.message();
    // The check passed in still names ar1c3.tif, so an empty result shows that the records are
    // consulted again once the lock is free.
    EXPECT_TRUE(deletion.deleted.empty());
    EXPECT_TRUE(FileExists(dir.file("ar1c3.tif")));
}

}  // namespace
