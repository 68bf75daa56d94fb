/*
 * Checks the image buffer's layout, its bounds handling and copying, the allocation limit,
 * resampling, blitting and the channel arithmetic. Most tests build a small image, often filled
 * with colours that encode each pixel's position, and compare the results with GetPixel or with
 * the raw bytes. Widths such as 5 and 7 are used so that rows carry padding. The allocation limit
 * is shared by the whole process, so the test that lowers it puts it back. The last test runs
 * composed brightness changes against a plain step-by-step calculation.
 */
#include "raster/raster_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Fills every pixel with a colour that encodes its position, so any mix-up shows.
void FillWithPositions(CRasterImage& image)
{
    // Red holds x, green holds y and blue is a constant 0x55, so colours are unique up to 256 x
    // 256 and none equals the black of a fresh image.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            image.SetPixel(x, y, (x & 0xff) | ((y & 0xff) << 8) | 0x550000);
}

TEST(RasterImage, StrideAndBottomUpLayout)
{
    CRasterImage image;
    ASSERT_TRUE(image.Create(5, 3, 24));
    // The stride counts pixels, not bytes: 5 rounds up to 8, and 8 pixels of 3 bytes make a
    // 24-byte row.
    EXPECT_EQ(image.stride, 8);
    EXPECT_EQ(image.rowBytes(), 24u);
    image.SetPixel(0, 0, 0x000000FF);
    // Pixel (0, 0) is the first pixel of the last memory row, stored blue, green, red.
    const uint8_t* p = image.bits + 2 * 24;
    EXPECT_EQ(p[0], 0x00);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(image.GetPixel(0, 0), 0x000000FFu);
}

