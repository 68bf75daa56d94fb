// The image-set jobs: each reads the set file, changes it and writes it back, and turns
// every failure into a status that names the file it concerns.
#include "imageset/set_operations.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <system_error>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "imageset/batch.h"
#include "imageset/image_set_file.h"
#include "imageset/set_crs.h"
#include "imageset/set_health.h"

namespace {

// `prefix` followed by the reason, keeping the reason's code.
Status Explained(const std::string& prefix, const Status& reason)
{
    return Status::Error(reason.ok() ? StatusCode::kIoError : reason.code(), prefix + reason.message());
}

TilingSettings MakeTilingSettings(const AddImagesRequest& request, const std::string& setPath)
{
    TilingSettings settings;
    settings.setPath = setPath;
    settings.crsSetPath = setPath;
    settings.outputFolder = DirectoryOf(setPath);
    settings.maxDimension = request.maxDimension > 0 ? request.maxDimension : DefaultMaxDimension(request.layout);
    // The Tractlog layout always writes BMP tiles.
    settings.format = request.layout == TileLayout::Tractlog ? TileFormat::Bmp : request.format;
    settings.encoderThreads = request.encoderThreads;
    return settings;
}

// Passes the worker's reports on, and the caller's cancel flag to the job before each
// tile: the worker reads the job's flag before every tile, right after the report of
// the one before.
class CancelRelay : public TileListener {
public:
    CancelRelay(TileJob& job, const std::atomic<bool>& cancel, TileListener& next)
        : m_job(job), m_cancel(cancel), m_next(next)
    {}

    void tileStarted(const TileStartedReport& report) override
    {
        relayCancel();
        m_next.tileStarted(report);
    }
    void tileWritten(const TileWrittenReport& report) override
    {
        m_next.tileWritten(report);
        relayCancel();
    }
    void finished(const FinishedReport& report) override { m_next.finished(report); }

private:
    void relayCancel()
    {
        if (m_cancel.load())
            m_job.cancelRequested.store(true);
    }

    TileJob& m_job;
    const std::atomic<bool>& m_cancel;
    TileListener& m_next;
};

// Loads one image and, when it can be taken, tiles it into the set.
ImageAddition AddOneImage(const std::string& path, int fileNumber, int fileCount, const TilingSettings& settings,
                          ImageSetLists& lists, std::atomic<bool>& cancel, AddImagesListener& listener)
{
    ImageAddition addition;
    addition.path = path;
    addition.fileNumber = fileNumber;
    LoadedImage file = LoadImageFile(path, BatchLoadOptions([&cancel] { return cancel.load(); }, true));
    const Status loadStatus = file.status;
    const BatchLoadResult loaded = AcceptBatchImage(std::move(file));
    switch (loaded.outcome) {
    case BatchLoadOutcome::Loaded:
        break;
    case BatchLoadOutcome::Unsupported:
        addition.status = Status::NotSupported(path + ": " + loaded.message);
        return addition;
    case BatchLoadOutcome::NoGeoReference:
        addition.stage = ImageAdditionStage::GeoReference;
        addition.status = Status::NotFound(path + ": " + loaded.message);
        return addition;
    case BatchLoadOutcome::Failed:
        addition.status = Explained(path + ": ", Status::Error(loadStatus.code(), loaded.message));
        return addition;
    case BatchLoadOutcome::Cancelled:
        addition.status = Status::Cancelled(loaded.message);
        return addition;
    }

    addition.stage = ImageAdditionStage::Tiling;
    TileJob job;
    CancelRelay relay(job, cancel, listener);
    BatchImageRun run(lists, &relay);
    Status status;
    if (!run.start(job, loaded, settings, &status)) {
        addition.status = Explained(path + ": not added to the set: ", status);
        return addition;
    }
    addition.tileCount = lists.images.back()->subImageCount;
    listener.imageStarted({fileNumber, fileCount, path, addition.tileCount, job.rowCount, job.columnCount});
    // A cancel that came while the image was loading stops the run before its first tile.
    if (cancel.load())
        job.cancelRequested.store(true);
    TileWorker(job, run);
    switch (run.finish(&status)) {
    case BatchImageOutcome::Added:
        addition.stage = ImageAdditionStage::Added;
        addition.crs = loaded.geo.crs;
        // Added to the set file here (not by the caller): the set's system is known now.
        if (!settings.setPath.empty())
            RecordImageSetCrs(settings.setPath, addition.crs, &addition.status);
        break;
    case BatchImageOutcome::Cancelled:
        addition.status = Status::Cancelled(path + ": cancelled");
        break;
    case BatchImageOutcome::Failed:
        addition.status = Explained(path + ": not added to the set: ", status);
        break;
    case BatchImageOutcome::ReadFailed:
        // Refused as a file that cannot be read at all is.
        addition.stage = ImageAdditionStage::Loading;
        addition.status = Status::IoError(path + ": " + status.message());
        break;
    case BatchImageOutcome::SetFileFailed:
        addition.stage = ImageAdditionStage::SetFile;
        addition.status = Explained(path + ": tiled, but the set file could not be rewritten: ", status);
        break;
    }
    return addition;
}

// Refuses a name that is not a set file's and makes the set's folder when it is
// missing, so that its lock has a place beside it.
Status PrepareSetFolder(const std::string& setPath)
{
    if (!EndsWithNoCase(setPath, ".idb"))
        return Status::NotSupported(setPath + ": " + kNotAnImageSetFileMessage);
    const std::string folder = DirectoryOf(setPath);
    std::error_code createError;
    if (!folder.empty())
        std::filesystem::create_directories(folder, createError);
    if (createError)
        return PosixError("cannot create the folder " + folder, createError.value());
    return Status::Ok();
}

// Takes the set file's lock and refuses a read-only file: the first steps of every
// operation that changes a set. False, with the reason in `status`, when it may not go on.
bool LockForChange(SetFileLock& lock, const std::string& setPath, SetFileLockListener* listener,
                   const std::atomic<bool>* cancel, Status& status)
{
    Status step = lock.acquire(setPath, listener, cancel);
    if (step.ok())
        step = CheckSetFileWritable(setPath);
    status.update(step);
    return step.ok();
}

// Serialises the reports of images tiled at the same time: the listener hears one
// call at a time. Tile reports carry no image number, so with several images they
// interleave.
class SerialListener : public AddImagesListener {
public:
    SerialListener(AddImagesListener& next, std::mutex& mutex) : m_next(next), m_mutex(mutex) {}
    void imageStarted(const ImageStartedReport& report) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next.imageStarted(report);
    }
    void tileStarted(const TileStartedReport& report) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next.tileStarted(report);
    }
    void tileWritten(const TileWrittenReport& report) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next.tileWritten(report);
    }
    void finished(const FinishedReport& report) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next.finished(report);
    }

