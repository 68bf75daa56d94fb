// The many-machines recipe of the README (scripts/tile_many_machines.sh), run with GNU
// parallel's local jobs: the merged set and its tiles are those of one tilvane-cli tile
// over the whole list. Also `tile --jobs`: the set lists the images in the order given.
#include <dirent.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "geotiff_fixture.h"
#include "test_support.h"

namespace {

const char* const kUtm = "WGS 84 / UTM zone 17N";

// Every file of a folder but set files, with its bytes.
std::map<std::string, std::vector<uint8_t>> TileFiles(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name.find(".idb") == std::string::npos)
                files[name] = ReadAllBytes(folder + "/" + name);
        }
        closedir(dir);
    }
    return files;
}

// The set file's text with its folder written as FOLDER, so sets in two folders compare.
std::string SetText(const std::string& folder)
{
    std::string text = ReadAllText(folder + "/set.idb");
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), "FOLDER");
    return text;
}

// Five small GeoTIFFs of different sizes, listed in `list` in a non-alphabetical order.
std::vector<std::string> MakeImages(const TempDir& dir)
{
    std::vector<std::string> images;
    const char* names[] = {"e", "b", "d", "a", "c"};
    for (int i = 0; i < 5; ++i) {
        const std::string path = dir.file(std::string("img_") + names[i] + ".tif");
        EXPECT_TRUE(WriteTestGeoTiff(path, 90 + 37 * i, 70 + 23 * i, {}, kUtm, {1000.0 * i, 5000.0}, {0.5, 0.5}));
        images.push_back(path);
    }
    return images;
}

TEST(ManyMachines, RecipeMergesThePartsIntoTheSingleMachineSet)
{
    if (RunProgram({"/bin/sh", "-c", "command -v parallel"}).exitCode != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/setup test installs it)";
    TempDir dir;
    const std::vector<std::string> images = MakeImages(dir);
    std::string list;
    for (const std::string& image : images)
        list += image + "\n";
    ASSERT_TRUE(WriteAllText(dir.file("images.txt"), list));

    std::vector<std::string> single{"tile", "--set", dir.file("single/set.idb"), "--max", "40", "--jobs", "1"};
    single.insert(single.end(), images.begin(), images.end());
    const CommandResult one = RunCli(single);
    ASSERT_EQ(one.exitCode, 0) << one.err;

    // Two images a job: three parts, two of them tiled at the same time.
    const std::string cli = CliCommand({}).front();
    const CommandResult recipe = RunProgram({"/usr/bin/env", "TILVANE_CLI=" + cli, "SSHLOGINS=:", "JOBS_PER_MACHINE=2",
                                             "bash", std::string(TILVANE_SOURCE_DIR) + "/scripts/tile_many_machines.sh",
                                             dir.file("many/set.idb"), dir.file("images.txt"), "2", "--max", "40"});
    ASSERT_EQ(recipe.exitCode, 0) << recipe.err;

    EXPECT_EQ(SetText(dir.file("many")), SetText(dir.file("single")));
    const auto singleTiles = TileFiles(dir.file("single"));
    ASSERT_FALSE(singleTiles.empty());
    EXPECT_TRUE(TileFiles(dir.file("many")) == singleTiles);
}

// --jobs 3 tiles images side by side, yet the set lists them in the order given and
// holds exactly what one image at a time gives.
TEST(TileJobs, SetListsImagesInTheOrderGiven)
{
    TempDir dir;
    const std::vector<std::string> images = MakeImages(dir);
    for (const char* jobs : {"1", "3"}) {
        std::vector<std::string> args{
            "tile", "--set", dir.file(std::string("jobs") + jobs + "/set.idb"), "--max", "40", "--jobs", jobs};
        args.insert(args.end(), images.begin(), images.end());
        const CommandResult result = RunCli(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    EXPECT_EQ(SetText(dir.file("jobs3")), SetText(dir.file("jobs1")));
    EXPECT_TRUE(TileFiles(dir.file("jobs3")) == TileFiles(dir.file("jobs1")));
    const std::string text = ReadAllText(dir.file("jobs3/set.idb"));
    size_t last = 0;
    for (const char* name : {"img_e.tif", "img_b.tif", "img_d.tif", "img_a.tif", "img_c.tif"}) {
        const size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name << " out of order";
        last = at;
    }
}

// Regression: images tiled side by side were checked for tile-name clashes against
// nothing, so an image named as one already in the set, or as an earlier image of the
// same call, overwrote that image's tiles.
TEST(TileJobs, ClashingNamesAreRefusedAsWithOneImageAtATime)
{
    TempDir dir;
    const std::vector<std::string> images = MakeImages(dir);  // img_e, img_b, img_d, img_a, img_c
    const std::string otherA = dir.file("other/img_a.tif");
    const std::string otherB = dir.file("other/img_b.tif");
    std::filesystem::create_directories(dir.file("other"));
    ASSERT_TRUE(WriteTestGeoTiff(otherA, 60, 50, {}, kUtm, {9000.0, 5000.0}, {0.5, 0.5}));
    ASSERT_TRUE(WriteTestGeoTiff(otherB, 64, 52, {}, kUtm, {9500.0, 5000.0}, {0.5, 0.5}));
    int exitCode[2] = {};
    for (int run = 0; run < 2; ++run) {
        const std::string set = dir.file(run ? "jobs3/set.idb" : "jobs1/set.idb");
        ASSERT_EQ(RunCli({"tile", "--set", set, "--max", "40", images[3]}).exitCode, 0);
        const CommandResult result = RunCli(
            {"tile", "--set", set, "--max", "40", "--jobs", run ? "3" : "1", images[1], otherA, otherB, images[4]});
        exitCode[run] = result.exitCode;
        EXPECT_NE(result.err.find("other/img_b.tif"), std::string::npos) << result.err;
    }
    EXPECT_EQ(exitCode[1], exitCode[0]);
    EXPECT_EQ(SetText(dir.file("jobs3")), SetText(dir.file("jobs1")));
    EXPECT_TRUE(TileFiles(dir.file("jobs3")) == TileFiles(dir.file("jobs1")));
    EXPECT_EQ(ReadAllText(dir.file("jobs3/set.idb")).find("other"), std::string::npos);
}

}  // namespace
