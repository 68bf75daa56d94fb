#include "raster/tiff_file.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geotiff_fixture.h"
#include "test_support.h"

namespace {

// Closing a file opened for writing also flushes its pending data and directory, so the end of the
// owner's scope is what completes the file. unique_ptr does not call the deleter on null, so a
// failed TIFFOpen needs no special case.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Tag numbers of the first directory of a little-endian TIFF, read from its bytes.
std::vector<uint16_t> FirstDirectoryTags(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadAllBytes(path);
    // at() throws on an index past the end, so a truncated file fails the test instead of reading
    // foreign memory.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8)); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    std::vector<uint16_t> tags;
    if (bytes.size() < 8 || bytes[0] != 'I')
        return tags;
    // Bytes 4 to 7 of the header hold the offset of the first directory. It starts with a two-byte
    // entry count, and the entries are 12 bytes long with the tag first: a directory at 8 has its
    // tags at 10, 22, 34 and so on.
    const uint32_t directory = u32(4);
    for (uint16_t i = 0; i < u16(directory); ++i)
        tags.push_back(u16(directory + 2 + 12u * i));
    return tags;
}

// How a test file is laid out; everything libtiff can write, including layouts only
// libtiff's RGBA reader understands.
struct Layout {
    // The default size divides evenly by neither strips nor tiles: 29 rows in strips of 3 leave a
    // last strip of 2, and 37 x 29 in tiles of 16 clips the right and bottom ones. At 1 or 4 bits
    // a row also ends inside a byte.
    uint32_t width = 37;
    uint32_t height = 29;
    uint16_t samples = 3;
    uint16_t bits = 8;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // The -1 is needed because 0 is itself a valid value, EXTRASAMPLE_UNSPECIFIED, and a file with
    // that tag is a different case from a file without it.
    int extraSample = -1;  // ExtraSamples value for the fourth sample; -1 writes no tag
    uint32_t rowsPerStrip = 3;
    uint32_t tile = 0;  // tile width and height; 0 writes strips
    bool smooth = false;  // gradients instead of noise (for JPEG and LZW)
};

// Writes one directory with pseudo-random (or smooth) sample data in `layout`.
void WriteDirectory(TIFF* tif, const Layout& layout, uint32_t seed)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    // The predictor and the JPEG settings belong to their codecs, and libtiff knows these tags
    // only once the compression has been set, so they must come after it.
    if (layout.compression == COMPRESSION_LZW)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (layout.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        // With this mode the codec takes plain RGB triples and does the YCbCr conversion and
        // subsampling itself, so the buffers below are filled as for any RGB image.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (layout.extraSample >= 0) {
        uint16_t extra = static_cast<uint16_t>(layout.extraSample);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // A fixed seed gives the same file on each run, so a failure can be reproduced. The palette
    // draws from the same generator before the pixels do.
    std::mt19937 random(seed);
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // The colour map has one 16-bit entry per possible index in each channel: 256 entries for
        // 8 bits, 16 for 4 bits.
        const size_t entries = size_t{1} << layout.bits;
        std::vector<uint16_t> red(entries), green(entries), blue(entries);
        for (size_t i = 0; i < entries; ++i) {
            red[i] = static_cast<uint16_t>(random());
            green[i] = static_cast<uint16_t>(random());
            blue[i] = static_cast<uint16_t>(random());
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // The smooth pattern holds a value for 15 bytes and then rises by one, wrapping at 256: in
    // chunk 0, bytes 0 to 14 are 0 and bytes 15 to 29 are 1. The chunk number shifts the start, so
    // chunk 1 begins at 7 / 5 = 1 and neighbouring strips differ.
    auto fill = [&](std::vector<uint8_t>& data, uint32_t chunk) {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = layout.smooth ? static_cast<uint8_t>((i / 3 + chunk * 7) / 5) : static_cast<uint8_t>(random());
    };
    // With separate planes each sample has its own set of strips. The tile branch needs no such
    // factor, because TIFFNumberOfTiles already counts the tiles of all planes.
    const int planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    if (layout.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
        // The tile size can be asked for only after both tile dimensions are set. Edge tiles are
        // stored at full size, so one buffer serves them all; 37 x 29 in tiles of 16 makes 3 x 2 =
        // 6.
        std::vector<uint8_t> data(static_cast<size_t>(TIFFTileSize64(tif)));
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
            fill(data, t);
            ASSERT_GE(TIFFWriteEncodedTile(tif, t, data.data(), static_cast<tmsize_t>(data.size())), 0);
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        // Rounded up so that a partial last strip counts: (29 + 2) / 3 = 10 strips for 29 rows of
        // 3 per strip.
        const uint32_t stripsPerPlane = (layout.height + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
        for (int plane = 0; plane < planes; ++plane)
            for (uint32_t s = 0; s < stripsPerPlane; ++s) {
                // The last strip holds what is left, 29 - 9 * 3 = 2 rows by default. When
                // rowsPerStrip exceeds the height, the one strip is cut to the height.
                const uint32_t rows = std::min(layout.rowsPerStrip, layout.height - s * layout.rowsPerStrip);
                std::vector<uint8_t> data(static_cast<size_t>(TIFFVStripSize64(tif, rows)));
                fill(data, s);
                // Strips are numbered plane after plane. With 10 strips in a plane, strip 2 of
                // plane 1 is number 12.
                ASSERT_GE(TIFFWriteEncodedStrip(tif, plane * stripsPerPlane + s, data.data(),
                                                static_cast<tmsize_t>(data.size())),
                          0);
            }
    }
    // This ends the current directory and leaves the handle ready for the next one with fresh
    // fields, so a page inherits nothing from the page before it.
    ASSERT_TRUE(TIFFWriteDirectory(tif));
}

// Element i of `pages` becomes directory i, seeded with i + 1 so that pages of equal layout still
// differ. A failed ASSERT in a helper returns from that helper alone; the calling test goes on,
// with the failure recorded.
void WriteLayoutTiff(const std::string& path, const std::vector<Layout>& pages)
{
    Tiff tif(TIFFOpen(path.c_str(), "w"));
    ASSERT_TRUE(tif);
    for (size_t i = 0; i < pages.size(); ++i)
        WriteDirectory(tif.get(), pages[i], static_cast<uint32_t>(i + 1));
}

// libtiff's whole-image RGBA read, the conversion the reader must match.
std::vector<uint32_t> ReferenceRgba(const std::string& path, int directory, uint32_t& width, uint32_t& height)
{
    // An empty result means the reference could not be made, and width and height may then be
    // unset. The raster comes back with the bottom row first, whatever orientation the file
    // declares.
    Tiff tif(TIFFOpen(path.c_str(), "r"));
    if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(directory)))
        return {};
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    if (!TIFFReadRGBAImage(tif.get(), width, height, raster.data(), 0))
        return {};
    return raster;
}

// Counts pixels whose colour differs from the reference's (raster row k = memory row
// k). libtiff's RGBA colours are already composited over black; alpha plays no part.
int CountMismatches(const CRasterImage& image, const std::vector<uint32_t>& raster)
{
    int mismatches = 0;
    for (uint32_t k = 0; k < image.height; ++k) {
        const uint8_t* row = image.memoryRow(k);
        for (uint32_t x = 0; x < image.width; ++x) {
            // libtiff packs red in the low byte, while a memory row stores blue first, hence the
            // crossed shifts. 0xFF3264C8 is red 200, green 100, blue 50 and must match the row
            // bytes 0x32, 0x64, 0xC8. The index uses the image's width, so callers must know that
            // both sizes agree.
            const uint32_t pixel = raster[static_cast<size_t>(k) * image.width + x];
            if (row[3 * x] != ((pixel >> 16) & 0xff) || row[3 * x + 1] != ((pixel >> 8) & 0xff) ||
                row[3 * x + 2] != (pixel & 0xff))
                ++mismatches;
        }
    }
    return mismatches;
}

TEST(TiffFile, ReadsEveryLayoutLikeTheWholeImageRgbaReader)
{
    struct Case {
        const char* name;
        Layout layout;
    };
    auto make = [](std::function<void(Layout&)> change) {
        Layout layout;
        change(layout);
        return layout;
    };
    std::vector<Case> cases = {
        {"RGB, several strips", Layout()},
        {"RGB, one strip", make([](Layout& l) { l.rowsPerStrip = l.height; })},
        {"RGB, LZW with predictor", make([](Layout& l) { l.compression = COMPRESSION_LZW; })},
        {"RGB, PackBits", make([](Layout& l) { l.compression = COMPRESSION_PACKBITS; })},
        {"RGB, tiled with clipped edge tiles", make([](Layout& l) { l.tile = 16; })},
        {"RGBA, associated alpha", make([](Layout& l) { l.samples = 4, l.extraSample = EXTRASAMPLE_ASSOCALPHA; })},
        {"RGBA, associated alpha, tiled",
         make([](Layout& l) { l.samples = 4, l.extraSample = EXTRASAMPLE_ASSOCALPHA, l.tile = 16; })},
        {"RGBA, unassociated alpha", make([](Layout& l) { l.samples = 4, l.extraSample = EXTRASAMPLE_UNASSALPHA; })},
        {"RGBA, unspecified extra sample",
         make([](Layout& l) { l.samples = 4, l.extraSample = EXTRASAMPLE_UNSPECIFIED; })},
        {"RGB plus a fourth sample without ExtraSamples", make([](Layout& l) { l.samples = 4; })},
        {"palette, 8 bits", make([](Layout& l) { l.samples = 1, l.photometric = PHOTOMETRIC_PALETTE; })},
        {"palette, 4 bits, tiled",
         make([](Layout& l) { l.samples = 1, l.bits = 4, l.photometric = PHOTOMETRIC_PALETTE, l.tile = 16; })},
        {"grey, 8 bits, tiled",
         make([](Layout& l) { l.samples = 1, l.photometric = PHOTOMETRIC_MINISBLACK, l.tile = 16; })},
        {"grey, 16 bits", make([](Layout& l) { l.samples = 1, l.bits = 16, l.photometric = PHOTOMETRIC_MINISBLACK; })},
        {"grey, 1 bit, min-is-white",
         make([](Layout& l) { l.samples = 1, l.bits = 1, l.photometric = PHOTOMETRIC_MINISWHITE; })},
        {"RGB, 16 bits, tiled", make([](Layout& l) { l.bits = 16, l.tile = 16; })},
        {"RGB, separate planes", make([](Layout& l) { l.planar = PLANARCONFIG_SEPARATE; })},
        {"RGB, bottom-left orientation", make([](Layout& l) { l.orientation = ORIENTATION_BOTLEFT; })},
        {"RGB, top-right orientation", make([](Layout& l) { l.orientation = ORIENTATION_TOPRIGHT; })},
        {"RGB, bottom-right orientation, tiled",
         make([](Layout& l) { l.orientation = ORIENTATION_BOTRIGHT, l.tile = 16; })},
    };
    if (TIFFIsCODECConfigured(COMPRESSION_JPEG))
        cases.push_back({"YCbCr JPEG", make([](Layout& l) {
                             l.width = 70, l.height = 45, l.photometric = PHOTOMETRIC_YCBCR,
                             l.compression = COMPRESSION_JPEG, l.rowsPerStrip = 16, l.smooth = true;
                         })});
    // The usual orthophoto deliveries, decoded tile by tile instead of by libtiff's
    // RGBA reader, which decodes whole rows of tiles.
    if (TIFFIsCODECConfigured(COMPRESSION_JPEG)) {
        cases.push_back({"YCbCr JPEG, tiled", make([](Layout& l) {
                             l.width = 70, l.height = 45, l.photometric = PHOTOMETRIC_YCBCR,
                             l.compression = COMPRESSION_JPEG, l.tile = 32, l.smooth = true;
                         })});
        cases.push_back({"grey JPEG, tiled", make([](Layout& l) {
                             l.width = 70, l.height = 45, l.samples = 1, l.photometric = PHOTOMETRIC_MINISBLACK,
                             l.compression = COMPRESSION_JPEG, l.tile = 32, l.smooth = true;
                         })});
    }

    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("layout.tif");
        WriteLayoutTiff(path, {c.layout});
        uint32_t width = 0, height = 0;
        const std::vector<uint32_t> reference = ReferenceRgba(path, 0, width, height);
        ASSERT_FALSE(reference.empty());
        CRasterImage image;
        Status status;
        EXPECT_EQ(ReadTiffFile(path, image, 0, &status), 1) << status.message();
        EXPECT_TRUE(status.ok());
        if (image.width != width || image.height != height) {
            ADD_FAILURE() << "read as " << image.width << " x " << image.height;
            continue;
        }
        EXPECT_EQ(CountMismatches(image, reference), 0);
        EXPECT_FALSE(image.isGeoReferenced);
    }
}

