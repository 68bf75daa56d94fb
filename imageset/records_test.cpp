/*
 * Exercises the record-list operations on small in-memory sets: finding an image's tile range,
 * merging a working copy back into its document, and taking over records that another program
 * appended. MakeSet builds the lists, one operation runs on them, and the result is checked by
 * size, identity or content. Comparing the shared_ptr values shows whether a record is the same
 * object; comparing the records behind them shows whether the fields agree.
 */
#include "imageset/records.h"

#include <gtest/gtest.h>

namespace {

// The counts and the number of tiles are independent, so a set can contradict itself, such as
// counts {2, 60} over 8 tiles. Tiles are named t0, t1 and so on to tell them apart.
ImageSetLists MakeSet(std::initializer_list<int32_t> counts, size_t subImages)
{
    ImageSetLists lists;
    for (int32_t count : counts) {
        auto image = std::make_shared<CSIMLib>();
        image->subImageCount = count;
        lists.images.push_back(image);
    }
    for (size_t i = 0; i < subImages; ++i) {
        auto tile = std::make_shared<CIMLib>();
        tile->fileName = "t" + std::to_string(i);
        lists.subImages.push_back(tile);
    }
    return lists;
}

TEST(SubImagesOf, RangesStayInsideTheLists)
{
    struct Case {
        const char* name;
        std::initializer_list<int32_t> counts;
        size_t subImages;
        size_t image;
        SubImageRange expected;
    };
    // A range starts at the sum of the counts before it: {2, 6} gives image 1 the range 2 to 2 + 6
    // = 8, end excluded. With {2, 60} the end 62 is cut to 8. Two counts of 2147483647 add up to
    // more than an int32_t holds, yet the start must still come out as 4, the list's size.
    const Case kCases[] = {
        {"second of 2 + 6", {2, 6}, 8, 1, {2, 8}},
        {"first of 2 + 6", {2, 6}, 8, 0, {0, 2}},
        {"count too large is clamped", {2, 60}, 8, 1, {2, 8}},
        {"negative count before counts as 0", {-5, 3}, 3, 1, {0, 3}},
        {"negative count of its own is empty", {2, -1}, 8, 1, {2, 2}},
        {"counts past the list give empty ranges", {2147483647, 2147483647, 1}, 4, 2, {4, 4}},
        {"index past the images", {2}, 2, 7, {2, 2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SubImageRange range = SubImagesOf(MakeSet(c.counts, c.subImages), c.image);
        EXPECT_EQ(range.first, c.expected.first);
        EXPECT_EQ(range.end, c.expected.end);
    }
}

TEST(CopyBack, DocumentTakesTheWorkingListsPositionByPosition)
{
    ImageSetLists document = MakeSet({2, 1}, 3);
    ImageSetLists working = MakeWorkingCopy(document);
    ASSERT_EQ(working.images[0], document.images[0]);  // the same record objects
    auto added = std::make_shared<CSIMLib>();
    added->fileName = "new.tif";
    added->subImageCount = 1;
    working.images.push_back(added);
    auto tile = std::make_shared<CIMLib>();
    tile->fileName = "newr1c1.jpg";
    tile->insertionX = 12.5;
    working.subImages.push_back(tile);

    // Holding this pointer keeps the record alive, so a replacement could not reuse its address
    // and pass for it.
    const auto firstImage = document.images[0];
    CopyBack(working, document);
    ASSERT_EQ(document.images.size(), 3u);
    ASSERT_EQ(document.subImages.size(), 4u);
    EXPECT_EQ(document.images[0], firstImage);  // kept records stay the same objects
    EXPECT_EQ(*document.images[2], *added);
    EXPECT_NE(document.images[2], added);  // appended as a new record with copied fields
    EXPECT_EQ(*document.subImages[3], *tile);
}

TEST(CopyBack, ShorterWorkingListsShortenTheDocument)
{
    ImageSetLists document = MakeSet({2, 1}, 3);
    ImageSetLists working;
    // A separate copy of the second image (count 1) now stands at position 0, where the document
    // has count 2. Expecting 1 afterwards proves that fields are matched by position.
    working.images.push_back(std::make_shared<CSIMLib>(*document.images[1]));
    CopyBack(working, document);
    ASSERT_EQ(document.images.size(), 1u);
    EXPECT_TRUE(document.subImages.empty());
    EXPECT_EQ(document.images[0]->subImageCount, 1);
}

TEST(CopyBack, UnchangedWorkingCopyLeavesRecordsAsTheyWere)
{
    ImageSetLists document = MakeSet({2}, 2);
    const ImageSetLists before = MakeWorkingCopy(document);
    // The working copy shares its records with the document, so a changed field would show in
    // both; only a copy by value can reveal it.
    const CIMLib tileBefore = *document.subImages[1];
    CopyBack(MakeWorkingCopy(document), document);
    EXPECT_EQ(document.subImages, before.subImages);
    EXPECT_EQ(*document.subImages[1], tileBefore);
}

TEST(TakeOverAppendedRecords, KeepsWhatAnotherProgramAppended)
{
    const ImageSetLists lastSeen = MakeSet({2, 1}, 3);
    ImageSetLists onDisk = DeepCopyOfLists(lastSeen);
    const ImageSetLists other = MakeSet({1}, 1);
    other.images[0]->fileName = "other.tif";
    onDisk.images.push_back(other.images[0]);
    onDisk.subImages.push_back(other.subImages[0]);

    // This program removed the first image meanwhile.
    ImageSetLists ours = DeepCopyOfLists(lastSeen);
    ours.images.erase(ours.images.begin());
    // The first image owns two tiles, so both go with it, leaving one image and one tile before
    // the takeover.
    ours.subImages.erase(ours.subImages.begin(), ours.subImages.begin() + 2);
    ASSERT_TRUE(TakeOverAppendedRecords(lastSeen, onDisk, ours));
    ASSERT_EQ(ours.images.size(), 2u);
    ASSERT_EQ(ours.subImages.size(), 2u);
    EXPECT_EQ(*ours.images[1], *other.images[0]);
    EXPECT_NE(ours.images[1], other.images[0]);  // a copy, not the disk's object
    EXPECT_EQ(*ours.subImages[1], *other.subImages[0]);

    // A file changed otherwise than by appending is left to the caller.
    onDisk.images[0]->fileName = "changed.tif";
    const ImageSetLists before = DeepCopyOfLists(ours);
    EXPECT_FALSE(TakeOverAppendedRecords(lastSeen, onDisk, ours));
    EXPECT_EQ(ours.images.size(), before.images.size());
}

}  // namespace
