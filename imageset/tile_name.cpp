// Tile and level file names: see tile_name.h.
#include "imageset/tile_name.h"

#include <string_view>

#include "base/c_format.h"
#include "imageset/tile_grid.h"

namespace {

// Builds tile names and takes them apart again. Parsing works from the end of the name backwards:
// extension, optional zoom suffix, column, then row, and what is left is the base name, which may
// therefore hold digits and letters of its own.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The extension of a tile format when `extension` is one.
bool IsTileExtension(std::string_view extension)
{
    // The comparison is exact, so ".JPG" is not a tile extension.
    for (const TileFormat format : {TileFormat::Jpeg, TileFormat::Tiff, TileFormat::Bmp})
        if (extension == TileFormatExtension(format))
            return true;
    return false;
}

// Reads a number without a leading zero that ends at `end` in `text`, going backwards;
// `start` becomes its first position.
bool ReadNumberBefore(std::string_view text, size_t end, size_t& start, int64_t& value)
{
    start = end;
    // Stops after ten digits, so the value fits easily in 64 bits. In a longer number the
    // character before the start is another digit, so the caller's test for 'c' or 'r' fails.
    while (start > 0 && IsDigit(text[start - 1]) && end - start < 10)
        --start;
    if (start == end || text[start] == '0')
        return false;
    value = 0;
    for (size_t i = start; i < end; ++i)
        value = value * 10 + (text[i] - '0');
    return true;
}

}  // namespace

std::string TileName(const std::string& baseName, int32_t row, int32_t column)
{
    // Indexes count from 0 and names from 1: base "map", row 0, column 1 gives "mapr1c2".
    return CFormat("%s%s%d%s%d", baseName.c_str(), "r", row + 1, "c", column + 1);
}

std::vector<std::string> TileFileNames(const std::string& subImageFileName)
{
    const std::string& name = subImageFileName;
    // A name that could lead out of its folder, is hidden or would be cut short at a NUL yields no
    // names, so nothing is deleted for it.
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot);
    // The file itself comes first, then one name for each zoom suffix, placed before the last
    // extension.
    std::vector<std::string> names{name};
    for (const char* suffix : kZoomSuffixes)
        names.push_back(stem + suffix + extension);
    return names;
}

bool ParseTileFileName(const std::string& fileName, ParsedTileName& parsed)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || !IsTileExtension(std::string_view(fileName).substr(dot)))
        return false;
    std::string_view stem = std::string_view(fileName).substr(0, dot);
    int zoomFile = 0;
    // The letter gives the number: "_B" is 1 and "_F" is 5, while 0 means no suffix.
    if (stem.size() >= 2 && stem[stem.size() - 2] == '_' && stem.back() >= 'B' && stem.back() <= 'F') {
        zoomFile = stem.back() - 'A';
        stem.remove_suffix(2);
    }
    size_t columnStart = 0;
    size_t rowStart = 0;
    int64_t row = 0;
    int64_t column = 0;
    // For "maps_r2c13" the column is 13, preceded by 'c', and the row is 2, preceded by 'r',
    // leaving "maps_". The tests for 0 keep the index from going below the start of the text.
    if (!ReadNumberBefore(stem, stem.size(), columnStart, column) || columnStart == 0 || stem[columnStart - 1] != 'c' ||
        !ReadNumberBefore(stem, columnStart - 1, rowStart, row) || rowStart == 0 || stem[rowStart - 1] != 'r')
        return false;
    // Filled only once everything has matched, so a failed parse leaves the caller's struct
    // untouched. Row and column stay as written, counted from 1.
    parsed.baseName = std::string(stem.substr(0, rowStart - 1));
    parsed.row = row;
    parsed.column = column;
    parsed.zoomFile = zoomFile;
    parsed.extension = fileName.substr(dot);
    return true;
}

bool IsTileFileName(const std::string& fileName)
{
    ParsedTileName parsed;
    return ParseTileFileName(fileName, parsed);
}
