// JPEG files through libjpeg (6b interface): greyscale, three-component and CMYK/YCCK
// files are read into a 24-bit CRasterImage; images are written as baseline JPEG at a
// given quality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raster/band_source.h"
#include "raster/block_reader.h"
#include "raster/raster_image.h"
#include "raster/row_sink.h"
#include "raster/write_options.h"
#include "base/status.h"

/// The block reader of a JPEG file: blocks of 16 rows as wide as the image, from the top
/// down only (the decoder's own order). A multi-scan (progressive) file is first read
/// whole into the decoder's coefficient buffer (about two bytes a sample), from which
/// its rows are then given; one whose data ends in a scan has that damage known at
/// opening. Null, with the reason naming the file, for a file in a colour space not
/// read or of more scans than any genuine file has. `directory` and `headerSize` are
/// unused.
std::unique_ptr<BlockReader> OpenJpegBlockReader(const std::string& path, int directory, ImageDimensions* headerSize,
                                                 Status* status);
/// Reads a JPEG file: 1 when every pixel was read, 0 otherwise (the reason in
/// `status`). A file in an unknown colour space is refused and leaves `image` as it
/// was. A file whose data ends early gives 0 with the image at the file's size, the
/// rows the data held decoded and the rest black.
int ReadJpegFile(const std::string& path, CRasterImage& image, Status* status = nullptr);
/// Reads only the header of a JPEG file: its size, when its colour space is one
/// ReadJpegFile accepts. No pixel is decoded. 1 on success, 0 on failure (the reason
/// in `status`).
int ReadJpegHeader(const std::string& path, ImageDimensions& dimensions, Status* status = nullptr);
/// Decodes a complete JPEG file held in memory, by the same rules as ReadJpegFile.
int DecodeJpegBuffer(size_t byteCount, const uint8_t* bytes, CRasterImage& image, Status* status = nullptr);
/// The rows of a JPEG file, a band at a time from the top down, decoded as ReadJpegFile
/// decodes them; no limit on the image's size, only on a band's. A multi-scan
/// (progressive) file is held as the decoder's coefficient buffer (about two bytes a
/// sample) instead of as pixels. Null for a file ReadJpegFile would refuse or read only
/// in part: the caller then reads the file whole, which gives the reason.
std::unique_ptr<BandSource> OpenJpegBandSource(const std::string& path);
/// Writes a baseline JPEG file: 1 on success, 0 on failure (the reason in `status`; a
/// partly written file is left in place).
[[nodiscard]] int WriteJpegFile(const std::string& path, const CRasterImage& image, int quality,
                                Status* status = nullptr);
/// A baseline JPEG file of width x height written a band of rows at a time: the same
/// bytes as WriteJpegFile gives for the same pixels. Null, with the reason in
/// `status`, when the file cannot be created.
std::unique_ptr<RowSink> OpenJpegRowSink(const std::string& path, uint32_t width, uint32_t height, int quality,
                                         Status* status = nullptr);
