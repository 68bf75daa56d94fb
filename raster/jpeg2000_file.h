// JPEG 2000 files (JP2 and bare codestreams), decoded in process with OpenJPEG
// straight into the image: nothing is written beside the source, and no file found
// there is ever taken in its place. Pure file code, any thread.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "raster/block_reader.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

/// The block reader of a JPEG 2000 file: areas of its canvas, at full resolution and at
/// each reduction by 2^r the codestream holds (not exact: the codec's own filtering).
/// Null, with the reason naming the file, when its header cannot be read.
/// `directory` and `headerSize` are unused.
std::unique_ptr<BlockReader> OpenJpeg2000BlockReader(const std::string& path, int directory,
                                                     ImageDimensions* headerSize, Status* status);
/// Decodes a JPEG 2000 file into `image` as 24-bit pixels. Returns 1 on success, 0
/// with the reason in `status` otherwise; nothing is written.
int ReadJpeg2000File(const std::string& path, CRasterImage& image, Status* status = nullptr);
/// Reads only the header of a JPEG 2000 file for its size, refusing what the decoder
/// would refuse before decoding. 1 on success, 0 with the reason otherwise.
int ReadJpeg2000Header(const std::string& path, ImageDimensions& dimensions, Status* status = nullptr);
/// A JPEG 2000 file read by rectangle through the codec's own region decoding: a step
/// of 2^r or more is decoded at the codestream's reduction by 2^r (the largest it
/// holds), and exactSteps() is false when the codestream has reduced resolutions.
/// Null, with the reason in `status`, when the header cannot be read.
std::unique_ptr<RegionSource> OpenJpeg2000RegionSource(const std::string& path, Status* status = nullptr);
