// JPEG 2000 files (JP2 and bare codestreams), decoded in process with OpenJPEG
// straight into the image: nothing is written beside the source, and no file found
// there is ever taken in its place. Pure file code, any thread.
#pragma once

#include <string>

#include "base/status.h"
#include "raster/raster_image.h"

/// Decodes a JPEG 2000 file into `image` as 24-bit pixels. Returns 1 on success, 0
/// with the reason in `status` otherwise; nothing is written.
int ReadJpeg2000File(const std::string& path, CRasterImage& image, Status* status = nullptr);
/// Reads only the header of a JPEG 2000 file for its size, refusing what the decoder
/// would refuse before decoding. 1 on success, 0 with the reason otherwise.
int ReadJpeg2000Header(const std::string& path, ImageDimensions& dimensions, Status* status = nullptr);
