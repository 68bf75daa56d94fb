// The tiling worker and the record builders.
//
// With helper threads, tiles are cut and encoded ahead of the reports: a helper
// writes a tile's six files under temporary names, and the worker thread, in grid
// order, reports the tile as started, waits for it, renames its base file into place,
// reports it written, and renames its levels. Cancel is read before each tile is
// reported started; a tile encoded ahead of that point is stopped and its temporary
// files removed, so the files that remain are exactly those of the reported tiles.
// At most `window` tiles (a few, fewer when tiles are large) are held at once.
//
// Pixels come from the job's band source one tile row at a time, the next row read
// ahead on a helper thread while the tiles of the row in hand are encoded. Tiles are
// encoded straight from their band's rows, and each tile keeps its band alive until
// its files are written; the band's memory is then filled again by a later read, and
// at most two bands are in memory. A band that cannot be read ends the run and every
// file of the image is removed again: a refused image leaves nothing behind.
#include "imageset/tile_worker.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "geo/crs.h"
#include "geo/ground_text.h"
#include "raster/image_format.h"
#include "raster/pixel_ops.h"

namespace {

bool WriteTileFile(TileFormat format, const TileOutputOptions& options, const std::string& path,
                   const CRasterImage& image, Status* status)
{
    WriteOptions writeOptions;
    writeOptions.quality = options.jpegQuality;
    if (writeOptions == WriteOptions{})
        return FindImageFormat(TileFormatImageType(format))->tileWriter(path, image, status) != 0;
    return WriteImageAsType(path, TileFormatImageType(format), image, status, {}, writeOptions);
}

// One file of a tile: where it ends up, where it was written, and how that went.
struct OutputFile {
    std::string finalPath;
    std::string writtenPath;
    bool written = false;
    std::string error;
};

struct TileTask {
    int32_t row = 0;
    int32_t column = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::string name;
    OutputFile base;
    std::vector<OutputFile> zoomFiles;  // "_B" to "_F": only those that hold pixels
    bool done = false;  // guarded by the pool's mutex
    std::shared_ptr<const CRasterImage> band;  // the tile row's pixels
    uint32_t bandTop = 0;  // source row of the band's first row
};

TileTask MakeTask(const TileJob& job, int64_t index)
{
    TileTask task;
    task.row = static_cast<int32_t>(index / job.columnCount);
    task.column = static_cast<int32_t>(index % job.columnCount);
    task.height = job.tileHeight + (task.row == job.rowCount - 1 ? job.rowRemainder : 0);
    task.width = job.tileWidth + (task.column == job.columnCount - 1 ? job.columnRemainder : 0);
    task.name = TileName(job.baseName, task.row, task.column);
    return task;
}

// The tile's rectangle of the band. The JPEG and TIFF writers read only the pixels of
// each row, so they are handed a view whose rows are the band's own (no copy, no
// buffer of its own; the band outlives it). A BMP file holds each row's padding as it
// is stored, so a BMP tile is copied into an image of its own.
bool CutTile(const TileJob& job, const CRasterImage& band, int64_t left, int64_t top, CRasterImage& tile,
             Status* status)
{
    if (job.format != TileFormat::Bmp) {
        // Memory row 0 of the view is the tile's bottom row; a row further up the
        // picture is one band row further on.
        tile.bits = const_cast<uint8_t*>(band.pictureRow(static_cast<uint32_t>(top + tile.height - 1))) + left * 3;
        tile.stride = band.stride;
        tile.bitsPerPixel = 24;
        return true;
    }
    if (!tile.Create(static_cast<uint32_t>(tile.width), static_cast<uint32_t>(tile.height), 24, status))
        return false;
    const size_t spanBytes = static_cast<size_t>(tile.width) * 3;
    for (uint32_t y = 0; y < tile.height; ++y)
        std::memcpy(tile.pictureRow(y), band.pictureRow(static_cast<uint32_t>(top + y)) + left * 3, spanBytes);
    return true;
}

// Level n + 1 from level n: the top-left pixel of every 2 x 2 block, which is the
// top-left pixel of the matching f x f block of the tile; or, with `average`, the mean
// of the block. False when a side is 0.
bool HalveImage(const CRasterImage& source, CRasterImage& target, bool average, Status* status)
{
    const uint32_t width = source.width / 2;
    const uint32_t height = source.height / 2;
    if (width == 0 || height == 0) {
        target.Release();
        return false;
    }
    if (!target.Create(width, height, 24, status))
        return false;
    if (average) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* rows[2] = {source.pictureRow(2 * y), source.pictureRow(2 * y + 1)};
            AverageBlocks(rows, 2, source.width, 2, target.pictureRow(y), width);
        }
        return true;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = source.pictureRow(2 * y);
        uint8_t* dst = target.pictureRow(y);
        // Four bytes per pixel move as one word; the fourth is overwritten by the next
        // pixel, and the last pixel moves its three alone.
        for (uint32_t x = 0; x + 1 < width; ++x, dst += 3, src += 6)
            std::memcpy(dst, src, 4);
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
    return true;
}

