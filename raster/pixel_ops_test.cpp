/*
 * Checks reduction, cropping and their geo-references on small generated images. Most pixel tests
 * fill the source with values that encode each pixel's position, so a pixel taken from the wrong
 * place shows up as a wrong colour. The refusal tests pass bad arguments and expect false together
 * with a failed status.
 */
#include "raster/pixel_ops.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void FillWithPositions(CRasterImage& image)
{
    // The low byte and the next hold x, the third holds y modulo 256: pixel (300, 5) becomes
    // 0x05012C. Positions stay distinct for x below 65536 within any 256 consecutive rows.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            image.SetPixel(x, y, (x & 0xff) | ((x >> 8) << 8) | ((y & 0xff) << 16));
}

TEST(PixelOps, ReduceKeepsTheUpperLeftPixelOfEachBlock)
{
    CRasterImage source, result;
    ASSERT_TRUE(source.Create(1000, 750, 24));
    FillWithPositions(source);
    ASSERT_TRUE(ReduceImage(source, 3, result));
    EXPECT_EQ(result.width, 333u);
    EXPECT_EQ(result.height, 250u);
    EXPECT_EQ(result.GetPixel(0, 0), source.GetPixel(0, 0));
    // The last output pixel comes from column 332 * 3 = 996 and row 249 * 3 = 747.
    EXPECT_EQ(result.GetPixel(332, 249), source.GetPixel(996, 747));
    EXPECT_EQ(result.GetPixel(10, 7), source.GetPixel(30, 21));

    // Divisor 1 must give a plain copy, here into a `result` that already holds a smaller image.
    ASSERT_TRUE(ReduceImage(source, 1, result));
    EXPECT_EQ(result.width, 1000u);
    EXPECT_EQ(result.GetPixel(999, 749), source.GetPixel(999, 749));
}

TEST(PixelOps, AverageReductionIsTheMeanOfEachBlock)
{
    CRasterImage source, result;
    // Neither side divides evenly by 2, 3 or 6, so every reduction leaves out some columns and
    // rows. Divisor 2 takes the 2 x 2 shortcut of AverageBlocks, the others its general loop.
    ASSERT_TRUE(source.Create(47, 31, 24));
    FillWithPositions(source);
    for (int n : {2, 3, 6}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(ReduceImage(source, n, result, nullptr, {}, ReduceMethod::Average));
        ASSERT_EQ(result.width, 47u / n);
        ASSERT_EQ(result.height, 31u / n);
        for (uint32_t y = 0; y < result.height; ++y)
            for (uint32_t x = 0; x < result.width; ++x) {
                const Colour got = result.GetPixel(x, y);
                for (int c = 0; c < 3; ++c) {
                    uint32_t sum = 0;
                    for (int dy = 0; dy < n; ++dy)
                        for (int dx = 0; dx < n; ++dx)
                            sum += (source.GetPixel(x * n + dx, y * n + dy) >> (8 * c)) & 0xff;
                    // The expected mean is summed pixel by pixel through GetPixel, with halves
                    // rounded up: at n = 3 the first block's x values total 9, and (9 + 4) / 9 =
                    // 1.
                    const uint32_t mean = (sum + n * n / 2) / (n * n);
                    ASSERT_EQ((got >> (8 * c)) & 0xff, mean) << x << "," << y << " sample " << c;
                }
            }
    }
    // An overview's edge block cut short is the mean of the pixels it has.
    const uint8_t row[9] = {10, 20, 30, 11, 21, 31, 200, 100, 50};
    const uint8_t* rows[1] = {row};
    uint8_t out[6] = {};
    // Block 0 averages two pixels, (10 + 11 + 1) / 2 = 11 in the first channel; block 1 has only
    // column 2 and keeps its values.
    AverageBlocks(rows, 1, 3, 2, out, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{11, 21, 31, 200, 100, 50}));
}

TEST(PixelOps, ReduceRefusesBadDivisorsAndEmptyResults)
{
    CRasterImage source, result;
    ASSERT_TRUE(source.Create(5, 5, 24));
    // 0 and 7 lie just outside the accepted range.
    for (int divisor : {0, 7, -1}) {
        Status status;
        EXPECT_FALSE(ReduceImage(source, divisor, result, &status));
        EXPECT_FALSE(status.ok());
    }
    Status status;
    // Divisor 6 is valid, but 5 / 6 is 0; the message shows that the size was refused, not the
    // divisor.
    EXPECT_FALSE(ReduceImage(source, 6, result, &status));
    EXPECT_NE(status.message().find("holds no pixels"), std::string::npos);
}

TEST(PixelOps, ReducedGeoReferenceScalesPixelSizesAndKeepsOrigin)
{
    GeoReference geo;
    geo.originX = 500000.0;
    geo.originY = 4000000.0;
    geo.pixelSizeX = geo.pixelSizeY = 0.5;
    const GeoReference reduced = ReducedGeoReference(geo, 4);
    // Exact comparison works because 0.5 * 4 has no rounding in binary.
    EXPECT_EQ(reduced.pixelSizeX, 2.0);
    EXPECT_EQ(reduced.pixelSizeY, 2.0);
    EXPECT_EQ(reduced.originX, 500000.0);
    EXPECT_EQ(reduced.originY, 4000000.0);
}

TEST(PixelOps, CropCopiesTheRectangleAndMovesTheOrigin)
{
    CRasterImage source, result;
    ASSERT_TRUE(source.Create(400, 400, 24));
    FillWithPositions(source);
    ASSERT_TRUE(CropImage(source, 200, 300, 100, 50, result));
    EXPECT_EQ(result.width, 100u);
    EXPECT_EQ(result.height, 50u);
    EXPECT_EQ(result.GetPixel(0, 0), source.GetPixel(200, 300));
    EXPECT_EQ(result.GetPixel(99, 49), source.GetPixel(299, 349));

    GeoReference geo;
    geo.originX = 500000.0;
    geo.originY = 4000000.0;
    geo.pixelSizeX = geo.pixelSizeY = 0.5;
    const GeoReference cropped = CroppedGeoReference(geo, 200, 300);
    // X is 500000 + 200 * 0.5; Y is 4000000 - 300 * 0.5, since ground Y falls as rows grow.
    EXPECT_DOUBLE_EQ(cropped.originX, 500100.0);
    EXPECT_DOUBLE_EQ(cropped.originY, 3999850.0);
    EXPECT_EQ(cropped.pixelSizeX, 0.5);
}

TEST(PixelOps, CropOutsideTheImageIsRefused)
{
    CRasterImage source, result;
    ASSERT_TRUE(source.Create(10, 10, 24));
    const struct {
        uint32_t left, top, width, height;
    } kCases[] = {{0, 0, 0, 5}, {5, 5, 6, 1}, {0, 9, 1, 2}, {0xffffffff, 0, 2, 2}};
    for (const auto& c : kCases) {
        Status status;
        EXPECT_FALSE(CropImage(source, c.left, c.top, c.width, c.height, result, &status));
        EXPECT_FALSE(status.ok());
    }
}

}  // namespace
