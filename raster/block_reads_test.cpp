// The reads built on a block reader, over a made-up reader whose pixels are a function
// of their position: any block grid, reduced levels, a reader that only goes from the
// top down, damaged blocks, and several threads at once.
#include "raster/block_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

uint8_t Channel(uint32_t x, uint32_t y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 101 + (x ^ y)); }

// What all clones of one made-up reader share: its shape, and what it was asked.
struct Shared {
    std::vector<BlockLevel> levels;
    BlockOrder order = BlockOrder::Any;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> damaged;  // level, column, row
    std::atomic<int> reads{0};
    std::atomic<int> overlapping{0};  // reads of one reader by two threads at once
};

class PictureReader : public BlockReader {
public:
    explicit PictureReader(std::shared_ptr<Shared> shared) : m_shared(std::move(shared))
    {
        m_levels = m_shared->levels;
    }

    BlockOrder order() const override { return m_shared->order; }

    bool readBlock(uint32_t level, uint32_t column, uint32_t row, const BlockTarget& target, Status* status) override
    {
        if (m_busy.exchange(true))
            ++m_shared->overlapping;
        ++m_shared->reads;
        std::this_thread::yield();
        const BlockLevel& shape = m_levels[level];
        const bool damaged = m_shared->damaged.count({level, column, row}) != 0;
        const uint32_t left = target.columns ? target.left : 0;
        const uint32_t columns = target.columns ? target.columns : shape.blockWidthAt(column);
        for (uint32_t y = 0; y < shape.blockHeightAt(row); ++y)
            for (uint32_t x = 0; x < columns; ++x)
                for (int c = 0; c < 3; ++c)
                    target.row(y)[3 * x + c] = damaged
                                                   ? 0
                                                   : Channel((column * shape.blockWidth + left + x) * shape.reduction,
                                                             (row * shape.blockHeight + y) * shape.reduction, c);
        m_busy = false;
        if (damaged)
            Fail(status, StatusCode::kCorrupt, "block damaged");
        return !damaged;
    }

    std::unique_ptr<BlockReader> clone(Status*) const override { return std::make_unique<PictureReader>(m_shared); }

private:
    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_busy{false};
};

std::shared_ptr<Shared> MakeShared(uint32_t width, uint32_t height, uint32_t blockWidth, uint32_t blockHeight)
{
    auto shared = std::make_shared<Shared>();
    shared->levels.push_back(BlockLevel{width, height, 1, true, blockWidth, blockHeight});
    return shared;
}

/// Whether pixel (x, y) of `image` is the picture's pixel (px, py), or black.
bool Holds(const CRasterImage& image, uint32_t x, uint32_t y, uint32_t px, uint32_t py, bool black = false)
{
    for (int c = 0; c < 3; ++c)
        if (image.pictureRow(y)[3 * x + c] != (black ? 0 : Channel(px, py, c)))
            return false;
    return true;
}

/// The first pixel of a region read at `step` that is not the picture's sampled one.
std::string RegionFault(const CRasterImage& region, const PixelRect& rect, uint32_t step)
{
    for (uint32_t y = 0; y < region.height; ++y)
        for (uint32_t x = 0; x < region.width; ++x)
            if (!Holds(region, x, y, rect.left + x * step, rect.top + y * step))
                return "pixel " + std::to_string(x) + ", " + std::to_string(y);
    return "";
}