void WriteOutput(const TileJob& job, const CRasterImage& image, bool temporary, OutputFile& file)
{
    file.writtenPath = temporary ? TemporaryPathBeside(file.finalPath) : file.finalPath;
    Status status;
    file.written = WriteTileFile(job.format, job.output, file.writtenPath, image, &status);
    if (!file.written) {
        file.error = status.ok() ? CFormat("cannot write %s", file.finalPath.c_str())
                                 : NamedAsReplaced(status.message(), file.writtenPath, file.finalPath);
        if (temporary)
            ::unlink(file.writtenPath.c_str());
    }
}

// Cuts one tile and writes it with its levels. `afterBase` runs once the base file has
// been written; `abandon`, when given, is asked before each level file.
void RunTileTask(const TileJob& job, TileTask& task, bool temporary, const std::function<void()>& afterBase,
                 const std::atomic<bool>* abandon)
{
    task.base.finalPath = JoinPath(job.outputFolder, task.name + job.outputExtension);
    CRasterImage tile;
    tile.width = static_cast<uint32_t>(task.width);
    tile.height = static_cast<uint32_t>(task.height);
    Status status;
    if (!CutTile(job, *task.band, static_cast<int64_t>(task.column) * job.tileWidth,
                 static_cast<int64_t>(task.row) * job.tileHeight - task.bandTop, tile, &status)) {
        task.base.error = CFormat("cannot cut tile %s: %s", task.name.c_str(), status.message().c_str());
        if (afterBase)
            afterBase();
        return;
    }
    WriteOutput(job, tile, temporary, task.base);
    if (afterBase)
        afterBase();

    CRasterImage levels[2];
    const CRasterImage* previous = &tile;
    for (int level = 0; level < 5; ++level) {
        if (abandon && abandon->load(std::memory_order_relaxed))
            return;
        CRasterImage& reduced = levels[level % 2];
        Status levelStatus;
        if (!HalveImage(*previous, reduced, job.output.averageLevels, &levelStatus)) {
            if (!levelStatus.ok()) {
                OutputFile failed;
                failed.finalPath = JoinPath(job.outputFolder, task.name + kZoomSuffixes[level] + job.outputExtension);
                failed.error = levelStatus.message();
                task.zoomFiles.push_back(std::move(failed));
            }
            return;  // a level without pixels: the smaller ones have none either
        }
        OutputFile file;
        file.finalPath = JoinPath(job.outputFolder, task.name + kZoomSuffixes[level] + job.outputExtension);
        WriteOutput(job, reduced, temporary, file);
        task.zoomFiles.push_back(std::move(file));
        previous = &reduced;
    }
}

// Moves a file written under its temporary name into place.
void Commit(OutputFile& file)
{
    if (!file.written || file.writtenPath == file.finalPath)
        return;
    if (::rename(file.writtenPath.c_str(), file.finalPath.c_str()) != 0) {
        file.written = false;
        file.error = CFormat("cannot write %s: %s", file.finalPath.c_str(), std::strerror(errno));
        ::unlink(file.writtenPath.c_str());
    }
}

void Discard(const OutputFile& file)
{
    if (file.written && file.writtenPath != file.finalPath)
        ::unlink(file.writtenPath.c_str());
}

