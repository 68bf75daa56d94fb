// The encoders of one TIFF block (a strip or a tile) of 8-bit RGB pixels for the
// compressions a user may choose: PackBits, LZW and Deflate (both after the horizontal
// predictor) and JPEG (YCbCr, 2 x 2 chroma subsampling, Huffman tables fitted to each
// block, the quantisation tables kept apart for the JPEGTables field). Each encoder
// belongs to one thread; make one per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/status.h"
#include "raster/write_options.h"

class TiffBlockEncoder {
public:
    virtual ~TiffBlockEncoder() = default;

    /// Encodes `rows` rows of `width` pixels, red, green, blue, packed top row first in
    /// `pixels` (which the encoder may change: the predictor works in place), into
    /// `out`, replacing what it held. False, with the reason, when the library fails.
    virtual bool encode(uint8_t* pixels, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, Status* status) = 0;
};

/// An encoder of `compression` (`quality` for JPEG); null, with the reason, when the
/// library cannot be set up.
std::unique_ptr<TiffBlockEncoder> MakeTiffBlockEncoder(TiffCompression compression, int quality,
                                                       Status* status = nullptr);

/// The JPEGTables field of JPEG blocks made at `quality`: the quantisation tables the
/// blocks leave out, as an abbreviated stream. Empty on failure.
std::vector<uint8_t> TiffJpegTables(int quality);

/// The TIFF Compression field's value of `compression`.
uint16_t TiffCompressionCode(TiffCompression compression);
/// Whether blocks of `compression` go through the horizontal predictor (Predictor 2).
bool TiffCompressionUsesPredictor(TiffCompression compression);
