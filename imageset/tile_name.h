// The names of a set's tile files, in one place: a tile is base name + "r" + row + "c"
// + column (1-based, no leading zeros) + the tile format's extension, and each of its
// five reduced copies adds a zoom suffix, "_B" to "_F", before the extension. The
// writer names files with these functions; the set check, the clash check and the
// safe deletion read names back with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The suffixes of the five zoom files, the tile's reduced copies at factors 2 to 32
/// (zoom levels 2 to 6 of the set's records).
inline constexpr const char* kZoomSuffixes[5] = {"_B", "_C", "_D", "_E", "_F"};

/// Tile name for 0-based row and column, without extension:
/// base + "r" + (row + 1) + "c" + (column + 1).
std::string TileName(const std::string& baseName, int32_t row, int32_t column);

/// The files of one sub-image: the tile and its "_B" to "_F" zoom files, as names within
/// its folder. Empty when the name is not of a file in one folder (empty, a separator,
/// "..", a leading ".", or no extension).
std::vector<std::string> TileFileNames(const std::string& subImageFileName);

/// A tile or zoom file name read back.
struct ParsedTileName {
    std::string baseName;  // before "r<row>c<column>"
    int64_t row = 0;  // 1-based, as in the name
    int64_t column = 0;
    int zoomFile = 0;  // 0 for the tile itself, 1 to 5 for its zoom files "_B" to "_F"
    std::string extension;  // ".jpg", ".tif" or ".bmp"
};

/// Reads a name of the tile form with a tile format's extension (".jpg", ".tif",
/// ".bmp"); false for any other name.
bool ParseTileFileName(const std::string& fileName, ParsedTileName& parsed);

/// True when `fileName` has the tile or zoom file form: ParseTileFileName takes it.
bool IsTileFileName(const std::string& fileName);
