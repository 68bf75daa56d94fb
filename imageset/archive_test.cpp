/*
 * Checks the archive code from three sides: saved sets load back unchanged, in memory and through
 * a file; the byte layout is pinned to exact values; and damaged input is refused. One sample set
 * feeds the round trip and the damage cases, while the layout test uses a single default image so
 * that its bytes can be listed by hand. Damage is made by cutting, patching or extending a good
 * archive, so the patch offsets depend on the field order of the format.
 */
#include "imageset/archive.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// The values are picked to show faults: a negative height, doubles with no exact binary form, and
// tiles that differ from each other, so that a lost sign, rounding or a swapped record breaks the
// comparison.
ImageSetLists SampleSet()
{
    ImageSetLists lists;
    auto image = std::make_shared<CSIMLib>();
    image->fileName = "parcel.tif";
    image->filePath = "/photos";
    image->width = 2500;
    image->height = -3;
    image->pixelSize = 0.3048;
    image->insertionX = 1234567.891;
    image->insertionY = -5.5e-7;
    image->subImageCount = 2;
    image->zoomLevels = 6;
    lists.images.push_back(image);
    for (int i = 0; i < 2; ++i) {
        auto tile = std::make_shared<CIMLib>();
        tile->fileName = "parcelr1c" + std::to_string(i + 1) + ".jpg";
        tile->filePath = "/sets";
        tile->insertionX = 1000.0 + i;
        tile->insertionY = 5000.125;
        tile->pixelSize = 0.3048;
        // Not stored in the archive; loading copies it from pixelSize, so a different value here
        // would not come back.
        tile->basePixelScale = 0.3048;
        tile->width = 833 + i;
        tile->height = 834;
        tile->zoomLevels = 6;
        tile->unitCode = 1;
        lists.subImages.push_back(tile);
    }
    return lists;
}

TEST(Archive, RoundTripKeepsEveryStoredField)
{
    const ImageSetLists original = SampleSet();
    const std::vector<uint8_t> bytes = SerializeImageSet(original);
    ImageSetLists read;
    Status status;
    ASSERT_TRUE(DeserializeImageSet(bytes.data(), bytes.size(), read, &status)) << status.message();
    ASSERT_EQ(read.images.size(), 1u);
    ASSERT_EQ(read.subImages.size(), 2u);
    EXPECT_EQ(*read.images[0], *original.images[0]);  // doubles bit for bit, not rounded
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(*read.subImages[i], *original.subImages[i]);

    TempDir dir;
    ASSERT_TRUE(WriteImageSetArchive(dir.file("doc.tva"), original));
    ImageSetLists fromFile;
    ASSERT_TRUE(ReadImageSetArchive(dir.file("doc.tva"), fromFile));
    EXPECT_EQ(*fromFile.subImages[1], *original.subImages[1]);
}

TEST(Archive, LayoutIsLittleEndianWithClassTags)
{
    ImageSetLists lists;
    lists.images.push_back(std::make_shared<CSIMLib>());
    const std::vector<uint8_t> bytes = SerializeImageSet(lists);
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 23);
    const std::vector<uint8_t> expected{'T', 'V', 'D', 'A', 1,   0,   0,  0,  // magic, version
                                        0,   0,   0,   0,  // no sub-images
                                        1,   0,   0,   0,  // one image
                                        7,   0,   'C', 'S', 'I', 'M', 'L'};
    EXPECT_EQ(head, expected);
    // Sixteen bytes of header and counts, 11 of tag, three empty text lengths, three doubles and
    // four integers: 79 bytes.
    EXPECT_EQ(bytes.size(), 16u + 2 + 7 + 2 + 12 + 24 + 8 + 8);
}

// Every truncation and a table of corruptions are refused with a reason, and the
// lists keep what they held.
TEST(Archive, DamagedArchivesAreRefused)
{
    const std::vector<uint8_t> good = SerializeImageSet(SampleSet());
    for (size_t size = 0; size < good.size(); ++size) {
        ImageSetLists lists = SampleSet();
        // Makes the lists differ from the archive, which holds one image, so a load that replaced
        // them would be noticed.
        lists.images.clear();
        Status status;
        ASSERT_FALSE(DeserializeImageSet(good.data(), size, lists, &status)) << size;
        EXPECT_FALSE(status.message().empty());
        EXPECT_TRUE(lists.images.empty());
        EXPECT_EQ(lists.subImages.size(), 2u);
    }
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Offsets into the sample archive: magic 0, version 4, sub-image count 8, then the first
    // record's class name length 12, class name 14, schema 20 and file name length 22.
    const Case kCases[] = {
        {"wrong magic", 0, {'X'}, "not an image set archive"},
        {"unknown version", 4, {2}, "version 2"},
        {"hostile record count", 8, {0xff, 0xff, 0xff, 0x7f}, "records announced"},
        {"wrong class tag", 14, {'X'}, "class \"XIMLib\""},
        {"unknown schema", 20, {9}, "schema 9"},
        {"text longer than the archive", 22, {0xf0, 0xff, 0xff, 0xff}, "text of"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        ImageSetLists lists;
        Status status;
        EXPECT_FALSE(DeserializeImageSet(bytes.data(), bytes.size(), lists, &status));
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
    }
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    ImageSetLists lists;
    EXPECT_FALSE(DeserializeImageSet(trailing.data(), trailing.size(), lists));
    EXPECT_FALSE(DeserializeImageSet(nullptr, 10, lists));
}

}  // namespace