// Strips and blocks too large for one buffer are read a part at a time.
TEST(TiffFile, ReadsHugeStripsInParts)
{
    TempDir dir;
    Layout rgb;
    rgb.width = 8192;
    rgb.height = 2800;  // one LZW or Deflate strip of 68 MB decoded: streamed row by row
    rgb.rowsPerStrip = rgb.height;
    rgb.compression = COMPRESSION_LZW;
    rgb.smooth = true;
    Layout deflate = rgb;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    Layout palette = rgb;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.height = 2100;  // 69 MB of RGBA for the strip: converted in blocks
    for (const Layout& layout : {rgb, deflate, palette}) {
        SCOPED_TRACE(layout.samples);
        SCOPED_TRACE(layout.compression);
        const std::string path = dir.file("huge.tif");
        WriteLayoutTiff(path, {layout});
        uint32_t width = 0, height = 0;
        const std::vector<uint32_t> reference = ReferenceRgba(path, 0, width, height);
        ASSERT_FALSE(reference.empty());
        CRasterImage image;
        ASSERT_EQ(ReadTiffFile(path, image), 1);
        EXPECT_EQ(CountMismatches(image, reference), 0);
    }
}

// Regression: colours libtiff had already composited over black were composited again,
// darkening every value by one on each read and by a fourth, infrared band.
TEST(TiffFile, CompositesOverBlackExactlyOnce)
{
    struct Case {
        const char* name;
        uint16_t samples;
        int extraSample;  // -1: no ExtraSamples tag
        std::vector<uint8_t> row;
        std::vector<Colour> expected;  // 0x00BBGGRR
    };
    const Case kCases[] = {
        {"RGB keeps its values", 3, -1, {200, 100, 50, 255, 255, 255, 1, 2, 3}, {0x003264C8, 0x00FFFFFF, 0x00030201}},
        {"associated alpha is already premultiplied",
         4,
         EXTRASAMPLE_ASSOCALPHA,
         {200, 100, 50, 255, 100, 50, 25, 128, 0, 0, 0, 0},
         {0x003264C8, 0x00193264, 0}},
        // Each channel v becomes (v * a + 127) / 255.
        {"unassociated alpha darkens once",
         4,
         EXTRASAMPLE_UNASSALPHA,
         {200, 100, 50, 255, 255, 1, 2, 128, 200, 100, 50, 0},
         {0x003264C8, 0x00010180, 0}},
        {"an unspecified fourth band (infrared) leaves the colours alone",
         4,
         EXTRASAMPLE_UNSPECIFIED,
         {200, 100, 50, 17, 10, 20, 30, 0},
         {0x003264C8, 0x001E140A}},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        // Top-left rows are converted by our own path, bottom-left ones by libtiff's
        // RGBA reader: both must agree.
        for (const uint16_t orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
            SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(orientation));
            const uint32_t width = static_cast<uint32_t>(c.expected.size());
            const std::string path = dir.file("alpha.tif");
            {
                Tiff tif(TIFFOpen(path.c_str(), "w"));
                ASSERT_TRUE(tif);
                TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
                TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 1);
                TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, c.samples);
                TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, orientation);
                if (c.extraSample >= 0) {
                    uint16_t extra = static_cast<uint16_t>(c.extraSample);
                    TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &extra);
                }
                std::vector<uint8_t> row = c.row;
                ASSERT_EQ(TIFFWriteScanline(tif.get(), row.data(), 0, 0), 1);
            }
            CRasterImage image;
            Status status;
            ASSERT_EQ(ReadTiffFile(path, image, 0, &status), 1) << status.message();
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(image.GetPixel(x, 0), c.expected[x]) << std::hex << "pixel " << x;

            // Saved and opened again, the picture stays as it is.
            const std::string again = dir.file("again.tif");
            ASSERT_TRUE(WriteTiffFile(again, image));
            CRasterImage back;
            ASSERT_EQ(ReadTiffFile(again, back), 1);
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(back.GetPixel(x, 0), c.expected[x]) << std::hex << "pixel " << x;
        }
    }
}

