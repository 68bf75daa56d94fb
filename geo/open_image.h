// The image the window works on, whatever its size: where its pixels come from (one
// region source, which reads the file by rectangle or serves the image held whole in
// memory), the edits made to it in order with what can be undone and redone, where it
// lies, and which file it is. Open Image File, the opening of a written output and the
// opening of an image from a set all go through open(). Edits are never applied to
// the pixels: they are applied as the image is drawn and written, so an image of any
// size is edited, undone and redone alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/file.h"
#include "base/status.h"
#include "geo/image_loader.h"
#include "raster/image_format.h"
#include "raster/image_pixels.h"
#include "raster/pixel_edits.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

class OpenImage {
public:
    /// Opens `path`, replacing whatever was open, whether or not the file opens: nothing
    /// of the image before survives, edits included. `options` say how: above
    /// regionsAbove bytes by region, files without a region reader decoded in
    /// decodeCacheFolder, the world file read or not; a TIFF is always its directory 0,
    /// and the pixels are never opened as bands. True: every pixel can be read. False
    /// with isOpen(): decoded in part, the rest black, and `status` says why. False
    /// without: nothing opened (kNotSupported with kUnsupportedTypeMessage for a type
    /// that is not read, kCancelled when the decoder was stopped, else the reason). True
    /// without isOpen(): the file holds no image to open, and has nothing to say.
    bool open(const std::string& path, const LoadImageOptions& options = {}, Status* status = nullptr);
    /// Shows `source` in place of whatever was open: a picture the program draws itself
    /// (an image set's map), named `path`, placed by `geo`, with no file of its own to
    /// read or watch. Nothing of the image before survives.
    void openSource(std::shared_ptr<RegionSource> source, const std::string& path, const GeoReference& geo);
    /// Forgets the image and everything about it.
    void close();

    bool isOpen() const { return m_source != nullptr; }
    /// The pixels, unedited; null when nothing is open. Shared with the outputs and the
    /// view, which keep it while they need it.
    const std::shared_ptr<RegionSource>& source() const { return m_source; }
    /// The image when it is held whole in memory; null when it is read from its file.
    const CRasterImage* wholeImage() const { return m_source ? m_source->wholeImage() : nullptr; }
    bool readByRegion() const { return m_source && !m_source->wholeImage(); }
    uint32_t width() const { return m_source ? m_source->width() : 0; }
    uint32_t height() const { return m_source ? m_source->height() : 0; }

    /// The file as asked for (the ".sid" or ".jp2" itself), and the file actually read.
    const std::string& path() const { return m_path; }
    const std::string& loadedPath() const { return m_loadedPath; }
    ImageType type() const { return m_type; }
    /// The world-file name formed for it (empty when none can be formed), and whether a
    /// world file was read when it was opened.
    const std::string& worldFilePath() const { return m_worldFilePath; }
    bool worldFileFound() const { return m_worldFileFound; }
    /// Where it lies and in which coordinate system (geo.crs).
    const GeoReference& geo() const { return m_geo; }
    void setGeo(const GeoReference& geo) { m_geo = geo; }
    /// Its own GeoTIFF tags place it (a world file does not make it so).
    bool placedByOwnTags() const { return m_placedByOwnTags; }
    void setPlacedByOwnTags(bool placed) { m_placedByOwnTags = placed; }
    /// The file read, as it was when it was opened.
    const FileStamp& fileStamp() const { return m_stamp; }
    /// The file read by region has been replaced, changed or removed since it was
    /// opened. An image held whole never needs its file again.
    bool fileChangedSinceOpened() const;
    /// The file to watch for changes by other programs: the file read by region; empty
    /// for an image held whole.
    std::string watchedFile() const { return readByRegion() ? m_loadedPath : std::string(); }
    /// Looks at the file read by region again: true the one time it is found changed
    /// since it was opened (the user is to be told then). From then on fileChanged()
    /// holds: what is on screen stays, and nothing is read or written from the file.
    bool noticeFileChange();
    bool fileChanged() const { return m_fileChanged; }
    /// What the user is to be told of a part of the file read by region that could not
    /// be read: one thing for an image, however many of its parts fail (a damaged file
    /// fails again at each block drawn or each pass that reaches the damage). A file
    /// changed or cut short under the image fails its reads too: the change is what is
    /// told, once, whichever of the two is noticed first.
    enum class UnreadablePart {
        Nothing,  // an image held whole, or something was told already
        FileChanged,  // the file changed since it was opened: tell that
        Unreadable,  // tell what could not be read
    };
    UnreadablePart noticeUnreadablePart();
    /// The same for the end of the background decode of the file: a decode that failed
    /// (not one that was stopped) is an unreadable part.
    UnreadablePart noticeDecodeEnd(const Status& outcome);

    /// The edits in force, in the order they were made.
    const PixelEdits& edits() const { return m_edits; }
    /// Records an edit; what was undone can no longer be redone.
    void edit(const PixelEdit& edit);
    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_history.size(); }
    void undo();
    void redo();
    /// The edits in force differ from those the image had when last saved (or opened).
    bool hasUnsavedEdits() const { return m_done != m_savedAt; }
    /// The edits in force are now saved.
    void markSaved() { m_savedAt = m_done; }

    /// The edited pixels as every output reads them; `geoReferenced` says whether geo()
    /// places them. Empty when nothing is open.
    ImagePixels pixels(bool geoReferenced) const;

private:
    void rebuildEdits();

    std::shared_ptr<RegionSource> m_source;
    std::string m_path;
    std::string m_loadedPath;
    ImageType m_type = ImageType::None;
    std::string m_worldFilePath;
    bool m_worldFileFound = false;
    GeoReference m_geo;
    bool m_placedByOwnTags = false;
    FileStamp m_stamp;
    // What became of the file since it was opened, and whether an unreadable part of it
    // was told.
    bool m_fileChanged = false;
    bool m_unreadableTold = false;

    // Every edit made, of which the first m_done are in force (m_edits); the rest were
    // undone and can be redone. m_savedAt: the count in force when last saved, or
    // none (past the history's end) once the edits saved can no longer be reached.
    std::vector<PixelEdit> m_history;
    size_t m_done = 0;
    size_t m_savedAt = 0;
    PixelEdits m_edits;
};
