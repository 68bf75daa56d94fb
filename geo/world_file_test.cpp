#include "geo/world_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/c_format.h"

#include "test_support.h"

namespace {

TEST(WorldFileName, FollowsTheNamingTable)
{
    struct Case {
        const char* name;
        const char* imagePath;
        ImageType type;
        const char* expected;  // "" when there is no world file
    };
    // The type code and the extension must agree, so a ".tif" path with the JPEG type has no name.
    // Only the part after the last folder separator is searched for a dot: "/maps.tif/scan" has
    // none there and gives "", although its folder name contains one.
    const Case kCases[] = {
        {"tif", "/d/a.tif", ImageType::Tiff, "/d/a.tfw"},
        {"tiff", "/d/a.tiff", ImageType::Tiff, "/d/a.tfw"},
        {"TIF", "/d/a.TIF", ImageType::Tiff, "/d/a.tfw"},
        {"TIFF", "/d/a.TIFF", ImageType::Tiff, "/d/a.tfw"},
        {"mixed case is not a listed form", "/d/a.Tif", ImageType::Tiff, ""},
        {"jpg", "/d/b.jpg", ImageType::Jpeg, "/d/b.jgw"},
        {"JPEG", "/d/b.JPEG", ImageType::Jpeg, "/d/b.jgw"},
        {"folder named like an image", "/maps.jpg/b.jpg", ImageType::Jpeg, "/maps.jpg/b.jgw"},
        {"only the final extension", "/d/a.b.jpg", ImageType::Jpeg, "/d/a.b.jgw"},
        {"bmp", "/d/c.bmp", ImageType::Bmp, "/d/c.bpw"},
        {"BMP", "/d/c.BMP", ImageType::Bmp, "/d/c.bpw"},
        {"MrSID through its decoded JPEG", "/d/site.jpg", ImageType::MrSid, "/d/site.jgw"},
        {"JPEG 2000 file itself", "/d/site.jp2", ImageType::Jpeg2000, "/d/site.j2w"},
        {"JPEG 2000 BMP beside it is not its name", "/d/site.bmp", ImageType::Jpeg2000, ""},
        {"extension of another type", "/d/a.tif", ImageType::Jpeg, ""},
        {"GIF has no world file", "/d/a.gif", ImageType::Gif, ""},
        {"other", "/d/a.png", ImageType::Other, ""},
        {"no extension, dotted folder", "/maps.tif/scan", ImageType::Tiff, ""},
        {"relative", "a.tif", ImageType::Tiff, "a.tfw"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorldFileName(c.imagePath, c.type), c.expected);
    }
}

TEST(WorldFile, ReadsFourFieldsAndPlacesPixels)
{
    TempDir dir;
    ASSERT_TRUE(WriteAllText(dir.file("a.tfw"), "1.0\r\n0.0\r\n0.0\r\n-1.0\r\n100.5\r\n200.5\r\n"));
    GeoReference geo;
    // Set beforehand to show that a read fills in only the six world-file values.
    geo.utmZone = 17;
    geo.geoRows = 9;
    std::string worldFile;
    Status status;
    // The image is never created: lookup works from its name alone, and ".TIF" is accepted as the
    // upper-case form of a listed extension.
    ASSERT_TRUE(LookUpWorldFile(dir.file("a.TIF"), ImageType::Tiff, geo, &worldFile, &status)) << status.message();
    EXPECT_EQ(worldFile, dir.file("a.tfw"));
    EXPECT_DOUBLE_EQ(geo.pixelSizeX, 1.0);
    EXPECT_DOUBLE_EQ(geo.pixelSizeY, 1.0);
    EXPECT_DOUBLE_EQ(geo.originX, 100.5);
    EXPECT_DOUBLE_EQ(geo.originY, 200.5);
    EXPECT_DOUBLE_EQ(geo.originX + 10 * geo.pixelSizeX, 110.5);
    // Rows grow downward while ground Y grows upward, so the row term is subtracted: 200.5 - 20 *
    // 1.0 = 180.5.
    EXPECT_DOUBLE_EQ(geo.originY - 20 * geo.pixelSizeY, 180.5);
    // Fields that come from GeoTIFF keys are left alone.
    EXPECT_EQ(geo.utmZone, 17);
    EXPECT_EQ(geo.geoRows, 9);
}

TEST(WorldFile, ReadsValuesAsTheyStand)
{
    struct Case {
        const char* name;
        const char* text;
        std::array<double, 6> expected;
    };
    const Case kCases[] = {
        {"LF only, negative line 4",
         "0.5\n0.1\n0.2\n-0.50\n512345.68\n4649776.22\n",
         {0.5, 0.1, 0.2, -0.5, 512345.68, 4649776.22}},
        {"no final line end", "1\n0\n0\n-1\n2\n3", {1, 0, 0, -1, 2, 3}},
        {"leading blanks, trailing text", "  2.5 m\n0\n0\n 1e1x\n-7\n8\n", {2.5, 0, 0, 10, -7, 8}},
        {"no leading number reads 0", "abc\n0\n0\n1\nx100\n5\n", {0, 0, 0, 1, 0, 5}},
        {"lines after the sixth ignored", "1\n2\n3\n4\n5\n6\n7\n8\n", {1, 2, 3, 4, 5, 6}},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAllText(dir.file("w.jgw"), c.text));
        std::array<double, 6> values{};
        ASSERT_TRUE(ReadWorldFileValues(dir.file("w.jgw"), values));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(values[i], c.expected[i]) << "line " << i + 1;
    }
}

