// The open image: one load for every way of opening, and the edit history.
#include "geo/open_image.h"

#include <utility>

bool OpenImage::open(const std::string& path, const LoadImageOptions& options, Status* status)
{
    close();
    LoadImageOptions load = options;
    load.tiffDirectory = TiffDirectoryChoice::First;
    load.bands = false;
    LoadedImage loaded = LoadImageFile(path, load);
    // These are kept even when the load gives no source, so after a failed open path() and type()
    // still describe the file asked for.
    m_path = path;
    m_type = loaded.type;
    m_loadedPath = loaded.loadedPath;
    m_worldFilePath = loaded.worldFilePath;
    m_worldFileFound = loaded.worldFileFound;
    if (loaded.source) {
        m_source = std::move(loaded.source);
        m_geo = loaded.geo;
        m_placedByOwnTags = loaded.geoReferenced;
    }
    m_stamp = StampOfFile(m_loadedPath);
    Fail(status, loaded.status);
    return loaded.status.ok();
}

void OpenImage::openSource(std::shared_ptr<RegionSource> source, const std::string& path, const GeoReference& geo)
{
    close();
    m_source = std::move(source);
    m_path = path;
    m_geo = geo;
    m_placedByOwnTags = true;
    // close() has emptied m_loadedPath, so the stamp is that of the empty path, the same path
    // fileChangedSinceOpened() looks at later.
    m_stamp = StampOfFile(m_loadedPath);
}

// Assigning a fresh object returns each member to its initializer; m_done and m_savedAt both
// become 0, so no edits count as unsaved.
void OpenImage::close() { *this = OpenImage(); }

bool OpenImage::fileChangedSinceOpened() const { return readByRegion() && !(StampOfFile(m_loadedPath) == m_stamp); }

bool OpenImage::noticeFileChange()
{
    // Once m_fileChanged is set the file is not stamped again, and only a new open or close()
    // clears it.
    if (m_fileChanged || !fileChangedSinceOpened())
        return false;
    m_fileChanged = true;
    return true;
}

OpenImage::UnreadablePart OpenImage::noticeUnreadablePart()
{
    if (!readByRegion() || m_unreadableTold)
        return UnreadablePart::Nothing;
    m_unreadableTold = true;
    if (m_fileChanged)
        return UnreadablePart::Nothing;
    // m_fileChanged is false here, so a false answer means the stamp still matches and the read
    // itself failed. A change that comes after Unreadable was told can still be reported by
    // noticeFileChange().
    return noticeFileChange() ? UnreadablePart::FileChanged : UnreadablePart::Unreadable;
}

OpenImage::UnreadablePart OpenImage::noticeDecodeEnd(const Status& outcome)
{
    if (outcome.ok() || outcome.isCancelled())
        return UnreadablePart::Nothing;
    return noticeUnreadablePart();
}

void OpenImage::edit(const PixelEdit& edit)
{
    m_history.resize(m_done);
    // With two edits saved and both undone, m_done is 0 and m_savedAt 2; left at 2, it would match
    // again after two different edits and hide them as saved.
    if (m_savedAt > m_done)
        m_savedAt = SIZE_MAX;  // the saved edits were undone and are now replaced
    m_history.push_back(edit);
    ++m_done;
    m_edits.add(edit);
}

void OpenImage::undo()
{
    if (!canUndo())
        return;
    --m_done;
    rebuildEdits();
}

void OpenImage::redo()
{
    if (!canRedo())
        return;
    // m_done is the index of the first undone edit, so it is read before the count goes up.
    m_edits.add(m_history[m_done]);
    ++m_done;
}

void OpenImage::rebuildEdits()
{
    m_edits.clear();
    for (size_t i = 0; i < m_done; ++i)
        m_edits.add(m_history[i]);
}

ImagePixels OpenImage::pixels(bool geoReferenced) const
{
    ImagePixels pixels;
    if (!m_source)
        return pixels;
    pixels.source = m_source;
    pixels.edits = m_edits;
    pixels.geo = m_geo;
    pixels.geoReferenced = geoReferenced;
    // An image held whole needs nothing more of its file.
    if (readByRegion()) {
        pixels.filePath = m_loadedPath;
        // The stamp from the opening, not a new one, so that a later change of the file still
        // shows against it.
        pixels.fileStamp = m_stamp;
    }
    return pixels;
}
