/*
 * Exercises the set-file functions in two layers: first the text functions on strings in memory,
 * then the file functions on real files in a TempDir. Image and Tile build records with fixed
 * sample values, which the tests adjust where a value matters. Most tests run a table of named
 * cases through one loop, and SCOPED_TRACE puts the case name into a failure. Expected texts are
 * spelled out byte for byte, so a change to the number format, field order or line ends shows up
 * here. The file tests also compare what is left on disk afterwards, because a refused write must
 * leave the old set and no temporary behind.
 */
#include "imageset/image_set_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// The name and the tile count vary because the tests check those; callers overwrite other fields
// as they need. The fixed folder holds no comma or line break, so a record from here can be
// written unless the name itself spoils it.
std::shared_ptr<CSIMLib> Image(const std::string& name, int32_t subImages)
{
    auto r = std::make_shared<CSIMLib>();
    r->fileName = name;
    r->filePath = "/photos/2009";
    r->insertionX = 1000.0;
    r->insertionY = 5000.0;
    r->pixelSize = 0.5;
    r->width = 2500;
    r->height = 2500;
    r->zoomLevels = 6;
    r->subImageCount = subImages;
    return r;
}

// Pixel size and base pixel scale start out equal but are separate fields of the line, the fifth
// and the ninth. A test that changes one has to set the other too, or the record describes two
// different scales.
std::shared_ptr<CIMLib> Tile(const std::string& name, double x)
{
    auto r = std::make_shared<CIMLib>();
    r->fileName = name;
    r->filePath = "/sets/north";
    r->insertionX = x;
    r->insertionY = 5000.0;
    r->pixelSize = 0.5;
    r->basePixelScale = 0.5;
    r->width = 833;
    r->height = 833;
    r->zoomLevels = 6;
    r->unitCode = 1;
    return r;
}

