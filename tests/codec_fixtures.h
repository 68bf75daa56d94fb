// Image files for codec tests made without the code under test: BMP files byte by
// byte (any header, any body), JPEG files through libjpeg directly in colour spaces
// the writer never uses, and files that declare far more pixels than their data
// holds. Shared by the codec, loader, batch and command-line tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "raster/raster_image.h"
#include "base/status.h"

using Bytes = std::vector<uint8_t>;

/// `a` followed by `b`.
Bytes Concat(Bytes a, const Bytes& b);

/// Header fields of a BMP fixture; everything else is filled as the writer fills it.
struct BmpFixtureHeader {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t infoHeaderSize = 40;
    uint32_t dataOffset = 54;  // the file header's offset of the pixel data
};

/// A BMP file: the 54 bytes of headers followed by `body` (masks, palette and pixel
/// data; a larger info header takes the start of it).
Bytes MakeBmpBytes(const BmpFixtureHeader& header, const Bytes& body);

/// How a JPEG fixture is encoded.
struct JpegFixtureOptions {
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;  // colour space stored; JCS_UNKNOWN: libjpeg's default for the input
    bool progressive = false;
    bool adobeMarker = true;  // false drops the Adobe marker libjpeg writes for CMYK and YCCK
};

/// Encodes a width x height JPEG with libjpeg; `sample(x, y, c)` gives sample c of
/// pixel (x, y) in the input colour space `space` with `components` samples.
Bytes EncodeTestJpeg(int width, int height, int components, J_COLOR_SPACE space,
                     const std::function<uint8_t(int x, int y, int c)>& sample, const JpegFixtureOptions& options = {});

/// The JPEG with the size in its frame header replaced, so its data covers only the
/// start of the image it now declares.
Bytes WithDeclaredJpegSize(Bytes jpeg, uint16_t width, uint16_t height);

/// Sets the fields of an 8-bit contiguous RGB TIFF directory of one strip.
void SetRgbTiffFields(TIFF* tif, uint32_t width, uint32_t height);

/// How a TIFF fixture is laid out.
struct TiffFixtureLayout {
    uint16_t bitsPerSample = 8;  // 8 or 16
    uint16_t photometric = PHOTOMETRIC_RGB;  // or PHOTOMETRIC_PALETTE (one sample, a fixed colour map)
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t compression = COMPRESSION_LZW;
    uint32_t rowsPerStrip = 7;
    uint32_t tileSide = 0;  // 0: strips
};

/// Writes a width x height TIFF with libtiff directly. `sample(x, y, c)` gives sample c
/// of pixel (x, y) (the colour-map index for a palette file); 16-bit samples hold
/// v * 257 + (x & 0x7f). False when libtiff refuses a write.
bool WriteTiffFixture(const std::string& path, uint32_t width, uint32_t height, const TiffFixtureLayout& layout,
                      const std::function<uint8_t(uint32_t x, uint32_t y, int c)>& sample);

/// Writes a PackBits RGB TIFF of width x height (width 2 to 128: each row sample run is
/// one PackBits run) whose strip `damaged` holds only half its data.
bool WriteDamagedTiffFixture(const std::string& path, uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                             uint32_t damaged);

/// A header-only reader: ReadBmpHeader, ReadJpegHeader.
using HeaderReader = std::function<int(const std::string& path, ImageDimensions& dimensions, Status* status)>;

/// A row of a header-reader test table.
struct HeaderCase {
    const char* name;
    Bytes file;
    uint32_t width;  // 0: refused
    uint32_t height;
    const char* reason;  // in the refusal's message
};

/// Writes `bytes` to `path` and runs `read` on it. Returns what went against the
/// expectation, "" when nothing did: the reader must give `width` x `height`, or
/// refuse (when `width` is 0) with `reason` in its message, and make no image.
std::string CheckHeaderReader(const HeaderReader& read, const std::string& path, const Bytes& bytes, uint32_t width,
                              uint32_t height, const std::string& reason);

/// Bytes of [data, data + size) that are backed by memory (mincore): pages never touched
/// are not. Shows that a decoder left the rest of a large image alone; read pixels
/// count as touched, so ask before looking at them.
uint64_t ResidentBytes(const void* data, size_t size);