TEST(TiffFile, ListsEveryPage)
{
    TempDir dir;
    const std::string path = dir.file("pages.tif");
    // The pages differ in size or sample format, so an entry filled from the wrong directory shows
    // up below.
    Layout first, second, third;
    second.width = 10;
    second.height = 5;
    third.samples = 1;
    third.bits = 16;
    third.photometric = PHOTOMETRIC_MINISBLACK;
    WriteLayoutTiff(path, {first, second, third});

    std::vector<TiffImageEntry> list(1);  // entries are appended
    // The return value counts the entries added, not the length of the list. One entry was there
    // beforehand, so page i sits at index i + 1.
    ASSERT_EQ(ListTiffImages(path, list), 3);
    ASSERT_EQ(list.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i + 1].directoryIndex, i);
        EXPECT_EQ(list[i + 1].name, "image" + std::to_string(i));
    }
    EXPECT_EQ(list[2].width, 10u);
    EXPECT_EQ(list[2].height, 5u);
    EXPECT_EQ(list[3].bitsPerSample, 16u);

    // Each page reads as itself; a page that does not exist is refused.
    uint32_t width = 0, height = 0;
    const std::vector<uint32_t> reference = ReferenceRgba(path, 1, width, height);
    CRasterImage image;
    ASSERT_EQ(ReadTiffFile(path, image, 1), 1);
    EXPECT_EQ(image.width, 10u);
    EXPECT_EQ(CountMismatches(image, reference), 0);
    Status status;
    // Directories 0 to 2 exist, so 3 is the first number past the end; -1 checks the other side of
    // the range.
    EXPECT_EQ(ReadTiffFile(path, image, 3, &status), 0);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(ReadTiffFile(path, image, -1), 0);
    EXPECT_EQ(image.width, 10u);  // left as it was

    std::vector<TiffImageEntry> none;
    EXPECT_EQ(ListTiffImages(dir.file("missing.tif"), none), 0);
    EXPECT_TRUE(none.empty());
}

