#include "raster/pixel_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "raster/image_pixels.h"

namespace {

// Every channel value appears, channels differ within a pixel, and the width leaves
// padding at the end of each memory row.
CRasterImage Pattern(uint32_t width, uint32_t height)
{
    CRasterImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t i = y * width + x;
            image.SetPixel(x, y, (i * 7) % 256 | ((i * 13 + 91) % 256) << 8 | ((255 - i % 256) << 16));
        }
    return image;
}

// One edit as the user makes it: a brightness offset, or greyscale when `grey`.
struct Step {
    bool grey = false;
    int offset = 0;
};

const Step kGrey{true, 0};

void ApplyInMemory(CRasterImage& image, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        if (step.grey)
            image.ConvertToGrey();
        else
            image.AdjustBrightness(step.offset);
    }
}

PixelEdits Recorded(const std::vector<Step>& steps)
{
    PixelEdits edits;
    for (const Step& step : steps) {
        if (step.grey)
            edits.addGreyscale();
        else
            edits.addBrightness(step.offset);
    }
    return edits;
}

std::vector<uint8_t> PictureRow(const CRasterImage& image, uint32_t y)
{
    const uint8_t* row = image.pictureRow(y);
    return std::vector<uint8_t>(row, row + static_cast<size_t>(image.width) * 3);
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"no edit", {}},
    {"zero offset", {{false, 0}}},
    {"brighter", {{false, 40}}},
    {"beyond the upper limit", {{false, 300}}},
    {"beyond the lower limit", {{false, -300}}},
    {"values limited stay limited", {{false, 100}, {false, -100}}},
    {"darker then brighter", {{false, -80}, {false, 50}, {false, 10}}},
    {"greyscale between brightness changes", {{false, 30}, kGrey, {false, -70}, {false, 5}}},
    {"greyscale first and last", {kGrey, {false, 20}, kGrey}},
    {"greyscale twice", {kGrey, kGrey}},
    {"greyscale of limited values", {{false, 255}, kGrey, {false, -255}, {false, 128}}},
};

TEST(PixelEdits, RowsEditedAsTheWholeImageIsOneEditAtATime)
{
    const CRasterImage source = Pattern(37, 23);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRasterImage expected = source;
        ApplyInMemory(expected, c.steps);
        const PixelEdits edits = Recorded(c.steps);
        EXPECT_EQ(edits.empty(), c.steps.empty());
        CRasterImage rows = source;
        for (uint32_t y = 0; y < rows.height; ++y) {
            edits.applyToPixels(rows.pictureRow(y), rows.width);
            ASSERT_EQ(PictureRow(rows, y), PictureRow(expected, y)) << "row " << y;
        }
        CRasterImage whole = source;
        edits.applyToImage(whole);
        for (uint32_t y = 0; y < whole.height; ++y)
            ASSERT_EQ(PictureRow(whole, y), PictureRow(expected, y)) << "row " << y;
    }
}

// The bands an output reads hold the edited image's rows, whichever reader gives them:
// the image's own rows, or a region source shared with the document.
TEST(PixelEdits, EditedBandsAreTheEditedImagesRows)
{
    const CRasterImage source = Pattern(41, 29);
    const uint32_t kBandRows = 6;  // the last band is shorter
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRasterImage expected = source;
        ApplyInMemory(expected, c.steps);
        const PixelEdits edits = Recorded(c.steps);

        MemoryBandSource rows(source);
        EditedBandSource edited(rows, edits);
        ImagePixels pixels;
        pixels.source = std::make_shared<MemoryRegionSource>(source);
        pixels.edits = edits;
        std::unique_ptr<BandSource> shared = pixels.openBands();
        ASSERT_TRUE(shared);
        pixels = ImagePixels();  // the bands keep the source they read

        for (BandSource* bands : {static_cast<BandSource*>(&edited), shared.get()}) {
            ASSERT_EQ(bands->width(), source.width);
            ASSERT_EQ(bands->height(), source.height);
            // Without edits the image's rows are served as they are; with them, never.
            EXPECT_EQ(bands->wholeImage(), c.steps.empty() ? &source : nullptr);
            CRasterImage band;
            for (uint32_t top = 0; top < source.height; top += kBandRows) {
                const uint32_t count = std::min(kBandRows, source.height - top);
                Status status;
                ASSERT_TRUE(bands->readBand(top, count, band, &status)) << status.message();
                for (uint32_t y = 0; y < count; ++y)
                    ASSERT_EQ(PictureRow(band, y), PictureRow(expected, top + y)) << "row " << top + y;
            }
        }
    }
    // Without an image the bands are of no pixels, and none can be read.
    const std::unique_ptr<BandSource> none = ImagePixels().openBands();
    EXPECT_EQ(none->width(), 0u);
    EXPECT_EQ(none->height(), 0u);
    CRasterImage band;
    EXPECT_FALSE(none->readBand(0, 1, band, nullptr));
}

}  // namespace
