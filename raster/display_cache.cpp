// The view's block cache. Blocks are keyed by step and block position; the map holds
// what has been read, a recency list decides what goes when the budget is passed, and
// a small request table feeds the workers, newest frame first.
#include "raster/display_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Target pixels are 32-bit words with opaque alpha in the top byte, then red, green and blue, so
// these two are written to the target as they stand.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

// Priorities of a request: a block of the step being drawn, then the coarsest block
// that stands in for it.
constexpr int kDrawnStep = 2;
constexpr int kStandIn = 1;

}  // namespace

uint32_t DisplayStepForZoom(double zoom)
{
    // Written as a negated comparison so that NaN, like zero and negative zooms, ends up at full
    // resolution.
    if (!(zoom > 0.0) || zoom >= 1.0)
        return 1;
    uint32_t step = 1;
    // The bound on step ends the loop for tiny zooms, where 1.0 / zoom can be huge or infinite,
    // before the doubling could overflow.
    while (step < (1u << 30) && 1.0 / zoom >= 2.0 * step)
        step *= 2;
    return step;
}

DisplayCache::DisplayCache(std::shared_ptr<RegionSource> source, size_t byteBudget, int threads,
                           DisplayCacheListener listener)
    : m_source(std::move(source)), m_listener(std::move(listener)), m_budget(byteBudget)
{
    // Doubles the coarsest step until the whole image fits in one block, so a single read can
    // stand in for any part of it. With a block side of 256 and an image 5000 pixels wide, step 16
    // leaves over 300 samples and step 32 about 157, so 32 is taken.
    if (m_source)
        while (SampledExtent(m_source->width(), m_coarsestStep) > kDisplayBlockSide ||
               SampledExtent(m_source->height(), m_coarsestStep) > kDisplayBlockSide)
            m_coarsestStep *= 2;
    // An image held whole is drawn straight from memory: nothing is read for it.
    const int count = m_source && m_source->wholeImage() ? 0 : std::max(1, threads);
    // The workers start last because they use the source, the listener and the request table as
    // soon as they run.
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back([this] { work(); });
}

DisplayCache::~DisplayCache()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that a worker cannot test its wait condition, miss the change and
        // then sleep through the notification. The cancel check in work() reads the same flag,
        // which lets a running read stop early.
        m_stopping = true;
        m_requests.clear();
    }
    m_wake.notify_all();
    // The workers use this object's members until they return, so all of them must be joined
    // before the members go.
    for (std::thread& worker : m_workers)
        worker.join();
}

PixelRect DisplayCache::blockRect(const Key& key) const
{
    // Computed in 64 bits, since block side times step can outgrow 32 bits at coarse steps.
    const uint64_t span = static_cast<uint64_t>(kDisplayBlockSide) * key.step;
    PixelRect rect;
    rect.left = static_cast<uint32_t>(key.column * span);
    rect.top = static_cast<uint32_t>(key.row * span);
    // Blocks at the right and bottom edges are cut to the image: with a span of 400 and a width of
    // 1000, column 2 starts at 800 and is 200 wide. The key must lie inside the image, or this
    // unsigned subtraction wraps.
    rect.width = static_cast<uint32_t>(std::min<uint64_t>(span, m_source->width() - rect.left));
    rect.height = static_cast<uint32_t>(std::min<uint64_t>(span, m_source->height() - rect.top));
    return rect;
}

// Returns shared ownership, so the caller can go on drawing from a block that a worker evicts or
// replaces meanwhile.
std::shared_ptr<const DisplayCache::Block> DisplayCache::lookUp(const Key& key, bool askForIt, int priority)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_blocks.find(key);
        if (found != m_blocks.end()) {
            // Moves the entry to the front without invalidating the iterator stored with the
            // block. The generation stamp below then protects the block from eviction until the
            // next beginFrame().
            m_recent.splice(m_recent.begin(), m_recent, found->second.recent);
            found->second.usedIn = m_generation;
            return found->second.block;
        }
    }
    // The lock is released before this call because ask() takes the same mutex. A worker may store
    // the block in between; the block is then read twice, and store() replaces the first copy.
    if (askForIt)
        ask(key, priority);
    return nullptr;
}