TEST(TiffFile, WritesPackBitsRgbThatReadsBack)
{
    CRasterImage image;
    ASSERT_TRUE(image.Create(5, 3, 24));  // stride 8: padding columns must not be written
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            image.SetPixel(x, y, (x * 40 + 1) | ((y * 90 + 2) << 8) | ((x * y * 10 + 200) << 16));
    TempDir dir;
    const std::string path = dir.file("out.tif");
    Status status;
    ASSERT_TRUE(WriteTiffFile(path, image, &status)) << status.message();

    {
        Tiff tif(TIFFOpen(path.c_str(), "r"));
        ASSERT_TRUE(tif);
        uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, unit = 0;
        uint32_t rowsPerStrip = 0;
        TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(compression, COMPRESSION_PACKBITS);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(rowsPerStrip, 1u);
        EXPECT_EQ(unit, RESUNIT_NONE);
        // The fields in the order they are set, sorted by libtiff as TIFF requires, and
        // nothing else: no GeoTIFF tags.
        EXPECT_EQ(FirstDirectoryTags(path),
                  (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 284, 296}));
        // The scanlines hold the pixels exactly, top row first, in R, G, B order.
        uint8_t row[15];
        for (uint32_t y = 0; y < 3; ++y) {
            ASSERT_EQ(TIFFReadScanline(tif.get(), row, y, 0), 1);
            for (uint32_t x = 0; x < 5; ++x) {
                const Colour c = image.GetPixel(x, y);
                EXPECT_EQ(row[3 * x], c & 0xff);
                EXPECT_EQ(row[3 * x + 1], (c >> 8) & 0xff);
                EXPECT_EQ(row[3 * x + 2], (c >> 16) & 0xff);
            }
        }
    }

    // Read back, every pixel is as it was written.
    CRasterImage back;
    ASSERT_EQ(ReadTiffFile(path, back), 1);
    ASSERT_EQ(back.width, 5u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(back.GetPixel(x, y), image.GetPixel(x, y)) << x << "," << y;
}