// Helper threads that run tile tasks in submission order.
class EncoderPool {
public:
    EncoderPool(const TileJob& job, int threadCount) : m_job(job)
    {
        // A thread that cannot be started only means fewer helpers.
        try {
            for (int i = 0; i < threadCount; ++i)
                m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~EncoderPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_workAvailable.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    int threadCount() const { return static_cast<int>(m_threads.size()); }

    void submit(TileTask* task)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(task);
        }
        m_workAvailable.notify_one();
    }
    void wait(TileTask* task)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_taskDone.wait(lock, [task] { return task->done; });
    }
    /// Stops the tasks not yet taken and cuts short those in hand; waits for them.
    void abandonAll()
    {
        m_abandon.store(true);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (TileTask* task : m_queue) {
            task->band.reset();
            task->done = true;
        }
        m_queue.clear();
        m_taskDone.wait(lock, [this] { return m_busy == 0; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_workAvailable.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            TileTask* task = m_queue.front();
            m_queue.pop_front();
            ++m_busy;
            lock.unlock();
            RunTileTask(m_job, *task, true, {}, &m_abandon);
            task->band.reset();  // the next band read may be waiting for its memory
            lock.lock();
            --m_busy;
            task->done = true;
            m_taskDone.notify_all();
        }
    }

    const TileJob& m_job;  // fixed while the pool lives
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_taskDone;
    std::deque<TileTask*> m_queue;  // guarded by m_mutex
    int m_busy = 0;  // guarded by m_mutex
    bool m_stopping = false;  // guarded by m_mutex
    std::atomic<bool> m_abandon{false};
    std::vector<std::thread> m_threads;
};

void NoteResult(const OutputFile& file, FinishedReport& finished)
{
    if (!file.written && finished.allWritesSucceeded) {
        finished.allWritesSucceeded = false;
        finished.error = file.error;
    }
}

TileWrittenReport WrittenReport(const TileTask& task)
{
    TileWrittenReport report;
    report.name = task.name;
    report.row = task.row;
    report.column = task.column;
    report.width = task.width;
    report.height = task.height;
    report.succeeded = task.base.written;
    report.error = task.base.error;
    return report;
}

// Tiles in hand at once: enough to keep every helper busy, fewer when tiles are large
// against the source, so memory stays near the source image alone.
size_t TileWindow(const TileJob& job, int helpers)
{
    const uint64_t tileBytes =
        static_cast<uint64_t>(StrideForWidth(static_cast<uint32_t>(job.tileWidth + job.columnRemainder))) * 3 *
        static_cast<uint64_t>(job.tileHeight + job.rowRemainder);
    const uint64_t sourceBytes = static_cast<uint64_t>(StrideForWidth(job.source->width())) * 3 * job.source->height();
    const uint64_t budget = std::max<uint64_t>(tileBytes, sourceBytes / 10);
    const uint64_t fit = tileBytes ? budget / tileBytes : 1;
    return static_cast<size_t>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(helpers) + 1));
}

bool JobIsUsable(const TileJob& job)
{
    const BandSource* source = job.source.get();
    if (!source || source->width() == 0 || source->height() == 0 || job.rowCount <= 0 || job.columnCount <= 0 ||
        job.tileWidth <= 0 || job.tileHeight <= 0 || job.rowRemainder < 0 || job.columnRemainder < 0)
        return false;
    // The grid must lie inside the image the worker reads.
    const int64_t gridWidth = static_cast<int64_t>(job.tileWidth) * job.columnCount + job.columnRemainder;
    const int64_t gridHeight = static_cast<int64_t>(job.tileHeight) * job.rowCount + job.rowRemainder;
    return gridWidth <= source->width() && gridHeight <= source->height();
}

// The memory of a file's bands: at most two bands at once, the one whose tiles are
// being encoded and the next, read ahead. A band comes back when its last tile is
// done, and the next band read fills it again: a band is tens of megabytes, and a
// fresh one costs the system mapping, faulting in and clearing it. Shared with the
// bands' deleters, which run on whichever thread lets go of a band last, so it lives
// as long as the last band.
//
// take() waits while both bands are held. That cannot stall for good: bands are held
// only by the feeder (which lets go of its band before it waits for the next) and by
// submitted tasks, which release theirs when they finish or are abandoned.
class BandPool {
public:
    std::unique_ptr<CRasterImage> take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_returned.wait(lock, [this] { return m_inUse < kMaxBands; });
        ++m_inUse;
        if (m_spare.empty())
            return std::make_unique<CRasterImage>();
        std::unique_ptr<CRasterImage> image = std::move(m_spare.back());
        m_spare.pop_back();
        return image;
    }
    void give(std::unique_ptr<CRasterImage> image)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_inUse;
            m_spare.push_back(std::move(image));
        }
        m_returned.notify_all();
    }
    /// Shares `image` among the tasks of a tile row; it comes back here after the last.
    static std::shared_ptr<const CRasterImage> Share(const std::shared_ptr<BandPool>& pool,
                                                     std::unique_ptr<CRasterImage> image)
    {
        return std::shared_ptr<const CRasterImage>(image.release(), [pool](const CRasterImage* band) {
            pool->give(std::unique_ptr<CRasterImage>(const_cast<CRasterImage*>(band)));
        });
    }

