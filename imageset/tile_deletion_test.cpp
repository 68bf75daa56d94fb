/*
 * Checks record removal, folder spelling and tile deletion, the last against real files in
 * temporary folders. Small helpers build records and create the six files of a tile; a test then
 * passes one list of removed records and one of remaining records, and compares both the returned
 * lists and what is left on disk. The expected count of 6 that recurs is one tile with its five
 * levels. Table-driven cases name themselves through `SCOPED_TRACE`, so a failure shows which row
 * caused it.
 */
#include "imageset/tile_deletion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Fills in only the name and the folder, the two fields deletion reads. The lists hold the pointer
// itself, while the removed records are passed by value, hence the `*Tile(...)` in the calls.
std::shared_ptr<CIMLib> Tile(const std::string& folder, const std::string& name)
{
    auto tile = std::make_shared<CIMLib>();
    tile->fileName = name;
    tile->filePath = folder;
    return tile;
}

// `subImages` decides how many consecutive entries of the sub-image list belong to this image,
// counted on from those of the images before it.
std::shared_ptr<CSIMLib> Image(const std::string& name, int32_t subImages)
{
    auto image = std::make_shared<CSIMLib>();
    image->fileName = name;
    image->subImageCount = subImages;
    return image;
}

// Returns void because a fatal googletest assertion needs that; a failure leaves this helper but
// does not stop the calling test.
void Touch(const std::string& path) { ASSERT_TRUE(WriteAllText(path, "x")) << path; }

// The empty suffix is the tile itself and "_B" to "_F" are its levels, so each call creates six
// files.
void TouchTile(const std::string& folder, const std::string& stem)
{
    for (const char* suffix : {"", "_B", "_C", "_D", "_E", "_F"})
        Touch(folder + "/" + stem + suffix + ".jpg");
}

TEST(RemoveImageRecords, TakesTheImageAndItsSubImages)
{
    ImageSetLists lists;
    lists.images = {Image("a.tif", 3), Image("b.tif", 2)};
    for (const char* name : {"ar1c1.jpg", "ar1c2.jpg", "ar1c3.jpg", "br1c1.jpg", "br1c2.jpg"})
        lists.subImages.push_back(Tile("/s", name));
    std::vector<CIMLib> removed;
    // Image 0 owns 3 entries, so positions 0 to 2 go and the two "br1c" tiles move to the front.
    ASSERT_TRUE(RemoveImageRecords(lists, 0, &removed));
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(removed[2].fileName, "ar1c3.jpg");
    ASSERT_EQ(lists.images.size(), 1u);
    EXPECT_EQ(lists.images[0]->fileName, "b.tif");
    ASSERT_EQ(lists.subImages.size(), 2u);
    EXPECT_EQ(lists.subImages[0]->fileName, "br1c1.jpg");
    // One image is left, so index 1 is just past the end.
    EXPECT_FALSE(RemoveImageRecords(lists, 1));

    // A count larger than the list removes only what is there.
    lists.images[0]->subImageCount = 99;
    ASSERT_TRUE(RemoveImageRecords(lists, 0));
    EXPECT_TRUE(lists.subImages.empty());
}

// Fault guarded: deletion by name prefix removed r1c10 with r1c1, and any user file
// that began with the stem.
TEST(DeleteTileFiles, OnlyTheTileAndItsLevels)
{
    TempDir dir;
    const std::string folder = dir.path();
    TouchTile(folder, "mapr1c1");
    TouchTile(folder, "mapr1c10");  // another image's tile with a look-alike name
    Touch(folder + "/mapr1c1 notes.txt");
    // "_G" comes right after the last level suffix, so this file must survive although it shares
    // the stem.
    Touch(folder + "/mapr1c1_G.jpg");
    ImageSetLists remaining;
    remaining.subImages.push_back(Tile(folder, "mapr1c10.jpg"));

    // Only the six exact names are sought, so the look-alike, the notes and the "_G" file are not
    // even candidates.
    const TileDeletionResult result = DeleteTileFiles({*Tile(folder, "mapr1c1.jpg")}, remaining, folder);
    EXPECT_EQ(result.deleted.size(), 6u);
    for (const char* gone : {"mapr1c1.jpg", "mapr1c1_B.jpg", "mapr1c1_F.jpg"})
        EXPECT_FALSE(FileExists(folder + "/" + gone)) << gone;
    for (const char* kept : {"mapr1c10.jpg", "mapr1c10_F.jpg", "mapr1c1 notes.txt", "mapr1c1_G.jpg"})
        EXPECT_TRUE(FileExists(folder + "/" + kept)) << kept;
}

