// An image file written a band of rows at a time, from the top down, so that a
// conversion holds only one band of a large image. The JPEG, TIFF and BMP writers
// each have one (OpenJpegRowSink and its kin, or OpenRowSinkAsType through the format
// table); the file a sink finishes holds the same bytes as the whole-image writer of
// its format writes for the same pixels. One thread at a time.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "raster/raster_image.h"

class RowSink {
public:
    virtual ~RowSink() = default;

    /// Appends picture rows [first, first + rows) of `band`, a 24-bit image as wide as
    /// the file, below the rows given so far. False, with the reason in `status`, when
    /// the band does not fit or the write fails; the sink is then spent.
    virtual bool writeRows(const CRasterImage& band, uint32_t first, uint32_t rows, Status* status) = 0;

    /// Completes the file once every row has been given. False, with the reason, when
    /// rows are missing or the file cannot be completed. A sink dropped without it
    /// closes its file as it stands; the caller removes that file.
    virtual bool finish(Status* status) = 0;
};