private:
    static constexpr int kMaxBands = 2;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    int m_inUse = 0;  // guarded by m_mutex
    std::vector<std::unique_ptr<CRasterImage>> m_spare;  // guarded by m_mutex
};

// Hands each task the band of its tile row. A file's bands are read one ahead on a
// helper thread, so the encoders are kept busy while the next row is decoded; reads
// never overlap and go from the top down.
class BandFeeder {
public:
    explicit BandFeeder(const TileJob& job) : m_job(job) {}
    ~BandFeeder()
    {
        m_band.reset();  // a read ahead may be waiting for its memory
        if (m_next.valid())
            m_next.wait();  // the read in hand ends before the job may go
    }
    BandFeeder(const BandFeeder&) = delete;
    BandFeeder& operator=(const BandFeeder&) = delete;

    /// False when the band cannot be read; `error()` then says why.
    bool feed(TileTask& task)
    {
        if (const CRasterImage* whole = m_job.source->wholeImage()) {
            // An image in memory is cut from directly; nothing owns it here.
            task.band = std::shared_ptr<const CRasterImage>(std::shared_ptr<const CRasterImage>(), whole);
            task.bandTop = 0;
            return true;
        }
        if (task.row != m_row) {
            m_band.reset();  // tasks still holding the previous band keep it
            Band band = m_next.valid() && m_nextRow == task.row ? m_next.get() : readBand(task.row);
            if (!band.image) {
                m_error = band.error;
                return false;
            }
            m_band = std::move(band.image);
            m_row = task.row;
            m_top = band.top;
            startNext(task.row + 1);
        }
        task.band = m_band;
        task.bandTop = m_top;
        return true;
    }
    const std::string& error() const { return m_error; }

private:
    struct Band {
        std::shared_ptr<const CRasterImage> image;  // null when it could not be read
        uint32_t top = 0;
        std::string error;
    };

    Band readBand(int32_t row)
    {
        Band band;
        band.top = static_cast<uint32_t>(static_cast<int64_t>(row) * m_job.tileHeight);
        const uint32_t rows =
            static_cast<uint32_t>(m_job.tileHeight + (row == m_job.rowCount - 1 ? m_job.rowRemainder : 0));
        std::unique_ptr<CRasterImage> image = m_pool->take();
        Status status;
        if (m_job.source->readBand(band.top, rows, *image, &status)) {
            band.image = BandPool::Share(m_pool, std::move(image));
        } else {
            band.error = status.ok() ? std::string("cannot read the image") : status.message();
            m_pool->give(std::move(image));
        }
        return band;
    }

    void startNext(int32_t row)
    {
        if (row >= m_job.rowCount)
            return;
        m_nextRow = row;
        try {
            m_next = std::async(std::launch::async, [this, row] { return readBand(row); });
        } catch (const std::system_error&) {
            m_next = std::future<Band>();  // no thread: the band is read when needed
        }
    }

    const TileJob& m_job;
    std::shared_ptr<BandPool> m_pool = std::make_shared<BandPool>();
    std::shared_ptr<const CRasterImage> m_band;
    int32_t m_row = -1;
    uint32_t m_top = 0;
    std::future<Band> m_next;  // the band of row m_nextRow, being read
    int32_t m_nextRow = -1;
    std::string m_error;
};

// The files of the tiles reported so far, removed again when a band cannot be read.
class WrittenFiles {
public:
    void note(const TileTask& task)
    {
        if (task.base.written)
            m_paths.push_back(task.base.finalPath);
        for (const OutputFile& zoomFile : task.zoomFiles)
            if (zoomFile.written)
                m_paths.push_back(zoomFile.finalPath);
    }
    // An image that stops short (cancelled, a tile that could not be written) is not
    // added to any set: its files go, so none is left that no set lists.
    void removeUnlessComplete(const FinishedReport& finished)
    {
        if (finished.cancelled || !finished.allWritesSucceeded)
            remove();
    }
    void removeAll(FinishedReport& finished, const std::string& error)
    {
        remove();
        finished.readFailed = true;
        finished.allWritesSucceeded = false;
        finished.error = error;
    }

private:
    void remove()
    {
        for (const std::string& path : m_paths)
            ::unlink(path.c_str());
        m_paths.clear();
    }

