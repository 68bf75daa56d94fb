// Windows BMP files: 1, 4, 8 and 24 bits per pixel, uncompressed or run-length
// encoded, read into a 24-bit CRasterImage; written as uncompressed 24-bit BMP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "raster/raster_image.h"
#include "base/status.h"

/// Reads a BMP file; 1 on success, 0 on failure (reason in `status`).
int ReadBmpFile(const std::string& path, CRasterImage& image, Status* status = nullptr);
/// Decodes a complete BMP file image held in memory; 1 on success, 0 on failure.
int DecodeBmpBuffer(size_t byteCount, const uint8_t* bytes, CRasterImage& image, Status* status = nullptr);
/// Writes an uncompressed 24-bit BMP; 1 on success, 0 on failure.
int WriteBmpFile(const std::string& path, const CRasterImage& image, Status* status = nullptr);
