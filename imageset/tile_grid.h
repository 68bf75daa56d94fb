// The tiling options (layouts, maximum dimensions, output formats) and the grid
// computation that splits one direction of an image into tiles no longer than a
// maximum dimension. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "raster/image_format.h"

/// One direction of a grid: `count` tiles of `size` pixels, the last one `size` +
/// `remainder` long. A count of 0 means there is no grid.
struct TileGrid {
    int32_t count = 0;
    int32_t size = 0;
    int32_t remainder = 0;

    bool operator==(const TileGrid&) const = default;
};

/// True when a split satisfies the stop rule: remainder ≤ count and size + remainder
/// ≤ maxDimension.
bool SatisfiesStopRule(int32_t maxDimension, const TileGrid& grid);

/// Splits `extent` pixels into tiles of at most `maxDimension` pixels (the last tile
/// takes the remainder). Runs the shrinking steps of the tile-size search; when they
/// come back to a size already tried, it takes the smallest count from ⌈E / M⌉ upward
/// whose even split satisfies the stop rule. An extent or maximum below 1 gives no grid.
TileGrid ComputeTileGrid(int32_t maxDimension, int32_t extent);

enum class TileLayout { Cad, Tractlog };

/// Output formats: the code stored in a job and the extension of every file written.
enum class TileFormat : int32_t { Jpeg = 0, Tiff = 1, Bmp = 2 };

/// Any code other than 0 and 1 counts as BMP.
TileFormat TileFormatFromCode(int32_t code);
/// The image type a tile format writes, whose row in the format table gives the tile
/// writer and the extension.
ImageType TileFormatImageType(TileFormat format);
/// ".jpg", ".tif" or ".bmp": the first extension of the format's row.
const char* TileFormatExtension(TileFormat format);

/// The maximum dimension of a layout when the dialogs open: 2000 (CAD) or 400
/// (Tractlog), the second item of each list.
int32_t DefaultMaxDimension(TileLayout layout);
/// The maximum dimension the dialogs pick: the selected index of the maximum-dimension
/// list, plus 7 for the CAD layout, indexes 300..1000, 2000..7000; anything else 8000.
int32_t MaxDimensionForSelection(TileLayout layout, int selectedIndex);