// Fault guarded: rows past the first encoding batch of 128 lost, shifted or left unwritten.
TEST(TiffFile, WritesEveryRowAcrossEncodingBatches)
{
    // 300 rows: two full batches and a partial one. Width 301 leaves padding in each
    // memory row. Runs of varying length per row mix PackBits runs and literals.
    const uint32_t width = 301, height = 300;
    CRasterImage image;
    ASSERT_TRUE(image.Create(width, height, 24));
    std::mt19937 random(7);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t run = y % 9 + 1;
        Colour colour = 0;
        for (uint32_t x = 0; x < width; ++x) {
            if (x % run == 0)
                colour = random() & 0xffffff;
            image.SetPixel(x, y, colour);
        }
    }
    TempDir dir;
    const std::string path = dir.file("tall.tif");
    Status status;
    ASSERT_TRUE(WriteTiffFile(path, image, &status)) << status.message();

    CRasterImage back;
    ASSERT_EQ(ReadTiffFile(path, back, 0, &status), 1) << status.message();
    ASSERT_EQ(back.width, width);
    ASSERT_EQ(back.height, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(back.GetPixel(x, y), image.GetPixel(x, y)) << x << "," << y;
}

TEST(TiffFile, WriteFailuresAreReported)
{
    TempDir dir;
    CRasterImage empty;
    Status status;
    EXPECT_FALSE(WriteTiffFile(dir.file("empty.tif"), empty, &status));
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(FileExists(dir.file("empty.tif")));

    CRasterImage image;
    ASSERT_TRUE(image.Create(4, 4, 24));
    Status noFolder;
    EXPECT_FALSE(WriteTiffFile(dir.file("no/such/folder/a.tif"), image, &noFolder));
    EXPECT_FALSE(noFolder.ok());
    if (FileExists("/dev/full")) {
        Status full;
        EXPECT_FALSE(WriteTiffFile("/dev/full", image, &full));
        EXPECT_FALSE(full.ok());
        // Regression: a full disk was told as "IO error writing tag data".
        EXPECT_EQ(full.message(), "cannot write /dev/full: the disk is full (No space left on device)");
    }
}