void DisplayCache::ask(const Key& key, int priority)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frozen || m_stopping)
            return;
        // A key stays in m_inFlight from the moment it is queued until its read ends, so a block
        // has one request at a time. If no queued request matches below, a worker is already
        // reading the block and there is nothing to renew.
        if (m_inFlight.count(key)) {
            // Still queued: it is wanted by this frame too.
            for (Request& request : m_requests)
                if (!(request.key < key) && !(key < request.key)) {
                    request.generation = m_generation;
                    request.priority = std::max(request.priority, priority);
                }
            return;
        }
        m_inFlight[key] = true;
        m_requests.push_back(Request{key, m_generation, priority});
    }
    m_wake.notify_one();
}

// Each worker repeats this loop: choose a request under the lock, read it without the lock, then
// store the result and tell the listener.
void DisplayCache::work()
{
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_requests.empty(); });
            if (m_stopping)
                return;
            // Requests no frame has asked for since are dropped; of the rest, the newest
            // frame's blocks of the drawn step go first.
            auto stale = std::remove_if(m_requests.begin(), m_requests.end(), [this](const Request& r) {
                if (r.generation >= m_generation)
                    return false;
                // A dropped request must also leave m_inFlight, or ask() would take the block for
                // pending and never queue it again.
                m_inFlight.erase(r.key);
                return true;
            });
            m_requests.erase(stale, m_requests.end());
            if (m_requests.empty())
                continue;
            auto best = std::max_element(m_requests.begin(), m_requests.end(), [](const Request& a, const Request& b) {
                return std::tie(a.generation, a.priority) < std::tie(b.generation, b.priority);
            });
            request = *best;
            m_requests.erase(best);
        }

        auto block = std::make_shared<Block>();
        Status status;
        // Must run without m_mutex held: the read can be slow, and the cancel check passed to it
        // locks that mutex itself.
        const bool read =
            m_source->readRegion(blockRect(request.key), request.key.step, block->pixels, &status, [this] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_stopping;
            });
        bool reportFailure = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cleared whatever the outcome, so that a later frame can ask for the block again if
            // it was not kept.
            m_inFlight.erase(request.key);
            ++m_blocksRead;
            if (m_stopping || status.isCancelled())
                return;
            // The partly filled block is thrown away rather than stored, as a stored one would be
            // found by lookUp() and never read again. The listener is not called either.
            if (!read && status.isNotReady())
                continue;  // asked again when the source has more
            if (!read) {
                // A failed block is stored like any other and drawn black, which keeps each new
                // frame from repeating a read that fails. The flag is tested and set under the
                // lock, so two workers failing together report only one failure.
                block->failed = true;
                reportFailure = !m_failureReported;
                m_failureReported = true;
            }
        }
        // A read can fail before it creates its picture; the block still gets one of the proper
        // size, from which store() counts its bytes.
        if (!block->pixels.bits)
            block->pixels.Create(SampledExtent(blockRect(request.key).width, request.key.step),
                                 SampledExtent(blockRect(request.key).height, request.key.step), 24);
        store(request.key, std::move(block));
        // The listener runs on the worker thread, with the mutex free so that it may call the
        // cache, and after store() so that a redraw finds the block.
        if (reportFailure && m_listener.readFailed)
            m_listener.readFailed(status);
        if (m_listener.blockArrived)
            m_listener.blockArrived();
    }
}

void DisplayCache::store(const Key& key, std::shared_ptr<const Block> block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken before the block is moved into the map below, after which the pointer is empty.
    const size_t bytes = block->pixels.rowBytes() * block->pixels.height;
    auto found = m_blocks.find(key);
    // A block read twice replaces its older copy, whose bytes and recency entry go with it;
    // otherwise m_bytes would drift and m_recent would hold the key twice.
    if (found != m_blocks.end()) {
        m_bytes -= found->second.block->pixels.rowBytes() * found->second.block->pixels.height;
        m_recent.erase(found->second.recent);
        m_blocks.erase(found);
    }
    m_recent.push_front(key);
    // Stamped with the current generation, even if an older frame asked for it, so the eviction
    // that follows cannot remove the block just stored.
    m_blocks[key] = Held{std::move(block), m_recent.begin(), m_generation};
    m_bytes += bytes;
    evictLocked();
}

