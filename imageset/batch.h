// The headless batch processor: judges an image file loaded the way the batch loads
// it, then adds it to a set (image record, grid, worker run, sub-image records, set file
// rewritten). AddImagesToSet (imageset/set_operations) runs these steps for a list of
// files; a front end that drives the steps itself (a dialog handing each image to a
// worker thread) uses them directly.
//
// Threads: the load, AcceptBatchImage and BatchImageRun::start / finish run on the
// caller's thread; the TileWorker that a run listens to may run on another thread and
// then calls the run's listener operations there. The run's lists are touched by the
// worker's thread only between start and finish, so they must not be used in between.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "imageset/records.h"
#include "imageset/tile_grid.h"
#include "imageset/tile_worker.h"
#include "geo/image_loader.h"
#include "raster/band_source.h"
#include "raster/raster_image.h"
#include "base/status.h"

// The loading step's user messages are those of the image loader:
// kUnsupportedTypeMessage and kNoGeoReferenceMessage.

enum class BatchLoadOutcome {
    Loaded,  // an image to tile, geo-referenced by a world file or its GeoTIFF keys
    Unsupported,  // not a BMP, JPEG, TIFF or MrSID name: kUnsupportedTypeMessage
    NoGeoReference,  // loaded, but no world file and no GeoTIFF keys: kNoGeoReferenceMessage
    Failed,  // nothing could be read, or the file was decoded only in part; `message` says why
    Cancelled,  // the user stopped the MrSID decoder
};

struct BatchLoadResult {
    BatchLoadOutcome outcome = BatchLoadOutcome::Failed;
    std::string message;  // for every outcome but Loaded
    /// The loaded pixels (Loaded only): the image held whole, or the file read a band at
    /// a time; null for pixels the caller holds.
    std::shared_ptr<RegionSource> pixels;
    /// Where the tiles' pixels come from (Loaded only): the band reader of `pixels` (the
    /// rows of the image held whole), or the caller's bands. Declared after `pixels`,
    /// which it may read.
    std::unique_ptr<BandSource> source;
    GeoReference geo;  // where the image lies (Loaded only)
    ImageType type = ImageType::None;
    std::string sourcePath;  // the path as given
    std::string loadedPath;  // the file read (the decoder's JPEG for MrSID)
    std::string recordFileName;  // base name + "." + extension, "sid" recorded as "jpg"
    std::string recordFilePath;  // the source's directory
    std::string baseName;  // file name up to its last ".": the start of the tile names
    bool worldFileFound = false;
    int imagesWithoutGeoReference = 0;  // TIFF directories read without either reference
};

/// How the batch loads its files with LoadImageFile: a TIFF gives its last directory
/// that reads with pixels, JPEG 2000 is read in process as Open Image File reads it,
/// `cancel` stops the MrSID decoder. With `bands`, a file the band readers take is not decoded while loading but
/// read a band at a time while it is tiled (see LoadImageOptions::bands).
LoadImageOptions BatchLoadOptions(CancelCheck cancel = {}, bool bands = false);

/// The batch's verdict on a file loaded with BatchLoadOptions: the image is accepted
/// when it was decoded completely and a world file was found or its own GeoTIFF keys
/// geo-reference it (a world file overrides the keys' values), and the names of its
/// image record and tiles are made from the path. A file decoded only in part fails.
BatchLoadResult AcceptBatchImage(LoadedImage loaded);

/// How an image's addition ended.
enum class BatchImageOutcome {
    Added,  // every tile written, records added, set file rewritten
    Cancelled,  // stopped by the user: its records are dropped, the set file is unchanged
    Failed,  // refused before tiling, or some tile file could not be written:
             // its records are dropped, the set file is unchanged
    ReadFailed,  // a band of the file could not be read: refused as a file that cannot
                 // be read is, with the reader's reason; no tile of it is left
    SetFileFailed,  // tiled and listed, but the set file could not be rewritten
};

struct TilingSettings {
    int32_t maxDimension = 2000;
    TileFormat format = TileFormat::Jpeg;
    std::string outputFolder;  // the set file's folder
    std::string setPath;  // the set file, rewritten after the image is added;
                          // empty: the caller writes it
    /// The set file whose ".prj" holds the set's coordinate system: an image in another
    /// system is refused before tiling. Empty: not checked.
    std::string crsSetPath;
    int32_t encoderThreads = 2;
    TileOutputOptions output;  // JPEG quality and averaged levels
};

/// One image's way into a set. Listens to the worker: builds a sub-image record for
/// every written tile and passes each report on to `progress` (when given).
class BatchImageRun : public TileListener {
public:
    BatchImageRun(ImageSetLists& lists, TileListener* progress = nullptr);

    /// Prepares `job` for the loaded image and appends its image record. False (with
    /// the reason in `status`, nothing appended) when the image gives no grid, is
    /// rotated, lies in another coordinate system than the set, or a record field could
    /// not be stored in the set file. Then run TileWorker(job, *this).
    bool start(TileJob& job, const BatchLoadResult& loaded, const TilingSettings& settings, Status* status = nullptr);
    /// After the worker has returned: keeps the records and rewrites the set file when
    /// every tile was written; otherwise removes this image's records again.
    BatchImageOutcome finish(Status* status = nullptr);

    void tileStarted(const TileStartedReport& report) override;
    void tileWritten(const TileWrittenReport& report) override;
    void finished(const FinishedReport& report) override;

    const FinishedReport& finishedReport() const { return m_finished; }

private:
    ImageSetLists& m_lists;
    TileListener* m_progress;
    const TileJob* m_job = nullptr;
    TilingSettings m_settings;
    size_t m_imagesBefore = 0;
    size_t m_subImagesBefore = 0;
    FinishedReport m_finished;
    bool m_finishedReported = false;
};
