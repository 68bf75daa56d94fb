// Pixel edits kept as a list instead of being applied to a whole buffer: Image
// Brightness and Convert to Greyscale on an image that is read from its file as it is
// drawn or written. The list is applied to each row when it is drawn and to each band
// when it is written, in the order the edits were made, with the same arithmetic as the
// in-memory operations (CRasterImage::AdjustBrightness, CRasterImage::ConvertToGrey), so
// the pixels are byte for byte those of the edited image in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/band_source.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

struct PixelEdit {
    enum class Kind { Brightness, Greyscale };
    Kind kind = Kind::Brightness;
    int offset = 0;  // added to every channel, limited to 0..255 (Brightness only)
};

class PixelEdits {
public:
    void addBrightness(int offset);
    void addGreyscale();
    /// Appends one edit as made (an undone edit made again).
    void add(const PixelEdit& edit) { m_edits.push_back(edit); }
    void clear() { m_edits.clear(); }
    bool empty() const { return m_edits.empty(); }
    const std::vector<PixelEdit>& edits() const { return m_edits; }

    /// Applies the edits, in order, to `count` pixels (B, G, R first) `bytesPerPixel`
    /// apart from `pixels`: 3 for the image rows, 4 for a 32-bit frame being drawn.
    void applyToPixels(uint8_t* pixels, uint32_t count, size_t bytesPerPixel = 3) const;
    /// Applies them to every pixel of a 24-bit image.
    void applyToImage(CRasterImage& image) const;

private:
    std::vector<PixelEdit> m_edits;
};

/// The bands of another source with the edits applied: what an output of an edited
/// image reads. The source must outlive it; the edits are copied.
class EditedBandSource : public BandSource {
public:
    EditedBandSource(BandSource& source, const PixelEdits& edits);
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override;
    /// Without edits the bands are the source's own rows.
    const CRasterImage* wholeImage() const override { return m_edits.empty() ? m_source.wholeImage() : nullptr; }

private:
    BandSource& m_source;
    PixelEdits m_edits;
};

/// The edited bands of a region source that the reader shares: an output that runs on
/// a worker keeps the source alive however long the document holds it. The edits are
/// copied, so later edits of the document do not reach an output under way. `source`
/// must not be null.
class EditedRegionBands : public BandSource {
public:
    EditedRegionBands(std::shared_ptr<RegionSource> source, const PixelEdits& edits);
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override;
    const CRasterImage* wholeImage() const override { return m_edited.wholeImage(); }

private:
    std::shared_ptr<RegionSource> m_source;  // declared first: the readers below use it
    // The file's own band reader when it has one, else the source's rows by region.
    std::unique_ptr<BandSource> m_rows;
    EditedBandSource m_edited;
};
