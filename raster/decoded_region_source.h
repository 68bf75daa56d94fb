// The region source of a file whose format has no region reader (a JPEG above all,
// whose decoder can only go from the top down): the file is decoded once, a band at a
// time on a thread of the source's own, into a cache folder. The pass writes the
// full-resolution rows to a raw file and sampled copies at steps 4, 16, 64 and 256
// (every n-th pixel of every n-th row, so a read from them is an exact sample of the
// image), keeping a copy in memory when it is small and on disk otherwise. Regions are
// read from the cache while the pass goes on; rows it has not reached are answered with
// kNotReady, so the view draws a coarser copy and asks again. Memory stays at a band or
// two plus the small copies whatever the image's size.
//
// Threads: the pass thread writes the cache, while the band copy it runs decodes the
// next band on a helper thread; any number of threads read regions at once; the owner
// cancels and destroys the source on its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/file.h"
#include "base/status.h"
#include "raster/band_source.h"
#include "raster/region_source.h"

/// What the decode pass reports, on the pass thread; either call may be empty. The
/// calls may read regions of the source but must not cancel or destroy it (that waits
/// for the pass thread, the one they run on).
struct DecodePassListener {
    /// After each band: the rows [0, rowsDone) of `rowsTotal` can be read.
    std::function<void(uint32_t rowsDone, uint32_t rowsTotal)> progress;
    /// Once, last: ok when every row is in the cache, kCancelled when the pass was
    /// stopped, otherwise why the rows could not be read (a damaged file) or kept (a
    /// full disk). Also called when the pass is stopped by the source's destruction.
    std::function<void(const Status& outcome)> ended;
};

/// How much of the cache is kept in memory.
struct DecodeCacheSettings {
    /// A sampled copy of at most this many bytes is kept in memory, a larger one on disk.
    uint64_t memoryLevelBytes = 4u << 20;
};

class DecodedRegionSource : public RegionSource {
public:
    /// Stops the pass, waits for its thread and removes the cache folder: cancel().
    ~DecodedRegionSource() override;
    DecodedRegionSource(const DecodedRegionSource&) = delete;
    DecodedRegionSource& operator=(const DecodedRegionSource&) = delete;

    /// As RegionSource::readRegion, from the sampled copy with the largest step that
    /// divides `step`, rect.left and rect.top (the full-resolution rows when none does).
    /// Rows the pass has not reached yet are black and the read gives false with
    /// kNotReady; rows below where a failed pass stopped are black and give the pass's
    /// reason; the rows above are read in both cases.
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel = {}) override;

    /// Rows [0, rowsDone()) are in the cache and can be read.
    uint32_t rowsDone() const { return m_rowsDone.load(std::memory_order_acquire); }
    /// Whether the pass has ended, complete or not.
    bool finished() const { return m_state.load(std::memory_order_acquire) != PassState::Running; }
    /// Ok while the pass runs and once it is complete; its reason when it failed or was
    /// cancelled.
    Status passStatus() const;
    /// The cache folder (removed by cancel()).
    const std::string& folder() const { return m_folder; }

    /// Asks the pass to stop before its next band and returns at once.
    void requestCancel() { m_cancelRequested.store(true, std::memory_order_relaxed); }
    /// Stops the pass before its next band, waits for its thread and removes the cache
    /// folder with everything in it. Rows already decoded can still be read (the files
    /// stay open until the source goes). Not from the listener's calls.
    void cancel();

private:
    friend std::unique_ptr<DecodedRegionSource> OpenDecodedRegionSource(std::unique_ptr<BandSource> bands,
                                                                        const std::string& cacheParentFolder,
                                                                        DecodePassListener listener, Status* status,
                                                                        const DecodeCacheSettings& settings);

    enum class PassState { Running, Complete, Failed, Cancelled };

    // One copy of the image: the full resolution (step 1) or a sampled one, its rows of
    // width * 3 bytes (blue, green, red) from the top down, in memory or in a file.
    struct Level {
        uint32_t step = 1;
        uint32_t width = 0;
        uint32_t height = 0;
        size_t rowBytes = 0;
        FileDescriptor file;
        std::unique_ptr<uint8_t[]> memory;
    };
    static constexpr std::array<uint32_t, 5> kLevelSteps = {1, 4, 16, 64, 256};

    DecodedRegionSource(std::unique_ptr<BandSource> bands, std::string folder, DecodePassListener listener);
    bool createLevels(const DecodeCacheSettings& settings, Status* status);
    const Level& levelFor(const PixelRect& rect, uint32_t step) const;
    bool readLevelRow(const Level& level, uint32_t row, uint32_t left, uint32_t step, uint32_t count, uint8_t* target,
                      std::unique_ptr<uint8_t[]>& span, Status* status) const;
    void runPass();
    Status decodeAll();
    // Stores rows [first, first + rows) of `band` as the image's rows from `top`, and
    // their samples; `staging` holds the sampled rows on the way to disk.
    bool storeBand(uint32_t top, const CRasterImage& band, uint32_t first, uint32_t rows, uint8_t* staging,
                   Status* status);
    class CacheSink;

    // Fixed once the pass starts. In a level's memory the rows from rowsDone on are
    // written by the pass alone, the rows before it only read.
    const std::string m_folder;
    std::array<Level, kLevelSteps.size()> m_levels;
    const DecodePassListener m_listener;

    // Used by the pass alone while it runs (and released by it at the end).
    std::unique_ptr<BandSource> m_bands;

    // Shared by the pass and the readers. The pass publishes rows with m_rowsDone and
    // its end with m_state, both after the data they cover.
    std::atomic<uint32_t> m_rowsDone{0};
    std::atomic<PassState> m_state{PassState::Running};
    std::atomic<bool> m_cancelRequested{false};
    mutable std::mutex m_statusMutex;
    Status m_passStatus;  // guarded by m_statusMutex

    // The owner's side: guarded by m_stopMutex, so that cancel() may be called from
    // several threads.
    std::mutex m_stopMutex;
    std::thread m_pass;
    bool m_folderRemoved = false;
};

/// Makes a cache folder under `cacheParentFolder` (created when missing) and starts
/// decoding `bands` into it from the top down on a thread of its own; `listener` hears
/// of the pass, perhaps before this returns. Null, with the reason in `status`, when
/// the source has no rows, the folder or its files cannot be made, or the disk has no
/// room for the decoded copy.
std::unique_ptr<DecodedRegionSource> OpenDecodedRegionSource(std::unique_ptr<BandSource> bands,
                                                             const std::string& cacheParentFolder,
                                                             DecodePassListener listener, Status* status,
                                                             const DecodeCacheSettings& settings = {});

/// Removes the cache folders in `cacheParentFolder` that no running process uses any
/// more (the rules of RemoveAbandonedTemporaryFolders): those of this machine whose
/// process is gone, and those of another machine untouched for two days. Returns how
/// many were removed.
size_t RemoveAbandonedDecodeCaches(const std::string& cacheParentFolder);

/// The folder for decode caches, created when missing: "tilvane/decoded" in
/// XDG_CACHE_HOME or ~/.cache, else "tilvane-<user id>/decoded" in TMPDIR or /tmp.
/// Empty when none of them can be made.
std::string DefaultDecodeCacheFolder();