// The caller holds m_mutex. The total can stay above the budget when the current frame alone needs
// more than that.
void DisplayCache::evictLocked()
{
    // The least recently used go first. Blocks of the frame being drawn stay whatever
    // the budget: evicting them would have the frame ask for them again without end.
    auto it = m_recent.end();
    while (m_bytes > m_budget && it != m_recent.begin()) {
        --it;
        const auto found = m_blocks.find(*it);
        if (found->second.usedIn == m_generation)
            continue;
        m_bytes -= found->second.block->pixels.rowBytes() * found->second.block->pixels.height;
        m_blocks.erase(found);
        // erase() returns the entry after the removed one, so the next --it lands on the entry
        // before it and the walk goes on towards the most recent.
        it = m_recent.erase(it);
    }
}

// Returns true when nothing better is to come for this view, and false when some part was drawn
// from another step or left pending, so it should be drawn again later. It does not start a new
// generation: beginFrame() does, which lets several calls share one frame.
bool DisplayCache::render(int displayWidth, int displayHeight, int displayX, int displayY, double zoom,
                          const PixelEdits& edits, uint8_t* target, int targetWidth, int targetHeight, int targetStride)
{
    if (!target || targetWidth <= 0 || targetHeight <= 0)
        return true;
    const uint32_t width = m_source ? m_source->width() : 0;
    const uint32_t height = m_source ? m_source->height() : 0;
    const bool haveImage = width > 0 && height > 0 && displayWidth > 0 && displayHeight > 0;

    // Target columns [x0, x1) and rows [y0, y1) show the image; the rest is white.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (haveImage) {
        // The display position is that of the target's top left corner within the zoomed image.
        // With displayX -50, displayWidth 300 and a target 800 wide, the image covers columns 50
        // to 349. The 64-bit sums cannot overflow for any int input.
        x0 = static_cast<int>(std::clamp<int64_t>(-static_cast<int64_t>(displayX), 0, targetWidth));
        x1 = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(displayWidth) - displayX, 0, targetWidth));
        y0 = static_cast<int>(std::clamp<int64_t>(-static_cast<int64_t>(displayY), 0, targetHeight));
        y1 = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(displayHeight) - displayY, 0, targetHeight));
        x1 = std::max(x0, x1);
        y1 = std::max(y0, y1);
    }
    for (int y = 0; y < targetHeight; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(target + static_cast<ptrdiff_t>(y) * targetStride);
        if (y < y0 || y >= y1) {
            std::fill(out, out + targetWidth, kWhite);
        } else {
            std::fill(out, out + x0, kWhite);
            std::fill(out + x1, out + targetWidth, kWhite);
        }
    }
    if (x0 == x1 || y0 == y1)
        return true;

    // The image pixel of each target column and row, as the full resample picks it:
    // memory rows count from the bottom, which anchors the rows at the bottom row.
    const double ratioX = static_cast<double>(width) / displayWidth;
    const double ratioY = static_cast<double>(height) / displayHeight;
    m_columnPixel.resize(static_cast<size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x) {
        const int64_t c = static_cast<int64_t>(displayX) + x;
        // Rounding can step one past the end, hence the limit: for 100 image pixels shown over 200
        // columns, column 199 gives 99.5 + 0.5 = 100, which becomes 99.
        m_columnPixel[static_cast<size_t>(x - x0)] =
            static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(std::floor(c * ratioX + 0.5)), width - 1));
    }
    m_rowPixel.resize(static_cast<size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y) {
        // With 100 image rows shown over 200, the top display row has r = 199, which gives memory
        // row 99 and so picture row 0. The result never decreases down the target, and
        // renderFrom() relies on that to find its runs.
        const int64_t r = displayHeight - 1 - (static_cast<int64_t>(displayY) + y);
        const auto memoryRow = std::min<uint64_t>(static_cast<uint64_t>(std::floor(r * ratioY + 0.5)), height - 1);
        m_rowPixel[static_cast<size_t>(y - y0)] = static_cast<uint32_t>(height - 1 - memoryRow);
    }
    // Frame state that renderWhole() and renderFrom() read instead of taking it as arguments. No
    // lock guards it, so calls to render() must not overlap.
    m_target = target;
    m_targetStride = targetStride;
    m_columnOffset = x0;
    m_rowOffset = y0;

    // The drawn step first, then finer steps already held, then coarser ones.
    const uint32_t step = std::min(DisplayStepForZoom(zoom), m_coarsestStep);
    std::vector<uint32_t> steps{step};
    for (uint32_t s = step / 2; s >= 1; s /= 2)
        steps.push_back(s);
    for (uint32_t s = step * 2; s <= m_coarsestStep; s *= 2)
        steps.push_back(s);
    bool exact = true;
    // The source cannot be null here: without one the image window stays empty and the call has
    // already returned.
    if (const CRasterImage* whole = m_source->wholeImage())
        renderWhole(*whole, x0, x1, y0, y1);
    else
        renderFrom(steps, 0, x0, x1, y0, y1, exact);

    // Edits are applied to the finished target rows, not to the blocks, so changing them needs no
    // new read. The white margins are left alone.
    if (!edits.empty())
        for (int y = y0; y < y1; ++y)
            edits.applyToPixels(target + static_cast<ptrdiff_t>(y) * targetStride + static_cast<ptrdiff_t>(x0) * 4,
                                static_cast<uint32_t>(x1 - x0), 4);
    m_target = nullptr;
    return exact;
}

