// Writing the mosaic of an image set (or a part of it) as one image file with its
// world file and ".prj": the set's tiles drawn at their ground positions at a chosen
// pixel size, each from the zoom level that fits it, streamed a band at a time into the
// format's row writer, so any size takes a few bands and the mosaic's tile cache.
// The command line's `set render` and the window call this one operation. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "imageset/set_mosaic.h"
#include "raster/pixel_ops.h"
#include "raster/raster_image.h"

struct RenderImageSetRequest {
    std::string setPath;
    /// The image to write; its name chooses the format (a TIFF carries GeoTIFF tags).
    std::string outputPath;
    /// The part of the set to write, widened to whole pixels of the set's grid and cut
    /// to the set; the whole set when absent.
    std::optional<GroundExtent> extent;
    /// Ground size of an output pixel; 0 takes the finest of the set's tiles.
    double pixelSize = 0.0;
    /// Threads that decode tiles (see SetMosaicOptions); 0 picks them.
    int decodeThreads = 0;
    /// Told the output's size and the level drawn once the set is laid out, before the
    /// first row is written (on the calling thread); may be empty.
    std::function<void(uint32_t width, uint32_t height, int level)> started;
};

struct RenderImageSetResult {
    Status status;  // ok when the image and its world file were written
    std::string imagePath;  // the image written; empty when none was
    std::string worldFilePath;
    std::string prjFilePath;  // empty when the set has no coordinate system
    uint32_t width = 0;
    uint32_t height = 0;
    GeoReference geo;  // what the world file holds
    int level = 0;  // the zoom level the finest tiles were drawn from (SetMosaic::levelForStep)
    size_t missingFiles = 0;  // the set's missing tile and level files, as the set check counts them
    std::vector<SetMosaic::HatchedFile> hatched;  // the files drawn hatched in this image
};

/// Draws the set at `request.pixelSize` over the extent and writes it under a temporary
/// name renamed into place, then its world file and the set's ".prj" beside it.
/// `progress` hears of the rows written after each band and may stop before any band
/// (kCancelled, nothing left on disk). Refused before anything is written: an output
/// name of a type that is not written, a set file that cannot be read whole or holds no
/// tile, a pixel size that is not a positive number, an extent outside the set.
/// Missing or unreadable tile files are drawn hatched and listed, not refused.
RenderImageSetResult RenderImageSet(const RenderImageSetRequest& request, const RowProgress& progress = {});