// Covers widths just below, on and just above a multiple of 4. For 9 the formula gives (72 + 31) /
// 8 = 12; for 4 it gives 7, which the mask lowers to 4.
TEST(RasterImage, StrideRoundsUpToFour)
{
    const struct {
        uint32_t width;
        int32_t stride;
    } kCases[] = {{1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {16000, 16000}, {16001, 16004}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(StrideForWidth(c.width), c.stride);
    }
}

TEST(RasterImage, PixelAccessOutsideIsIgnored)
{
    CRasterImage image;
    ASSERT_TRUE(image.Create(4, 3, 24));
    // A snapshot of the whole buffer shows a stray write anywhere in it, not only at the pixels
    // addressed.
    std::vector<uint8_t> before(image.bits, image.bits + image.rowBytes() * image.height);
    image.SetPixel(4, 0, 0xFFFFFF);
    // Row 3 is one past the end; without the bounds test, height - 1 - y would wrap to 4294967295.
    image.SetPixel(0, 3, 0xFFFFFF);
    EXPECT_EQ(0, std::memcmp(before.data(), image.bits, before.size()));
    // A value that is neither black nor white shows that the variable was left alone and not set
    // to 0.
    Colour colour = 0x123456;
    image.GetPixel(4, 0, colour);
    image.GetPixel(0, 3, colour);
    EXPECT_EQ(colour, 0x123456u);
}

TEST(RasterImage, CopyFromIsDeepAndKeepsGeoReferenceOnlyWhenFlagged)
{
    CRasterImage empty, copy;
    // With no source pixels CopyFrom skips Create, so the copy stays empty.
    copy.CopyFrom(empty);
    EXPECT_EQ(copy.bits, nullptr);

    CRasterImage source;
    ASSERT_TRUE(source.Create(7, 5, 24));
    FillWithPositions(source);
    source.geo.originX = 500000.0;
    source.geo.utmZone = 17;
    source.isGeoReferenced = true;
    // The copy constructor runs CopyFrom, so this covers both.
    CRasterImage deep(source);
    ASSERT_NE(deep.bits, source.bits);
    EXPECT_EQ(0, std::memcmp(deep.bits, source.bits, source.rowBytes() * source.height));
    EXPECT_TRUE(deep.isGeoReferenced);
    EXPECT_EQ(deep.geo.originX, 500000.0);
    EXPECT_EQ(deep.geo.utmZone, 17);

    // Only the flag is cleared; source.geo still holds 500000. The 0 expected below therefore
    // shows that the flag, not the values, decides whether `geo` is copied.
    source.isGeoReferenced = false;
    CRasterImage plain;
    plain.CopyFrom(source);
    EXPECT_FALSE(plain.isGeoReferenced);
    EXPECT_EQ(plain.geo.originX, 0.0);
}

// Callers may set `geo` before Create and keep the values, but must set the flag again afterwards.
TEST(RasterImage, CreateKeepsGeoButClearsFlag)
{
    CRasterImage image;
    image.geo.originX = 12.5;
    image.isGeoReferenced = true;
    ASSERT_TRUE(image.Create(2, 2, 24));
    EXPECT_EQ(image.geo.originX, 12.5);
    EXPECT_FALSE(image.isGeoReferenced);
}

TEST(RasterImage, HugeSizeIsRefusedBeforeAllocation)
{
    CRasterImage image;
    Status status;
    // At 24 bits this comes to about 1.4 * 10^19 bytes, which still fits in 64 bits, so the
    // refusal comes from the limit and not from a wrapped product.
    EXPECT_FALSE(image.Create(0x7fffffff, 0x7fffffff, 24, &status));
    EXPECT_EQ(image.bits, nullptr);
    EXPECT_NE(status.message().find("2147483647 x 2147483647"), std::string::npos) << status.message();

    // The limit outlives the test, so it is saved and restored. The checks in between use EXPECT,
    // which carries on after a failure, so the restoring line is still reached.
    const uint64_t saved = ImageAllocationLimit();
    SetImageAllocationLimit(1000);
    Status limited;
    // 100 x 100 pixels need 30000 bytes, over the limit of 1000.
    EXPECT_FALSE(image.Create(100, 100, 24, &limited));
    EXPECT_NE(limited.message().find("MB"), std::string::npos);
    SetImageAllocationLimit(saved);
}

TEST(RasterImage, ResampleIsAnchoredAtTheBottomLeft)
{
    CRasterImage source, target;
    ASSERT_TRUE(source.Create(4, 4, 24));
    FillWithPositions(source);
    // The ratio is 2 both ways, so target index 1 reads source index floor(2 + 0.5) = 2.
    source.ResampleTo(target, 2, 2);
    ASSERT_EQ(target.width, 2u);
    // Columns 0 and 2; memory rows 0 and 2, i.e. picture rows 3 (bottom) and 1.
    EXPECT_EQ(target.GetPixel(0, 1), source.GetPixel(0, 3));
    // Target memory row 0 is picture row 1 of 2, and source memory row 0 is picture row 3 of 4,
    // hence the row numbers.
    EXPECT_EQ(target.GetPixel(1, 1), source.GetPixel(2, 3));
    EXPECT_EQ(target.GetPixel(0, 0), source.GetPixel(0, 1));
    EXPECT_EQ(target.GetPixel(1, 0), source.GetPixel(2, 1));
}

TEST(RasterImage, ResampleToNonPositiveSizeLeavesTargetUntouched)
{
    CRasterImage source, target;
    ASSERT_TRUE(source.Create(4, 4, 24));
    ASSERT_TRUE(target.Create(3, 3, 24));
    target.SetPixel(1, 1, 0xABCDEF);
    // One call has a zero width and the other a negative height; either alone must stop the resize
    // before Create clears the target.
    source.ResampleTo(target, 0, 2);
    source.ResampleTo(target, 2, -1);
    EXPECT_EQ(target.width, 3u);
    EXPECT_EQ(target.GetPixel(1, 1), 0xABCDEFu);
}

TEST(RasterImage, BlitCopiesTopDownIntoCallerBuffers)
{
    CRasterImage source;
    ASSERT_TRUE(source.Create(5, 4, 24));
    FillWithPositions(source);
    for (int bytesPerPixel : {3, 4}) {
        SCOPED_TRACE(bytesPerPixel);
        // Two spare bytes per row make the stride differ from the packed width, so code that
        // ignored targetStride would put the second row in the wrong place.
        const int w = 3, h = 2, stride = w * bytesPerPixel + 2;
        std::vector<uint8_t> target(static_cast<size_t>(stride * h), 0xEE);
        // The rectangle covers columns 1 to 3 and rows 2 to 3, ending exactly on the last picture
        // row.
        source.BlitTo(target.data(), w, h, stride, bytesPerPixel, 1, 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &target[static_cast<size_t>(y * stride + x * bytesPerPixel)];
                const Colour expected = source.GetPixel(static_cast<uint32_t>(x + 1), static_cast<uint32_t>(y + 2));
                EXPECT_EQ(p[2], expected & 0xff);
                EXPECT_EQ(p[1], (expected >> 8) & 0xff);
                EXPECT_EQ(p[0], (expected >> 16) & 0xff);
            }
    }
    // A rectangle hanging over the edge copies what exists and leaves the rest.
    std::vector<uint8_t> target(4 * 4 * 3, 0xEE);
    // Only columns 3 to 4 and rows 2 to 3 exist, so just the upper-left 2 x 2 pixels of the target
    // are written.
    source.BlitTo(target.data(), 4, 4, 12, 3, 3, 2);
    EXPECT_EQ(target[2 * 3 + 0], 0xEE);  // column 5 does not exist
    EXPECT_EQ(target[2 * 12], 0xEE);  // row 4 does not exist
}

TEST(RasterImage, BrightnessAndGreyscale)
{
    struct Case {
        const char* name;
        int offset;  // brightness offset, or 1000 for greyscale
        uint8_t b, g, r;
        uint8_t eb, eg, er;
    };
    // In "darker", 10 - 20 is limited to 0 while the other channels just drop by 20. "grey red"
    // has the sum 255, a mean of exactly 85.
    const Case kCases[] = {
        {"brighter", 100, 10, 200, 255, 110, 255, 255},
        {"darker", -20, 10, 200, 255, 0, 180, 235},
        // Regression: a typed offset near the 32-bit limit overflowed and gave black.
        {"huge offset", 2147483647, 0, 100, 255, 255, 255, 255},
        {"huge negative offset", -2147483647 - 1, 0, 100, 255, 0, 0, 0},
        {"grey red", 1000, 0, 0, 255, 85, 85, 85},
        {"grey rounds up", 1000, 1, 1, 0, 1, 1, 1},
        {"grey white", 1000, 255, 255, 255, 255, 255, 255},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRasterImage image;
        ASSERT_TRUE(image.Create(5, 2, 24));
        // The colour is put together as 0x00BBGGRR, with blue in bits 16 to 23.
        const Colour colour = c.r | (c.g << 8) | (c.b << 16);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                image.SetPixel(x, y, colour);
        if (c.offset == 1000)
            image.ConvertToGrey();
        else
            image.AdjustBrightness(c.offset);
        const Colour expected = c.er | (c.eg << 8) | (c.eb << 16);
        // Every row and every column of a 5-wide image (memory rows of 24 bytes).
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                EXPECT_EQ(image.GetPixel(x, y), expected) << x << "," << y;
    }
}

}  // namespace