    std::vector<std::string> m_paths;
};

}  // namespace

bool PrepareTileJob(TileJob& job, const CRasterImage& image, int32_t maxDimension, TileFormat format,
                    const std::string& baseName, const std::string& outputFolder, Status* status)
{
    if (!image.bits || image.bitsPerPixel != 24) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no 24-bit pixels to tile");
        return false;
    }
    auto source = std::make_unique<MemoryBandSource>(image);
    if (!PrepareTileJob(job, *source, image.geo, maxDimension, format, baseName, outputFolder, status))
        return false;
    job.source = std::move(source);
    return true;
}

bool PrepareTileJob(TileJob& job, BandSource& source, const GeoReference& geo, int32_t maxDimension, TileFormat format,
                    const std::string& baseName, const std::string& outputFolder, Status* status)
{
    // A set records each tile by its insertion point and one pixel size, so a turned
    // image would be placed unturned: refused rather than placed wrongly.
    if (IsRotated(geo)) {
        Fail(status, StatusCode::kNotSupported,
             CFormat("the image is rotated (%g, %g) and an image set records only an origin and a pixel size, "
                     "so it cannot hold a rotated image",
                     geo.rotationY, geo.rotationX));
        return false;
    }
    const TileGrid rows = ComputeTileGrid(maxDimension, static_cast<int32_t>(source.height()));
    const TileGrid columns = ComputeTileGrid(maxDimension, static_cast<int32_t>(source.width()));
    if (rows.count <= 0 || columns.count <= 0) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("no tile grid for %u x %u pixels with a maximum of %d", source.width(), source.height(),
                     maxDimension));
        return false;
    }
    job.baseName = baseName;
    job.format = format;
    job.outputExtension = TileFormatExtension(format);
    job.outputFolder = outputFolder;
    job.cancelRequested.store(false);
    job.rowCount = rows.count;
    job.tileHeight = rows.size;
    job.rowRemainder = rows.remainder;
    job.columnCount = columns.count;
    job.tileWidth = columns.size;
    job.columnRemainder = columns.remainder;
    job.maxDimension = maxDimension;
    job.source = std::make_unique<BorrowedBands>(source);
    job.imageHeight = static_cast<int32_t>(source.height());
    job.imageWidth = static_cast<int32_t>(source.width());
    job.geo = geo;
    job.unitCode = static_cast<int32_t>(DescribeCrs(geo.crs).unit);
    return true;
}

namespace {
void TileOnThisThread(TileJob& job, TileListener& listener, FinishedReport& finished);
void TileWithHelpers(TileJob& job, TileListener& listener, int helpers, FinishedReport& finished);
}  // namespace

void TileWorker(TileJob& job, TileListener& listener)
{
    FinishedReport finished;
    if (!JobIsUsable(job)) {
        finished.allWritesSucceeded = false;
        finished.error = "the tiling job does not fit its source image";
        listener.finished(finished);
        return;
    }
    // Temporary files of runs that were killed would otherwise stay in the folder for
    // good: nothing else ever names them.
    RemoveAbandonedTemporaryFiles(job.outputFolder);
    const int helpers = std::clamp<int32_t>(job.encoderThreads, 0, 16);
    if (helpers == 0) {
        TileOnThisThread(job, listener, finished);
        return;
    }
    TileWithHelpers(job, listener, helpers, finished);
}

