// The choices a user makes about a file being written, beyond its format: the JPEG
// quality (of a JPEG file, or of the tiles of a JPEG-compressed TIFF) and a TIFF's
// compression, tiles and overviews. The default values write the files the system has
// always written: a JPEG at quality 75, a TIFF in PackBits strips of one row. Plain
// data; the names of the compressions are in one table here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

/// The quality every caller writes at unless the user chooses another.
inline constexpr int kJpegQuality = 75;
inline constexpr int kMinJpegQuality = 1;
inline constexpr int kMaxJpegQuality = 100;

enum class TiffCompression {
    PackBits,  // the default: strips of one row, as every TIFF the system wrote before
    Lzw,  // lossless, with the horizontal predictor
    Deflate,  // lossless, with the horizontal predictor
    Jpeg,  // lossy, YCbCr with 2 x 2 chroma subsampling, at `WriteOptions::quality`
};

/// The tile sides a TIFF may be written with; 0 writes strips.
inline constexpr uint32_t kTiffTileSizes[] = {256, 512};

struct WriteOptions {
    int quality = kJpegQuality;  // JPEG files and JPEG-compressed TIFF tiles, 1 to 100
    TiffCompression compression = TiffCompression::PackBits;
    uint32_t tileSize = 0;  // 0: strips; else tiles of tileSize x tileSize (256 or 512)
    /// Reduced copies of the image, each half the size of the one before, down to about
    /// 256 pixels, averaged, stored in the TIFF before the full image (needs tiles).
    bool overviews = false;

    bool operator==(const WriteOptions&) const = default;
    /// Whether a TIFF is written other than in PackBits strips of one row.
    bool changesTiffLayout() const { return compression != TiffCompression::PackBits || tileSize != 0 || overviews; }
};

/// Every compression, PackBits first: the order the command line and the window list them in.
std::span<const TiffCompression> TiffCompressions();
/// The lower-case name of a compression ("packbits", "lzw", "deflate", "jpeg"), as the
/// command line and the settings spell it.
std::string_view TiffCompressionName(TiffCompression compression);
/// The compression of a name TiffCompressionName gives; none for any other text.
std::optional<TiffCompression> TiffCompressionFromName(std::string_view name);
/// Whether `size` is 0 (strips) or one of kTiffTileSizes.
bool IsTiffTileSize(uint32_t size);
/// Why `options` cannot be written as they stand (a quality outside 1..100, a tile size
/// that is not offered, overviews without tiles); null when they can.
const char* WriteOptionsProblem(const WriteOptions& options);