TEST(DeleteTileFiles, KeepsFilesStillInTheSetAndNeverDeletesLinks)
{
    TempDir dir;
    const std::string folder = dir.path();
    ASSERT_EQ(mkdir((folder + "/set").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/elsewhere").c_str(), 0755), 0);
    TouchTile(folder + "/set", "dupr1c1");
    Touch(folder + "/elsewhere/precious.jpg");
    // The link has a valid tile name but points outside the folder; neither the link nor its
    // target may go.
    ASSERT_EQ(symlink((folder + "/elsewhere/precious.jpg").c_str(), (folder + "/set/linkr1c1.jpg").c_str()), 0);
    // A directory under a tile name reaches the check for regular files.
    ASSERT_EQ(mkdir((folder + "/set/dirr1c1.jpg").c_str(), 0755), 0);

    // Two images tiled under the same names: removing one keeps the files of the other.
    ImageSetLists remaining;
    remaining.subImages.push_back(Tile(folder + "/set", "dupr1c1.jpg"));
    Status status;
    const TileDeletionResult result =
        DeleteTileFiles({*Tile(folder + "/set", "dupr1c1.jpg"), *Tile(folder + "/set", "linkr1c1.jpg"),
                         *Tile(folder + "/set", "dirr1c1.jpg")},
                        remaining, folder, &status);
    EXPECT_TRUE(result.deleted.empty());
    // The six files of "dupr1c1" are kept because the remaining record names the same ones. The
    // link and the directory have no level files, so each adds just one entry to `notDeleted`.
    EXPECT_EQ(result.kept.size(), 6u);
    EXPECT_TRUE(FileExists(folder + "/set/dupr1c1_C.jpg"));
    EXPECT_TRUE(FileExists(folder + "/set/linkr1c1.jpg"));
    EXPECT_TRUE(FileExists(folder + "/elsewhere/precious.jpg"));
    EXPECT_TRUE(FileExists(folder + "/set/dirr1c1.jpg"));
    // Files that are there but could not be deleted are listed and fail the status.
    EXPECT_EQ(result.notDeleted.size(), 2u);
    EXPECT_TRUE(status.isIoError()) << status.message();
}

// Regression: a set reached through a linked folder, or recorded with a trailing "/"
// or "/.", deleted nothing (or passed a check the plain folder failed) and said it
// succeeded.
TEST(DeleteTileFiles, FolderSpellingsAndLinkedFoldersDecideAlike)
{
    TempDir dir;
    const std::string root = dir.path();
    ASSERT_EQ(mkdir((root + "/real").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/linked").c_str()), 0);
    // A relative link target is resolved from the link's own folder, so this leads to "linked" and
    // from there to "real".
    ASSERT_EQ(symlink("linked", (root + "/chain").c_str()), 0);
    struct Case {
        const char* name;
        std::string folder;
    };
    const Case kCases[] = {
        {"plain", root + "/real"},
        {"trailing separator", root + "/real/"},
        {"trailing dot", root + "/real/."},
        {"doubled separators", root + "//real//"},
        {"linked folder", root + "/linked"},
        {"linked folder with separator", root + "/linked/"},
        {"linked folder with dot", root + "/linked/."},
        {"link to a link", root + "/chain"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TouchTile(root + "/real", "mapr1c1");
        Status status;
        // With nothing remaining, no file is in use and all six must go, whichever spelling led to
        // the folder.
        const TileDeletionResult result = DeleteTileFiles({*Tile(c.folder, "mapr1c1.jpg")}, {}, root, &status);
        EXPECT_TRUE(status.ok()) << status.message();
        EXPECT_TRUE(result.notDeleted.empty());
        EXPECT_EQ(result.deleted.size(), 6u);
        // Counted in the real folder, to show that the files themselves went and not merely a path
        // to them.
        EXPECT_EQ(CountFilesEndingWith(root + "/real", ".jpg"), 0u);

        // The same spellings count as "still in use" for a record that remains.
        TouchTile(root + "/real", "mapr1c1");
        ImageSetLists remaining;
        remaining.subImages.push_back(Tile(c.folder, "mapr1c1.jpg"));
        // The roles are swapped: the removed record has the plain spelling and the remaining one
        // the varied spelling. Both lead to the same inodes, so nothing is deleted.
        const TileDeletionResult kept = DeleteTileFiles({*Tile(root + "/real", "mapr1c1.jpg")}, remaining, root);
        EXPECT_EQ(kept.kept.size(), 6u);
        EXPECT_EQ(CountFilesEndingWith(root + "/real", ".jpg"), 6u);
        // Clears the kept files so that the next spelling starts from an empty folder.
        for (const char* suffix : {"", "_B", "_C", "_D", "_E", "_F"})
            ::unlink((root + "/real/mapr1c1" + suffix + ".jpg").c_str());
    }
}

// Regression: a relative folder in a set file was taken from the current directory, so
// one set deleted different files depending on where the command ran.
TEST(DeleteTileFiles, RelativeFolderIsTakenFromTheSetFilesFolder)
{
    // Both folders get the same "tiles" layout, so the only thing that can tell them apart is
    // where the relative path starts.
    TempDir setDir;
    TempDir elsewhere;
    ASSERT_EQ(mkdir(setDir.file("tiles").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.file("tiles").c_str(), 0755), 0);
    TouchTile(setDir.file("tiles"), "mapr1c1");
    TouchTile(elsewhere.file("tiles"), "mapr1c1");
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the results are checked.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    // Runs from inside `elsewhere` while passing `setDir` as the set folder; "tiles" must resolve
    // to the latter.
    const TileDeletionResult result = DeleteTileFiles({*Tile("tiles", "mapr1c1.jpg")}, {}, setDir.path());
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result.deleted.size(), 6u);
    EXPECT_EQ(CountFilesEndingWith(setDir.file("tiles"), ".jpg"), 0u);
    EXPECT_EQ(CountFilesEndingWith(elsewhere.file("tiles"), ".jpg"), 6u);
}

TEST(TileFolder, OneSpellingPerFolder)
{
    struct Case {
        const char* recordFolder;
        const char* setFolder;
        const char* expected;
    };
    // An absolute folder ignores the set folder, and a relative one is joined to it before the
    // cleanup: "./tiles/" in "/s/" gives "/s/tiles". "." names the set folder itself, whereas an
    // empty record stays empty.
    const Case kCases[] = {
        {"/a/b", "/s", "/a/b"},
        {"/a/b/", "/s", "/a/b"},
        {"/a/b/.", "/s", "/a/b"},
        {"/a//./b//", "/s", "/a/b"},
        {"tiles", "/s", "/s/tiles"},
        {"./tiles/", "/s/", "/s/tiles"},
        {".", "/s", "/s"},
        {"/", "/s", "/"},
        {"/.", "/s", "/"},
        {"../t", "/s", "/s/../t"},
        {"", "/s", ""},
        {"t", "", "t"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.recordFolder) + " in " + c.setFolder);
        EXPECT_EQ(TileFolder(c.recordFolder, c.setFolder), c.expected);
    }
}

// Regression: the same folder recorded as "/x/./set" and "/x/set" did not count as one,
// so removing one image deleted files another record still listed.
TEST(DeleteTileFiles, SameFolderUnderAnotherSpellingIsStillInUse)
{
    TempDir dir;
    const std::string folder = dir.path();
    ASSERT_EQ(mkdir((folder + "/set").c_str(), 0755), 0);
    TouchTile(folder + "/set", "northr1c1");
    ImageSetLists remaining;
    // "/./set" and "/set" are one folder, so the remaining record protects all six files of the
    // removed one.
    remaining.subImages.push_back(Tile(folder + "/./set", "northr1c1.jpg"));
    const TileDeletionResult result = DeleteTileFiles({*Tile(folder + "/set", "northr1c1.jpg")}, remaining, folder);
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_EQ(result.kept.size(), 6u);
    EXPECT_TRUE(FileExists(folder + "/set/northr1c1.jpg"));
}

TEST(DeleteTileFiles, RefusesNamesThatAreNotTileFiles)
{
    TempDir dir;
    const std::string folder = dir.path();
    // "sub" must exist, or the paths that pass through it would not reach the victim file and the
    // test would prove nothing.
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    Touch(folder + "/victim.jpg");
    Touch(folder + "/noextension");
    struct Case {
        const char* name;
        std::string fileName;
        std::string filePath;
    };
    // The first five rows are refused for their name. The last has a usable name and is refused
    // for its missing folder.
    const Case kCases[] = {
        {"climbs out of the folder", "../victim.jpg", folder + "/sub"},
        {"separator", "sub/../victim.jpg", folder},
        {"no extension", "noextension", folder},
        {"hidden name", ".victim.jpg", folder},
        {"empty name", "", folder},
        {"no folder", "victim.jpg", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Status status;
        const TileDeletionResult result = DeleteTileFiles({*Tile(c.filePath, c.fileName)}, {}, folder, &status);
        EXPECT_TRUE(result.deleted.empty());
        // A refusal is counted per record, before level names are sought, so it is 1 and not 6.
        EXPECT_EQ(result.notDeleted.size(), 1u);
        EXPECT_FALSE(status.ok());
    }
    // Checked after the loop, so that one look covers every row.
    EXPECT_TRUE(FileExists(folder + "/victim.jpg"));
    EXPECT_TRUE(FileExists(folder + "/noextension"));
}

}  // namespace
