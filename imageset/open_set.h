// An image set while it is open: its file's path, its two lists, the file as this
// program last read or wrote it, and (for one call of the command line) the file's
// lock. Every change a user makes to a set goes through it, from the command line
// (which opens one for one call) and from the window (which keeps one open between
// commands): add image files (the batch), add the image in hand, remove images with
// their tile files, import another set, read the file again.
//
// Each change holds the set file's lock from its first look at the file to its last
// write, refuses a read-only set file before changing anything, and first takes up the
// images another program appended to the file since this one last read or wrote it
// (they stay, after this program's own). A file changed in another way (records
// removed or edited by another program) is written from these lists.
//
// Threads: one thread at a time. The window runs a change on a worker thread while a
// modal dialog waits, and reads the lists only when it has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"
#include "imageset/records.h"
#include "imageset/set_file_lock.h"
#include "imageset/set_operations.h"
#include "raster/band_source.h"
#include "raster/raster_image.h"

/// What opening does when no set file is there yet.
enum class MissingSetFile {
    CreateNow,  // an empty set file is written at once (the window's Open Image Database)
    CreateWhenWritten,  // the file (and its folder) appears with the first image added;
                        // a call that adds nothing leaves nothing behind
    Refuse,  // the open fails (kNotFound): removing from or importing into a
             // set needs the set
};

/// The settings of Add Image to Image Set for the image in hand.
struct AddImageSettings {
    TileLayout layout = TileLayout::Cad;
    int32_t maxDimension = 0;  // 0: the layout's default
    TileFormat format = TileFormat::Jpeg;
    int32_t encoderThreads = 2;
    TileOutputOptions output;  // JPEG quality and averaged levels
};

class OpenImageSet {
public:
    OpenImageSet() = default;
    ~OpenImageSet();
    OpenImageSet(const OpenImageSet&) = delete;
    OpenImageSet& operator=(const OpenImageSet&) = delete;

    /// Opens the set file at `path`: a name that does not end in ".idb" is refused
    /// (kNotSupported) before anything is read or written; a file that is not an image
    /// database, or does not read whole, is refused with the reason and left as it is;
    /// the set that was open before stays open then. A missing file is handled as
    /// `missing` says (its folder is made). With `holdLock` the file's lock is taken
    /// first (waiting, and telling `listener`, while another program holds it; a cancel
    /// ends the wait) and held until close: one call reads and writes under one lock.
    /// False, with the reason in `status`, when the set was not opened.
    bool open(const std::string& path, MissingSetFile missing, bool holdLock = false,
              SetFileLockListener* listener = nullptr, const CancelCheck& cancel = {}, Status* status = nullptr);
    /// Releases the lock; a set opened with CreateWhenWritten whose file was never
    /// written leaves no lock file and no folder made for it. The lists stay.
    void close();

    bool isOpen() const { return m_open; }
    /// The set file, made absolute; empty when none is open.
    const std::string& path() const { return m_path; }
    /// The set's lists. Without an open file they are the document's own lists (Ctrl+S
    /// archives), which setLists replaces.
    const ImageSetLists& lists() const { return m_lists; }
    void setLists(ImageSetLists lists) { m_lists = std::move(lists); }

    /// Loads, tiles and adds image files, as the batch does (see AddImagesToSet in
    /// set_operations.h); `request.setPath` is not used.
    AddImagesResult addImages(const AddImagesRequest& request, const CancelCheck& cancel,
                              AddImagesListener* listener = nullptr);

    /// Adds the image in hand that was opened from `imagePath`, read a band at a time
    /// from `source` (the window's image with its edits) and placed by `geo`: its tiles
    /// are named from the file name up to its first "." and its record keeps the whole
    /// file name (a MrSID image under its JPEG conversion's name, ".jpg" for ".sid");
    /// the tiles go into the set file's folder. The image must be geo-referenced by the
    /// caller's judgement. The tiling runs on the calling thread and reports to
    /// `progress`; `cancel` is read before each tile. The set file is rewritten when
    /// every tile was written; otherwise no record and no tile of the image stays.
    ImageAddition addImage(BandSource& source, const GeoReference& geo, const std::string& imagePath,
                           const AddImageSettings& settings, const CancelCheck& cancel,
                           AddImagesListener* progress = nullptr);

    /// What addImage would find before it writes a tile: the image's grid, or why it
    /// would be refused (no grid, a name the set file cannot hold, a file in the way of
    /// its tiles). No tile is written (what killed additions left is removed first, as
    /// addImage does); the set is not locked.
    struct AddImageCheck {
        Status status;
        int32_t rowCount = 0;
        int32_t columnCount = 0;
    };
    /// The image is read from `source`, placed by `geo`; no pixel is read.
    AddImageCheck checkImage(BandSource& source, const GeoReference& geo, const std::string& imagePath,
                             const AddImageSettings& settings) const;

    /// Removes the images at `imageIndexes` (positions in lists()) with their
    /// sub-images; once the rewritten file no longer lists them, deletes their tile
    /// files through the safe deletion (never a file the set still uses; relative
    /// folders taken from the set file's folder). A tile file that could not be deleted
    /// leaves a kIoError status, the files listed in `deletion.notDeleted`.
    RemoveImageResult removeImages(const std::vector<size_t>& imageIndexes, SetFileLockListener* listener = nullptr);

    /// Appends the images and sub-images of the set at `otherPath` and rewrites the
    /// file. The other file's name is checked as a chosen database name is; a file that
    /// is not an image database adds nothing and nothing is written.
    ImportImageSetResult importSet(const std::string& otherPath, SetFileLockListener* listener = nullptr);

private:
    // Takes the lock for one change (unless it is held), refuses a read-only file and
    // takes up the images another program appended since the last read or write.
    bool beginChange(SetFileLock& lock, SetFileLockListener* listener, const CancelCheck& cancel, Status* status);
    // Writes the lists to the file and remembers them as the file's content.
    bool writeFile(Status* status);

    bool m_open = false;
    std::string m_path;
    ImageSetLists m_lists;
    ImageSetLists m_onDisk;  // the file as last read or written; empty when it is not there
    bool m_fileWritten = false;  // the file exists (read, or written since)
    SetFileLock m_heldLock;
    std::vector<std::string> m_madeFolders;  // made for a file not yet written, deepest last
};
