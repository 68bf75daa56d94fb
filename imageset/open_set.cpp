// The open set: see open_set.h. Its changes read and write the set file under the
// file's lock and turn every failure into a status that names the file it concerns.
#include "imageset/open_set.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/c_format.h"
#include "base/path.h"
#include "base/text.h"
#include "imageset/addition_journal.h"
#include "imageset/batch.h"
#include "imageset/image_set_file.h"
#include "imageset/set_crs.h"
#include "imageset/set_health.h"
#include "raster/image_format.h"

namespace {

// `prefix` followed by the reason, keeping the reason's code.
Status Explained(const std::string& prefix, const Status& reason)
{
    return Status::Error(reason.ok() ? StatusCode::kIoError : reason.code(), prefix + reason.message());
}

// The images are tiled into the set file's folder; the set writes its file itself
// after each image.
TilingSettings MakeTilingSettings(const AddImagesRequest& request, const std::string& setPath)
{
    TilingSettings settings;
    settings.crsSetPath = setPath;
    settings.outputFolder = DirectoryOf(setPath);
    settings.maxDimension = request.maxDimension > 0 ? request.maxDimension : DefaultMaxDimension(request.layout);
    // The Tractlog layout always writes BMP tiles.
    settings.format = request.layout == TileLayout::Tractlog ? TileFormat::Bmp : request.format;
    settings.encoderThreads = request.encoderThreads;
    settings.output = request.output;
    return settings;
}

// Writes the set's file from the lists given.
using WriteSet = std::function<bool(Status* status)>;

// After an image was added to the lists: writes the set file, or, when it cannot be
// written, drops the image's records and tiles again and says why.
void WriteOrDrop(ImageSetLists& lists, size_t imagesBefore, size_t subImagesBefore, const TilingSettings& settings,
                 const WriteSet& write, ImageAddition& addition)
{
    Status written;
    if (write(&written)) {
        // The set's coordinate system is known from its first image that names one.
        RecordImageSetCrs(settings.crsSetPath, addition.crs, &addition.status);
        return;
    }
    DropNewRecords(lists, imagesBefore, subImagesBefore, settings.outputFolder);
    addition.stage = ImageAdditionStage::SetFile;
    addition.status = Explained(addition.path + ": tiled, but the set file could not be rewritten: ", written);
}

// Where an image being tiled is recorded as being added: the set's journal, and the
// entry that stays until the image is listed or its tiles are gone.
struct JournalPlace {
    AdditionJournal& journal;
    AdditionInProgress& entry;
};

ImageAddition TileLoadedImage(const BatchLoadResult& loaded, int fileNumber, int fileCount,
                              const TilingSettings& settings, ImageSetLists& lists, const CancelCheck& cancel,
                              AddImagesListener& listener, const JournalPlace& journal);

// Loads one image and, when it can be taken, tiles it into the set.
ImageAddition AddOneImage(const std::string& path, int fileNumber, int fileCount, const TilingSettings& settings,
                          ImageSetLists& lists, const CancelCheck& cancel, AddImagesListener& listener,
                          const JournalPlace& journal)
{
    ImageAddition addition;
    addition.path = path;
    addition.fileNumber = fileNumber;
    LoadedImage file = LoadImageFile(path, BatchLoadOptions(cancel, true));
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

    return TileLoadedImage(loaded, fileNumber, fileCount, settings, lists, cancel, listener, journal);
}

// Tiles an image that was loaded (or is in memory) into the set's lists.
ImageAddition TileLoadedImage(const BatchLoadResult& loaded, int fileNumber, int fileCount,
                              const TilingSettings& settings, ImageSetLists& lists, const CancelCheck& cancel,
                              AddImagesListener& listener, const JournalPlace& journal)
{
    ImageAddition addition;
    const std::string& path = loaded.sourcePath;
    addition.path = path;
    addition.fileNumber = fileNumber;
    addition.stage = ImageAdditionStage::Tiling;
    TileJob job;
    BatchImageRun run(lists, &listener);
    Status status;
    if (!run.start(job, loaded, settings, &status)) {
        addition.status = Explained(path + ": not added to the set: ", status);
        return addition;
    }
    // Before the first tile: a program killed from here on leaves tiles that the set's
    // check and its next addition know for the set's own.
    uint64_t entry = 0;
    if (!journal.journal.begin(path, job.outputFolder, job.baseName, job.outputExtension, entry, &status)) {
        (void)run.finish();  // no worker ran: the image's record goes again
        addition.status = Explained(path + ": not added to the set: ", status);
        return addition;
    }
    journal.entry = AdditionInProgress(journal.journal, entry);
    addition.tileCount = lists.images.back()->subImageCount;
    listener.imageStarted({fileNumber, fileCount, path, addition.tileCount, job.rowCount, job.columnCount});
    // The worker asks the caller's check before each tile: a cancel that came while the
    // image was loading stops the run before its first.
    job.cancel = cancel;
    TileWorker(job, run);
    switch (run.finish(&status)) {
    case BatchImageOutcome::Added:
        addition.stage = ImageAdditionStage::Added;
        addition.crs = loaded.geo.crs;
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
    AdditionInProgress inProgress;  // until the image is listed or its tiles are gone

    // Removes the tiles of an image tiled whole that does not join the set; its journal
    // entry goes with them.
    void dropTiles(const ImageSetLists& set, const std::string& outputFolder)
    {
        std::vector<CIMLib> tiles;
        for (size_t k = ownSubImages; k < lists.subImages.size(); ++k)
            tiles.push_back(*lists.subImages[k]);
        DeleteTileFiles(tiles, set, outputFolder);
        inProgress.end();
    }
};

// Tiles the images of `request` on `jobs` threads; the calling thread adds each finished
// image to the set, in the order given, and rewrites the set file once per image. An
// image waits while an earlier image with the same base name (the same tile names) is
// still being tiled. After a cancel no image is started; images already tiled whose
// turn never comes are dropped and their tiles removed. Nobody polls: every wait ends
// on a change another thread announces (an image done, a job thread gone), and a
// cancel is seen by the images being tiled, which then end and announce it.
void AddImagesInParallel(const AddImagesRequest& request, const TilingSettings& settings, int jobs,
                         const CancelCheck& cancel, AddImagesListener& progress, ImageSetLists& lists,
                         const WriteSet& write, AdditionJournal& journal, AddImagesResult& result)
{
    const size_t count = request.imagePaths.size();
    std::vector<PendingImage> pending(count);
    std::vector<std::string> paths(count);
    std::vector<std::string> baseNames(count);
    for (size_t i = 0; i < count; ++i) {
        paths[i] = AbsolutePath(request.imagePaths[i]);
        baseNames[i] = FileStemOf(paths[i]);
    }

    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;  // guarded by mutex
    std::vector<bool> busy(count);  // guarded by mutex: being tiled now
    std::mutex listenerMutex;
    SerialListener listener(progress, listenerMutex);
    const ImageSetLists opened = lists;

    auto work = [&] {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Waits while an image with the same tile names is in hand: its end is
                // announced, cancelled or not.
                changed.wait(lock, [&] {
                    if (next >= count || CancelAsked(cancel))
                        return true;
                    for (size_t j = 0; j < next; ++j)
                        if (busy[j] && baseNames[j] == baseNames[next])
                            return false;
                    return true;
                });
                if (next >= count || CancelAsked(cancel)) {
                    // The calling thread may be waiting for an image no thread will start.
                    lock.unlock();
                    changed.notify_all();
                    return;
                }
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
            image.addition = AddOneImage(paths[index], static_cast<int>(index) + 1, static_cast<int>(count), settings,
                                         image.lists, cancel, listener, {journal, image.inProgress});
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
        changed.wait(lock, [&] { return pending[added].done || (CancelAsked(cancel) && added >= next); });
        if (!pending[added].done)
            break;  // cancelled before it was started
        lock.unlock();
        PendingImage& image = pending[added];
        if (CancelAsked(cancel) && image.addition.status.code() == StatusCode::kCancelled)
            break;
        // Images tiled at the same time were checked against the set's coordinate system
        // before the first of them gave it one: checked again in turn.
        Status crs;
        if (image.addition.stage == ImageAdditionStage::Added &&
            !CheckImageSetCrs(settings.crsSetPath, image.addition.crs, &crs)) {
            image.dropTiles(lists, settings.outputFolder);
            image.addition.stage = ImageAdditionStage::Tiling;
            image.addition.status = Explained(image.addition.path + ": not added to the set: ", crs);
        }
        if (image.addition.stage == ImageAdditionStage::Added) {
            const size_t imagesBefore = lists.images.size();
            const size_t subImagesBefore = lists.subImages.size();
            lists.images.insert(lists.images.end(), image.lists.images.begin() + image.ownImages,
                                image.lists.images.end());
            lists.subImages.insert(lists.subImages.end(), image.lists.subImages.begin() + image.ownSubImages,
                                   image.lists.subImages.end());
            WriteOrDrop(lists, imagesBefore, subImagesBefore, settings, write, image.addition);
        }
        image.inProgress.end();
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
    for (size_t i = added; i < count; ++i)
        if (pending[i].done && pending[i].addition.stage == ImageAdditionStage::Added)
            pending[i].dropTiles(lists, settings.outputFolder);
}

// The folders a set file at `setPath` would need made, outermost first.
std::vector<std::string> MissingFolders(const std::string& setPath)
{
    std::vector<std::string> missing;
    for (std::string folder = DirectoryOf(setPath); !folder.empty() && folder != "/"; folder = DirectoryOf(folder)) {
        std::error_code error;
        if (std::filesystem::exists(folder, error) || error)
            break;
        missing.insert(missing.begin(), folder);
    }
    return missing;
}

// Removes folders made for a set that was never written, deepest first; a folder that
// holds anything stays.
void RemoveMadeFolders(const std::vector<std::string>& folders)
{
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        ::rmdir(it->c_str());
}

// The image in hand as Add Image to Image Set takes it: tiles named from the file name
// up to its first ".", the record under the whole file name (a MrSID image under its
// JPEG conversion's), its pixels read from the caller's bands.
BatchLoadResult ImageInHand(BandSource& source, const GeoReference& geo, const std::string& imagePath)
{
    BatchLoadResult loaded;
    loaded.outcome = BatchLoadOutcome::Loaded;
    loaded.sourcePath = imagePath;
    loaded.loadedPath = imagePath;
    loaded.type = ClassifyImageFile(imagePath);
    loaded.geo = geo;
    loaded.source = std::make_unique<BorrowedBands>(source);
    const std::string fileName = FileNameOf(imagePath);
    loaded.baseName = fileName.substr(0, fileName.find('.'));
    loaded.recordFileName = EndsWith(fileName, ".sid") ? fileName.substr(0, fileName.size() - 4) + ".jpg" : fileName;
    loaded.recordFilePath = DirectoryOf(imagePath);
    return loaded;
}

bool HasPixels(const BandSource& source) { return source.width() > 0 && source.height() > 0; }

TilingSettings ImageInHandSettings(const AddImageSettings& settings, const std::string& setPath)
{
    AddImagesRequest request;
    request.layout = settings.layout;
    request.maxDimension = settings.maxDimension;
    request.format = settings.format;
    request.encoderThreads = settings.encoderThreads;
    request.output = settings.output;
    return MakeTilingSettings(request, setPath);
}

}  // namespace

OpenImageSet::~OpenImageSet() { close(); }

bool OpenImageSet::open(const std::string& path, MissingSetFile missing, bool holdLock, SetFileLockListener* listener,
                        const CancelCheck& cancel, Status* status)
{
    const std::string setPath = AbsolutePath(path);
    if (!EndsWithNoCase(setPath, ".idb")) {
        Fail(status, StatusCode::kNotSupported, setPath + ": " + kNotAnImageSetFileMessage);
        return false;
    }
    std::error_code existsError;
    bool exists = std::filesystem::exists(setPath, existsError) || existsError;
    if (!exists && missing == MissingSetFile::Refuse) {
        ImageSetLists none;
        Status read;
        ReadImageSetFile(setPath, none, &read);  // says why, in the reader's words
        Fail(status, read);
        return read.ok();
    }
    const std::vector<std::string> made = MissingFolders(setPath);
    std::error_code createError;
    std::filesystem::create_directories(DirectoryOf(setPath), createError);
    if (createError) {
        Fail(status, PosixError("cannot create the folder " + DirectoryOf(setPath), createError.value()));
        return false;
    }
    // A held lock is taken before the first read: the whole call sees one state of the
    // file. Only a call that holds its lock replaces a set opened before.
    if (holdLock) {
        close();
        if (!m_heldLock.acquire(setPath, listener, cancel, status)) {
            RemoveMadeFolders(made);
            return false;
        }
    }
    ImageSetLists lists;
    exists = std::filesystem::exists(setPath, existsError) || existsError;
    Status read;
    if (exists) {
        // Only a set that reads whole is taken: its lists are written back later, and a
        // partial read would drop the records it missed.
        ReadImageSetFile(setPath, lists, &read);
    } else if (missing == MissingSetFile::CreateNow) {
        exists = WriteImageSetFile(setPath, lists, &read);
    }
    if (!read.ok()) {
        // The lock file of a set that is there stays; one made for nothing goes.
        if (holdLock && exists)
            m_heldLock.release();
        else if (holdLock)
            m_heldLock.releaseAndRemove();
        RemoveMadeFolders(made);
        Fail(status, read);
        return false;
    }
    if (!holdLock)
        close();
    m_open = true;
    m_path = setPath;
    m_onDisk = DeepCopyOfLists(lists);
    m_lists = std::move(lists);
    m_fileWritten = exists;
    m_madeFolders = exists ? std::vector<std::string>() : made;
    return true;
}

void OpenImageSet::close()
{
    if (m_open && !m_fileWritten) {
        std::error_code error;
        if (!std::filesystem::exists(m_path, error) && !error) {
            m_heldLock.releaseAndRemove();
            RemoveMadeFolders(m_madeFolders);
        }
    }
    m_heldLock.release();
    m_open = false;
    m_path.clear();
    m_onDisk = ImageSetLists();
    m_madeFolders.clear();
    m_fileWritten = false;
}

bool OpenImageSet::beginChange(SetFileLock& lock, SetFileLockListener* listener, const CancelCheck& cancel,
                               Status* status)
{
    if (!m_open) {
        Fail(status, StatusCode::kInvalidArgument, "no image set is open");
        return false;
    }
    if (!m_heldLock.held() && !lock.acquire(m_path, listener, cancel, status))
        return false;
    if (!CheckSetFileWritable(m_path, status))
        return false;
    // What additions killed before their images were listed left goes first.
    RemoveAbandonedAdditions(m_path, m_heldLock.held() || lock.held());
    // Images another program appended since this one last read or wrote the file stay,
    // after this program's own.
    ImageSetLists onDisk;
    if (m_fileWritten && ReadImageSetFile(m_path, onDisk) && TakeOverAppendedRecords(m_onDisk, onDisk, m_lists))
        m_onDisk = std::move(onDisk);
    return true;
}

bool OpenImageSet::writeFile(Status* status)
{
    if (!WriteImageSetFile(m_path, m_lists, status))
        return false;
    m_onDisk = DeepCopyOfLists(m_lists);
    m_fileWritten = true;
    m_madeFolders.clear();
    return true;
}

AddImagesResult OpenImageSet::addImages(const AddImagesRequest& request, const CancelCheck& cancel,
                                        AddImagesListener* listener)
{
    AddImagesListener silent;
    AddImagesListener& progress = listener ? *listener : silent;
    AddImagesResult result;
    result.setPath = m_path;
    SetFileLock lock;
    if (!beginChange(lock, &progress, cancel, &result.status)) {
        result.cancelled = result.status.isCancelled();
        return result;
    }
    result.setOpened = true;
    AdditionJournal journal(m_path);
    const WriteSet write = [this](Status* status) { return writeFile(status); };
    const TilingSettings settings = MakeTilingSettings(request, m_path);
    int fileCount = static_cast<int>(request.imagePaths.size());
    const int jobs = std::min(request.jobs > 0 ? request.jobs : DefaultTilingJobs(), fileCount);
    if (jobs > 1) {
        AddImagesInParallel(request, settings, jobs, cancel, progress, m_lists, write, journal, result);
        fileCount = 0;  // every image has been taken up
    }
    for (int i = 0; i < fileCount; ++i) {
        if (CancelAsked(cancel))
            break;
        const size_t imagesBefore = m_lists.images.size();
        const size_t subImagesBefore = m_lists.subImages.size();
        AdditionInProgress inProgress;
        ImageAddition addition = AddOneImage(AbsolutePath(request.imagePaths[static_cast<size_t>(i)]), i + 1, fileCount,
                                             settings, m_lists, cancel, progress, {journal, inProgress});
        if (addition.stage == ImageAdditionStage::Added)
            WriteOrDrop(m_lists, imagesBefore, subImagesBefore, settings, write, addition);
        inProgress.end();
        result.status.update(addition.status);
        progress.imageFinished(addition);
        result.images.push_back(std::move(addition));
    }
    result.lists = m_lists;
    result.cancelled = CancelAsked(cancel);
    if (result.cancelled)
        result.status.update(Status::Cancelled(m_path + ": cancelled; the set keeps the images completed before"));
    return result;
}

ImageAddition OpenImageSet::addImage(BandSource& source, const GeoReference& geo, const std::string& imagePath,
                                     const AddImageSettings& settings, const CancelCheck& cancel,
                                     AddImagesListener* listener)
{
    AddImagesListener silent;
    AddImagesListener& progress = listener ? *listener : silent;
    ImageAddition addition;
    addition.path = imagePath;
    addition.fileNumber = 1;
    SetFileLock lock;
    if (!beginChange(lock, &progress, cancel, &addition.status))
        return addition;
    if (!HasPixels(source)) {
        addition.status = Status::InvalidArgument(imagePath + ": no image to add");
        return addition;
    }
    const BatchLoadResult loaded = ImageInHand(source, geo, imagePath);
    const TilingSettings tiling = ImageInHandSettings(settings, m_path);
    const size_t imagesBefore = m_lists.images.size();
    const size_t subImagesBefore = m_lists.subImages.size();
    AdditionJournal journal(m_path);
    AdditionInProgress inProgress;
    addition = TileLoadedImage(loaded, 1, 1, tiling, m_lists, cancel, progress, {journal, inProgress});
    if (addition.stage == ImageAdditionStage::Added)
        WriteOrDrop(
            m_lists, imagesBefore, subImagesBefore, tiling, [this](Status* status) { return writeFile(status); },
            addition);
    inProgress.end();
    progress.imageFinished(addition);
    return addition;
}

OpenImageSet::AddImageCheck OpenImageSet::checkImage(BandSource& source, const GeoReference& geo,
                                                     const std::string& imagePath,
                                                     const AddImageSettings& settings) const
{
    AddImageCheck check;
    if (!m_open) {
        check.status = Status::InvalidArgument("no image set is open");
        return check;
    }
    if (!HasPixels(source)) {
        check.status = Status::InvalidArgument(imagePath + ": no image to add");
        return check;
    }
    // What a killed addition left would be in the way of the image's tiles; the addition
    // itself removes it first, and so does its check.
    RemoveAbandonedAdditions(m_path, m_heldLock.held());
    // The checks of the run itself, on a copy of the lists: no tile is written.
    ImageSetLists scratch = m_lists;
    BatchImageRun run(scratch);
    TileJob job;
    if (run.start(job, ImageInHand(source, geo, imagePath), ImageInHandSettings(settings, m_path), &check.status)) {
        check.rowCount = job.rowCount;
        check.columnCount = job.columnCount;
    }
    return check;
}

RemoveImageResult OpenImageSet::removeImages(const std::vector<size_t>& imageIndexes, SetFileLockListener* listener)
{
    RemoveImageResult result;
    SetFileLock lock;
    if (!beginChange(lock, listener, {}, &result.status))
        return result;
    // Later images first, so the positions of the earlier ones hold. (Images another
    // program appended come after every position given.)
    std::vector<size_t> indexes = imageIndexes;
    std::sort(indexes.rbegin(), indexes.rend());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    const ImageSetLists before = m_lists;
    std::vector<CIMLib> removed;
    for (const size_t index : indexes) {
        if (!RemoveImageRecords(m_lists, index, &removed)) {
            m_lists = before;
            result.status =
                Status::InvalidArgument(CFormat("%s: there is no image number %zu", m_path.c_str(), index + 1));
            return result;
        }
    }
    result.subImagesRemoved = removed.size();
    // The set file is rewritten first: tiles are deleted only once no file lists them.
    if (!writeFile(&result.status)) {
        m_lists = before;
        return result;
    }
    result.setRewritten = true;
    Status deletion;
    result.deletion = DeleteTileFiles(removed, m_lists, DirectoryOf(m_path), &deletion);
    if (!deletion.ok())
        result.status.update(Explained(m_path + ": ", deletion));
    return result;
}

ImportImageSetResult OpenImageSet::importSet(const std::string& otherPath, SetFileLockListener* listener)
{
    ImportImageSetResult result;
    SetFileLock lock;
    if (!beginChange(lock, listener, {}, &result.status))
        return result;
    const ImageSetLists before = m_lists;
    Status read;
    if (!ReadChosenImageSetFile(otherPath, result.importedPath, m_lists, &read)) {
        m_lists = before;
        result.status = Explained(result.importedPath + ": ", read);
        return result;
    }
    result.otherRead = true;
    result.imagesImported = m_lists.images.size() - before.images.size();
    result.subImagesImported = m_lists.subImages.size() - before.subImages.size();
    if (!writeFile(&result.status))
        m_lists = before;
    return result;
}
