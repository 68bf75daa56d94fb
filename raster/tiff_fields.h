// Fields a TIFF writer adds to the directory it writes, as plain data. The raster
// layer writes them without knowing what they mean; geo/ fills them with the GeoTIFF
// tags (tie point, pixel scale or transformation, the key directory and its text),
// so the TIFF code needs nothing of libgeotiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One field: its tag and its values, doubles, 16-bit values or text, by the one that
/// is not empty.
struct TiffField {
    uint32_t tag = 0;
    std::vector<double> doubles;
    std::vector<uint16_t> shorts;
    std::string text;
};
using TiffFields = std::vector<TiffField>;
