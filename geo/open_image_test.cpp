// The open image: one open for every size of image, and the history of its edits.
#include "geo/open_image.h"

#include <gtest/gtest.h>

#include "geo/world_file.h"
#include "raster/bmp_file.h"
#include "test_support.h"

namespace {

// The pixel (x, y) as the outputs read it: through the image's edited bands.
Colour WrittenPixel(const OpenImage& image, uint32_t x, uint32_t y)
{
    CRasterImage band;
    EXPECT_TRUE(image.pixels(false).openBands()->readBand(y, 1, band, nullptr));
    return band.GetPixel(x, 0);
}

}  // namespace

// Held whole or read by region, the image is one source with the same pixels, place
// and edits; only a file read by region is stamped for its outputs.
TEST(OpenImage, HeldWholeOrReadByRegionIsOneSource)
{
    TempDir dir;
    const std::string path = dir.file("site.bmp");
    ASSERT_TRUE(WriteBmpFile(path, ColourPatternImage(6, 4)));
    ASSERT_TRUE(WriteWorldFile(dir.file("site.bpw"), 0.5, 0.5, 1000, 5000));
    for (const uint64_t regionsAbove : {uint64_t{0}, uint64_t{1}}) {
        SCOPED_TRACE(regionsAbove);
        OpenImage image;
        LoadImageOptions options;
        options.regionsAbove = regionsAbove;
        ASSERT_TRUE(image.open(path, options));
        ASSERT_TRUE(image.isOpen());
        EXPECT_EQ(image.readByRegion(), regionsAbove > 0);
        EXPECT_EQ(image.wholeImage() != nullptr, regionsAbove == 0);
        EXPECT_EQ(image.width(), 6u);
        EXPECT_EQ(image.type(), ImageType::Bmp);
        EXPECT_TRUE(image.worldFileFound());
        EXPECT_EQ(image.worldFilePath(), dir.file("site.bpw"));
        EXPECT_EQ(image.geo().originX, 1000.0);
        EXPECT_FALSE(image.placedByOwnTags());
        EXPECT_EQ(image.pixels(true).filePath.empty(), regionsAbove == 0);
        EXPECT_EQ(WrittenPixel(image, 5, 3), ColourPatternImage(6, 4).GetPixel(5, 3));

        // Opened again without the world file, as an image from a set is.
        options.worldFile = false;
        ASSERT_TRUE(image.open(path, options));
        EXPECT_FALSE(image.worldFileFound());
        EXPECT_EQ(image.geo().originX, 0.0);
    }
}

TEST(OpenImage, FilesThatOpenNothingLeaveNothingOpen)
{
    TempDir dir;
    const std::string path = dir.file("site.bmp");
    ASSERT_TRUE(WriteBmpFile(path, ColourPatternImage(6, 4)));
    OpenImage image;
    ASSERT_TRUE(image.open(path));
    image.edit(PixelEdit{PixelEdit::Kind::Greyscale, 0});

    Status type;
    EXPECT_FALSE(image.open(dir.file("site.gif"), {}, &type));
    EXPECT_TRUE(type.isNotSupported());
    EXPECT_EQ(type.message(), kUnsupportedTypeMessage);
    EXPECT_FALSE(image.isOpen());
    EXPECT_FALSE(image.hasUnsavedEdits());  // nothing of the image before survives
    EXPECT_TRUE(image.edits().empty());
    EXPECT_EQ(image.type(), ImageType::Gif);

    ASSERT_TRUE(WriteAllText(dir.file("bad.bmp"), "not a bitmap"));
    EXPECT_FALSE(image.open(dir.file("bad.bmp")));
    EXPECT_FALSE(image.isOpen());
    EXPECT_TRUE(image.pixels(false).empty());
}

