/*
 * Checks the format table through its public lookups and by writing real files into a scratch
 * folder. The first test goes through every row: its name must classify to its type, give the
 * expected world-file name, and either be written, whole and in bands with equal bytes, or be
 * refused with its own message. The second takes names that select no row and checks that they are
 * refused without leaving a file.
 */
#include "raster/image_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "geo/world_file.h"
#include "test_support.h"

namespace {

// Each row's lookups agree with what the formats are: the names that select it in any
// case, the world file beside the file actually read, and whether it is written.
TEST(ImageFormat, EveryRowsLookupsAgree)
{
    struct Case {
        ImageType type;
        std::vector<std::string> extensions;
        const char* readFile;  // the file actually read for /d/photo.<first extension>
        const char* worldFile;  // "" when the format has no world file
        const char* refusal;  // null when the format is written
    };
    const Case kCases[] = {
        {ImageType::Jpeg, {".jpg", ".jpeg"}, "/d/photo.jpg", "/d/photo.jgw", nullptr},
        {ImageType::Bmp, {".bmp"}, "/d/photo.bmp", "/d/photo.bpw", nullptr},
        {ImageType::Tiff, {".tif", ".tiff"}, "/d/photo.tif", "/d/photo.tfw", nullptr},
        {ImageType::Gif, {".gif"}, "/d/photo.gif", "", "GIF files not supported"},
        {ImageType::MrSid, {".sid"}, "/d/photo.jpg", "/d/photo.jgw", "MrSID and JPEG 2000 files cannot be written"},
        {ImageType::Jpeg2000, {".jp2"}, "/d/photo.jp2", "/d/photo.j2w", "MrSID and JPEG 2000 files cannot be written"},
    };
    // A row added to the table without a case here stops the test at once.
    ASSERT_EQ(ImageFormats().size(), std::size(kCases));
    TempDir dir;
    CRasterImage image;
    ASSERT_TRUE(image.Create(3, 2, 24));
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const ImageFormat* format = FindImageFormat(c.type);
        ASSERT_NE(format, nullptr);
        for (const std::string& extension : c.extensions) {
            EXPECT_EQ(ClassifyImageFile("/d/photo" + extension), c.type) << extension;
            EXPECT_EQ(ClassifyImageFile("/d/photo" + ToUpperAscii(extension)), c.type) << extension;
        }
        // The type passed is that of the original image while the name is that of the file read:
        // for MrSID, "/d/photo.jpg" with type MrSid must still give ".jgw".
        EXPECT_EQ(WorldFileName(c.readFile, c.type), c.worldFile);

        const std::string written = dir.file("out" + c.extensions.front());
        Status status;
        // One comparison covers both outcomes: a type without a refusal must be written, and one
        // with a refusal must fail.
        EXPECT_EQ(WriteImageByType(written, image, &status), c.refusal == nullptr) << status.message();
        EXPECT_EQ(FileExists(written), c.refusal == nullptr);
        // In this table the formats that can be tiles are exactly those that can be saved.
        EXPECT_EQ(format->tileWriter != nullptr, c.refusal == nullptr);
        // The band-at-a-time form of a written type writes the same bytes.
        const std::string banded = dir.file("banded" + c.extensions.front());
        Status sinkStatus;
        const std::unique_ptr<RowSink> sink = OpenRowSinkAsType(banded, c.type, 3, 2, &sinkStatus);
        EXPECT_EQ(sink != nullptr, c.refusal == nullptr);
        if (sink) {
            // The two rows go in as two bands, from row 0 and then row 1, and `finish` must come
            // last for the file to be complete.
            EXPECT_TRUE(sink->writeRows(image, 0, 1, &sinkStatus) && sink->writeRows(image, 1, 1, &sinkStatus) &&
                        sink->finish(&sinkStatus))
                << sinkStatus.message();
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both
            // files.
            EXPECT_TRUE(ReadAllBytes(banded) == ReadAllBytes(written));
        }
        if (c.refusal) {
            EXPECT_TRUE(status.isNotSupported());
            EXPECT_EQ(status.message(), c.refusal);
            // Opening a sink must give the same refusal as writing whole.
            EXPECT_EQ(sinkStatus.message(), c.refusal);
        }
    }
}

// "c.j2k" is Other although the JPEG 2000 dialog patterns list "*.j2k": classification looks at
// `extensions`, not at `dialogPatterns`.
TEST(ImageFormat, NamesWithoutARow)
{
    struct Case {
        const char* name;
        ImageType type;
        const char* refusal;
    };
    const Case kCases[] = {
        {"c.j2k", ImageType::Other, "File type not supported"},
        {"x.tif.bak", ImageType::Other, "File type not supported"},
        {"abc", ImageType::None, "Unknown file type"},
        {"x.g", ImageType::None, "Unknown file type"},
    };
    CRasterImage image;
    ASSERT_TRUE(image.Create(3, 2, 24));
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyImageFile(c.name), c.type);
        EXPECT_EQ(FindImageFormat(c.type), nullptr);
        Status status;
        // With the folder in front, "abc" and "x.g" are no longer under 5 characters. They stay
        // None because the fourth character from the end is now the slash.
        EXPECT_FALSE(WriteImageByType(dir.file(c.name), image, &status));
        EXPECT_EQ(status.message(), c.refusal);
        EXPECT_FALSE(FileExists(dir.file(c.name)));
    }
    // Names shorter than 5 characters have no type.
    EXPECT_EQ(ClassifyImageFile(".jpg"), ImageType::None);
    EXPECT_EQ(ClassifyImageFile("a.jpg"), ImageType::Jpeg);
}

}  // namespace
