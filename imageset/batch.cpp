// The headless batch processor: the verdict on a loaded file and one image's addition
// to a set.
#include "imageset/batch.h"

#include <utility>

#include "base/c_format.h"
#include "base/path.h"
#include "imageset/image_set_file.h"
#include "imageset/set_crs.h"
#include "imageset/set_health.h"
#include "imageset/tile_deletion.h"

namespace {

// Names the image record and the tiles from the source path: directory, file name,
// extension after the last "." and base name before it.
void NameRecord(BatchLoadResult& result)
{
    result.recordFilePath = DirectoryOf(result.sourcePath);
    const std::string fileName = FileNameOf(result.sourcePath);
    const size_t dot = fileName.rfind('.');
    result.baseName = FileStemOf(fileName);
    std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    // A MrSID image is tiled from its JPEG conversion and recorded under that name.
    if (extension == "sid")
        extension = "jpg";
    result.recordFileName = result.baseName + "." + extension;
}

}  // namespace

LoadImageOptions BatchLoadOptions(CancelCheck cancel, bool bands)
{
    LoadImageOptions options;
    options.bands = bands;
    options.tiffDirectory = TiffDirectoryChoice::LastReadable;
    options.cancel = std::move(cancel);
    return options;
}

BatchLoadResult AcceptBatchImage(LoadedImage loaded)
{
    BatchLoadResult result;
    result.sourcePath = loaded.path;
    result.loadedPath = loaded.loadedPath;
    result.type = loaded.type;
    if (loaded.typeNotSupported()) {
        result.outcome = BatchLoadOutcome::Unsupported;
        result.message = kUnsupportedTypeMessage;
        return result;
    }
    if (loaded.status.isCancelled()) {
        result.outcome = BatchLoadOutcome::Cancelled;
        result.message = "cancelled while decoding " + loaded.path;
        return result;
    }
    // A file decoded only in part fails too: its black remainder would become tiles.
    if (!loaded.complete()) {
        result.outcome = BatchLoadOutcome::Failed;
        result.message = loaded.status.ok() ? CFormat("cannot read %s", loaded.path.c_str()) : loaded.status.message();
        return result;
    }

    // The world file, when there is one, has replaced origin and pixel sizes; without
    // one, the GeoTIFF keys the reader took are enough, as they are for Open Image File.
    result.worldFileFound = loaded.worldFileFound;
    if (!result.worldFileFound && !loaded.geoReferenced) {
        result.imagesWithoutGeoReference = 1;
        result.outcome = BatchLoadOutcome::NoGeoReference;
        result.message = kNoGeoReferenceMessage;
        return result;
    }
    NameRecord(result);
    result.geo = loaded.geo;
    result.pixels = std::move(loaded.source);
    if (const CRasterImage* whole = result.pixels->wholeImage())
        result.source = std::make_unique<MemoryBandSource>(*whole);
    else
        result.source = result.pixels->openBandReader();
    if (!result.source)
        result.source = std::make_unique<RegionBandSource>(*result.pixels);
    result.outcome = BatchLoadOutcome::Loaded;
    return result;
}

BatchImageRun::BatchImageRun(ImageSetLists& lists, TileListener* progress) : m_lists(lists), m_progress(progress) {}

bool BatchImageRun::start(TileJob& job, const BatchLoadResult& loaded, const TilingSettings& settings, Status* status)
{
    m_job = nullptr;
    m_finished = FinishedReport{};
    m_finishedReported = false;
    if (loaded.outcome != BatchLoadOutcome::Loaded || !loaded.source) {
        Fail(status, StatusCode::kInvalidArgument, "no image to tile");
        return false;
    }
    if (!settings.crsSetPath.empty()) {
        if (!CheckImageSetCrs(settings.crsSetPath, loaded.geo.crs, status))
            return false;
    }
    if (!PrepareTileJob(job, *loaded.source, loaded.geo, settings.maxDimension, settings.format, loaded.baseName,
                        settings.outputFolder, status))
        return false;
    job.encoderThreads = settings.encoderThreads;
    job.output = settings.output;

    // Refuse names the set file cannot hold before a single tile is written.
    auto record = BuildImageRecord(job, loaded.recordFileName, loaded.recordFilePath);
    ImageSetLists probe;
    probe.images.push_back(record);
    TileWrittenReport sampleTile;
    sampleTile.name = TileName(job.baseName, 0, 0);
    probe.subImages.push_back(BuildSubImageRecord(job, sampleTile));
    if (!CheckImageSetFields(probe, status))
        return false;
    if (!CheckTileNameClash(m_lists, job, loaded.recordFileName, loaded.recordFilePath, status))
        return false;

    m_settings = settings;
    m_job = &job;
    m_imagesBefore = m_lists.images.size();
    m_subImagesBefore = m_lists.subImages.size();
    m_lists.images.push_back(std::move(record));
    return true;
}

void BatchImageRun::tileStarted(const TileStartedReport& report)
{
    if (m_progress)
        m_progress->tileStarted(report);
}

void BatchImageRun::tileWritten(const TileWrittenReport& report)
{
    // A tile whose file is missing is not listed; the image is dropped at the end.
    if (report.succeeded && m_job)
        m_lists.subImages.push_back(BuildSubImageRecord(*m_job, report));
    if (m_progress)
        m_progress->tileWritten(report);
}

void BatchImageRun::finished(const FinishedReport& report)
{
    m_finished = report;
    m_finishedReported = true;
    if (m_progress)
        m_progress->finished(report);
}

BatchImageOutcome BatchImageRun::finish(Status* status)
{
    if (!m_job)
        return BatchImageOutcome::Failed;
    m_job = nullptr;
    const bool complete = m_finishedReported && !m_finished.cancelled && m_finished.allWritesSucceeded;
    if (!complete) {
        m_lists.images.resize(m_imagesBefore);
        m_lists.subImages.resize(m_subImagesBefore);
        if (m_finished.cancelled)
            return BatchImageOutcome::Cancelled;
        if (m_finished.readFailed) {
            Fail(status, StatusCode::kIoError, m_finished.error);
            return BatchImageOutcome::ReadFailed;
        }
        Fail(status, StatusCode::kIoError,
             m_finished.error.empty() ? std::string("the tiles could not all be written") : m_finished.error);
        return BatchImageOutcome::Failed;
    }
    // Without a set path the caller writes the set file (images tiled side by side).
    if (!m_settings.setPath.empty() && !WriteImageSetFile(m_settings.setPath, m_lists, status)) {
        // The set file does not list the image: neither do the lists, and its tiles go.
        DropNewRecords(m_lists, m_imagesBefore, m_subImagesBefore, DirectoryOf(m_settings.setPath));
        return BatchImageOutcome::SetFileFailed;
    }
    return BatchImageOutcome::Added;
}