// Undo takes back the last edit in force, Redo makes it again; a new edit ends what
// could be redone. The image is unsaved whenever its edits in force are not those last
// saved, even when as many edits are in force.
TEST(OpenImage, EditsAreUndoneRedoneAndKnownSaved)
{
    TempDir dir;
    const std::string path = dir.file("site.bmp");
    const CRasterImage original = ColourPatternImage(6, 4);
    ASSERT_TRUE(WriteBmpFile(path, original));
    OpenImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_FALSE(image.canUndo() || image.canRedo() || image.hasUnsavedEdits());

    CRasterImage brighter = original;
    brighter.AdjustBrightness(40);
    CRasterImage grey = brighter;
    grey.ConvertToGrey();
    image.edit(PixelEdit{PixelEdit::Kind::Brightness, 40});
    image.edit(PixelEdit{PixelEdit::Kind::Greyscale, 0});
    EXPECT_EQ(WrittenPixel(image, 4, 2), grey.GetPixel(4, 2));
    EXPECT_TRUE(image.hasUnsavedEdits());
    image.markSaved();
    EXPECT_FALSE(image.hasUnsavedEdits());

    image.undo();
    EXPECT_EQ(WrittenPixel(image, 4, 2), brighter.GetPixel(4, 2));
    EXPECT_TRUE(image.hasUnsavedEdits());
    EXPECT_TRUE(image.canRedo());
    image.redo();
    EXPECT_EQ(WrittenPixel(image, 4, 2), grey.GetPixel(4, 2));
    EXPECT_FALSE(image.hasUnsavedEdits());
    EXPECT_FALSE(image.canRedo());

    image.undo();
    image.undo();
    EXPECT_FALSE(image.canUndo());
    EXPECT_EQ(WrittenPixel(image, 4, 2), original.GetPixel(4, 2));
    image.undo();  // nothing left: nothing changes
    EXPECT_EQ(WrittenPixel(image, 4, 2), original.GetPixel(4, 2));
    // Two other edits: as many as were saved, but not those.
    image.edit(PixelEdit{PixelEdit::Kind::Greyscale, 0});
    image.edit(PixelEdit{PixelEdit::Kind::Brightness, -10});
    EXPECT_FALSE(image.canRedo());
    EXPECT_TRUE(image.hasUnsavedEdits());
    EXPECT_EQ(image.edits().edits().size(), 2u);
}

// A file read by region is watched; its change is told once, and a part that cannot be
// read after the change is that change, not a second message. An image held whole
// needs its file no more, and nothing of it is told. A new open starts afresh.
TEST(OpenImage, ChangesAndUnreadablePartsOfTheFileAreToldOnce)
{
    TempDir dir;
    const std::string path = dir.file("site.bmp");
    ASSERT_TRUE(WriteBmpFile(path, ColourPatternImage(6, 4)));
    using Part = OpenImage::UnreadablePart;
    const Status failed = Status::Corrupt("a strip is damaged");

    OpenImage whole;
    ASSERT_TRUE(whole.open(path));
    EXPECT_TRUE(whole.watchedFile().empty());
    EXPECT_EQ(whole.noticeUnreadablePart(), Part::Nothing);

    LoadImageOptions byRegion;
    byRegion.regionsAbove = 1;
    OpenImage image;
    ASSERT_TRUE(image.open(path, byRegion));
    EXPECT_EQ(image.watchedFile(), path);
    EXPECT_FALSE(image.noticeFileChange());  // unchanged
    EXPECT_EQ(image.noticeDecodeEnd(Status::Cancelled("stopped")), Part::Nothing);
    EXPECT_EQ(image.noticeDecodeEnd(failed), Part::Unreadable);
    EXPECT_EQ(image.noticeUnreadablePart(), Part::Nothing);  // told already

    ASSERT_TRUE(image.open(path, byRegion));
    ASSERT_TRUE(WriteBmpFile(path, ColourPatternImage(7, 4)));
    EXPECT_EQ(image.noticeUnreadablePart(), Part::FileChanged);
    EXPECT_TRUE(image.fileChanged());
    EXPECT_FALSE(image.noticeFileChange());  // told once
    EXPECT_EQ(image.noticeDecodeEnd(failed), Part::Nothing);

    ASSERT_TRUE(image.open(path, byRegion));
    EXPECT_FALSE(image.fileChanged());
    ASSERT_TRUE(WriteBmpFile(path, ColourPatternImage(6, 4)));
    EXPECT_TRUE(image.noticeFileChange());
    EXPECT_EQ(image.noticeUnreadablePart(), Part::Nothing);  // the change was told
}
