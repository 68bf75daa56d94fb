// The open image: one load for every way of opening, and the edit history.
#include "geo/open_image.h"

#include <utility>

namespace {

// The image held whole, served by rectangle as a file reader serves its file.
class HeldImage : public RegionSource {
public:
    explicit HeldImage(std::unique_ptr<CRasterImage> image) : m_image(std::move(image)), m_memory(*m_image)
    {
        m_width = m_image->width;
        m_height = m_image->height;
    }
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        return m_memory.readRegion(rect, step, out, status, cancel);
    }
    const CRasterImage* wholeImage() const override { return m_image.get(); }

private:
    std::unique_ptr<CRasterImage> m_image;  // declared first: the source below reads it
    MemoryRegionSource m_memory;
};

}  // namespace

std::shared_ptr<RegionSource> HeldImageSource(std::unique_ptr<CRasterImage> image)
{
    if (!image || !image->bits || image->bitsPerPixel != 24)
        return nullptr;
    return std::make_shared<HeldImage>(std::move(image));
}

Status OpenImage::open(const std::string& path, const LoadImageOptions& options)
{
    close();
    LoadImageOptions load = options;
    load.tiffDirectory = TiffDirectoryChoice::First;
    load.bands = false;
    LoadedImage loaded = LoadImageFile(path, load);
    m_path = path;
    m_type = loaded.type;
    m_loadedPath = loaded.loadedPath;
    m_worldFilePath = loaded.worldFilePath;
    m_worldFileFound = loaded.worldFileFound;
    if (loaded.regions) {
        m_source = std::move(loaded.regions);
        m_geo = loaded.sourceGeo;
        m_placedByOwnTags = loaded.sourceGeoReferenced;
    } else if (loaded.image) {
        m_geo = loaded.image->geo;
        m_placedByOwnTags = loaded.image->isGeoReferenced;
        m_source = HeldImageSource(std::move(loaded.image));
    }
    m_stamp = StampOfFile(m_loadedPath);
    return loaded.status;
}

void OpenImage::close() { *this = OpenImage(); }

bool OpenImage::fileChangedSinceOpened() const { return readByRegion() && !(StampOfFile(m_loadedPath) == m_stamp); }

void OpenImage::edit(const PixelEdit& edit)
{
    m_history.resize(m_done);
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
        pixels.fileStamp = m_stamp;
    }
    return pixels;
}
