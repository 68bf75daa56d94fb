// Every image file the tests hold, ours and the ones other programs wrote, read every
// way the core reads a file: whole, by bands, and by rectangle at several steps. The
// bands stacked and the regions must give the whole read's pixels: exactly, or for a
// source with reduced copies (overviews, reduced JPEG or JPEG 2000 decoding) close to
// the pixels around each sampled one and never from another part of the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "raster/image_format.h"
#include "raster/region_source.h"

namespace {

// The image files under the test fixtures and the fuzz targets' seeds.
std::vector<std::string> FixtureImages()
{
    std::vector<std::string> paths;
    for (const char* folder : {"/tests/fixtures", "/tests/fuzz/seeds"})
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::string(TILVANE_SOURCE_DIR) + folder)) {
            const std::string path = entry.path().string();
            const ImageFormat* format = FindImageFormat(ClassifyImageFile(path));
            if (entry.is_regular_file() && format && format->reader)
                paths.push_back(path);
        }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Whether `band`, the rows [top, top + band.height) of the picture, equals `whole` there.
bool BandMatches(const CRasterImage& whole, uint32_t top, const CRasterImage& band)
{
    for (uint32_t y = 0; y < band.height; ++y)
        if (std::memcmp(band.pictureRow(y), whole.pictureRow(top + y), size_t{whole.width} * 3) != 0)
            return false;
    return true;
}

// How far a region read at `step` lies from the whole picture: 0 when every pixel is the
// sampled one; otherwise the largest distance of a sample from the range of the whole
// picture's values in the window from one step before to two after its pixel (where a
// reduced copy's averages and filters draw from).
int RegionDistance(const CRasterImage& whole, const PixelRect& rect, uint32_t step, const CRasterImage& region,
                   bool exact)
{
    int worst = 0;
    for (uint32_t y = 0; y < region.height; ++y)
        for (uint32_t x = 0; x < region.width; ++x) {
            const uint32_t px = rect.left + x * step;
            const uint32_t py = rect.top + y * step;
            const uint8_t* got = region.pictureRow(y) + 3 * size_t{x};
            const uint8_t* sampled = whole.pictureRow(py) + 3 * size_t{px};
            if (std::memcmp(got, sampled, 3) == 0)
                continue;
            if (exact)
                return 255;
            const uint32_t x0 = px >= step ? px - step : 0, x1 = std::min(whole.width, px + 2 * step);
            const uint32_t y0 = py >= step ? py - step : 0, y1 = std::min(whole.height, py + 2 * step);
            for (int c = 0; c < 3; ++c) {
                int low = 255, high = 0;
                for (uint32_t wy = y0; wy < y1; ++wy)
                    for (uint32_t wx = x0; wx < x1; ++wx) {
                        const int v = whole.pictureRow(wy)[3 * size_t{wx} + c];
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
                worst = std::max({worst, low - got[c], got[c] - high});
            }
        }
    return worst;
}

TEST(ReadsAgree, WholeBandsAndRegionsOfEveryFixture)
{
    // Reduced decoding may ring a little beyond its neighbourhood's values: the JPEG 2000
    // low-pass filter overshoots by up to 14 levels on the fixtures' sharp edges.
    const int kApproximateSlack = 16;
    const std::vector<std::string> paths = FixtureImages();
    ASSERT_GT(paths.size(), 40u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const ImageFormat& format = *FindImageFormat(ClassifyImageFile(path));
        CRasterImage whole;
        if (format.reader(path, whole, nullptr) != 1)
            continue;  // damaged on purpose: the readers' own tests judge those
        for (const uint32_t bandRows : {1u, 7u, whole.height}) {
            if (!format.bandReader)
                break;
            std::unique_ptr<BandSource> bands = format.bandReader(path, 0);
            ASSERT_TRUE(bands);
            CRasterImage band;
            for (uint32_t top = 0; top < whole.height; top += bandRows) {
                const uint32_t rows = std::min(bandRows, whole.height - top);
                Status status;
                ASSERT_TRUE(bands->readBand(top, rows, band, &status)) << status.message();
                ASSERT_TRUE(BandMatches(whole, top, band)) << "band of " << bandRows << " at row " << top;
            }
        }
        Status status;
        std::unique_ptr<RegionSource> regions = OpenRegionSource(path, format.type, 0, &status);
        if (!regions) {
            EXPECT_EQ(status.code(), StatusCode::kNotSupported) << status.message();
            continue;
        }
        ASSERT_EQ(regions->width(), whole.width);
        ASSERT_EQ(regions->height(), whole.height);
        const PixelRect rects[] = {
            {0, 0, whole.width, whole.height},
            {whole.width / 2, whole.height / 3, whole.width - whole.width / 2, whole.height - whole.height / 3},
            {whole.width - 1, 0, 1, whole.height},
            {whole.width > 1 ? 1u : 0u, whole.height > 1 ? 1u : 0u, whole.width > 1 ? whole.width - 1 : 1,
             whole.height > 1 ? whole.height - 1 : 1},
        };
        for (const uint32_t step : {1u, 2u, 3u, 4u, 5u, 8u, 16u})
            for (const PixelRect& rect : rects) {
                SCOPED_TRACE(testing::Message() << "step " << step << " at " << rect.left << "," << rect.top);
                CRasterImage region;
                ASSERT_TRUE(regions->readRegion(rect, step, region, &status)) << status.message();
                ASSERT_EQ(region.width, SampledExtent(rect.width, step));
                ASSERT_EQ(region.height, SampledExtent(rect.height, step));
                const bool exact = step == 1 || regions->exactSteps();
                EXPECT_LE(RegionDistance(whole, rect, step, region, exact), exact ? 0 : kApproximateSlack);
            }
    }
}

}  // namespace
