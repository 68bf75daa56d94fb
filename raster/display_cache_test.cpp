/*
 * Checks the display cache against reference pictures made from a whole image in memory. A small
 * source hands that image over by rectangle only, worker threads turn its regions into blocks, and
 * their callbacks bump a counter that a render loop on the test thread waits on before it draws
 * again. The finished frame is then compared with a plain resample or with single pixels of the
 * image. The callbacks point into an Arrivals object, so each cache test declares it before the
 * cache: the cache and its workers must be gone before it is.
 */
#include "raster/display_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Neighbouring pixels get different values, so a frame shifted by one pixel shows up in a
// comparison. The low byte is 7x + 3y, the second 11x + y and the third x + 13y, each modulo 256:
// pixel (1, 0) is 0x010B07.
CRasterImage Pattern(uint32_t width, uint32_t height)
{
    CRasterImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, (x * 7 + y * 3) % 256 | ((x * 11 + y) % 256) << 8 | ((y * 13 + x) % 256) << 16);
    return image;
}

// The frame the in-memory view draws: the image resampled to the display size, cut at
// (displayX, displayY), as 0xFFRRGGBB values.
std::vector<uint32_t> ExpectedFrame(const CRasterImage& image, int displayWidth, int displayHeight, int displayX,
                                    int displayY, int frameWidth, int frameHeight)
{
    CRasterImage zoomed;
    image.ResampleTo(zoomed, displayWidth, displayHeight);
    // Starts white, so positions outside the zoomed image, skipped below, keep the colour render()
    // gives to what lies beyond the image.
    std::vector<uint32_t> frame(static_cast<size_t>(frameWidth) * frameHeight, 0xFFFFFFFFu);
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x) {
            const int dx = displayX + x;
            const int dy = displayY + y;
            if (dx < 0 || dy < 0 || dx >= displayWidth || dy >= displayHeight)
                continue;
            const Colour c = zoomed.GetPixel(static_cast<uint32_t>(dx), static_cast<uint32_t>(dy));
            // The lowest and third bytes change places and the top byte is set: 0x010B07 becomes
            // 0xFF070B01.
            frame[static_cast<size_t>(y) * frameWidth + x] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) |
                                                             (c >> 16 & 0xFF);
        }
    return frame;
}

// An image in memory read as a file is: by rectangle, without offering itself whole,
// so the cache draws it from blocks.
class BlockSource : public RegionSource {
public:
    explicit BlockSource(const CRasterImage& image) : m_memory(image)
    {
        // m_memory is a separate source with a size of its own, so this one has to carry the size
        // itself.
        m_width = image.width;
        m_height = image.height;
    }
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        return m_memory.readRegion(rect, step, out, status, cancel);
    }

private:
    MemoryRegionSource m_memory;
};

// Waits for the listener's arrivals rather than for a time: renders until every pixel
// came from the drawn step.
struct Arrivals {
    // Held by both callbacks, which run on the cache's worker threads, while they change count and
    // failures.
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    std::vector<Status> failures;

    DisplayCacheListener listener()
    {
        return DisplayCacheListener{[this] {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        ++count;
                                        arrived.notify_all();
                                    },
                                    [this](const Status& status) {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        failures.push_back(status);
                                    }};
    }
    bool waitBeyond(int seen)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested under the lock before any sleep, so an arrival that came between
        // seen() and this call ends the wait at once. False means 20 seconds passed with nothing
        // new.
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return count > seen; });
    }
    int seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

std::vector<uint32_t> RenderWhenReady(DisplayCache& cache, Arrivals& arrivals, int displayWidth, int displayHeight,
                                      int displayX, int displayY, double zoom, const PixelEdits& edits, int frameWidth,
                                      int frameHeight)
{
    std::vector<uint32_t> frame(static_cast<size_t>(frameWidth) * frameHeight);
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Taken before render(), so a block that arrives while the frame is being drawn counts as
        // new and leads to another attempt. Taken afterwards, it could already include the last
        // arrival, and the wait would run to its timeout.
        const int seen = arrivals.seen();
        cache.beginFrame();
        if (cache.render(displayWidth, displayHeight, displayX, displayY, zoom, edits,
                         reinterpret_cast<uint8_t*>(frame.data()), frameWidth, frameHeight, frameWidth * 4))
            return frame;
        if (!arrivals.waitBeyond(seen))
            break;
    }
    // Reached after 200 incomplete frames or one wait that timed out. The failure is recorded
    // without ending the test, and the caller gets the last, incomplete frame.
    ADD_FAILURE() << "the blocks never all arrived";
    return frame;
}

