#include "imageset/tile_deletion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

std::shared_ptr<CIMLib> Tile(const std::string& folder, const std::string& name)
{
    auto tile = std::make_shared<CIMLib>();
    tile->fileName = name;
    tile->filePath = folder;
    return tile;
}

std::shared_ptr<CSIMLib> Image(const std::string& name, int32_t subImages)
{
    auto image = std::make_shared<CSIMLib>();
    image->fileName = name;
    image->subImageCount = subImages;
    return image;
}

void Touch(const std::string& path) { ASSERT_TRUE(WriteAllText(path, "x")) << path; }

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
    ASSERT_TRUE(RemoveImageRecords(lists, 0, &removed));
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(removed[2].fileName, "ar1c3.jpg");
    ASSERT_EQ(lists.images.size(), 1u);
    EXPECT_EQ(lists.images[0]->fileName, "b.tif");
    ASSERT_EQ(lists.subImages.size(), 2u);
    EXPECT_EQ(lists.subImages[0]->fileName, "br1c1.jpg");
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
    Touch(folder + "/mapr1c1_G.jpg");
    ImageSetLists remaining;
    remaining.subImages.push_back(Tile(folder, "mapr1c10.jpg"));

    const TileDeletionResult result = DeleteTileFiles({*Tile(folder, "mapr1c1.jpg")}, remaining);
    EXPECT_EQ(result.deleted.size(), 6u);
    for (const char* gone : {"mapr1c1.jpg", "mapr1c1_B.jpg", "mapr1c1_F.jpg"})
        EXPECT_FALSE(FileExists(folder + "/" + gone)) << gone;
    for (const char* kept : {"mapr1c10.jpg", "mapr1c10_F.jpg", "mapr1c1 notes.txt", "mapr1c1_G.jpg"})
        EXPECT_TRUE(FileExists(folder + "/" + kept)) << kept;
}

TEST(DeleteTileFiles, KeepsFilesStillInTheSetAndNeverFollowsLinks)
{
    TempDir dir;
    const std::string folder = dir.path();
    ASSERT_EQ(mkdir((folder + "/set").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/elsewhere").c_str(), 0755), 0);
    TouchTile(folder + "/set", "dupr1c1");
    Touch(folder + "/elsewhere/precious.jpg");
    Touch(folder + "/elsewhere/linkr1c1.jpg");
    ASSERT_EQ(symlink((folder + "/elsewhere/precious.jpg").c_str(), (folder + "/set/linkr1c1.jpg").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), (folder + "/linked-set").c_str()), 0);

    // Two images tiled under the same names: removing one keeps the files of the other.
    ImageSetLists remaining;
    remaining.subImages.push_back(Tile(folder + "/set", "dupr1c1.jpg"));
    const TileDeletionResult result =
        DeleteTileFiles({*Tile(folder + "/set", "dupr1c1.jpg"), *Tile(folder + "/set", "linkr1c1.jpg"),
                         *Tile(folder + "/linked-set", "linkr1c1.jpg")},
                        remaining);
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_EQ(result.kept.size(), 6u);
    EXPECT_TRUE(FileExists(folder + "/set/dupr1c1_C.jpg"));
    EXPECT_TRUE(FileExists(folder + "/elsewhere/precious.jpg"));
    EXPECT_TRUE(FileExists(folder + "/elsewhere/linkr1c1.jpg"));  // reached only through a linked folder
    EXPECT_EQ(result.refused.size(), 2u);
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
    remaining.subImages.push_back(Tile(folder + "/./set", "northr1c1.jpg"));
    const TileDeletionResult result = DeleteTileFiles({*Tile(folder + "/set", "northr1c1.jpg")}, remaining);
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_EQ(result.kept.size(), 6u);
    EXPECT_TRUE(FileExists(folder + "/set/northr1c1.jpg"));
}

TEST(DeleteTileFiles, RefusesNamesThatAreNotTileFiles)
{
    TempDir dir;
    const std::string folder = dir.path();
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    Touch(folder + "/victim.jpg");
    Touch(folder + "/noextension");
    struct Case {
        const char* name;
        std::string fileName;
        std::string filePath;
    };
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
        const TileDeletionResult result = DeleteTileFiles({*Tile(c.filePath, c.fileName)}, {});
        EXPECT_TRUE(result.deleted.empty());
        EXPECT_EQ(result.refused.size(), 1u);
    }
    EXPECT_TRUE(FileExists(folder + "/victim.jpg"));
    EXPECT_TRUE(FileExists(folder + "/noextension"));
}

}  // namespace
