// The TIFF writer of the layouts a user chooses: LZW, Deflate or JPEG compression (or
// PackBits), strips or square tiles, and internal overviews, in the cloud-optimised
// order: the header and a short structural note, every directory (the full image
// first, then each overview), then the blocks of the smallest overview up to those of
// the full image, each block row-major within its level, with its size in the four
// bytes before it and its last four bytes repeated after it. GeoTIFF tags go into the
// full image's directory. The default options are not this writer's: they go to the
// PackBits strip writer of raster/tiff_file.h, whose bytes they keep.
//
// Written a band at a time: only one row of blocks of each level is held; the encoded
// blocks of each level wait in an unnamed temporary file beside the output until the
// file is put together. One thread at a time; blocks are encoded on two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"
#include "raster/row_sink.h"
#include "raster/tiff_fields.h"
#include "raster/write_options.h"

/// Opens a TIFF of width x height to be written a band at a time with `options`, its
/// directory carrying `fields`. Null, with the reason in `status`, when the options are
/// not valid or the file cannot be created. BigTIFF only when the file would pass the
/// 4 GiB a classic TIFF can address.
std::unique_ptr<RowSink> OpenTiffLayoutRowSink(const std::string& path, uint32_t width, uint32_t height,
                                               const WriteOptions& options, Status* status = nullptr,
                                               const TiffFields& fields = {});

/// The sizes of the overviews `options` give an image of width x height, largest first:
/// each half the one before (rounded up) until neither side passes 256. Empty without
/// overviews.
struct OverviewSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
std::vector<OverviewSize> TiffOverviewSizes(uint32_t width, uint32_t height, const WriteOptions& options);
