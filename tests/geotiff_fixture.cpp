// GeoTIFF fixtures for tests, written with libtiff and libgeotiff directly.
#include "geotiff_fixture.h"

#include <geotiff.h>
#include <geokeys.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <memory>

namespace {

// Turns a pixel buffer and a choice of geo tags into one finished TIFF. The overload that takes a
// citation and two points only fills a TestGeoTiffOptions and forwards it, so the other overload
// holds the whole path: check the sizes, open, set image tags, geo tags and keys, then write rows
// and flush. The library handles sit in unique_ptrs with these deleters, so an early return still
// closes the file, though a partly written one may remain on disk.
struct XTiffCloser {
    void operator()(TIFF* tif) const { XTIFFClose(tif); }
};
struct GtifFreer {
    void operator()(GTIF* gtif) const { GTIFFree(gtif); }
};

}  // namespace

std::vector<uint8_t> TestGeoTiffPattern(uint32_t width, uint32_t height)
{
    // Widening the width first keeps the product from wrapping in 32 bits.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    size_t i = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The cast keeps the low byte. At x = 40, y = 10 the sums 310, 490 and 170 are stored
            // as 54, 234 and 170.
            rgb[i++] = static_cast<uint8_t>(7 * x + 3 * y);
            rgb[i++] = static_cast<uint8_t>(11 * x + 5 * y);
            rgb[i++] = static_cast<uint8_t>(13 * y + x);
        }
    return rgb;
}

bool WriteTestGeoTiff(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                      const std::string& citation, TestXY origin, TestXY pixelSize)
{
    TestGeoTiffOptions options;
    options.citation = citation;
    options.origin = origin;
    options.pixelSize = pixelSize;
    return WriteTestGeoTiff(path, width, height, rgb, options);
}

bool WriteTestGeoTiff(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                      const TestGeoTiffOptions& options)
{
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // Stays alive to the end of the function because `pixels` may refer to it; a caller's buffer
    // is used without copying.
    const std::vector<uint8_t> pattern = rgb.empty() ? TestGeoTiffPattern(width, height) : std::vector<uint8_t>();
    const std::vector<uint8_t>& pixels = rgb.empty() ? pattern : rgb;
    // Tested before the open, which would truncate a file already at `path`. A buffer longer than
    // needed is accepted and its tail ignored.
    if (width == 0 || height == 0 || pixels.size() < rowBytes * height)
        return false;

    std::unique_ptr<TIFF, XTiffCloser> tif(XTIFFOpen(path.c_str(), "w"));
    if (!tif)
        return false;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // 0 is turned into 1 row per strip. With 4 rows per strip, a height of 10 gives strips of 4, 4
    // and 2 rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip ? options.rowsPerStrip : 1u);

    if (options.writeTiePoint) {
        double tiePoint[6] = {options.tieRaster.x, options.tieRaster.y, 0.0, options.origin.x, options.origin.y, 0.0};
        TIFFSetField(t, TIFFTAG_GEOTIEPOINTS, 6, tiePoint);
    }
    if (options.writePixelScale) {
        double scale[3] = {options.pixelSize.x, options.pixelSize.y, 0.0};
        TIFFSetField(t, TIFFTAG_GEOPIXELSCALE, 3, scale);
    }
    if (options.writeGeoKeys) {
        std::unique_ptr<GTIF, GtifFreer> gtif(GTIFNew(t));
        if (!gtif)
            return false;
        // GTIFKeySet is variadic, so the value passed must have the C type that the key type
        // names; hence double{}. The branches also differ in raster type: PixelIsPoint as double,
        // PixelIsArea as short.
        if (options.typeKeysAsDoubles) {
            GTIFKeySet(gtif.get(), GTModelTypeGeoKey, TYPE_DOUBLE, 1, double{ModelTypeProjected});
            GTIFKeySet(gtif.get(), GTRasterTypeGeoKey, TYPE_DOUBLE, 1, double{RasterPixelIsPoint});
        } else {
            GTIFKeySet(gtif.get(), GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
            GTIFKeySet(gtif.get(), GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
        }
        if (!options.citation.empty())
            GTIFKeySet(gtif.get(), GTCitationGeoKey, TYPE_ASCII, 0, options.citation.c_str());
        if (!GTIFWriteKeys(gtif.get()))
            return false;
    }
    // Set after the keys: GTIFWriteKeys writes this tag itself when a citation exists.
    if (!options.asciiParams.empty())
        TIFFSetField(t, TIFFTAG_GEOASCIIPARAMS, options.asciiParams.c_str());

    for (uint32_t y = 0; y < height; ++y) {
        // Copied because TIFFWriteScanline takes a non-const buffer and `pixels` is const.
        std::vector<uint8_t> row(pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes),
                                 pixels.begin() + static_cast<ptrdiff_t>((y + 1) * rowBytes));
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0)
            return false;
    }
    // Flushed here because XTIFFClose returns nothing, so a late write error could not be reported
    // from the deleter.
    return TIFFFlush(t) == 1;
}
