// The tiling worker: cuts one geo-referenced image into the tiles of its grid, writes
// each tile with its five reduced copies ("_B" to "_F") into the output folder, and
// reports progress through a listener. The record builders turn those reports into
// the set's records.
//
// Threads: TileWorker runs on the thread that calls it (the front end starts that
// thread) and calls the listener from that thread only, in order: for each tile
// "started" then "written", and "finished" last. Encoding may use helper threads;
// they never call the listener. The job's settings are fixed once TileWorker starts;
// while it runs, the only field another thread touches is `cancelRequested` (and the
// flag behind the caller's `cancel` check).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "imageset/records.h"
#include "imageset/tile_grid.h"
#include "imageset/tile_name.h"
#include "raster/band_source.h"
#include "raster/raster_image.h"
#include "raster/write_options.h"
#include "base/cancel.h"
#include "base/status.h"

/// How the tile files and their levels are made, beyond their format: the quality of
/// JPEG tiles and levels, and whether a level is the mean of each 2 x 2 block of the
/// one above it instead of the block's upper-left pixel. The defaults make the files
/// the system always made.
struct TileOutputOptions {
    int jpegQuality = kJpegQuality;  // 1 to 100; JPEG tiles only
    bool averageLevels = false;

    bool operator==(const TileOutputOptions&) const = default;
};

/// One image's tiling, shared by a front end and the worker. Everything but
/// `cancelRequested` is filled before the worker starts and only read afterwards.
/// The job must outlive the worker, and so must whatever its source reads (an image
/// in memory, another's band source); the worker reads the source one tile row (a
/// band) at a time, from the top down.
struct TileJob {
    std::string baseName;  // start of every tile file name
    std::string outputExtension;  // ".jpg", ".tif" or ".bmp"
    std::string outputFolder;  // where the tiles go, no trailing separator
    TileFormat format = TileFormat::Jpeg;  // what every tile file is written as
    /// Set by the front end to stop after the tile in hand; read before each tile.
    std::atomic<bool> cancelRequested{false};
    /// The caller's own cancel check, asked with `cancelRequested` before each tile on
    /// the worker's thread (an operation that tiles passes its caller's check down).
    CancelCheck cancel;
    int32_t rowCount = 0;
    int32_t columnCount = 0;
    int32_t rowRemainder = 0;  // extra pixel rows of the bottom tile row
    int32_t columnRemainder = 0;  // extra pixel columns of the right tile column
    int32_t tileHeight = 0;  // height of every tile row but the last
    int32_t tileWidth = 0;  // width of every tile column but the last
    int32_t maxDimension = 0;
    std::unique_ptr<BandSource> source;  // where the pixels come from
    int32_t imageHeight = 0;
    int32_t imageWidth = 0;
    /// Where the image lies: its origin and pixel sizes place the tiles (a set holds no
    /// rotation), its coordinate system gives `unitCode`.
    GeoReference geo;
    /// The ground unit the sub-image records carry: the linear unit of the image's
    /// coordinate system (0 US feet, 1 metres, 2 international feet), metres when unknown.
    int32_t unitCode = 1;
    /// Helper threads that encode tiles while the worker reports; 0 encodes every tile
    /// on the worker's own thread. At most a few tiles are held in memory at once.
    int32_t encoderThreads = 2;
    TileOutputOptions output;
};

/// A tile has been begun.
struct TileStartedReport {
    int32_t tilesStarted = 0;  // 1 for the first tile
    int32_t row = 0;  // 0-based
    int32_t column = 0;  // 0-based
};

/// The base file of a tile has been written (or could not be).
struct TileWrittenReport {
    std::string name;  // tile name without folder and extension
    int32_t row = 0;
    int32_t column = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool succeeded = true;
    std::string error;  // why the base file could not be written
};

/// The worker has finished, normally or after a cancel.
struct FinishedReport {
    int32_t tilesStarted = 0;
    int32_t tilesWritten = 0;  // tiles whose base file was written
    bool cancelled = false;  // tiles were skipped because cancel was requested; the
                             // files of those written are removed
    bool allWritesSucceeded = true;  // every tile and level file of the started tiles
    std::string error;  // the first write failure, or the read failure
    /// A band of the source could not be read: no tile of the image is left on disk
    /// (those written are removed again) and `error` gives the reader's reason.
    bool readFailed = false;
};

/// Receives the worker's reports, on the worker's thread. Each report is a copy.
class TileListener {
public:
    virtual ~TileListener() = default;
    virtual void tileStarted(const TileStartedReport& report) = 0;
    virtual void tileWritten(const TileWrittenReport& report) = 0;
    virtual void finished(const FinishedReport& report) = 0;
};

/// Fills a job for `image`: geo values, grids (rows from the height, columns from the
/// width), format and extension, base name and folder; clears `cancelRequested`.
/// False when the image has no pixels, is not 24-bit, gives no grid, or is rotated
/// against the ground axes (a set holds no rotation).
bool PrepareTileJob(TileJob& job, const CRasterImage& image, int32_t maxDimension, TileFormat format,
                    const std::string& baseName, const std::string& outputFolder, Status* status = nullptr);
/// The same for a source read band by band (a file), placed by `geo`. The job reads it
/// through a BorrowedBands: `source` must outlive the job's run.
bool PrepareTileJob(TileJob& job, BandSource& source, const GeoReference& geo, int32_t maxDimension, TileFormat format,
                    const std::string& baseName, const std::string& outputFolder, Status* status = nullptr);

/// Cuts and writes every tile of the job, reporting to `listener`. First removes the
/// temporary files that runs no longer alive left in the output folder. Cancel stops
/// before the next tile: the tile in hand finishes with all its levels, no later
/// tile is started, and "finished" is still reported. A band that cannot be read
/// stops the run the same way ("finished" says so). A run that does not end complete
/// (cancelled, a band not read, a file not written) removes every tile file it wrote
/// before it reports "finished": an image that is not added leaves nothing behind.
/// Everything the run came to is in that report.
void TileWorker(TileJob& job, TileListener& listener);

/// Another's band source, read through a job that owns its source.
class BorrowedBands : public BandSource {
public:
    explicit BorrowedBands(BandSource& source) : m_source(source)
    {
        m_width = source.width();
        m_height = source.height();
    }
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        return m_source.readBand(top, rows, band, status);
    }
    const CRasterImage* wholeImage() const override { return m_source.wholeImage(); }

private:
    BandSource& m_source;
};

/// The image record of a job, made when its tiling starts. Its ground values are held
/// as the set file writes them (GroundValueAsWritten), so a set reads back from its
/// file exactly as it was built.
std::shared_ptr<CSIMLib> BuildImageRecord(const TileJob& job, const std::string& fileName, const std::string& filePath);
/// The sub-image record of a written tile, its ground values held as the set file
/// writes them. The Y step uses pixelSizeX: a set assumes square pixels.
std::shared_ptr<CIMLib> BuildSubImageRecord(const TileJob& job, const TileWrittenReport& tile);