private:
    AddImagesListener& m_next;
    std::mutex& m_mutex;
};

// One image tiled on a job thread into lists of its own, waiting to be added to the
// set in the order given.
struct PendingImage {
    ImageAddition addition;
    // The set as the image's clash check sees it, then its own records when tiled whole:
    // the records from `ownImages` and `ownSubImages` on.
    ImageSetLists lists;
    size_t ownImages = 0;
    size_t ownSubImages = 0;
    bool done = false;  // guarded by the run's mutex
};

// Tiles the images of `request` on `jobs` threads; the calling thread adds each finished
// image to the set, in the order given, and rewrites the set file once per image. An
// image waits while an earlier image with the same base name (the same tile names) is
// still being tiled. After a cancel no image is started; images already tiled whose
// turn never comes are dropped and their tiles removed.
void AddImagesInParallel(const AddImagesRequest& request, const TilingSettings& settings, int jobs,
                         std::atomic<bool>& cancel, AddImagesListener& progress, AddImagesResult& result)
{
    const size_t count = request.imagePaths.size();
    std::vector<PendingImage> pending(count);
    std::vector<std::string> paths(count);
    std::vector<std::string> baseNames(count);
    for (size_t i = 0; i < count; ++i) {
        paths[i] = AbsolutePath(request.imagePaths[i]);
        baseNames[i] = FileStemOf(paths[i]);
    }
    // Each image is tiled without touching the set file: the calling thread writes it.
    TilingSettings imageSettings = settings;
    imageSettings.setPath.clear();

    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;               // guarded by mutex
    std::vector<bool> busy(count);  // guarded by mutex: being tiled now
    std::mutex listenerMutex;
    SerialListener listener(progress, listenerMutex);
    const ImageSetLists opened = result.lists;

    auto work = [&] {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Waits while an image with the same tile names is in hand; the cancel flag
                // is raised from a signal handler, so it is looked at every few moments.
                while (![&] {
                    if (next >= count || cancel.load())
                        return true;
                    for (size_t j = 0; j < next; ++j)
                        if (busy[j] && baseNames[j] == baseNames[next])
                            return false;
                    return true;
                }())
                    changed.wait_for(lock, std::chrono::milliseconds(50));
                if (next >= count || cancel.load())
                    return;
                index = next++;
                busy[index] = true;
                // Its tile names are checked against the set and against every earlier
                // image of this run with the same base name; those have all finished.
                PendingImage& image = pending[index];
                image.lists = opened;
                for (size_t j = 0; j < index; ++j) {
                    if (baseNames[j] != baseNames[index] || pending[j].addition.stage != ImageAdditionStage::Added)
                        continue;
                    const PendingImage& earlier = pending[j];
                    image.lists.images.insert(image.lists.images.end(),
                                              earlier.lists.images.begin() + earlier.ownImages,
                                              earlier.lists.images.end());
                    image.lists.subImages.insert(image.lists.subImages.end(),
                                                 earlier.lists.subImages.begin() + earlier.ownSubImages,
                                                 earlier.lists.subImages.end());
                }
                image.ownImages = image.lists.images.size();
                image.ownSubImages = image.lists.subImages.size();
            }
            PendingImage& image = pending[index];
            image.addition = AddOneImage(paths[index], static_cast<int>(index) + 1, static_cast<int>(count),
                                         imageSettings, image.lists, cancel, listener);
            {
                std::lock_guard<std::mutex> lock(mutex);
                busy[index] = false;
                image.done = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int t = 0; t < jobs; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for only means fewer images at once.
    }
    if (threads.empty())
        work();

    // The calling thread adds the images in order as they finish.
    size_t added = 0;
    for (; added < count; ++added) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!pending[added].done && !(cancel.load() && added >= next))
            changed.wait_for(lock, std::chrono::milliseconds(50));
        if (!pending[added].done)
            break;  // cancelled before it was started
        lock.unlock();
        PendingImage& image = pending[added];
        if (cancel.load() && image.addition.status.code() == StatusCode::kCancelled)
            break;
        // Images tiled at the same time were checked against the set's coordinate system
        // before the first of them gave it one: checked again in turn.
        const Status crs = image.addition.stage == ImageAdditionStage::Added
                               ? CheckImageSetCrs(settings.setPath, image.addition.crs)
                               : Status::Ok();
        if (!crs.ok()) {
            std::vector<CIMLib> tiles;
            for (size_t k = image.ownSubImages; k < image.lists.subImages.size(); ++k)
                tiles.push_back(*image.lists.subImages[k]);
            DeleteTileFiles(tiles, result.lists, DirectoryOf(settings.setPath));
            image.addition.stage = ImageAdditionStage::Tiling;
            image.addition.status = Explained(image.addition.path + ": not added to the set: ", crs);
        }
        if (image.addition.stage == ImageAdditionStage::Added) {
            const size_t imagesBefore = result.lists.images.size();
            const size_t subImagesBefore = result.lists.subImages.size();
            result.lists.images.insert(result.lists.images.end(), image.lists.images.begin() + image.ownImages,
                                       image.lists.images.end());
            result.lists.subImages.insert(result.lists.subImages.end(),
                                          image.lists.subImages.begin() + image.ownSubImages,
                                          image.lists.subImages.end());
            Status written;
            if (WriteImageSetFile(settings.setPath, result.lists, &written)) {
                RecordImageSetCrs(settings.setPath, image.addition.crs, &image.addition.status);
            } else {
                result.lists.images.resize(imagesBefore);
                result.lists.subImages.resize(subImagesBefore);
                image.addition.stage = ImageAdditionStage::SetFile;
                image.addition.status =
                    Explained(image.addition.path + ": tiled, but the set file could not be rewritten: ", written);
            }
        }
        result.status.update(image.addition.status);
        {
            std::lock_guard<std::mutex> listenerLock(listenerMutex);
            progress.imageFinished(image.addition);
        }
        result.images.push_back(std::move(image.addition));
    }
    for (std::thread& thread : threads)
        thread.join();
    // Images tiled after the first one the cancel stopped never get their turn: their
    // tiles go again, as a cancelled image's do.
    for (size_t i = added; i < count; ++i) {
        if (!pending[i].done || pending[i].addition.stage != ImageAdditionStage::Added)
            continue;
        std::vector<CIMLib> tiles;
        for (size_t k = pending[i].ownSubImages; k < pending[i].lists.subImages.size(); ++k)
            tiles.push_back(*pending[i].lists.subImages[k]);
        DeleteTileFiles(tiles, result.lists, DirectoryOf(settings.setPath));
    }
}

}  // namespace

