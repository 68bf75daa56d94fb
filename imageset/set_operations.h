// The image-set jobs a user asks for, each one call shared by the command line and the
// window: open or create a set, add image files to it (load, tile, record, rewrite the
// set file), remove an image with its tile files, import another set. Front ends parse,
// print or show; everything else happens here.
//
// Every result carries a Status whose message names the file it concerns, so a front
// end can print or show it as it stands.
//
// The operations that change a set file hold its lock (imageset/set_file_lock.h) from
// the first read to the last write, and refuse a set file made read-only before they
// change anything, on disk or in the set.
//
// Threads: each operation runs on the thread that calls it and blocks it. AddImagesToSet
// also runs the tiling worker on that thread (its encoder helpers never call out); the
// caller's cancel flag may be raised from any thread or a signal handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "imageset/records.h"
#include "imageset/set_file_lock.h"
#include "imageset/tile_deletion.h"
#include "imageset/tile_grid.h"
#include "imageset/tile_worker.h"

struct AddImagesRequest {
    std::string setPath;  // the set file; created when missing
    TileLayout layout = TileLayout::Cad;
    int32_t maxDimension = 0;  // 0: the layout's default
    TileFormat format = TileFormat::Jpeg;  // the Tractlog layout always writes BMP
    std::vector<std::string> imagePaths;
    int32_t encoderThreads = 2;  // helper threads that encode tiles, per image
    /// Images tiled at the same time; 0 for DefaultTilingJobs(). The set still lists
    /// them in the order given and its file is rewritten once per finished image.
    int32_t jobs = 1;
    TileOutputOptions output;  // JPEG quality and averaged levels of the tiles
};

/// Images tiled at once when none is asked for: one per two cores, at least one.
int DefaultTilingJobs();

/// Where an image's way into the set ended.
enum class ImageAdditionStage {
    Loading,  // not read: unsupported type, unreadable file, or a cancelled decoder
    GeoReference,  // read, but neither a world file nor its own keys place it
    Tiling,  // refused before tiling, cancelled, or a tile file not written
    SetFile,  // tiled and listed, but the set file could not be rewritten
    Added,  // in the set and in its file
};

struct ImageAddition {
    std::string path;  // the image file, made absolute
    int fileNumber = 0;  // 1-based position in the request's list
    ImageAdditionStage stage = ImageAdditionStage::Loading;
    Status status;  // ok when added; kCancelled when stopped
    int32_t tileCount = 0;  // sub-images the set lists for it (from the Tiling stage on)
    std::string crs;  // its coordinate system, when known (Added only)
};

/// An image is loaded and its tiling begins.
struct ImageStartedReport {
    int fileNumber = 0;  // 1-based position in the request's list
    int fileCount = 0;
    std::string path;
    int32_t tileCount = 0;  // rows x columns of its grid
    int32_t rowCount = 0;
    int32_t columnCount = 0;
};

/// Progress of AddImagesToSet. The image and set-file calls come from the thread that
/// called it; the tile reports inherited from TileListener come from the tiling worker,
/// which runs on that thread too. Every call has an empty default.
class AddImagesListener : public TileListener, public SetFileLockListener {
public:
    virtual void imageStarted(const ImageStartedReport&) {}
    /// The image's way ended (also for images that never started tiling).
    virtual void imageFinished(const ImageAddition&) {}

    void tileStarted(const TileStartedReport&) override {}
    void tileWritten(const TileWrittenReport&) override {}
    void finished(const FinishedReport&) override {}
};

struct AddImagesResult {
    Status status;  // ok when every image was added; otherwise the first failure
    bool setOpened = false;  // false: the set could not be opened or created, nothing was done
    bool cancelled = false;  // the cancel flag was raised
    std::string setPath;  // the set file, made absolute
    ImageSetLists lists;  // the set after the run
    std::vector<ImageAddition> images;  // one per image taken up, in order; none after a cancel
};

/// Takes the set file's lock (waiting, and telling the listener, while another program
/// holds it) and refuses a read-only set file; opens or creates the set, then for each
/// image file: loads it as the batch does, refuses it when it lies in another
/// coordinate system than the set (the ".prj" beside the set file, written when the
/// first image that names one is added) or is rotated,
/// tiles it into the set file's folder (the layout's default maximum when none is
/// given; BMP tiles for the Tractlog layout), keeps its records and rewrites the set file
/// when every tile was written, or drops its records otherwise. An image that cannot be
/// taken is passed over and the next one goes on. `cancel` is read before each image,
/// while an external decoder runs and before each tile; once raised, the image in hand
/// is dropped and no further image is started. A cancel while waiting for the lock
/// ends the call with nothing done.
///
/// With `jobs` above 1 the images are loaded and tiled on that many threads (an image
/// waits while an earlier one with the same base name, whose tiles would share its
/// names, is in hand); the calling thread adds them to the set in the order given.
/// Listener calls then come from those threads, one at a time; imageFinished comes
/// from the calling thread, in order. A cancel stops every image in hand; the set keeps
/// the images completed, in order, before the first that was stopped, and the tiles of
/// any later image already finished are removed.
AddImagesResult AddImagesToSet(const AddImagesRequest& request, const CancelCheck& cancel,
                               AddImagesListener* listener = nullptr);

struct RemoveImageResult {
    Status status;  // the first failure
    bool setRewritten = false;  // the set file no longer lists the image
    size_t subImagesRemoved = 0;
    TileDeletionResult deletion;  // what became of its tile files
};

/// Removes the first image named `imageName` (its file name as the set lists it), with
/// its sub-images, from the set file; once the rewritten file no longer lists them,
/// deletes their tile files through the safe deletion (never a file the set still uses;
/// relative folders taken from the set file's folder). Holds the set file's lock
/// throughout. A tile file that could not be deleted leaves a kIoError status, the
/// files listed in `deletion.notDeleted`.
RemoveImageResult RemoveImageFromSet(const std::string& setPath, const std::string& imageName,
                                     SetFileLockListener* listener = nullptr);

struct ImportImageSetResult {
    Status status;
    std::string importedPath;  // the file read: ".idb" appended to a name without "."
    bool otherRead = false;  // the other file was read as a set (a failure after it is the write's)
    size_t imagesImported = 0;
    size_t subImagesImported = 0;
};

/// Appends the images and sub-images of the set at `otherPath` to the set at `setPath`
/// and rewrites it, holding its lock throughout. The other file's name is checked as a
/// chosen database name is.
ImportImageSetResult ImportImageSet(const std::string& setPath, const std::string& otherPath,
                                    SetFileLockListener* listener = nullptr);