TEST(DisplayStepForZoom, IsThePowerOfTwoNotAboveTheReduction)
{
    // Zooms between two powers take the smaller step: 1 / 0.33 is about 3.03 and gives 2, 1 / 0.2
    // is 5 and gives 4, 1 / 0.001 is 1000 and gives 512.
    const struct {
        double zoom;
        uint32_t step;
    } kCases[] = {{4.0, 1}, {1.0, 1}, {0.9, 1}, {0.5, 2}, {0.33, 2}, {0.25, 4}, {0.2, 4}, {0.1, 8}, {0.001, 512}};
    for (const auto& c : kCases)
        EXPECT_EQ(DisplayStepForZoom(c.zoom), c.step) << c.zoom;
}

// From 100% up (step 1) the cache draws exactly what the in-memory view draws, at the
// image's edges too; blocks span several of the frame's rows and columns.
TEST(DisplayCache, DrawsTheInMemoryPictureAtStepOne)
{
    // Neither side is a multiple of 256, so the image needs three blocks each way, the last of
    // them partial.
    const CRasterImage image = Pattern(600, 530);
    auto source = std::make_shared<BlockSource>(image);
    Arrivals arrivals;
    DisplayCache cache(source, 64u << 20, 2, arrivals.listener());
    // The negative offsets leave a white margin at the left and top; 4.0 at (2200, 2000) runs past
    // the right and bottom of a 2400 x 2120 picture. 0.67 shrinks the image but still reads at
    // step 1, since 1 / 0.67 is about 1.49, so it must match exactly too.
    const struct {
        double zoom;
        int displayX;
        int displayY;
    } kCases[] = {{1.0, 0, 0}, {1.0, 300, 250}, {1.0, -20, -10}, {1.33, 500, 400}, {4.0, 2200, 2000}, {0.67, 0, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " at " << c.displayX << ", " << c.displayY);
        // Rounded to the nearest whole pixel: at 1.33 the picture is 798 x 705.
        const int displayWidth = static_cast<int>(600 * c.zoom + 0.5);
        const int displayHeight = static_cast<int>(530 * c.zoom + 0.5);
        const std::vector<uint32_t> frame =
            RenderWhenReady(cache, arrivals, displayWidth, displayHeight, c.displayX, c.displayY, c.zoom, {}, 320, 200);
        EXPECT_EQ(frame, ExpectedFrame(image, displayWidth, displayHeight, c.displayX, c.displayY, 320, 200));
    }
    EXPECT_TRUE(arrivals.failures.empty());
}

// Zoomed out, the pixels come from blocks read at the step; edits are applied when
// drawing, as the in-memory operations would have changed the image.
TEST(DisplayCache, DrawsStepsAndAppliesEdits)
{
    CRasterImage image = Pattern(1000, 700);
    auto source = std::make_shared<BlockSource>(image);
    Arrivals arrivals;
    DisplayCache cache(source, 64u << 20, 2, arrivals.listener());
    PixelEdits edits;
    edits.addBrightness(40);
    edits.addGreyscale();
    edits.addBrightness(-90);

    // A copy, because the check at 25% below compares with the unedited image. The operations must
    // run in the same order as they were added to the edits.
    CRasterImage edited = image;
    edited.AdjustBrightness(40);
    edited.ConvertToGrey();
    edited.AdjustBrightness(-90);
    const std::vector<uint32_t> atFull = RenderWhenReady(cache, arrivals, 1000, 700, 100, 50, 1.0, edits, 400, 300);
    EXPECT_EQ(atFull, ExpectedFrame(edited, 1000, 700, 100, 50, 400, 300));

    // At 25% (step 4) every pixel drawn is a pixel of the image at a multiple of 4.
    const std::vector<uint32_t> quarter = RenderWhenReady(cache, arrivals, 250, 175, 0, 0, 0.25, {}, 250, 175);
    // Looks at a sample of the frame. For x = 13 it searches image columns 44 to 60 in steps of 4,
    // two sampled columns either side of 52, and the sampled rows over the full height, so a match
    // shows that the pixel is on the grid, not which row it came from.
    for (int y = 0; y < 175; y += 17)
        for (int x = 0; x < 250; x += 13) {
            const uint32_t value = quarter[static_cast<size_t>(y) * 250 + x];
            bool found = false;
            for (uint32_t sy = 0; sy < 700 && !found; sy += 4)
                for (uint32_t sx = static_cast<uint32_t>(x) * 4 > 8 ? static_cast<uint32_t>(x) * 4 - 8 : 0;
                     sx <= static_cast<uint32_t>(x) * 4 + 8 && sx < 1000 && !found; sx += 4) {
                    const Colour c = image.GetPixel(sx, sy);
                    found = value == (0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF));
                }
            EXPECT_TRUE(found) << x << ", " << y;
        }
}

