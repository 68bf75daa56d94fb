// Pixels read by rectangle, at a reduction: the window shows and edits an image of any
// size while only the part it draws is decoded. "This rectangle, every n-th pixel" is
// answered from the file's own blocks at the resolution nearest the step by the region
// read of raster/block_reads (BMP and JPEG 2000), by the TIFF region reader (strips or
// tiles, and its overviews when the file has them), and for a file read only from the
// top down (a JPEG) from a copy decoded once into a cache folder. Small images are
// served from memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "base/status.h"
#include "raster/band_source.h"
#include "raster/raster_image.h"

/// A rectangle of image pixels: upper-left pixel (left, top) and its size.
struct PixelRect {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// Pixels a read at `step` gives along an extent: every step-th one, the first included.
inline uint32_t SampledExtent(uint32_t extent, uint32_t step) { return step == 0 ? 0 : (extent + step - 1) / step; }

class RegionSource {
public:
    virtual ~RegionSource() = default;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    /// Fills `out` with a 24-bit image SampledExtent(rect.width, step) by
    /// SampledExtent(rect.height, step) whose pixel (x, y) is the source's pixel
    /// (rect.left + x * step, rect.top + y * step). `rect` must lie inside the image and
    /// `step` be at least 1. A source with reduced copies (exactSteps() false) may answer
    /// a step above 1 from the reduced copy nearest that position instead.
    /// False, with the reason in `status`, when part of the rectangle cannot be read
    /// (a damaged strip, a file gone): `out` then has its size, with what was read and
    /// the rest black. kCancelled when `cancel` said stop. Any thread; several threads
    /// may read one source at once.
    virtual bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                            const CancelCheck& cancel = {}) = 0;

    /// True when every step gives exactly the sampled pixels of the full image.
    virtual bool exactSteps() const { return true; }

    /// The image in memory when the source serves one; null for a file reader.
    virtual const CRasterImage* wholeImage() const { return nullptr; }

    /// A reader of the same pixels a band at a time from the top down that reads the
    /// file faster than full-width regions do (the format's own band reader), for an
    /// output of the whole image; null when there is none.
    virtual std::unique_ptr<BandSource> openBandReader() const { return nullptr; }

protected:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

/// The pixels of an image in memory, which must outlive the source and stay unchanged
/// while it is read.
class MemoryRegionSource : public RegionSource {
public:
    explicit MemoryRegionSource(const CRasterImage& image);
    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel = {}) override;
    const CRasterImage* wholeImage() const override { return &m_image; }

private:
    const CRasterImage& m_image;
};

/// Checks a region request against the source and creates `out` at its sampled size
/// (an `out` of that size already is kept as it is). False, with the reason, for a
/// rectangle outside the image, an empty one, a step of 0, or a size over the limit.
bool CreateRegion(const RegionSource& source, const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status);

/// The rows of a region source read as bands from the top down, at full resolution:
/// what the writers and the tiling worker take. The region source must outlive it.
class RegionBandSource : public BandSource {
public:
    explicit RegionBandSource(RegionSource& source);
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override;
    const CRasterImage* wholeImage() const override { return m_source.wholeImage(); }

private:
    RegionSource& m_source;
};
