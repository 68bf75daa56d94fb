// The compression names and the check of a set of write options.
#include "raster/write_options.h"

#include <algorithm>
#include <iterator>

namespace {

struct CompressionName {
    TiffCompression compression;
    std::string_view name;
};

// Both lookups scan this table, so each compression and each name may stand in it only once for
// the two to be inverses.
constexpr CompressionName kCompressionNames[] = {
    {TiffCompression::PackBits, "packbits"},
    {TiffCompression::Lzw, "lzw"},
    {TiffCompression::Deflate, "deflate"},
    {TiffCompression::Jpeg, "jpeg"},
};

}  // namespace

std::span<const TiffCompression> TiffCompressions()
{
    // Static, because the returned span points into it. The assertion compares only the lengths:
    // an entry added to one list alone stops the build, a differing order does not.
    static constexpr TiffCompression kAll[] = {TiffCompression::PackBits, TiffCompression::Lzw,
                                               TiffCompression::Deflate, TiffCompression::Jpeg};
    static_assert(std::size(kAll) == std::size(kCompressionNames));
    return kAll;
}

// A value outside the table gives an empty view.
std::string_view TiffCompressionName(TiffCompression compression)
{
    for (const CompressionName& entry : kCompressionNames)
        if (entry.compression == compression)
            return entry.name;
    return {};
}

// The match is exact, so "LZW" or an empty text gives no compression.
std::optional<TiffCompression> TiffCompressionFromName(std::string_view name)
{
    for (const CompressionName& entry : kCompressionNames)
        if (entry.name == name)
            return entry.compression;
    return std::nullopt;
}

bool IsTiffTileSize(uint32_t size)
{
    return size == 0 ||
           std::find(std::begin(kTiffTileSizes), std::end(kTiffTileSizes), size) != std::end(kTiffTileSizes);
}

// Reports the first problem only, as a literal the caller must not free. Quality is checked even
// when nothing is written as JPEG: 0 is refused with Lzw too.
const char* WriteOptionsProblem(const WriteOptions& options)
{
    if (options.quality < kMinJpegQuality || options.quality > kMaxJpegQuality)
        return "the JPEG quality must be from 1 to 100";
    if (!IsTiffTileSize(options.tileSize))
        return "TIFF tiles are 256 or 512 pixels square";
    // Here tileSize can only be 0, 256 or 512.
    if (options.overviews && options.tileSize == 0)
        return "overviews are written only in a tiled TIFF";
    return nullptr;
}