// A run of brightness changes composed into one gives, for every channel value, what
// applying them one by one gives, extreme offsets included.
TEST(ChannelShift, ComposesAsTheChangesOneByOne)
{
    // Includes single offsets beyond 256, where the stored shift is capped, and pairs in both
    // orders, because order matters: +100 then -100 turns 255 into 155, while -100 then +100
    // leaves it at 255.
    const std::vector<std::vector<int>> kRuns = {
        {0},
        {40},
        {-40},
        {300},
        {-300},
        {100, -100},
        {-100, 100},
        {200, -150, 30},
        {-250, 255, -3},
        {2147483647, -2147483647 - 1},
        {-2147483647 - 1, 10},
        {1, 1, 1, -2, 7, -255, 254},
    };
    for (const std::vector<int>& run : kRuns) {
        ChannelShift change;
        for (int offset : run)
            change.then(offset);
        // One pixel for each possible channel value, so a single call tests the whole input range.
        std::vector<uint8_t> pixels(256 * 3);
        for (int v = 0; v < 256; ++v)
            pixels[v * 3] = pixels[v * 3 + 1] = pixels[v * 3 + 2] = static_cast<uint8_t>(v);
        ShiftChannels(pixels.data(), 256, 3, change);
        for (int v = 0; v < 256; ++v) {
            // 64 bits here, since a value plus an offset of 2147483647 would overflow an int.
            int64_t expected = v;
            for (int offset : run)
                expected = std::clamp<int64_t>(expected + offset, 0, 255);
            ASSERT_EQ(pixels[v * 3 + 1], expected) << "value " << v << ", run of " << run.size();
        }
    }
}