// Gives the names in the order readdir delivers them, which is unspecified, so a caller expecting
// more than one name sorts first. A folder that cannot be opened gives an empty list, which then
// fails the comparison in the calling test.
std::vector<std::string> FileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(ImageSetText, FormatsLinesExactly)
{
    struct Case {
        const char* name;
        ImageSetLists lists;
        std::string expected;
    };
    ImageSetLists oneImage;
    oneImage.images.push_back(Image("parcel.tif", 4));
    // 833 pixels of 0.5 make a tile 416.5 wide, so the four tiles start at 1000, 1416.5, 1833 and
    // 2249.5. These values are exact in binary, so the expected text does not depend on rounding.
    for (int i = 0; i < 4; ++i)
        oneImage.subImages.push_back(Tile("parcelr1c" + std::to_string(i + 1) + ".jpg", 1000.0 + 416.5 * i));
    ImageSetLists finer;
    finer.images.push_back(Image("r.tif", 0));
    finer.images[0]->pixelSize = 0.3048;
    finer.images[0]->insertionX = 1234567.891;
    // A small negative value needs its third decimal and its sign: with two decimals it would be
    // written as -0.00 and lose its size altogether.
    finer.images[0]->insertionY = -0.004;
    ImageSetLists degrees;
    degrees.images.push_back(Image("ll.tif", 1));
    degrees.images[0]->insertionX = -74.02999;
    degrees.images[0]->insertionY = 40.78001;
    degrees.images[0]->pixelSize = 0.00002;
    degrees.subImages.push_back(Tile("llr1c1.jpg", -74.02999));
    degrees.subImages[0]->insertionY = 40.78001;
    degrees.subImages[0]->pixelSize = degrees.subImages[0]->basePixelScale = 0.00002;
    const Case kCases[] = {
        {"empty set: two zero lines", {}, "0\r\n0\r\n"},
        {"one image of 2 x 2 tiles: 7 lines", oneImage,
         "1\r\nparcel.tif,/photos/2009,1000.00,5000.00,0.50,2500,2500,6,4\r\n4\r\n"
         "parcelr1c1.jpg,/sets/north,1000.00,5000.00,0.50,833,833,6,0.50,1\r\n"
         "parcelr1c2.jpg,/sets/north,1416.50,5000.00,0.50,833,833,6,0.50,1\r\n"
         "parcelr1c3.jpg,/sets/north,1833.00,5000.00,0.50,833,833,6,0.50,1\r\n"
         "parcelr1c4.jpg,/sets/north,2249.50,5000.00,0.50,833,833,6,0.50,1\r\n"},
        // Regression: two fixed decimals stored 0.3048 as 0.30 and a 0.00002-degree pixel as 0.00.
        {"finer values keep their digits", finer,
         "1\r\nr.tif,/photos/2009,1234567.891,-0.004,0.3048,2500,2500,6,0\r\n0\r\n"},
        {"degrees", degrees,
         "1\r\nll.tif,/photos/2009,-74.02999,40.78001,0.00002,2500,2500,6,1\r\n1\r\n"
         "llr1c1.jpg,/sets/north,-74.02999,40.78001,0.00002,833,833,6,0.00002,1\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatImageSetText(c.lists), c.expected);
    }
}

TEST(ImageSetText, ReadsDamagedAndHostileFilesWithoutHarm)
{
    // With this folder the record line is 416 characters long: 2 for the name and its comma, 400
    // for the folder and 14 for the seven numbers with their commas.
    const std::string longFolder(400, 'd');
    struct Case {
        const char* name;
        std::string text;
        size_t images, subImages;
    };
    // The expected numbers are the records found, not those announced. With "0\n5\nt,f\nu,f\n"
    // five sub-images are announced and two lines follow, so two are taken although each has just
    // two of its ten fields. The count 2147483647 is the largest 32-bit signed value: a reader
    // that reserved memory or looped by it, instead of stopping at the end of the text, would fail
    // here.
    const Case kCases[] = {
        {"image count then 0", "2\na,b,1,2,3,4,5,6,0\nc,d,1,2,3,4,5,6,0\n0\n", 2, 0},
        {"CR LF line ends", "1\r\na,b,1,2,3,4,5,6,1\r\n1\r\nt,f,1,2,3,4,5,6,7,1\r\n", 1, 1},
        {"hostile count stops at the end of the file", "2147483647\na,b,1,2,3,4,5,6,0\n", 1, 0},
        {"file ends before the announced sub-images", "0\n5\nt,f\nu,f\n", 0, 2},
        {"negative counts read nothing", "-3\na,b\n-1\nt,f\n", 0, 0},
        {"count that is not a number", "abc\na,b\n", 0, 0},
        {"empty file", "", 0, 0},
        {"line far past 126 characters", "1\na," + longFolder + ",1,2,3,4,5,6,0\n0\n", 1, 0},
        {"no final line end", "0\n1\nt,f,1,2,3,4,5,6,7,1", 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImageSetLists lists;
        // The parser returns nothing and reports no fault, so the list sizes are the whole result
        // to check. Judging whether a text is a database is left to CheckImageSetText.
        ParseImageSetText(c.text, lists);
        EXPECT_EQ(lists.images.size(), c.images);
        EXPECT_EQ(lists.subImages.size(), c.subImages);
    }
}

// Regression: any file named ".idb" was read as a set (a TIFF gave an empty one), and
// the next write replaced it with set records.
TEST(ImageSetText, OnlyADatabaseIsTakenForOne)
{
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The TIFF header is built with an explicit length of 8 because it contains zero bytes; from
    // the bare literal the string would end after "II*". The cut-off case announces two images and
    // holds one, which the parser would read as one record but the check must refuse. A missing
    // sub-image section is accepted, while one whose count is not a number is not.
    const Case kCases[] = {
        {"written by us", "1\r\na,b,1.00,2.00,3.00,4,5,6,0\r\n1\r\nt,f,1,2,3,4,5,6,7,1\r\n", true},
        {"empty set", "0\r\n0\r\n", true},
        {"empty file", "", true},
        {"no sub-image section", "0\n", true},
        {"TIFF header", std::string("II*\0\x08\0\0\0", 8), false},
        {"world file", "1.00\r\n0.00\r\n0.00\r\n1.00\r\n5.00\r\n6.00\r\n", false},
        {"cut-off records", "2\na,b,1,2,3,4,5,6,0\n", false},
        {"record with too few fields", "1\na,b\n0\n", false},
        {"sub-image count not a number", "0\nx\n", false},
        {"negative count", "-3\n", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Status status;
        EXPECT_EQ(CheckImageSetText(c.text, "/d/s.idb", &status), c.accepted) << status.message();
        // rfind with position 0 can match at the start alone, so this tests that the message
        // begins with the path and the fixed words. The fault named after them is left open.
        if (!c.accepted)
            EXPECT_EQ(status.message().rfind("/d/s.idb is not a readable image database: ", 0), 0u);
    }
}

TEST(ImageSetText, FieldsLandInTheirPlaces)
{
    ImageSetLists lists;
    // Spaces are treated differently by field type: the name keeps its leading space, while the
    // number after two spaces still reads as 1.5. The exponent form 2.25e1 must give 22.5. The two
    // line-end styles are mixed in one text on purpose, since a reader has to take both.
    ParseImageSetText("1\n a.tif,/p,  1.5,2.25e1,0.5,10,20,6,3\r\n1\nt.jpg,/q,1,2,3,4,5,6,7.5,2\n", lists);
    ASSERT_EQ(lists.images.size(), 1u);
    const CSIMLib& image = *lists.images[0];
    EXPECT_EQ(image.fileName, " a.tif");  // texts are stored as they stand
    EXPECT_EQ(image.filePath, "/p");
    EXPECT_DOUBLE_EQ(image.insertionX, 1.5);
    EXPECT_DOUBLE_EQ(image.insertionY, 22.5);
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 20);
    EXPECT_EQ(image.zoomLevels, 6);
    EXPECT_EQ(image.subImageCount, 3);
    const CIMLib& tile = *lists.subImages[0];
    // The values 1 to 6 fill the third to eighth fields, so 7.5 is the ninth and 2 the tenth. A
    // reader that used the image layout here, where the ninth field is an integer count, would
    // lose the fraction.
    EXPECT_DOUBLE_EQ(tile.basePixelScale, 7.5);
    EXPECT_EQ(tile.unitCode, 2);

    // The parser alone fills up a short line. CheckImageSetText refuses such a line, so a reading
    // in the Whole mode never gets as far as these defaults.
    ImageSetLists shortLine;
    ParseImageSetText("1\nonly.tif\n0\n", shortLine);  // missing fields: empty texts and zeros
    ASSERT_EQ(shortLine.images.size(), 1u);
    EXPECT_EQ(shortLine.images[0]->fileName, "only.tif");
    EXPECT_EQ(shortLine.images[0]->filePath, "");
    EXPECT_EQ(shortLine.images[0]->width, 0);
}

// Regression: the set file kept two decimals, so a 0.15625 ft pixel came back as 0.16
// (7.5 ft across a 2000-pixel tile), 0.075 m as 0.07, 0.00002 degrees as 0.00 with
// insertion points rounded to hundredths of a degree.
TEST(ImageSetText, FineValuesReadBackExactlyAndTwoDecimalFilesStayByteForByte)
{
    struct Case {
        const char* name;
        double pixelSize;
        double x, y;
        double secondX;  // the second tile's, 833 pixels on
    };
    // The second x lies 833 pixels further on: 833 * 0.15625 = 130.15625, and 980000.078125 +
    // 130.15625 = 980130.234375. In the same way 833 * 0.075 = 62.475 and 833 * 0.00002 = 0.01666
    // give the other two. The insertion points in feet and metres are offset by half a pixel,
    // 0.078125 and 0.0375, so they need more decimals than the pixel size does.
    const Case kCases[] = {
        {"US survey feet", 0.15625, 980000.078125, 199999.921875, 980130.234375},
        {"metres", 0.075, 500000.0375, 4649999.9625, 500062.5125},
        {"degrees", 0.00002, -74.02999, 40.78001, -74.01333},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImageSetLists lists;
        lists.images.push_back(Image("a.tif", 2));
        lists.images[0]->insertionX = c.x;
        lists.images[0]->insertionY = c.y;
        lists.images[0]->pixelSize = c.pixelSize;
        for (int k = 0; k < 2; ++k) {
            lists.subImages.push_back(Tile("ar1c" + std::to_string(k + 1) + ".jpg", k == 0 ? c.x : c.secondX));
            lists.subImages.back()->insertionY = c.y;
            lists.subImages.back()->pixelSize = lists.subImages.back()->basePixelScale = c.pixelSize;
        }
        ImageSetLists read;
        ParseImageSetText(FormatImageSetText(lists), read);
        ASSERT_EQ(read.images.size(), 1u);
        ASSERT_EQ(read.subImages.size(), 2u);
        // The pointers are dereferenced to compare the records themselves; comparing the shared
        // pointers would compare addresses, which differ after a trip through text.
        EXPECT_EQ(*read.images[0], *lists.images[0]);
        EXPECT_EQ(*read.subImages[0], *lists.subImages[0]);
        EXPECT_EQ(*read.subImages[1], *lists.subImages[1]);
    }

    // A file whose values have two decimals is written again as it was.
    const std::string twoDecimals =
        "1\r\nparcel.tif,C:\\Photos\\2009,1000.00,5000.00,0.50,2500,2500,6,2\r\n2\r\n"
        "parcelr1c1.jpg,C:\\Sets\\North,1000.00,5000.00,0.50,833,833,6,0.50,1\r\n"
        "parcelr1c2.jpg,C:\\Sets\\North,1416.50,-12.25,0.30,833,833,6,0.30,0\r\n";
    // The value 0.30 shows the lower limit of the number format: one decimal would be enough to
    // read it back, yet two must be written for the bytes to match. The Windows folders show that
    // backslashes pass through unchanged.
    ImageSetLists read;
    ParseImageSetText(twoDecimals, read);
    EXPECT_EQ(FormatImageSetText(read), twoDecimals);
}

TEST(ImageSetFile, WriteThenReadAppendsTheSameRecords)
{
    TempDir dir;
    ImageSetLists lists;
    lists.images.push_back(Image("parcel.tif", 1));
    // The third decimal matters: written with two, the value would come back as 1000.00 and the
    // record comparison below would fail.
    lists.subImages.push_back(Tile("parcelr1c1.jpg", 1000.004));
    const std::string path = dir.file("set.idb");
    Status status;
    ASSERT_TRUE(WriteImageSetFile(path, lists, &status)) << status.message();

    ImageSetLists read;
    read.images.push_back(Image("existing.tif", 0));
    ASSERT_TRUE(ReadImageSetFile(path, read, &status));
    ASSERT_EQ(read.images.size(), 2u);  // appended after what was there
    EXPECT_EQ(*read.images[1], *lists.images[0]);
    ASSERT_EQ(read.subImages.size(), 1u);
    EXPECT_EQ(*read.subImages[0], *lists.subImages[0]);
    EXPECT_EQ(FileNamesIn(dir.path()), std::vector<std::string>{"set.idb"});  // no temporary left
}

// The whole reading takes only a file that holds every record it announces; the
// lenient one takes what is there.
TEST(ImageSetFile, WholeAndLenientReadings)
{
    TempDir dir;
    ImageSetLists lists;
    lists.images.push_back(Image("parcel.tif", 2));
    lists.subImages.push_back(Tile("parcelr1c1.jpg", 1000.0));
    lists.subImages.push_back(Tile("parcelr1c2.jpg", 1416.5));
    const std::string text = FormatImageSetText(lists);
    struct Case {
        const char* name;
        std::string text;
        bool whole;
        size_t subImages;  // read leniently
    };
    // The cuts count back from the end of "833,833,6,0.50,1" and its CR LF. Taking off 2 removes
    // just the line end, so the last record is still complete. Taking off 12 leaves the line
    // ending in "833,83": seven of ten fields, with the height cut from 833 to 83. The lenient
    // reading still counts that as a record, which is why its lists must not be written back. The
    // last case keeps the count of 2 but holds one line.
    const Case kCases[] = {
        {"complete", text, true, 2},
        {"without the last line end", text.substr(0, text.size() - 2), true, 2},
        {"cut inside the last record", text.substr(0, text.size() - 12), false, 2},
        {"last record missing", text.substr(0, text.rfind("parcelr1c2")), false, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAllText(dir.file("set.idb"), c.text));
        ImageSetLists whole;
        Status status;
        EXPECT_EQ(ReadImageSetFile(dir.file("set.idb"), whole, &status), c.whole) << status.message();
        // A refused reading must add nothing, not even the records that did parse before the cut.
        EXPECT_EQ(whole.subImages.size(), c.whole ? 2u : 0u);
        if (!c.whole)
            EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        ImageSetLists lenient;
        EXPECT_TRUE(ReadImageSetFile(dir.file("set.idb"), lenient, nullptr, SetFileReading::Lenient));
        EXPECT_EQ(lenient.subImages.size(), c.subImages);
    }
}

// Regression: renaming over a link to the set file replaced the link with a new file and
// left the real set behind.
TEST(ImageSetFile, RewritesTheFileALinkPointsTo)
{
    TempDir dir;
    ImageSetLists lists;
    lists.images.push_back(Image("parcel.tif", 0));
    const std::string real = dir.file("real.idb"), link = dir.file("link.idb");
    // The target is first written as an empty set, so the one image found at the end can have come
    // only from the write through the link.
    ASSERT_TRUE(WriteImageSetFile(real, {}));
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WriteImageSetFile(link, lists));
    struct stat info {};
    // lstat describes the link itself; stat would follow it and report a regular file whether or
    // not the link had survived.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ImageSetLists read;
    ASSERT_TRUE(ReadImageSetFile(real, read));
    EXPECT_EQ(read.images.size(), 1u);
}

// Fault guarded: a failed or refused write used to truncate the only copy of the set.
TEST(ImageSetFile, FailedOrRefusedWritesLeaveTheOldFile)
{
    TempDir dir;
    const std::string path = dir.file("set.idb");
    ImageSetLists lists;
    lists.images.push_back(Image("good.tif", 0));
    ASSERT_TRUE(WriteImageSetFile(path, lists));
    // The bytes of the good file are kept to compare after each refusal; comparing parsed records
    // would miss a file rewritten with different bytes.
    const std::string before = ReadAllText(path);

    ImageSetLists comma = lists;
    // Unescaped, this name would read back as two fields, "bad" and "name.tif", and push every
    // later field one place along. The valid record before it checks that nothing is written ahead
    // of the faulty one.
    comma.images.push_back(Image("bad,name.tif", 0));
    Status status;
    EXPECT_FALSE(WriteImageSetFile(path, comma, &status));
    EXPECT_NE(status.message().find("bad,name.tif"), std::string::npos) << status.message();
    EXPECT_EQ(ReadAllText(path), before);

    // Covers the other list and the other text field: a line feed in a sub-image's folder would
    // split its record into two lines.
    ImageSetLists newline;
    newline.subImages.push_back(Tile("t.jpg", 0));
    newline.subImages[0]->filePath = "/a\nb";
    EXPECT_FALSE(WriteImageSetFile(path, newline));
    EXPECT_EQ(ReadAllText(path), before);

    // Renaming onto a folder fails after the temporary was written: it is removed.
    ASSERT_EQ(mkdir(dir.file("folder.idb").c_str(), 0755), 0);
    Status renameStatus;
    EXPECT_FALSE(WriteImageSetFile(dir.file("folder.idb"), lists, &renameStatus));
    EXPECT_FALSE(renameStatus.ok());

    // The temporary file belongs in the target's folder, so a missing folder stops the write at
    // its start. The writer does not create folders; OpenImageSet::open does that before it
    // writes.
    Status missing;
    EXPECT_FALSE(WriteImageSetFile(dir.file("no/such/folder/set.idb"), lists, &missing));
    EXPECT_FALSE(missing.message().empty());
    std::vector<std::string> names = FileNamesIn(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.idb", "set.idb"}));
}

TEST(ImageSetFile, UnreadableFileLeavesListsUnchanged)
{
    ImageSetLists lists;
    lists.images.push_back(Image("kept.tif", 0));
    Status status;
    EXPECT_FALSE(ReadImageSetFile("/no/such/set.idb", lists, &status));
    EXPECT_EQ(lists.images.size(), 1u);
    EXPECT_FALSE(status.ok());
}

TEST(ReadChosenImageSetFile, NameCheck)
{
    TempDir dir;
    ImageSetLists one;
    one.images.push_back(Image("a.tif", 0));
    ASSERT_TRUE(WriteImageSetFile(dir.file("North.idb"), one));
    ASSERT_TRUE(WriteImageSetFile(dir.file("Upper.IDB"), one));
    ASSERT_EQ(mkdir(dir.file("with.dot").c_str(), 0755), 0);
    ASSERT_TRUE(WriteImageSetFile(dir.file("with.dot/set.idb"), one));
    struct Case {
        const char* name;
        std::string chosen;
        StatusCode expected;
        std::string finalPath;
        size_t images;
    };
    // The refused north.txt does not exist either, so kNotSupported rather than kNotFound shows
    // that the name is judged before the disk is touched. For "with.dot/set" the dot belongs to
    // the folder, so the file name counts as having none and becomes "set.idb". Upper.IDB passes
    // with its letters unchanged in the final path.
    const Case kCases[] = {
        {"no dot: .idb appended", dir.file("North"), StatusCode::kOk, dir.file("North.idb"), 1},
        {"dot in a folder only", dir.file("with.dot/set"), StatusCode::kOk, dir.file("with.dot/set.idb"), 1},
        {"upper-case extension", dir.file("Upper.IDB"), StatusCode::kOk, dir.file("Upper.IDB"), 1},
        {"other extension refused", dir.file("north.txt"), StatusCode::kNotSupported, dir.file("north.txt"), 0},
        {"missing file: a new database", dir.file("absent.idb"), StatusCode::kNotFound, dir.file("absent.idb"), 0},
        // Fault guarded: reading a folder named like a set file threw out of the reader.
        {"a folder is no database", dir.file("with.dot.idb"), StatusCode::kIoError, dir.file("with.dot.idb"), 0},
    };
    // The table holds paths alone, so the folder can be made after it, as long as it exists before
    // the loop reads it.
    ASSERT_EQ(mkdir(dir.file("with.dot.idb").c_str(), 0755), 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A starting value that no case expects proves that the path is replaced even when the
        // name is refused or the reading fails.
        std::string last = "previous";
        ImageSetLists lists;
        Status status;
        const bool read = ReadChosenImageSetFile(c.chosen, last, lists, &status);
        EXPECT_EQ(read, c.expected == StatusCode::kOk);
        EXPECT_EQ(status.code(), c.expected) << status.message();
        EXPECT_EQ(last, c.finalPath);
        EXPECT_EQ(lists.images.size(), c.images);
        if (c.expected == StatusCode::kNotSupported)
            EXPECT_EQ(status.message(), "Not a TVD File");
    }
}

}  // namespace