void DisplayCache::renderWhole(const CRasterImage& image, int x0, int x1, int y0, int y1)
{
    const uint32_t* previous = nullptr;  // the last target row drawn
    // No picture row can have this number, so the first row is always converted and `previous` is
    // set before it is copied from.
    uint32_t previousRow = UINT32_MAX;
    for (int y = y0; y < y1; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(m_target + static_cast<ptrdiff_t>(y) * m_targetStride);
        const uint32_t pixelRow = m_rowPixel[static_cast<size_t>(y - m_rowOffset)];
        if (pixelRow == previousRow) {
            // Zoomed in, neighbouring rows repeat one image row: copy the row just drawn.
            std::memcpy(out + x0, previous + x0, static_cast<size_t>(x1 - x0) * 4);
            continue;
        }
        const uint8_t* row = image.pictureRow(pixelRow);
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = row + static_cast<size_t>(m_columnPixel[static_cast<size_t>(x - m_columnOffset)]) * 3;
            // The source bytes are blue, green, red: 0x10, 0x20, 0x30 become 0xFF302010.
            out[x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
        previous = out;
        previousRow = pixelRow;
    }
}

// Draws the given target rectangle from blocks of one step and hands each missing block's part to
// the next step in the list. Each gap is filled on its own, so one frame can mix several steps.
void DisplayCache::renderFrom(const std::vector<uint32_t>& steps, size_t stepIndex, int x0, int x1, int y0, int y1,
                              bool& exact)
{
    const uint32_t step = steps[stepIndex];
    const uint64_t span = static_cast<uint64_t>(kDisplayBlockSide) * step;
    const bool coarsest = step == m_coarsestStep;
    // Runs of rows, then of columns, that fall in one block of this step.
    for (int ya = y0; ya < y1;) {
        // With a span of 400, target rows showing picture rows 399, 399 and 400 split into a run
        // of two in block row 0 and a new run in block row 1.
        const uint32_t blockRow = static_cast<uint32_t>(m_rowPixel[static_cast<size_t>(ya - m_rowOffset)] / span);
        int yb = ya + 1;
        while (yb < y1 && m_rowPixel[static_cast<size_t>(yb - m_rowOffset)] / span == blockRow)
            ++yb;
        for (int xa = x0; xa < x1;) {
            const uint32_t blockColumn =
                static_cast<uint32_t>(m_columnPixel[static_cast<size_t>(xa - m_columnOffset)] / span);
            int xb = xa + 1;
            while (xb < x1 && m_columnPixel[static_cast<size_t>(xb - m_columnOffset)] / span == blockColumn)
                ++xb;

            const Key key{step, blockColumn, blockRow};
            // Steps in between are used only if already held. Asking for them too would spend
            // reads and budget on blocks that the drawn step soon replaces, while one coarsest
            // block covers the whole image.
            const bool askForIt = stepIndex == 0 || coarsest;
            std::shared_ptr<const Block> block = lookUp(key, askForIt, stepIndex == 0 ? kDrawnStep : kStandIn);
            if (block) {
                const CRasterImage& pixels = block->pixels;
                const uint64_t left = static_cast<uint64_t>(blockColumn) * span;
                const uint64_t top = static_cast<uint64_t>(blockRow) * span;
                for (int y = ya; y < yb; ++y) {
                    auto* out = reinterpret_cast<uint32_t*>(m_target + static_cast<ptrdiff_t>(y) * m_targetStride);
                    // A failed block of the drawn step leaves `exact` true, so the caller does not
                    // keep redrawing in wait for it.
                    if (block->failed) {
                        std::fill(out + xa, out + xb, kBlack);
                        continue;
                    }
                    // The offset within the block is divided down to a sample: picture row 1030 in
                    // a block starting at 800 with step 4 is 230 / 4, sample row 57.
                    const uint32_t blockY =
                        static_cast<uint32_t>((m_rowPixel[static_cast<size_t>(y - m_rowOffset)] - top) / step);
                    const uint8_t* row = pixels.pictureRow(std::min(blockY, pixels.height - 1));
                    for (int x = xa; x < xb; ++x) {
                        const uint32_t blockX =
                            std::min(static_cast<uint32_t>(
                                         (m_columnPixel[static_cast<size_t>(x - m_columnOffset)] - left) / step),
                                     pixels.width - 1);
                        const uint8_t* p = row + static_cast<size_t>(blockX) * 3;
                        out[x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                    }
                }
                if (stepIndex != 0)
                    exact = false;
            } else if (stepIndex + 1 < steps.size()) {
                // Only this block's rectangle is passed on. The next step cuts it again along its
                // own block borders, so a finer step may fill part of it and leave the rest to
                // later steps.
                renderFrom(steps, stepIndex + 1, xa, xb, ya, yb, exact);
            } else {
                exact = false;
                for (int y = ya; y < yb; ++y) {
                    auto* out = reinterpret_cast<uint32_t*>(m_target + static_cast<ptrdiff_t>(y) * m_targetStride);
                    std::fill(out + xa, out + xb, kPendingColour);
                }
            }
            xa = xb;
        }
        ya = yb;
    }
}

// Makes queued requests stale unless ask() renews them, and makes held blocks evictable until
// lookUp() stamps them again. Call it before the render() calls of a new frame.
void DisplayCache::beginFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
}

// From here on ask() ignores requests, while held blocks are still drawn. A read already under way
// is finished and stored.
void DisplayCache::freeze()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frozen = true;
    // Only queued keys are removed; those being read stay in m_inFlight until their worker erases
    // them.
    for (const Request& request : m_requests)
        m_inFlight.erase(request.key);
    m_requests.clear();
}

bool DisplayCache::frozen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frozen;
}

// Empties the queue as freeze() does, but later requests are still accepted.
void DisplayCache::dropPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Request& request : m_requests)
        m_inFlight.erase(request.key);
    m_requests.clear();
}

void DisplayCache::setByteBudget(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_budget = bytes;
    // A smaller budget takes effect at once, except for blocks used in the current frame.
    evictLocked();
}

size_t DisplayCache::bytesHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

size_t DisplayCache::blocksPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts the blocks being read as well as those still queued.
    return m_inFlight.size();
}

size_t DisplayCache::blocksRead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts finished read attempts, including those that failed, were cancelled or found the
    // source not ready, so it can exceed the number of blocks stored.
    return m_blocksRead;
}