// Writes a white PackBits image whose strips `damaged` says are cut to half their data.
void WriteDamagedTiff(const std::string& path, uint16_t samples, uint16_t photometric, uint32_t width, uint32_t height,
                      uint32_t rowsPerStrip, const std::function<bool(uint32_t)>& damaged)
{
    Tiff tif(TIFFOpen(path.c_str(), "w"));
    ASSERT_TRUE(tif);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint16_t> map(256, 0xffff);  // palette: every index white
    if (photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tif.get(), TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    // Each row as PackBits runs of up to 128 repeated 0xff bytes.
    std::vector<uint8_t> raw;
    for (uint32_t row = 0; row < rowsPerStrip; ++row)
        for (size_t left = size_t{width} * samples; left > 0;) {
            const size_t run = std::min<size_t>(left, 128);
            raw.push_back(static_cast<uint8_t>(257 - run));
            raw.push_back(0xff);
            left -= run;
        }
    for (uint32_t strip = 0; strip * rowsPerStrip < height; ++strip) {
        const size_t bytes = damaged(strip) ? raw.size() / 2 : raw.size();
        ASSERT_GT(TIFFWriteRawStrip(tif.get(), strip, raw.data(), static_cast<tmsize_t>(bytes)), 0);
    }
}

// A strip whose data ends early leaves its rows black and fails the read; the other
// strips are still read.
TEST(TiffFile, DamagedStripsStayBlack)
{
    struct Case {
        const char* name;
        uint16_t samples;
        uint16_t photometric;
    };
    const Case kCases[] = {
        {"RGB", 3, PHOTOMETRIC_RGB},
        {"palette", 1, PHOTOMETRIC_PALETTE},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.tif");
        WriteDamagedTiff(path, c.samples, c.photometric, 8, 12, 4, [](uint32_t strip) { return strip == 1; });
        CRasterImage image;
        Status status;
        EXPECT_EQ(ReadTiffFile(path, image, 0, &status), 0);
        EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        ASSERT_EQ(image.height, 12u);
        for (uint32_t y = 0; y < image.height; ++y) {
            const Colour expected = (y >= 4 && y < 8) ? 0x000000u : 0xffffffu;
            for (uint32_t x = 0; x < image.width; ++x)
                ASSERT_EQ(image.GetPixel(x, y), expected) << x << "," << y;
        }
    }
}

// Regression: a strip too large to buffer, read a scanline at a time, whose data ends
// halfway cleared its earlier rows through the band reader, above the band's buffer.
TEST(TiffFile, DamagedHugeStripFailsItsBandWithoutWritingAboveIt)
{
    TempDir dir;
    const std::string path = dir.file("one_strip.tif");
    const uint32_t width = 40960, height = 600;  // 74 MB decoded in one strip, half its data
    WriteDamagedTiff(path, 3, PHOTOMETRIC_RGB, width, height, height, [](uint32_t) { return true; });
    std::unique_ptr<BandSource> bands = OpenTiffBandSource(path, 0);
    ASSERT_TRUE(bands);
    CRasterImage band;
    Status status;
    uint32_t top = 0;
    for (; top < height; top += 100) {
        if (!bands->readBand(top, 100, band, &status))
            break;
        EXPECT_EQ(band.GetPixel(width - 1, 99), 0xffffffu);
    }
    EXPECT_EQ(top, 300u);
    EXPECT_EQ(status.code(), StatusCode::kCorrupt);
    CRasterImage whole;
    EXPECT_EQ(ReadTiffFile(path, whole, 0, &status), 0);
}

// A little-endian RGB TIFF written byte by byte: `offsetCount` strip offsets (each
// strip of `rowsPerStrip` rows lies after the directory) and a byte count per strip,
// so a directory can say what libtiff's writer never would.
std::vector<uint8_t> HandMadeTiff(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t offsetCount,
                                  uint32_t stripBytes)
{
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint8_t> out;
    const auto u16 = [&out](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    const uint16_t kEntries = 9;
    // 8 header bytes, a 2-byte count, nine 12-byte entries and the 4-byte link to the next
    // directory end at 122. The bit depths follow at 122 and the offsets at 128; with 5 offsets
    // and 20 strips the counts start at 148 and the pixels at 228.
    const uint32_t directoryEnd = 8 + 2 + 12 * kEntries + 4;
    const uint32_t bitsAt = directoryEnd;
    const uint32_t offsetsAt = bitsAt + 6;
    const uint32_t countsAt = offsetsAt + 4 * offsetCount;
    const uint32_t dataAt = countsAt + 4 * strips;
    out = {'I', 'I', 42, 0};
    u32(8);
    u16(kEntries);
    // The last field holds the value itself when it fits in 4 bytes and otherwise the file
    // position of the values. A single SHORT written as 32 little-endian bits lands in the first
    // two bytes, where readers expect it. Entries must be added in ascending tag order.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, width);
    entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, height);
    // Three SHORTs take 6 bytes, too many for the entry, so it points to the three 8s written
    // after the directory.
    entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 3, bitsAt);
    entry(TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_NONE);
    entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_RGB);
    // A single offset is stored in the entry itself and no array is written for it; the loops
    // further down skip their arrays under the same condition.
    entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsetCount, offsetCount == 1 ? dataAt : offsetsAt);
    entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 3);
    entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, rowsPerStrip);
    entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, strips, strips == 1 ? stripBytes : countsAt);
    // A zero link marks this as the last directory.
    u32(0);
    u16(8);
    u16(8);
    u16(8);
    for (uint32_t k = 0; k < offsetCount && offsetCount > 1; ++k)
        u32(dataAt + k * stripBytes);
    for (uint32_t k = 0; k < strips && strips > 1; ++k)
        u32(stripBytes);
    // The declared strip size can be close to 4 GiB, so at most 1 MiB of data is really written.
    // The product is taken in 64 bits because it can exceed 32.
    const uint64_t data = std::min<uint64_t>(uint64_t{stripBytes} * strips, 1u << 20);
    // The pattern repeats every 7 bytes, which does not divide the 12-byte strips of the
    // short-offset case. Its first five strips start with 0x40, 0x45, 0x43, 0x41 and 0x46, so
    // reading the wrong strip is noticed.
    for (uint64_t i = 0; i < data; ++i)
        out.push_back(static_cast<uint8_t>(0x40 + i % 7));
    return out;
}

