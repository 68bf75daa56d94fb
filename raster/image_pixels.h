// The pixels of the window's current image as its outputs take them: the source the
// image is read from (the file by rectangle, or the image in memory), the edits made
// to it since it was opened, and where it lies. The window hands one to every output
// (Save Image File, Change Resolution, Clip Selection, Add Image to Set); each output
// reads the edited bands through openBands(), on its worker when it has one. A value:
// copies share the source and carry their own edits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/file.h"
#include "raster/band_source.h"
#include "raster/pixel_edits.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

struct ImagePixels {
    std::shared_ptr<RegionSource> source;  // null: no image
    PixelEdits edits;  // applied, in order, to every band read
    GeoReference geo;
    bool geoReferenced = false;  // `geo` places the image
    /// The file `source` reads, with its stamp when it was opened; empty for an image
    /// in memory. Bands read after it changed fail, naming it.
    std::string filePath;
    FileStamp fileStamp;

    bool empty() const { return !source || source->width() == 0 || source->height() == 0; }
    uint32_t width() const { return source ? source->width() : 0; }
    uint32_t height() const { return source ? source->height() : 0; }

    /// The edited image's rows, a band at a time from the top down; without an image,
    /// bands of 0 x 0 pixels, which every output refuses as no image. The bands share
    /// the source, so they may outlive this value.
    std::unique_ptr<BandSource> openBands() const;
};

/// The pixels of an image in memory, unedited; `image` must outlive every band opened.
/// Empty for an image without 24-bit pixels.
ImagePixels MemoryPixels(const CRasterImage& image, bool geoReferenced);
