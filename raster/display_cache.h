// The pixels the view draws and prints of every image, with its edits applied. An
// image read from its file is drawn from blocks of it at power-of-two steps, read
// from its region source on worker threads and kept in a cache of bounded size.
// Drawing never waits for a read: a block that is not ready yet is asked for and drawn
// meanwhile from a coarser (or finer) block already held, or left in the background
// colour, and the listener hears when it arrives so the view can draw again. An image
// held whole in memory (a source with a wholeImage()) is drawn straight from it, with
// no workers. Both map display pixels to image pixels by the one mapping of render(),
// a nearest-neighbour resample anchored at the bottom row, so at a step of 1 an image
// read by region is drawn pixel for pixel as the same image held whole.
//
// render() and the other calls are made from one thread (the window's); the listener
// is called on the worker threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/status.h"
#include "raster/pixel_edits.h"
#include "raster/region_source.h"

/// Image pixels per side of one cached block (at the block's step).
inline constexpr uint32_t kDisplayBlockSide = 256;

/// The step blocks are read at for a zoom: the largest power of two not above 1 / zoom
/// (1 from 100% up).
uint32_t DisplayStepForZoom(double zoom);

/// The colour of image areas whose pixels are not ready yet (0xFFRRGGBB).
inline constexpr uint32_t kPendingColour = 0xFFC8C8C8u;

struct DisplayCacheListener {
    /// A block has been read (or failed): drawing again shows more.
    std::function<void()> blockArrived;
    /// A block could not be read, other than for not being ready: called once, for the
    /// first such block; the block is drawn black.
    std::function<void(const Status&)> readFailed;
};

class DisplayCache {
public:
    /// `byteBudget`: the most pixel memory the cache holds; `threads`: worker threads.
    DisplayCache(std::shared_ptr<RegionSource> source, size_t byteBudget, int threads, DisplayCacheListener listener);
    /// Stops the workers after the reads in hand and waits for them.
    ~DisplayCache();
    DisplayCache(const DisplayCache&) = delete;
    DisplayCache& operator=(const DisplayCache&) = delete;

    /// Starts a frame: requests that the frames before asked for and this one does not
    /// ask for again are dropped, and the blocks this one draws are kept whatever the
    /// budget. A frame may be drawn by several render() calls (the strips a scroll uncovers).
    void beginFrame();

    /// Fills a top-down buffer of 32-bit pixels (B, G, R, 0xFF, QImage's RGB32) with the
    /// image zoomed to displayWidth x displayHeight from display pixel (displayX,
    /// displayY): each display pixel shows the image pixel a full nearest-neighbour
    /// resample to that size would place there. An image read from its file is drawn
    /// from the blocks held at the step `zoom` asks for, asking for the missing ones.
    /// `edits` are applied; beyond the image is white. True when every image pixel came
    /// from the image held whole or from blocks of that step.
    bool render(int displayWidth, int displayHeight, int displayX, int displayY, double zoom, const PixelEdits& edits,
                uint8_t* target, int targetWidth, int targetHeight, int targetStride);

    /// Stops asking the source for blocks (its file changed or went): what is held is
    /// still drawn, the rest stays in the background colour.
    void freeze();
    bool frozen() const;

    /// Requests not yet started are dropped; reads in hand finish.
    void dropPending();
    void setByteBudget(size_t bytes);
    size_t bytesHeld() const;
    size_t blocksPending() const;
    /// Blocks read since the cache was made (for tests and benchmarks).
    size_t blocksRead() const;

private:
    struct Key {
        uint32_t step = 1;
        uint32_t column = 0;
        uint32_t row = 0;
        bool operator<(const Key& other) const
        {
            return std::tie(step, column, row) < std::tie(other.step, other.column, other.row);
        }
    };
    struct Block {
        CRasterImage pixels;  // SampledExtent of the block's rectangle at its step
        bool failed = false;  // drawn black
    };
    struct Held {
        std::shared_ptr<const Block> block;
        std::list<Key>::iterator recent;
        uint64_t usedIn = 0;  // the last frame that drew it (or asked for it)
    };
    struct Request {
        Key key;
        uint64_t generation = 0;
        int priority = 0;  // higher first: blocks of the step drawn before coarser ones
    };

    std::shared_ptr<const Block> lookUp(const Key& key, bool ask, int priority);
    void ask(const Key& key, int priority);
    void work();
    void store(const Key& key, std::shared_ptr<const Block> block);
    void evictLocked();
    PixelRect blockRect(const Key& key) const;
    /// Draws target columns [x0, x1) and rows [y0, y1) from the image held whole.
    void renderWhole(const CRasterImage& image, int x0, int x1, int y0, int y1);
    /// Draws target columns [x0, x1) and rows [y0, y1) from blocks of steps[stepIndex]
    /// or, where none is held, of the steps after it.
    void renderFrom(const std::vector<uint32_t>& steps, size_t stepIndex, int x0, int x1, int y0, int y1, bool& exact);

    std::shared_ptr<RegionSource> m_source;
    DisplayCacheListener m_listener;
    uint32_t m_coarsestStep = 1;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Key, Held> m_blocks;
    std::list<Key> m_recent;  // most recently used first
    size_t m_bytes = 0;
    size_t m_budget = 0;
    std::vector<Request> m_requests;
    std::map<Key, bool> m_inFlight;  // asked or being read
    uint64_t m_generation = 0;
    bool m_stopping = false;
    bool m_frozen = false;
    bool m_failureReported = false;
    size_t m_blocksRead = 0;
    std::vector<std::thread> m_workers;

    // The frame being drawn by render(): its source pixel for each target column / row.
    std::vector<uint32_t> m_columnPixel;
    std::vector<uint32_t> m_rowPixel;
    uint8_t* m_target = nullptr;
    int m_targetStride = 0;
    int m_columnOffset = 0;  // target column of m_columnPixel[0]
    int m_rowOffset = 0;
};
