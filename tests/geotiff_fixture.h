// Writes small GeoTIFF files for tests: 8-bit RGB pixels, a tie point, a pixel
// scale and a GTCitationGeoKey, through libtiff and libgeotiff only, so that tests
// of the TIFF reader, the image sets and the command line share one way of making
// geo-referenced fixtures that does not go through the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// A pair of ground values: model X/Y of the tie point, or pixel scale X/Y.
struct TestXY {
    double x = 0.0;
    double y = 0.0;
};

/// Deterministic RGB test pattern, width * height * 3 bytes, top row first:
/// red = 7x + 3y, green = 11x + 5y, blue = 13y + x (each modulo 256).
std::vector<uint8_t> TestGeoTiffPattern(uint32_t width, uint32_t height);

/// Writes an uncompressed 8-bit RGB GeoTIFF (several rows per strip).
/// `rgb` holds width * height * 3 bytes (R, G, B, top row first); when empty, the
/// pattern of TestGeoTiffPattern is written. `citation` becomes GTCitationGeoKey
/// (no key when empty). `origin` is the tie point's model X and Y (raster 0, 0: the
/// outer corner of the upper-left pixel, PixelIsArea) and `pixelSize` the
/// ModelPixelScaleTag X and Y, both written as given.
/// Returns false when the file could not be written.
bool WriteTestGeoTiff(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                      const std::string& citation, TestXY origin, TestXY pixelSize);

/// Options for fixtures that need more than WriteTestGeoTiff offers.
struct TestGeoTiffOptions {
    std::string citation;  // GTCitationGeoKey; none when empty
    std::string asciiParams;  // GeoAsciiParamsTag text written as it stands; none when empty
    bool writeTiePoint = true;  // ModelTiepointTag (tieRaster.x, tieRaster.y, 0, origin.x, origin.y, 0)
    bool writePixelScale = true;  // ModelPixelScaleTag (pixelSize.x, pixelSize.y, 0)
    bool writeGeoKeys = true;  // the GeoKeyDirectory (model type, raster type, citation)
    bool typeKeysAsDoubles = false;  // model and raster type stored as DOUBLE, as damaged files have them
    TestXY origin;
    TestXY tieRaster;  // the raster position (I, J) of the tie point
    TestXY pixelSize{1.0, 1.0};
    uint32_t rowsPerStrip = 4;
};

bool WriteTestGeoTiff(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                      const TestGeoTiffOptions& options);

#ifdef TILVANE_SOURCE_DIR
/// A GeoTIFF that GDAL wrote, from tests/fixtures/geo (made by its make_fixtures.sh).
inline std::string GeoFixture(const std::string& name)
{
    return std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/geo/" + name;
}
#endif
