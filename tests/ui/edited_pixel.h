// The current image's pixel as the window's outputs write it: read through the
// document's pixels, with its edits applied.
#pragma once

#include <cstdint>

#include "app/tiff_doc.h"
#include "raster/raster_image.h"

inline Colour EditedPixel(const TIFFDoc& doc, uint32_t x, uint32_t y)
{
    CRasterImage band;
    if (!doc.currentPixels().openBands()->readBand(y, 1, band, nullptr))
        return 0xFFFFFFFFu;
    return band.GetPixel(x, 0);
}
