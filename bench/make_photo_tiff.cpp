// Writes a large photo-like GeoTIFF for the tiling benchmark: uncompressed 8-bit RGB,
// one row per strip, geo-referenced by a tie point, a pixel scale and a UTM citation.
// The content imitates an aerial photograph: smooth fields of colour at several
// scales, sharp field boundaries and a fine grain, so JPEG neither compresses it to
// nothing (as a constant image) nor fails to compress it (as pure noise).
//
//   make_photo_tiff OUT.tif [SIZE]      SIZE x SIZE pixels, 16000 by default
#include <geotiff.h>
#include <geo_normalize.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Value noise: random values on a grid of `cell` pixels, interpolated bilinearly.
class ValueNoise {
public:
    ValueNoise(uint32_t size, uint32_t cell, uint32_t seed) : m_cell(cell), m_columns(size / cell + 2)
    {
        m_values.resize(static_cast<size_t>(m_columns) * m_columns);
        for (uint32_t gy = 0; gy < m_columns; ++gy)
            for (uint32_t gx = 0; gx < m_columns; ++gx)
                m_values[static_cast<size_t>(gy) * m_columns + gx] = static_cast<int>(Hash(gx, gy, seed) % 256);
    }
    // Value at (x, y) times cell * cell (kept in integers).
    int at(uint32_t x, uint32_t y) const
    {
        const uint32_t gx = x / m_cell, gy = y / m_cell;
        const int fx = static_cast<int>(x % m_cell), fy = static_cast<int>(y % m_cell);
        const int c = static_cast<int>(m_cell);
        const int* row0 = &m_values[static_cast<size_t>(gy) * m_columns + gx];
        const int* row1 = row0 + m_columns;
        const int top = row0[0] * (c - fx) + row0[1] * fx;
        const int bottom = row1[0] * (c - fx) + row1[1] * fx;
        return (top * (c - fy) + bottom * fy) / (c * c);
    }

private:
    uint32_t m_cell;
    uint32_t m_columns;
    std::vector<int> m_values;
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

struct TiffCloser {
    void operator()(TIFF* tif) const { XTIFFClose(tif); }
};
struct GtifFreer {
    void operator()(GTIF* gtif) const { GTIFFree(gtif); }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_photo_tiff OUT.tif [SIZE]\n");
        return 2;
    }
    const uint32_t size = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 16000;
    if (size < 16 || size > 100000) {
        std::fprintf(stderr, "SIZE must lie between 16 and 100000\n");
        return 2;
    }
    std::unique_ptr<TIFF, TiffCloser> tif(XTIFFOpen(argv[1], "w8"));
    if (!tif) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, size);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, size);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 1);
    const double tiePoint[6] = {0, 0, 0, 500000.0, 4100000.0, 0};
    const double pixelScale[3] = {0.5, 0.5, 0};
    TIFFSetField(tif.get(), TIFFTAG_GEOTIEPOINTS, 6, tiePoint);
    TIFFSetField(tif.get(), TIFFTAG_GEOPIXELSCALE, 3, pixelScale);
    {
        std::unique_ptr<GTIF, GtifFreer> gtif(GTIFNew(tif.get()));
        GTIFKeySet(gtif.get(), GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
        GTIFKeySet(gtif.get(), GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
        GTIFKeySet(gtif.get(), GTCitationGeoKey, TYPE_ASCII, 0, "WGS 84 / UTM zone 17N");
        GTIFKeySet(gtif.get(), ProjectedCSTypeGeoKey, TYPE_SHORT, 1, 32617);
        GTIFWriteKeys(gtif.get());
    }

    const ValueNoise fields(size, 1024, 1), patches(size, 256, 2), texture(size, 32, 3), detail(size, 8, 4);
    const ValueNoise hue(size, 512, 5);
    std::vector<uint8_t> row(static_cast<size_t>(size) * 3);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            // Fields: a coarse brightness stepped into plots with sharp boundaries.
            const int plot = patches.at(x, y) / 48 * 48;
            const int light = (fields.at(x, y) * 3 + plot * 3 + texture.at(x, y) * 2) / 8 - 20;
            const int grain = static_cast<int>(Hash(x, y, 9) % 25) - 12 + (detail.at(x, y) - 128) / 6;
            const int tint = hue.at(x, y) - 128;
            uint8_t* p = &row[static_cast<size_t>(x) * 3];
            p[0] = Clamp(light + grain + tint / 4 + 10);
            p[1] = Clamp(light + grain + 15 - tint / 8);
            p[2] = Clamp(light + grain - tint / 3 - 5);
        }
        if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0) {
            std::fprintf(stderr, "cannot write row %u of %s\n", y, argv[1]);
            return 1;
        }
    }
    return 0;
}
