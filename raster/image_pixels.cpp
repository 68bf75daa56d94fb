// The current image's pixels opened as edited bands.
#include "raster/image_pixels.h"

std::unique_ptr<BandSource> ImagePixels::openBands() const
{
    if (!source)
        return nullptr;
    return std::make_unique<EditedRegionBands>(source, edits);
}
