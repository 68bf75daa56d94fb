// The image-set jobs: each reads the set file, changes it and writes it back, and turns
// every failure into a status that names the file it concerns.
#include "imageset/set_operations.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "imageset/batch.h"
#include "imageset/image_set_file.h"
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
    LoadedImage file = LoadImageFile(path, BatchLoadOptions([&cancel] { return cancel.load(); }));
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
        break;
    case BatchImageOutcome::Cancelled:
        addition.status = Status::Cancelled(path + ": cancelled");
        break;
    case BatchImageOutcome::Failed:
        addition.status = Explained(path + ": not added to the set: ", status);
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

AddImagesResult AddImagesToSet(const AddImagesRequest& request, std::atomic<bool>& cancel, AddImagesListener* listener)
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
    const int fileCount = static_cast<int>(request.imagePaths.size());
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