// Linux reports this figure in KiB. It is the peak of the whole process and does not fall, so the
// difference between two calls is the growth beyond the highest use seen before.
long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Regressions: a directory listing 5 strip offsets for 20 strips read the missing
// strips from the start of the file and succeeded; a 158-byte file declaring
// billions x 1 pixels had the band reader allocate gigabytes before it was refused.
TEST(TiffFile, StripsNotInTheFileFailBothReaders)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
        uint32_t goodRows;  // rows read before the first missing strip
    };
    // In the first case a row is one 12-byte strip, so 5 offsets cover rows 0 to 4. In the second
    // a row needs 2,000,000,000 * 3 = 6,000,000,000 bytes, more than the 4,294,967,295 its strip
    // claims. `reason` is a part of the message that both readers must give.
    const Case kCases[] = {
        {"5 strip offsets for 20 strips", HandMadeTiff(4, 20, 1, 5, 12), "only the first 5 of 20 rows could be read",
         5},
        {"2e9 x 1 pixels in 158 bytes", HandMadeTiff(2000000000u, 1, 1, 1, 0xffffffffu), "cannot hold", 0},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("short.tif");
        ASSERT_TRUE(WriteAllBytes(path, c.file));
        const long peakBefore = PeakResidentKiB();
        CRasterImage image;
        Status status;
        EXPECT_EQ(ReadTiffFile(path, image, 0, &status), 0);
        EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        const auto byteAt = [](uint32_t i) { return 0x40u + i % 7; };
        // Row y starts at data byte 12 * y with red first. For y = 1, bytes 12, 13 and 14 are
        // 0x45, 0x46 and 0x40, which makes the colour 0x404645.
        for (uint32_t y = 0; y < c.goodRows; ++y)
            EXPECT_EQ(image.GetPixel(0, y), byteAt(12 * y) | byteAt(12 * y + 1) << 8 | byteAt(12 * y + 2) << 16) << y;

        Status bandStatus;
        std::unique_ptr<BandSource> source = OpenTiffBandSource(path, 0, &bandStatus);
        // The band reader may refuse the file on opening or fail at the band that reaches the
        // missing data; either way `bandStatus` holds the reason checked below.
        if (source) {
            CRasterImage band;
            // The good rows are read as a band of their own to show that the missing ones do not
            // spoil them. With no good rows this is skipped, so no empty band is requested.
            EXPECT_TRUE(c.goodRows == 0 || source->readBand(0, c.goodRows, band, &bandStatus)) << bandStatus.message();
            EXPECT_FALSE(source->readBand(c.goodRows, source->height() - c.goodRows, band, &bandStatus));
        }
        EXPECT_NE(bandStatus.message().find(c.reason), std::string::npos) << bandStatus.message();
        // The limit is 256 MiB, far below the 6 GB that one row of the second case would take.
        EXPECT_LT(PeakResidentKiB() - peakBefore, 256 * 1024);
    }
}

