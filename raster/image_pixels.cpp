// The current image's pixels opened as edited bands, and those of an image in memory.
#include "raster/image_pixels.h"

namespace {

// The bands of no image: 0 x 0 pixels, every band outside it.
class NoBands : public BandSource {
public:
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        return CreateBand(*this, top, rows, band, status);
    }
};

}  // namespace

std::unique_ptr<BandSource> ImagePixels::openBands() const
{
    if (!source)
        return std::make_unique<NoBands>();
    std::unique_ptr<BandSource> bands = std::make_unique<EditedRegionBands>(source, edits);
    if (filePath.empty())
        return bands;
    return StampCheckedBands(std::move(bands), filePath, fileStamp);
}

ImagePixels MemoryPixels(const CRasterImage& image, bool geoReferenced)
{
    ImagePixels pixels;
    pixels.geo = image.geo;
    pixels.geoReferenced = geoReferenced;
    if (image.bits && image.bitsPerPixel == 24)
        pixels.source = std::make_shared<MemoryRegionSource>(image);
    return pixels;
}
