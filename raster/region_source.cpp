// The in-memory region source, the region checks shared by every region reader, and
// region sources read as bands.
#include "raster/region_source.h"

#include <cstring>

#include "base/c_format.h"
#include "raster/pixel_ops.h"

// Keeps a reference to the image but takes its size now. An image that is empty or not 24-bit gets
// size 0 x 0, so CreateRegion refuses every request for it.
MemoryRegionSource::MemoryRegionSource(const CRasterImage& image) : m_image(image)
{
    m_width = image.bits && image.bitsPerPixel == 24 ? image.width : 0;
    m_height = image.bits && image.bitsPerPixel == 24 ? image.height : 0;
}

bool MemoryRegionSource::readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                                    const CancelCheck& cancel)
{
    if (!CreateRegion(*this, rect, step, out, status))
        return false;
    for (uint32_t y = 0; y < out.height; ++y) {
        // Asks at row 0 and then every 256 rows, so a long read stops early without a check on
        // each row.
        if ((y & 255) == 0 && CancelAsked(cancel)) {
            Fail(status, StatusCode::kCancelled, "stopped");
            return false;
        }
        // The 3 is the bytes per pixel, which holds because the constructor gives other formats no
        // size.
        const uint8_t* row = m_image.pictureRow(rect.top + y * step) + static_cast<size_t>(rect.left) * 3;
        CopyEveryNthPixel(row, out.pictureRow(y), out.width, step);
    }
    return true;
}

bool CreateRegion(const RegionSource& source, const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status)
{
    // Each start is compared first, so the subtraction after it cannot wrap, and no start plus
    // size is formed that could overflow.
    if (step == 0 || rect.width == 0 || rect.height == 0 || rect.left > source.width() ||
        rect.width > source.width() - rect.left || rect.top > source.height() ||
        rect.height > source.height() - rect.top) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("the region of %u x %u pixels at %u, %u (every %u) lies outside the image of %u x %u pixels",
                     rect.width, rect.height, rect.left, rect.top, step, source.width(), source.height()));
        return false;
    }
    // An extent of 10 at step 4 gives (10 + 3) / 4 = 3 samples: pixels 0, 4 and 8.
    const uint32_t width = SampledExtent(rect.width, step);
    const uint32_t height = SampledExtent(rect.height, step);
    // Reusing the buffer saves an allocation but leaves the old pixels in it, so the caller has to
    // overwrite them.
    if (out.bits && out.width == width && out.height == height && out.bitsPerPixel == 24)
        return true;
    return out.Create(width, height, 24, status);
}

RegionBandSource::RegionBandSource(RegionSource& source) : m_source(source)
{
    m_width = source.width();
    m_height = source.height();
}

bool RegionBandSource::readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status)
{
    if (!CreateBand(*this, top, rows, band, status))
        return false;
    // A band is a full-width region at step 1; no cancel check is passed on.
    return m_source.readRegion(PixelRect{0, top, m_width, rows}, 1, band, status);
}