namespace {

// Every tile cut and written on the calling thread, straight under its final names.
void TileOnThisThread(TileJob& job, TileListener& listener, FinishedReport& finished)
{
    const int64_t total = static_cast<int64_t>(job.rowCount) * job.columnCount;
    BandFeeder bands(job);
    WrittenFiles written;
    for (int64_t k = 0; k < total; ++k) {
        if (job.cancelRequested.load() || CancelAsked(job.cancel)) {
            finished.cancelled = true;
            break;
        }
        TileTask task = MakeTask(job, k);
        if (!bands.feed(task)) {
            written.removeAll(finished, bands.error());
            break;
        }
        ++finished.tilesStarted;
        listener.tileStarted({finished.tilesStarted, task.row, task.column});
        RunTileTask(
            job, task, false,
            [&] {
                NoteResult(task.base, finished);
                finished.tilesWritten += task.base.written ? 1 : 0;
                listener.tileWritten(WrittenReport(task));
            },
            nullptr);
        task.band.reset();
        for (const OutputFile& zoomFile : task.zoomFiles)
            NoteResult(zoomFile, finished);
        written.note(task);
    }
    written.removeUnlessComplete(finished);
    listener.finished(finished);
}

// Tiles encoded ahead by helper threads under temporary names, reported and moved
// into place in grid order on the calling thread.
void TileWithHelpers(TileJob& job, TileListener& listener, int helpers, FinishedReport& finished)
{
    const int64_t total = static_cast<int64_t>(job.rowCount) * job.columnCount;
    const size_t window = TileWindow(job, helpers);
    std::deque<std::unique_ptr<TileTask>> inHand;
    BandFeeder bands(job);
    WrittenFiles written;
    bool readFailed = false;
    {
        EncoderPool pool(job, helpers);
        if (pool.threadCount() == 0) {
            TileOnThisThread(job, listener, finished);
            return;
        }
        int64_t nextToSubmit = 0;
        for (int64_t k = 0; k < total; ++k) {
            if (job.cancelRequested.load() || CancelAsked(job.cancel)) {
                finished.cancelled = true;
                break;
            }
            while (nextToSubmit < total && inHand.size() < window) {
                auto task = std::make_unique<TileTask>(MakeTask(job, nextToSubmit));
                if (!bands.feed(*task)) {
                    readFailed = true;
                    break;
                }
                ++nextToSubmit;
                inHand.push_back(std::move(task));
                pool.submit(inHand.back().get());
            }
            if (readFailed)
                break;
            TileTask& task = *inHand.front();
            ++finished.tilesStarted;
            listener.tileStarted({finished.tilesStarted, task.row, task.column});
            pool.wait(&task);
            Commit(task.base);
            NoteResult(task.base, finished);
            finished.tilesWritten += task.base.written ? 1 : 0;
            listener.tileWritten(WrittenReport(task));
            for (OutputFile& zoomFile : task.zoomFiles) {
                Commit(zoomFile);
                NoteResult(zoomFile, finished);
            }
            written.note(task);
            inHand.pop_front();
        }
        pool.abandonAll();
    }
    if (readFailed)
        written.removeAll(finished, bands.error());
    // Tiles encoded ahead of a cancel were never reported: remove what they wrote.
    for (const auto& task : inHand) {
        Discard(task->base);
        for (const OutputFile& zoomFile : task->zoomFiles)
            Discard(zoomFile);
    }
    written.removeUnlessComplete(finished);
    listener.finished(finished);
}

}  // namespace

std::shared_ptr<CSIMLib> BuildImageRecord(const TileJob& job, const std::string& fileName, const std::string& filePath)
{
    auto record = std::make_shared<CSIMLib>();
    record->fileName = fileName;
    record->filePath = filePath;
    record->insertionX = GroundValueAsWritten(job.geo.originX);
    record->insertionY = GroundValueAsWritten(job.geo.originY);
    record->pixelSize = GroundValueAsWritten(job.geo.pixelSizeX);
    record->width = job.imageWidth;
    record->height = job.imageHeight;
    record->subImageCount = static_cast<int32_t>(static_cast<int64_t>(job.rowCount) * job.columnCount);
    record->zoomLevels = kZoomLevels;
    return record;
}

std::shared_ptr<CIMLib> BuildSubImageRecord(const TileJob& job, const TileWrittenReport& tile)
{
    auto record = std::make_shared<CIMLib>();
    record->fileName = tile.name + job.outputExtension;
    record->filePath = job.outputFolder;
    const double columnOffset = static_cast<double>(static_cast<int64_t>(tile.column) * job.tileWidth);
    const double rowOffset = static_cast<double>(static_cast<int64_t>(tile.row) * job.tileHeight);
    // A tile's position is a sum of doubles that ten decimals may miss by a unit in the
    // last place (500000.0375 + 833 x 0.075 gives 500062.51249999995): held as the
    // set file holds it, 500062.5125.
    record->insertionX = GroundValueAsWritten(job.geo.originX + columnOffset * job.geo.pixelSizeX);
    record->insertionY = GroundValueAsWritten(job.geo.originY - rowOffset * job.geo.pixelSizeX);
    record->pixelSize = GroundValueAsWritten(job.geo.pixelSizeX);
    record->basePixelScale = record->pixelSize;
    record->width = tile.width;
    record->height = tile.height;
    record->zoomLevels = kZoomLevels;
    record->unitCode = job.unitCode;
    return record;
}