// A source that fails every read, counting them.
class FailingSource : public RegionSource {
public:
    FailingSource(uint32_t width, uint32_t height)
    {
        m_width = width;
        m_height = height;
    }
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck&) override
    {
        ++reads;
        // A region that cannot be set up fails with the status CreateRegion gives; otherwise the
        // failure is the corrupt strip the test looks for.
        if (!CreateRegion(*this, rect, step, out, status))
            return false;
        Fail(status, StatusCode::kCorrupt, "strip 3 is damaged");
        return false;
    }
    std::atomic<int> reads{0};
};

// A block that cannot be read is drawn black and reported once, however many fail.
TEST(DisplayCache, DrawsUnreadableBlocksBlackAndReportsOnce)
{
    auto source = std::make_shared<FailingSource>(2000, 2000);
    Arrivals arrivals;
    {
        // The inner scope ends the cache, which joins its workers, before the failures are read
        // without the lock below.
        DisplayCache cache(source, 64u << 20, 2, arrivals.listener());
        // A 600 x 600 frame at step 1 touches at least nine blocks, so many reads fail. Failed
        // blocks count as held, which lets render() return true and the loop end.
        const std::vector<uint32_t> frame = RenderWhenReady(cache, arrivals, 2000, 2000, 0, 0, 1.0, {}, 600, 600);
        EXPECT_EQ(frame[0], 0xFF000000u);
        EXPECT_EQ(frame[600 * 600 - 1], 0xFF000000u);
    }
    // An assertion that ends the test, as the next line indexes the first failure.
    ASSERT_EQ(arrivals.failures.size(), 1u);
    EXPECT_EQ(arrivals.failures[0].message(), "strip 3 is damaged");
}

// The cache keeps to its budget (one block over at most) and, frozen, asks for nothing.
TEST(DisplayCache, KeepsToItsBudgetAndStopsAskingWhenFrozen)
{
    const CRasterImage image = Pattern(2048, 2048);
    auto source = std::make_shared<BlockSource>(image);
    Arrivals arrivals;
    const size_t blockBytes = size_t{kDisplayBlockSide} * kDisplayBlockSide * 3;
    // Room for four blocks of 196608 bytes, exactly what one 512 x 512 frame needs. The four
    // frames below use sixteen blocks, so the cache has to let earlier ones go.
    DisplayCache cache(source, 4 * blockBytes, 1, arrivals.listener());
    for (int x = 0; x < 2048; x += 512)
        RenderWhenReady(cache, arrivals, 2048, 2048, x, 0, 1.0, {}, 512, 512);
    EXPECT_LE(cache.bytesHeld(), 5 * blockBytes);

    cache.freeze();
    const size_t read = cache.blocksRead();
    std::vector<uint32_t> frame(512 * 512);
    // Rows from 1536 down were in none of the frames above, so no block for them is held and, once
    // frozen, none may be asked for.
    EXPECT_FALSE(
        cache.render(2048, 2048, 0, 1536, 1.0, {}, reinterpret_cast<uint8_t*>(frame.data()), 512, 512, 512 * 4));
    // Gives the worker time to make a read it should not, which the unchanged count would then
    // reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cache.blocksRead(), read);
    EXPECT_EQ(cache.blocksPending(), 0u);
}

}  // namespace
