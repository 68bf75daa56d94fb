// JPEG 2000 files (JP2 and bare codestreams), decoded in process with OpenJPEG
// straight into the image: nothing is written beside the source, and no file found
// there is ever taken in its place. Pure file code, any thread.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"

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
