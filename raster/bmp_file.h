// Windows and OS/2 BMP files: 1, 4, 8, 16, 24 and 32 bits per pixel, bottom-up or
// top-down, uncompressed, run-length encoded or in colour bit fields, read into a
// 24-bit CRasterImage; written as uncompressed 24-bit BMP with a 40-byte info header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/band_source.h"
#include "raster/block_reader.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"
#include "raster/row_sink.h"
#include "base/status.h"

/// The block reader of a BMP file: its rows, run-length ones through an index of where
/// each row's codes begin, made once when the file is opened (the codes are held in
/// memory). Null, with the reason naming the file, for a file ReadBmpFile refuses;
/// `headerSize` gets the size of one refused after its header. `directory` is unused.
std::unique_ptr<BlockReader> OpenBmpBlockReader(const std::string& path, int directory, ImageDimensions* headerSize,
                                                Status* status);
/// Reads a BMP file: 1 when every pixel was read, 0 otherwise (the reason in `status`).
/// A file refused after its header (pixel format, data that ends early) leaves the
/// image at the file's size with only the pixels the data held; the rest is black.
int ReadBmpFile(const std::string& path, CRasterImage& image, Status* status = nullptr);
/// Reads only the headers of a BMP file: its size, once the header and the pixel
/// format are ones ReadBmpFile accepts. No pixel is read. 1 on success, 0 on failure
/// (the reason in `status`).
int ReadBmpHeader(const std::string& path, ImageDimensions& dimensions, Status* status = nullptr);
/// Decodes a complete BMP file image held in memory, by the same rules as ReadBmpFile.
int DecodeBmpBuffer(size_t byteCount, const uint8_t* bytes, CRasterImage& image, Status* status = nullptr);
/// The rows of a BMP, a band at a time, byte for byte as ReadBmpFile reads them; no
/// limit on the image's size, only on a band's (checked before the band is allocated).
/// A run-length file is held as its codes, with where each row's codes begin. Null for
/// files whose data ends early and files ReadBmpFile would refuse: the caller then
/// reads the file whole, which gives the reason.
std::unique_ptr<BandSource> OpenBmpBandSource(const std::string& path);
/// An uncompressed BMP read by rectangle, its rows read where they lie, pixel for pixel
/// as ReadBmpFile reads them. Null, with the reason in `status`: kNotSupported for
/// run-length files and files whose data ends early (read them whole), the whole
/// read's reason for a file it would refuse.
std::unique_ptr<RegionSource> OpenBmpRegionSource(const std::string& path, Status* status = nullptr);
/// Writes an uncompressed 24-bit BMP: 1 on success, 0 on failure (the reason in
/// `status`; a partly written file is left in place).
[[nodiscard]] int WriteBmpFile(const std::string& path, const CRasterImage& image, Status* status = nullptr);
/// The same file written a band of rows at a time, top first: the bytes WriteBmpFile
/// gives for the same pixels. The file is written out of order, so it must be one that
/// can seek. Null, with the reason in `status`, when it cannot be created.
std::unique_ptr<RowSink> OpenBmpRowSink(const std::string& path, uint32_t width, uint32_t height,
                                        Status* status = nullptr);
