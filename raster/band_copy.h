// Copying an image from a band source to a row sink a band at a time, keeping every
// pixel, every n-th one or a rectangle: a conversion of any size that holds only a few
// bands. The next band is read on a helper thread while the current one is written.
// Called on one thread; the source and the sink are used by one thread at a time.
#pragma once

#include <cstdint>

#include "base/cancel.h"
#include "base/status.h"
#include "raster/band_source.h"
#include "raster/pixel_ops.h"
#include "raster/row_sink.h"

/// The pixels of the source that are written: output pixel (x, y) is source pixel
/// (left + x * step, top + y * step), for x < width and y < height; or, with `average`,
/// the mean of the step x step block whose upper-left pixel that is.
struct BandCut {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t step = 1;
    bool average = false;
};

enum class BandCopyOutcome {
    Copied,  // every row written and the file finished
    ReadFailed,  // a band could not be read (or made: too large for the limit)
    WriteFailed,  // the sink refused a band or could not finish
    Cancelled,  // `cancel` said stop
};

/// Reads every row of `source`, `bandRows` rows at a time from the top, gives the rows
/// of `cut` to `sink` and finishes it. Rows the cut leaves out are read too, so a
/// source that cannot be read whole fails here as it fails when read whole.
/// `progress.cancel` is asked before each band, and `progress.rowsDone` told the output
/// rows written after each. The cut must lie inside the source and `bandRows` be a
/// multiple of its step (an averaged cut's blocks must lie inside the source); the reason of a failure goes to
/// `status`.
BandCopyOutcome CopyBands(BandSource& source, const BandCut& cut, uint32_t bandRows, RowSink& sink,
                          const RowProgress& progress, Status* status = nullptr);

/// Rows per band for a source `width` pixels wide: a multiple of `step` whose band
/// takes about 16 MB, and no more than the image-size limit where that is smaller;
/// at least `step`.
uint32_t BandRowsFor(uint32_t width, uint32_t step);