OpenedImageSet OpenOrCreateImageSet(const std::string& setPath)
{
    OpenedImageSet result;
    result.status = PrepareSetFolder(setPath);
    if (!result.status.ok())
        return result;
    std::error_code error;
    if (std::filesystem::exists(setPath, error)) {
        // Only a set that reads whole is taken: its lists are written back later, and
        // a partial read would drop the records it missed.
        result.status = ReadWholeImageSetFile(setPath, result.lists);
        return result;
    }
    result.created = WriteImageSetFile(setPath, result.lists, &result.status);
    return result;
}

int DefaultTilingJobs()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1, static_cast<int>(cores / 2));
}

AddImagesResult AddImagesToSet(const AddImagesRequest& request, std::atomic<bool>& cancel,
                               AddImagesListener* listener)
{
    AddImagesListener silent;
    AddImagesListener& progress = listener ? *listener : silent;
    AddImagesResult result;
    result.setPath = AbsolutePath(request.setPath);
    result.status = PrepareSetFolder(result.setPath);
    if (!result.status.ok())
        return result;
    SetFileLock lock;
    if (!LockForChange(lock, result.setPath, &progress, &cancel, result.status)) {
        result.cancelled = result.status.isCancelled();
        return result;
    }
    OpenedImageSet opened = OpenOrCreateImageSet(result.setPath);
    if (!opened.status.ok()) {
        result.status = opened.status;
        return result;
    }
    result.setOpened = true;
    result.lists = std::move(opened.lists);

    const TilingSettings settings = MakeTilingSettings(request, result.setPath);
    int fileCount = static_cast<int>(request.imagePaths.size());
    const int jobs = std::min(request.jobs > 0 ? request.jobs : DefaultTilingJobs(), fileCount);
    if (jobs > 1) {
        AddImagesInParallel(request, settings, jobs, cancel, progress, result);
        fileCount = 0;  // every image has been taken up
    }
    for (int i = 0; i < fileCount; ++i) {
        if (cancel.load())
            break;
        ImageAddition addition = AddOneImage(AbsolutePath(request.imagePaths[static_cast<size_t>(i)]), i + 1, fileCount,
                                             settings, result.lists, cancel, progress);
        result.status.update(addition.status);
        progress.imageFinished(addition);
        result.images.push_back(std::move(addition));
    }
    result.cancelled = cancel.load();
    if (result.cancelled)
        result.status.update(
            Status::Cancelled(result.setPath + ": cancelled; the set keeps the images completed before"));
    return result;
}