TEST(TiffFile, RefusesWhatIsNotTiff)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
    };
    // The binary headers contain zero bytes, so their length of 8 is given explicitly; a plain
    // literal would end at the first zero. One points to offset 8, just where the file ends, the
    // other to 65535.
    const Case kCases[] = {
        {"empty file", ""},
        {"text", "this is not a TIFF file"},
        {"header only", std::string("II*\0\x08\0\0\0", 8)},
        {"directory beyond the end", std::string("II*\0\xff\xff\0\0", 8)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAllText(dir.file("bad.tif"), c.content));
        CRasterImage image;
        // A marked pixel in an existing image shows whether a refused file touched it.
        ASSERT_TRUE(image.Create(2, 2, 24));
        image.SetPixel(0, 0, 0x123456);
        Status status;
        EXPECT_EQ(ReadTiffFile(dir.file("bad.tif"), image, 0, &status), 0);
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(image.GetPixel(0, 0), 0x123456u);  // an unopened file leaves the image alone
        std::vector<TiffImageEntry> list;
        EXPECT_EQ(ListTiffImages(dir.file("bad.tif"), list), 0);
    }
}

// libtiff's messages reach the chosen handler and the status, never the terminal.
TEST(TiffFile, MessagesGoToTheHandler)
{
    TempDir dir;
    std::vector<TiffMessage> messages;
    // The handler refers to the local `messages`, so it must be replaced before this test returns.
    SetTiffMessageHandler([&messages](const TiffMessage& message) { messages.push_back(message); });

    const std::string errPath = dir.file("stderr.txt");
    // Text still buffered from earlier goes to the real stderr before the switch and does not end
    // up in the capture.
    std::fflush(stderr);
    const int savedErr = dup(2);
    std::FILE* capture = std::fopen(errPath.c_str(), "w");
    ASSERT_TRUE(capture);
    // Redirecting the descriptor, not just the stream, also catches output written straight to
    // descriptor 2.
    dup2(fileno(capture), 2);
    CRasterImage image;
    Status status;
    const std::string missing = dir.file("missing.tif");
    const int result = ReadTiffFile(missing, image, 0, &status);
    // Flushed while descriptor 2 still points to the capture file; otherwise buffered text would
    // escape to the terminal and the check for silence would miss it.
    std::fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    std::fclose(capture);
    SetTiffMessageHandler(nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadAllText(errPath), "");
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages[0].isError);
    EXPECT_EQ(messages[0].module, "TIFFOpen");
    EXPECT_EQ(messages[0].title(), "TIFFOpen Error");
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the path.
    EXPECT_EQ(messages[0].text.rfind(missing + ": ", 0), 0u) << messages[0].text;
    EXPECT_EQ(status.message(), messages[0].text);
}

// A file damaged in every strip must not flood the handler (each message may become a
// message box); the status still carries the first error.
TEST(TiffFile, MessagesOfOneCallAreCapped)
{
    TempDir dir;
    const std::string path = dir.file("flood.tif");
    WriteDamagedTiff(path, 3, PHOTOMETRIC_RGB, 8, 40, 1, [](uint32_t) { return true; });
    int delivered = 0;
    SetTiffMessageHandler([&delivered](const TiffMessage&) { ++delivered; });
    CRasterImage image;
    Status status;
    EXPECT_EQ(ReadTiffFile(path, image, 0, &status), 0);
    SetTiffMessageHandler(nullptr);
    EXPECT_FALSE(status.ok());
    EXPECT_GT(delivered, 0);
    EXPECT_LE(delivered, 10);
}

}  // namespace

// A TIFF whose pixels may pass the 4 GiB a classic TIFF addresses is written as BigTIFF:
// a 40000 x 40000 orthophoto failed with "Maximum TIFF file size exceeded".
TEST(TiffNeedsBigTiff, FromWhereAClassicTiffMayNotHoldTheFile)
{
    EXPECT_FALSE(TiffNeedsBigTiff(1000, 1000));
    // 37000 * 37000 * 3 is 4,107,000,000 bytes, and PackBits can add about one byte in 128, which
    // still stays under 4,294,967,296.
    EXPECT_FALSE(TiffNeedsBigTiff(37000, 37000));  // 4.14 GB at worst
    // The pixels alone take 4,332,000,000 bytes here, past the limit before any overhead.
    EXPECT_TRUE(TiffNeedsBigTiff(38000, 38000));
    EXPECT_TRUE(TiffNeedsBigTiff(40000, 40000));
    // The size has to be computed in 64 bits: 4,000,000,000 * 3 = 12,000,000,000 would wrap in 32
    // bits to 3,410,065,408 and seem to fit.
    EXPECT_TRUE(TiffNeedsBigTiff(1, 4000000000u));
}
