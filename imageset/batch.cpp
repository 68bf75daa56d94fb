// The headless batch processor: the loading step and one image's addition to a set.
#include "imageset/batch.h"

#include <algorithm>

#include "base/c_format.h"
#include "geo/geotiff_keys.h"
#include "geo/world_file.h"
#include "imageset/image_set_file.h"
#include "raster/bmp_file.h"
#include "raster/external_decoder.h"
#include "raster/jpeg_file.h"
#include "raster/tiff_file.h"

namespace {

// Names the image record and the tiles from the source path: directory, file name,
// extension after the last "." and base name before it.
void NameRecord(BatchLoadResult& result)
{
    result.recordFilePath = DirectoryOf(result.sourcePath);
    const std::string fileName = FileNameOf(result.sourcePath);
    const size_t dot = fileName.rfind('.');
    result.baseName = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    // A MrSID image is tiled from its JPEG conversion and recorded under that name.
    if (extension == "sid")
        extension = "jpg";
    result.recordFileName = result.baseName + "." + extension;
}

// Reads a TIFF the way the batch does: the image tiled is the last directory that
// reads with pixels. Reading starts from the last directory, so a multi-image file
// costs one read instead of one per directory. Overviews and masks are not images of
// their own: tiling the smallest overview of a GeoTIFF with the full image's pixel
// size would place every tile wrongly, so they are passed over while a full image
// exists. A directory decoded only in part ends the search with nothing: its black
// remainder must not become tiles, nor may an earlier image stand in for it.
std::unique_ptr<CRasterImage> ReadLastTiffImage(const std::string& path, Status* status)
{
    std::vector<TiffImageEntry> entries;
    if (ListTiffImages(path, entries, status) <= 0) {
        Fail(status, StatusCode::kNotFound, CFormat("no image found in %s", path.c_str()));
        return nullptr;
    }
    const bool hasFullImage = std::any_of(entries.begin(), entries.end(),
                                          [](const TiffImageEntry& e) { return !e.isReducedOrMask; });
    if (hasFullImage)
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const TiffImageEntry& e) { return e.isReducedOrMask; }),
                      entries.end());
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        // A directory too large to hold is refused from the listing, without reading it.
        if (!CheckImageSize(entry->width, entry->height, 24, status))
            continue;
        auto image = std::make_unique<CRasterImage>();
        const int decoded = ReadTiffFile(path, *image, entry->directoryIndex, status);
        if (image->bits) {
            if (!decoded)
                return nullptr;
            ApplyGeoTiffReference(path, *image);
            return image;
        }
    }
    return nullptr;
}

}  // namespace

BatchLoadResult LoadBatchImage(const std::string& path, const CancelCheck& cancel)
{
    BatchLoadResult result;
    result.sourcePath = path;
    result.loadedPath = path;
    result.type = ClassifyImageFile(path);
    Status status;
    std::unique_ptr<CRasterImage> image;
    // A file decoded only in part is a failure here: its black remainder would become tiles.
    int decoded = 0;
    switch (result.type) {
    case ImageType::Jpeg:
        image = std::make_unique<CRasterImage>();
        decoded = ReadJpegFile(path, *image, &status);
        break;
    case ImageType::Bmp:
        image = std::make_unique<CRasterImage>();
        decoded = ReadBmpFile(path, *image, &status);
        break;
    case ImageType::Tiff:
        image = ReadLastTiffImage(path, &status);
        decoded = image ? 1 : 0;
        break;
    case ImageType::MrSid: {
        std::string jpegPath = path;
        bool cancelled = false;
        Status decoderStatus;
        RunMrSidDecoder(jpegPath, true, cancel, &decoderStatus, &cancelled);
        if (cancelled) {
            result.outcome = BatchLoadOutcome::Cancelled;
            result.message = "cancelled while decoding " + path;
            return result;
        }
        result.loadedPath = jpegPath;
        image = std::make_unique<CRasterImage>();
        decoded = ReadJpegFile(jpegPath, *image, &status);
        // The decoder's own complaint explains a missing JPEG better than the reader's.
        if (!image->bits && !decoderStatus.ok())
            status = decoderStatus;
        break;
    }
    case ImageType::Jpeg2000:
    case ImageType::Gif:
    case ImageType::Other:
    case ImageType::None:
        result.outcome = BatchLoadOutcome::Unsupported;
        result.message = kUnsupportedTypeMessage;
        return result;
    }
    if (!image || !image->bits || !decoded) {
        result.outcome = BatchLoadOutcome::Failed;
        result.message = status.ok() ? CFormat("cannot read %s", path.c_str()) : status.message();
        return result;
    }

    // The world file, when there is one, replaces origin and pixel sizes; without one,
    // the GeoTIFF keys the reader took are enough, as they are for Open Image File.
    result.worldFileFound = LookUpWorldFile(result.loadedPath, result.type, image->geo);
    if (!result.worldFileFound && !image->isGeoReferenced) {
        result.imagesWithoutGeoReference = 1;
        result.outcome = BatchLoadOutcome::NoGeoReference;
        result.message = kNoGeoReferenceMessage;
        return result;
    }
    image->isGeoReferenced = true;
    NameRecord(result);
    result.image = std::move(image);
    result.outcome = BatchLoadOutcome::Loaded;
    return result;
}

BatchImageRun::BatchImageRun(ImageSetLists& lists, TileListener* progress) : m_lists(lists), m_progress(progress) {}

bool BatchImageRun::start(TileJob& job, const BatchLoadResult& loaded, const TilingSettings& settings, Status* status)
{
    m_job = nullptr;
    m_finished = FinishedReport{};
    m_finishedReported = false;
    if (loaded.outcome != BatchLoadOutcome::Loaded || !loaded.image) {
        Fail(status, StatusCode::kInvalidArgument, "no image to tile");
        return false;
    }
    if (!PrepareTileJob(job, *loaded.image, settings.maxDimension, settings.format, loaded.baseName,
                        settings.outputFolder, status))
        return false;
    job.encoderThreads = settings.encoderThreads;

    // Refuse names the set file cannot hold before a single tile is written.
    auto record = BuildImageRecord(job, loaded.recordFileName, loaded.recordFilePath);
    ImageSetLists probe;
    probe.images.push_back(record);
    TileWrittenReport sampleTile;
    sampleTile.name = TileName(job.baseName, 0, 0);
    probe.subImages.push_back(BuildSubImageRecord(job, sampleTile));
    if (!CheckImageSetFields(probe, status))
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
        Fail(status, StatusCode::kIoError, m_finished.error.empty() ? std::string("the tiles could not all be written")
                                              : m_finished.error);
        return BatchImageOutcome::Failed;
    }
    if (!WriteImageSetFile(m_settings.setPath, m_lists, status))
        return BatchImageOutcome::SetFileFailed;
    return BatchImageOutcome::Added;
}

bool ReloadImageSet(const std::string& setPath, ImageSetLists& lists, Status* status)
{
    lists.images.clear();
    lists.subImages.clear();
    return ReadImageSetFile(setPath, lists, status);
}