RemoveImageResult RemoveImageFromSet(const std::string& givenSetPath, const std::string& imageName,
                                     SetFileLockListener* listener)
{
    RemoveImageResult result;
    const std::string setPath = AbsolutePath(givenSetPath);
    SetFileLock lock;
    if (!LockForChange(lock, setPath, listener, nullptr, result.status))
        return result;
    ImageSetLists lists;
    if (!ReadImageSetFile(setPath, lists, &result.status))
        return result;
    size_t index = 0;
    while (index < lists.images.size() && lists.images[index]->fileName != imageName)
        ++index;
    if (index == lists.images.size()) {
        result.status = Status::NotFound(setPath + ": no image named " + imageName);
        return result;
    }
    std::vector<CIMLib> removed;
    RemoveImageRecords(lists, index, &removed);
    result.subImagesRemoved = removed.size();
    // The set file is rewritten first: tiles are deleted only once no file lists them.
    if (!WriteImageSetFile(setPath, lists, &result.status))
        return result;
    result.setRewritten = true;
    Status deletion;
    result.deletion = DeleteTileFiles(removed, lists, DirectoryOf(setPath), &deletion);
    if (!deletion.ok())
        result.status.update(Explained(givenSetPath + ": " + imageName + ": ", deletion));
    return result;
}

ImportImageSetResult ImportImageSet(const std::string& setPath, const std::string& otherPath,
                                    SetFileLockListener* listener)
{
    ImportImageSetResult result;
    SetFileLock lock;
    if (!LockForChange(lock, setPath, listener, nullptr, result.status))
        return result;
    ImageSetLists lists;
    if (!ReadImageSetFile(setPath, lists, &result.status))
        return result;
    const size_t images = lists.images.size();
    const size_t subImages = lists.subImages.size();
    const Status read = ReadChosenImageSetFile(otherPath, result.importedPath, lists);
    if (!read.ok()) {
        result.status = Explained(result.importedPath + ": ", read);
        return result;
    }
    result.imagesImported = lists.images.size() - images;
    result.subImagesImported = lists.subImages.size() - subImages;
    WriteImageSetFile(setPath, lists, &result.status);
    return result;
}