TEST(WorldFile, LongLinesAreReadSafely)
{
    TempDir dir;
    const std::string text =
        "3.5" + std::string(200000, ' ') + "x\r\n0\n0\n-2\n10." + std::string(100000, '0') + "1\n20\n";
    ASSERT_TRUE(WriteAllText(dir.file("w.tfw"), text));
    GeoReference geo;
    ASSERT_TRUE(ReadWorldFile(dir.file("w.tfw"), geo));
    EXPECT_DOUBLE_EQ(geo.pixelSizeX, 3.5);
    EXPECT_DOUBLE_EQ(geo.pixelSizeY, 2.0);
    EXPECT_DOUBLE_EQ(geo.originX, 10.0);
    EXPECT_DOUBLE_EQ(geo.originY, 20.0);
}

// Regression: a truncated world file used to place the image at 0, 0.
TEST(WorldFile, RefusesShortOrMissingFiles)
{
    TempDir dir;
    ASSERT_TRUE(WriteAllText(dir.file("short.tfw"), "1\n0\n0\n-1\n"));
    GeoReference geo;
    // A marker value: the six numbers are gathered apart and applied only when complete, so failed
    // reads must leave 42 in place.
    geo.originX = 42.0;
    Status status;
    EXPECT_FALSE(ReadWorldFile(dir.file("short.tfw"), geo, &status));
    EXPECT_EQ(status.message(), "world file has only 4 lines");
    EXPECT_DOUBLE_EQ(geo.originX, 42.0);

    ASSERT_TRUE(WriteAllText(dir.file("empty.tfw"), ""));
    Status empty;
    EXPECT_FALSE(ReadWorldFile(dir.file("empty.tfw"), geo, &empty));
    EXPECT_EQ(empty.message(), "world file has only 0 lines");

    // Expected to be overwritten even though the lookup fails.
    std::string name = "unchanged";
    Status missing;
    EXPECT_FALSE(LookUpWorldFile(dir.file("none.jpg"), ImageType::Jpeg, geo, &name, &missing));
    EXPECT_EQ(name, dir.file("none.jgw"));  // kept so that the editor can create it
    EXPECT_FALSE(missing.ok());

    Status noName;
    // With no format for the type no name can be formed, so the path is cleared instead of keeping
    // the one from the previous lookup.
    EXPECT_FALSE(LookUpWorldFile(dir.file("a.png"), ImageType::Other, geo, &name, &noName));
    EXPECT_EQ(name, "");
    EXPECT_DOUBLE_EQ(geo.originX, 42.0);
}

