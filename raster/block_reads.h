// Every read of an image file, built once on its format's block reader: the whole
// image into memory, bands from the top down for the outputs and the tiling, and
// rectangles at any step for the window. The rules they share are written here once:
//
// - Sizes: the whole image is checked against the image-size limit before it is made,
//   a band or a region against it before its buffer is (CreateBand, CreateRegion).
// - Damage: what could be read is kept, the rest is black, and the read fails with one
//   reason, the first, naming the file.
// - Blocks: a band decodes only the block rows it touches and carries a block row it
//   used in part over to the next band; a region decodes only the blocks that hold its
//   sampled pixels, from the level nearest its step, and keeps recent blocks in one
//   cache shared by its readers.
// - Threads: a band source is used by one thread. A region source may be read by any
//   number of threads at once: each read borrows a block reader of its own from a pool
//   (made with clone() as more threads come), and the cache is guarded by a lock.
//
// Readers that can only go from the top down are read by region through a copy decoded
// once (DecodedRegionSource) fed by their band source; OpenRegionsOfFormat refuses them.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "raster/band_source.h"
#include "raster/block_reader.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

/// Opens a file's block reader (`directory`: the TIFF directory; other formats have
/// one image). Null, with the reason naming the file, when it cannot be read; when the
/// file was refused after its header gave its size, that size is in `headerSize`.
using BlockReaderOpener = std::unique_ptr<BlockReader> (*)(const std::string& path, int directory,
                                                           ImageDimensions* headerSize, Status* status);

/// Reads the whole picture into `image`: 1 when every pixel was read, 0 otherwise (the
/// reason in `status`). `reader` is what the opener gave, with its `headerSize` and its
/// `openFailure` when it gave none. Block reasons are put after `path` when one is
/// given. A file refused after its header leaves `image` re-created black at the file's
/// size, one read in part the pixels that could be read; a file refused before it, or
/// one too large to hold, leaves `image` as it was.
int ReadWholeImage(std::unique_ptr<BlockReader> reader, const ImageDimensions& headerSize, const Status& openFailure,
                   const std::string& path, CRasterImage& image, Status* status);

/// The picture a band at a time at full resolution. Null, with the reason, for a file
/// with damage known at opening (kNotSupported: the caller reads it whole).
std::unique_ptr<BandSource> OpenBlockBands(std::unique_ptr<BlockReader> reader, const std::string& path,
                                           Status* status = nullptr);

/// The picture by rectangle at any step. Null, with the reason, for a reader that only
/// goes from the top down and for a file with damage known at opening (both
/// kNotSupported: the caller decodes such a file another way).
std::unique_ptr<RegionSource> OpenBlockRegions(std::unique_ptr<BlockReader> reader, const std::string& path,
                                               Status* status = nullptr);

/// The three reads of a format in the shapes of the format table's columns, made from
/// its opener alone.
template <BlockReaderOpener Open>
int ReadWholeWith(const std::string& path, CRasterImage& image, Status* status)
{
    ImageDimensions headerSize;
    Status reason;
    std::unique_ptr<BlockReader> reader = Open(path, 0, &headerSize, &reason);
    return ReadWholeImage(std::move(reader), headerSize, reason, path, image, status);
}

template <BlockReaderOpener Open>
std::unique_ptr<BandSource> BandsWith(const std::string& path, int directory)
{
    std::unique_ptr<BlockReader> reader = Open(path, directory, nullptr, nullptr);
    return reader ? OpenBlockBands(std::move(reader), path) : nullptr;
}

template <BlockReaderOpener Open>
std::unique_ptr<RegionSource> RegionsWith(const std::string& path, int directory, Status* status)
{
    std::unique_ptr<BlockReader> reader = Open(path, directory, nullptr, status);
    return reader ? OpenBlockRegions(std::move(reader), path, status) : nullptr;
}