TEST(BlockReads, WholeBandsAndRegionsGiveThePictureOnEveryGrid)
{
    struct Case {
        const char* name;
        uint32_t blockWidth, blockHeight;
        bool inPlace = false;
    };
    const Case kCases[] = {
        {"tiles cut at both edges", 8, 5},
        {"full-width rows", 37, 1},
        {"strips of several rows", 37, 6},
        {"one block larger than the picture", 64, 64},
        {"single columns", 1, 29},
        {"rows read in place", 37, 1, true},
        {"parts of rows read in place", 16, 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto shared = MakeShared(37, 29, c.blockWidth, c.blockHeight);
        shared->levels[0].inPlace = c.inPlace;
        CRasterImage whole;
        Status status;
        ASSERT_EQ(ReadWholeImage(std::make_unique<PictureReader>(shared), {}, {}, "x", whole, &status), 1);
        for (uint32_t y = 0; y < 29; ++y)
            for (uint32_t x = 0; x < 37; ++x)
                ASSERT_TRUE(Holds(whole, x, y, x, y)) << x << ", " << y;

        for (const uint32_t bandRows : {1u, 3u, 7u, 29u}) {
            SCOPED_TRACE(bandRows);
            std::unique_ptr<BandSource> bands = OpenBlockBands(std::make_unique<PictureReader>(shared), "x");
            ASSERT_TRUE(bands);
            CRasterImage band;
            for (uint32_t top = 0; top < 29; top += bandRows) {
                const uint32_t rows = std::min(bandRows, 29 - top);
                ASSERT_TRUE(bands->readBand(top, rows, band, &status)) << status.message();
                for (uint32_t y = 0; y < rows; ++y)
                    ASSERT_EQ(std::memcmp(band.pictureRow(y), whole.pictureRow(top + y), 37 * 3), 0) << top + y;
            }
        }

        std::unique_ptr<RegionSource> regions = OpenBlockRegions(std::make_unique<PictureReader>(shared), "x");
        ASSERT_TRUE(regions);
        for (const uint32_t step : {1u, 2u, 3u, 5u})
            for (const PixelRect rect : {PixelRect{0, 0, 37, 29}, PixelRect{9, 4, 20, 21}, PixelRect{36, 28, 1, 1}}) {
                CRasterImage region;
                ASSERT_TRUE(regions->readRegion(rect, step, region, &status)) << status.message();
                EXPECT_EQ(RegionFault(region, rect, step), "") << "step " << step << " at " << rect.left;
            }
    }
}

TEST(BlockReads, RegionsDecodeOnlyTheirBlocksOnceAndTakeTheLevelOfTheirStep)
{
    auto shared = MakeShared(64, 64, 16, 16);
    shared->levels.push_back(BlockLevel{32, 32, 2, true, 16, 16});
    std::unique_ptr<RegionSource> regions = OpenBlockRegions(std::make_unique<PictureReader>(shared), "x");
    ASSERT_TRUE(regions);
    EXPECT_TRUE(regions->exactSteps());
    CRasterImage region;
    Status status;
    // Four blocks of level 0 hold the rectangle; read again, they come from the cache.
    const PixelRect rect{10, 10, 20, 20};
    ASSERT_TRUE(regions->readRegion(rect, 1, region, &status));
    EXPECT_EQ(shared->reads, 4);
    ASSERT_TRUE(regions->readRegion(rect, 1, region, &status));
    EXPECT_EQ(shared->reads, 4);
    EXPECT_EQ(RegionFault(region, rect, 1), "");
    // Step 2 from an even corner: the reduced level, one block of it.
    const PixelRect even{0, 0, 32, 32};
    ASSERT_TRUE(regions->readRegion(even, 2, region, &status));
    EXPECT_EQ(shared->reads, 5);
    EXPECT_EQ(RegionFault(region, even, 2), "");
    // From an odd corner the reduced level has no such pixels: level 0 again.
    const PixelRect odd{1, 1, 31, 31};
    ASSERT_TRUE(regions->readRegion(odd, 2, region, &status));
    EXPECT_EQ(RegionFault(region, odd, 2), "");
}

// A damaged block: the reads keep everything else, make the block black and fail with
// its one reason, naming the file.
TEST(BlockReads, ADamagedBlockIsBlackAndGivesOneReason)
{
    auto shared = MakeShared(20, 20, 10, 10);
    shared->damaged = {{0, 1, 0}};
    CRasterImage whole;
    Status status;
    EXPECT_EQ(ReadWholeImage(std::make_unique<PictureReader>(shared), {}, {}, "d.x", whole, &status), 0);
    EXPECT_EQ(status.message(), "\"d.x\": block damaged");
    EXPECT_TRUE(Holds(whole, 5, 5, 5, 5));
    EXPECT_TRUE(Holds(whole, 15, 5, 0, 0, true));
    EXPECT_TRUE(Holds(whole, 15, 15, 15, 15));

    std::unique_ptr<RegionSource> regions = OpenBlockRegions(std::make_unique<PictureReader>(shared), "d.x");
    CRasterImage region;
    status = Status();
    EXPECT_FALSE(regions->readRegion({0, 0, 20, 20}, 1, region, &status));
    EXPECT_EQ(status.message(), "\"d.x\": block damaged");
    EXPECT_EQ(std::memcmp(region.bits, whole.bits, whole.rowBytes() * 20), 0);

    std::unique_ptr<BandSource> bands = OpenBlockBands(std::make_unique<PictureReader>(shared), "d.x");
    CRasterImage band;
    status = Status();
    EXPECT_FALSE(bands->readBand(0, 4, band, &status));
    EXPECT_EQ(status.message(), "\"d.x\": block damaged");
}

TEST(BlockReads, ATopDownReaderGivesBandsButNoRegions)
{
    auto shared = MakeShared(12, 12, 12, 5);
    shared->order = BlockOrder::TopDown;
    Status status;
    EXPECT_FALSE(OpenBlockRegions(std::make_unique<PictureReader>(shared), "t.x", &status));
    EXPECT_EQ(status.code(), StatusCode::kNotSupported);
    std::unique_ptr<BandSource> bands = OpenBlockBands(std::make_unique<PictureReader>(shared), "t.x");
    CRasterImage band;
    // Bands of 3 rows cross the blocks of 5: each block is decoded once, carried over.
    for (uint32_t top = 0; top < 12; top += 3) {
        ASSERT_TRUE(bands->readBand(top, 3, band, &status)) << status.message();
        for (uint32_t y = 0; y < 3; ++y)
            EXPECT_TRUE(Holds(band, 11, y, 11, top + y));
    }
    EXPECT_EQ(shared->reads, 3);
}

// Many threads read one region source at once: each read has a reader of its own, and
// every result is right.
TEST(BlockReads, ThreadsReadRegionsAtOnceWithReadersOfTheirOwn)
{
    auto shared = MakeShared(300, 300, 16, 16);
    std::unique_ptr<RegionSource> regions = OpenBlockRegions(std::make_unique<PictureReader>(shared), "x");
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            CRasterImage region;
            for (uint32_t i = 0; i < 40; ++i) {
                const PixelRect rect{(t * 37 + i * 11) % 250, (t * 17 + i * 23) % 250, 50, 50};
                const uint32_t step = 1 + (i % 3);
                Status status;
                if (!regions->readRegion(rect, step, region, &status) || !RegionFault(region, rect, step).empty())
                    ++faults;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(shared->overlapping, 0);
}

}  // namespace