// Regression: a world file named as on a platform whose file names ignore case, or in
// the long form other programs write, was not found.
TEST(WorldFile, LookUpTriesOtherCaseThenLongFormThenWld)
{
    struct Case {
        const char* name;
        const char* image;
        ImageType type;
        std::vector<const char*> present;  // world files beside the image
        const char* expected;  // the one read; "" when none is
    };
    // Each candidate name is tried in its exact spelling and then in other letter cases before the
    // next candidate, so "a.TFW" wins over "a.tifw". The rows with capitals need a file system
    // that tells case apart; on one that does not, "a.tfw" would be found and reported in that
    // spelling. "a.Tif" works here although WorldFileName refuses it, because lookup matches the
    // image extension ignoring case.
    const Case kCases[] = {
        {"specified name first", "a.tif", ImageType::Tiff, {"a.tfw", "a.TFW", "a.tifw", "a.wld"}, "a.tfw"},
        {"upper-case world file", "a.tif", ImageType::Tiff, {"a.TFW", "a.tifw"}, "a.TFW"},
        {"mixed-case image name", "a.Tif", ImageType::Tiff, {"a.tfw"}, "a.tfw"},
        {"long form", "b.jpg", ImageType::Jpeg, {"b.jpgw", "b.wld"}, "b.jpgw"},
        {"long form in capitals", "c.bmp", ImageType::Bmp, {"c.BMPW"}, "c.BMPW"},
        {"wld last", "d.jp2", ImageType::Jpeg2000, {"d.wld"}, "d.wld"},
        {"another image's file is not taken", "e.tif", ImageType::Tiff, {"f.tfw", "e.jgw"}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new folder per row, so files from an earlier row cannot be found.
        TempDir dir;
        for (const char* present : c.present)
            ASSERT_TRUE(WriteAllText(dir.file(present), "1\n0\n0\n-1\n5\n6\n"));
        GeoReference geo;
        std::string found;
        const bool read = LookUpWorldFile(dir.file(c.image), c.type, geo, &found);
        EXPECT_EQ(read, *c.expected != '\0');
        // After a failed lookup the path holds the formed name, such as "e.tfw", and not "", so it
        // is compared only on success.
        if (read) {
            EXPECT_EQ(found, dir.file(c.expected));
            EXPECT_DOUBLE_EQ(geo.originX, 5.0);
        }
    }
}

TEST(WorldFile, WritesSixLinesWithCrLfReplacingTheOldFile)
{
    TempDir dir;
    const std::string path = dir.file("out.tfw");
    ASSERT_TRUE(WriteAllText(path, "an older, longer file that must be replaced entirely\n"));
    // Regression: line 4 was written positive, so every other program mirrored the image.
    ASSERT_TRUE(WriteWorldFile(path, 0.3048006096, 0.5, 512345.678, -12.0));
    EXPECT_EQ(ReadAllText(path), "0.3048006096\r\n0.00\r\n0.00\r\n-0.50\r\n512345.678\r\n-12.00\r\n");
    // No scratch file may be left beside the result.
    EXPECT_EQ(CountFilesEndingWith(dir.path(), ".tmp"), 0u);

    // Round trip: line 4 written negative reads back as the magnitude.
    GeoReference geo;
    ASSERT_TRUE(ReadWorldFile(path, geo));
    EXPECT_DOUBLE_EQ(geo.pixelSizeX, 0.3048006096);
    EXPECT_DOUBLE_EQ(geo.pixelSizeY, 0.50);
    EXPECT_DOUBLE_EQ(geo.originX, 512345.678);
    EXPECT_DOUBLE_EQ(geo.originY, -12.0);
}

// Regression: lines 2 and 3 were read as zero and written as zero, so a rotated image
// was placed unrotated.
TEST(WorldFile, KeepsTheRotationAndPlacesPixelsByTheAffine)
{
    TempDir dir;
    const std::string path = dir.file("turned.jgw");
    // 30 degrees, 2 m pixels: the affine X = 2cos c + 2sin r + X0, Y = 2sin c - 2cos r + Y0.
    ASSERT_TRUE(WriteAllText(path, "1.7320508076\n1.0\n1.0\n-1.7320508076\n1000.0\n5000.0\n"));
    GeoReference geo;
    ASSERT_TRUE(ReadWorldFile(path, geo));
    EXPECT_TRUE(IsRotated(geo));
    struct Case {
        double column, row, x, y;
    };
    // A pixel on row 0 and one in column 0 isolate the column and row terms; the last row combines
    // them. For column 10, row 0: X = 1000 + 10 * 1.7320508076 and Y = 5000 + 10 * 1.0 = 5010.
    const Case kCases[] = {
        {0, 0, 1000.0, 5000.0},
        {10, 0, 1017.320508076, 5010.0},
        {0, 10, 1010.0, 4982.679491924},
        {3, 7, 1000.0 + 3 * 1.7320508076 + 7.0, 5000.0 + 3.0 - 7 * 1.7320508076},
    };
    for (const Case& c : kCases) {
        EXPECT_NEAR(GroundX(geo, c.column, c.row), c.x, 1e-9);
        EXPECT_NEAR(GroundY(geo, c.column, c.row), c.y, 1e-9);
    }
    ASSERT_TRUE(WriteWorldFile(dir.file("again.jgw"), WorldFileValues(geo)));
    EXPECT_EQ(ReadAllText(dir.file("again.jgw")),
              "1.7320508076\r\n1.00\r\n1.00\r\n-1.7320508076\r\n1000.00\r\n5000.00\r\n");
}

TEST(WorldFile, RefusesValuesThatPlaceNoImage)
{
    TempDir dir;
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::array<double, 6> values;
        const char* message;  // empty when the values are written
    };
    const Case kCases[] = {
        {"plain", {0.5, 0, 0, -0.5, 1, 2}, ""},
        {"turned a quarter: sizes 0, rotation spans the area", {0, 1, 1, 0, 1, 2}, ""},
        {"pixel size X of 0", {0, 0, 0, -0.5, 1, 2}, "pixel size of 0"},
        {"pixel size Y of 0", {0.5, 0, 0, 0, 1, 2}, "pixel size of 0"},
        {"rotation without area", {1, 1, 1, 1, 1, 2}, "without area"},
        {"not a number", {nan, 0, 0, -0.5, 1, 2}, "X pixel size is not a finite number"},
        {"infinite origin", {0.5, 0, 0, -0.5, 1, HUGE_VAL}, "origin Y is not a finite number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("w.tfw");
        // The path is shared by the rows; a file left by an accepted row would make a later
        // refusal look like a write.
        std::remove(path.c_str());
        Status status;
        EXPECT_EQ(WriteWorldFile(path, c.values, &status), *c.message == '\0');
        // Searching for an empty string succeeds at position 0, so this line tests nothing for the
        // accepted rows.
        EXPECT_NE(status.message().find(c.message), std::string::npos) << status.message();
        EXPECT_EQ(FileExists(path), *c.message == '\0');
    }
}

TEST(WorldFile, ScaleFactorMultipliesEveryValueAndLineFourByItsMagnitude)
{
    std::array<double, 6> values{0.5, 0.0, 1.0, -0.25, 500000.0, 4000000.0};
    ScaleWorldFileValues(values, 3.2808333333);
    EXPECT_DOUBLE_EQ(values[0], 0.5 * 3.2808333333);
    EXPECT_DOUBLE_EQ(values[2], 3.2808333333);
    EXPECT_DOUBLE_EQ(values[3], 0.25 * 3.2808333333);
    EXPECT_EQ(CFormat("%2.4f", values[4]), "1640416.6667");
    EXPECT_EQ(CFormat("%2.4f", values[0]), "1.6404");
}

TEST(WorldFile, ReportsAFailedWrite)
{
    TempDir dir;
    Status status;
    // The values themselves are valid, so the failure comes from the missing parent folders, which
    // are not created.
    EXPECT_FALSE(WriteWorldFile(dir.file("no/such/folder/a.tfw"), 1, 1, 0, 0, &status));
    EXPECT_FALSE(status.ok());
    Status readOnly;
    const std::string inReadOnly = ReadOnlyFolder(dir) + "/a.tfw";
    EXPECT_FALSE(WriteWorldFile(inReadOnly, 1, 1, 0, 0, &readOnly));
    EXPECT_NE(readOnly.message().find(inReadOnly), std::string::npos) << readOnly.message();
    EXPECT_FALSE(FileExists(inReadOnly));
    // On Linux, writes to this device fail as if the disk were full; platforms without it skip the
    // check.
    if (FileExists("/dev/full")) {
        Status full;
        EXPECT_FALSE(WriteWorldFile("/dev/full", 1, 1, 0, 0, &full));
        EXPECT_FALSE(full.ok());
    }
}

}  // namespace
