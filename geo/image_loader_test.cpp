// The loader's two roads: the whole load of Open Image File, whose result tells a
// complete decode from one decoded only in part, and the header-only read of `info`.
#include "geo/image_loader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "geotiff_fixture.h"
#include "test_support.h"

namespace {

// A TIFF of the given size whose one uncompressed strip holds only `dataBytes` bytes.
void WriteShortTiff(const std::string& path, uint32_t width, uint32_t height, size_t dataBytes)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    SetRgbTiffFields(tif, width, height);
    std::vector<uint8_t> data(dataBytes, 0x80);
    TIFFWriteRawStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size()));
    TIFFClose(tif);
}

const Bytes kPalette16 = [] {
    Bytes bytes;
    for (int i = 0; i < 16; ++i)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(i * 16), 0x40, 0xC0, 0});
    return bytes;
}();

// Regression: `info` decoded every pixel, so a 4 KB JPEG declaring 65500 x 65500
// pixels took 30 s and 12.6 GB just to print its size.
TEST(ReadImageFileInfo, ReadsHeadersOnlyAndNeverMakesAnImage)
{
    TempDir dir;
    const Bytes jpeg = EncodeTestJpeg(16, 16, 3, JCS_RGB, [](int x, int y, int c) { return x + y + c; });
    struct Case {
        const char* name;
        std::string file;
        Bytes bytes;  // written to `file` unless empty
        uint32_t width;  // 0: refused
        uint32_t height;
        const char* reason;
    };
    const Case kCases[] = {
        {"JPEG declaring 65500 x 65500", "huge.jpg", WithDeclaredJpegSize(jpeg, 65500, 65500), 65500, 65500, ""},
        {"BMP of 2^30 x 1 in 118 bytes", "wide.bmp", MakeBmpBytes({.width = 1 << 30, .height = 1}, Bytes(64, 1)),
         1u << 30, 1, ""},
        {"run-length BMP of 65536 x 65536", "rle.bmp",
         MakeBmpBytes({.width = 65536, .height = 65536, .bitsPerPixel = 4, .compression = 2},
                      Concat(kPalette16, {0, 1})),
         65536, 65536, ""},
        {"TIFF of 65500 x 65500 with 10 bytes of data", "huge.tif", {}, 65500, 65500, ""},
        {"16-bit BMP", "deep.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16}, Bytes(16)), 0, 0,
         "16 bits"},
        {"GIF", "anim.gif", Bytes{'G', 'I', 'F'}, 0, 0, "No support for this type of file"},
        {"missing", "none.jpg", {}, 0, 0, "cannot open"},
    };
    WriteShortTiff(dir.file("huge.tif"), 65500, 65500, 10);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
            ASSERT_TRUE(WriteAllBytes(dir.file(c.file), c.bytes));
        const uint64_t buffers = PixelBuffersAllocated();
        const ImageFileInfo info = ReadImageFileInfo(dir.file(c.file));
        EXPECT_EQ(PixelBuffersAllocated(), buffers);
        EXPECT_EQ(info.found, c.width != 0) << info.status.message();
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_NE(info.status.message().find(c.reason), std::string::npos) << info.status.message();
    }
}

// What `info` prints of a GeoTIFF comes from the same places as for a loaded image.
TEST(ReadImageFileInfo, AgreesWithTheLoadOnGeoReference)
{
    TempDir dir;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("keys.tif"), 40, 30, {}, "WGS 84 / UTM zone 33S", {500000.0, 6000000.0},
                                 {0.5, 0.25}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("both.tif"), 40, 30, {}, "UTM zone 17N", {1.0, 2.0}, {3.0, 3.0}));
    ASSERT_TRUE(WriteAllText(dir.file("both.tfw"), "0.25\r\n0.00\r\n0.00\r\n-0.25\r\n300000.50\r\n7000000.25\r\n"));
    for (const char* name : {"keys.tif", "both.tif"}) {
        SCOPED_TRACE(name);
        const ImageFileInfo info = ReadImageFileInfo(dir.file(name));
        const LoadedImage loaded = LoadImageFile(dir.file(name));
        ASSERT_TRUE(info.found) << info.status.message();
        ASSERT_TRUE(loaded.complete()) << loaded.status.message();
        EXPECT_EQ(info.width, loaded.image->width);
        EXPECT_EQ(info.height, loaded.image->height);
        EXPECT_EQ(info.isGeoReferenced, loaded.image->isGeoReferenced);
        EXPECT_EQ(info.worldFileFound, loaded.worldFileFound);
        EXPECT_EQ(info.worldFilePath, loaded.worldFilePath);
        EXPECT_DOUBLE_EQ(info.geo.originX, loaded.image->geo.originX);
        EXPECT_DOUBLE_EQ(info.geo.pixelSizeY, loaded.image->geo.pixelSizeY);
        EXPECT_EQ(info.geo.utmZone, loaded.image->geo.utmZone);
        EXPECT_EQ(info.geo.isSouthern, loaded.image->geo.isSouthern);
    }
}

// Regression: a refused or cut-short decode came back like a success with a black
// image, and the command line wrote and tiled it.
TEST(LoadImageFile, SaysWhenAFileWasDecodedOnlyInPart)
{
    TempDir dir;
    const Bytes jpeg = EncodeTestJpeg(64, 64, 3, JCS_RGB, [](int x, int y, int c) { return x * 3 + y + c * 60; });
    struct Case {
        const char* name;
        std::string file;
        Bytes bytes;  // written to `file` unless empty
        uint32_t width;
        uint32_t height;
        const char* reason;  // empty: complete
    };
    const Case kCases[] = {
        {"complete JPEG", "good.jpg", jpeg, 64, 64, ""},
        {"16-bit BMP", "deep.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16}, Bytes(16)), 3, 2,
         "16 bits"},
        {"32-bit BMP", "deeper.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 32}, Bytes(24)), 3, 2,
         "32 bits"},
        {"8-bit BMP with the 4-bit run-length code", "rle.bmp",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .compression = 2, .coloursUsed = 16},
                      Concat(kPalette16, Bytes(8, 1))),
         3, 2, "compression 2"},
        {"24-bit BMP cut short", "cut.bmp", MakeBmpBytes({.width = 4, .height = 3}, Bytes(20, 9)), 4, 3,
         "1 of 3 rows"},
        {"JPEG cut short", "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), 64, 64,
         "JPEG data ends"},
        {"TIFF with too little strip data", "cut.tif", {}, 30, 20, "Read error"},
    };
    WriteShortTiff(dir.file("cut.tif"), 30, 20, 100);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
            ASSERT_TRUE(WriteAllBytes(dir.file(c.file), c.bytes));
        const LoadedImage loaded = LoadImageFile(dir.file(c.file));
        // The window still gets the image at the file's size to show.
        ASSERT_TRUE(loaded.image);
        EXPECT_EQ(loaded.image->width, c.width);
        EXPECT_EQ(loaded.image->height, c.height);
        const bool complete = *c.reason == '\0';
        EXPECT_EQ(loaded.complete(), complete) << loaded.status.message();
        EXPECT_EQ(loaded.decodedInPart, !complete);
        EXPECT_NE(loaded.status.message().find(c.reason), std::string::npos) << loaded.status.message();
    }
}

}  // namespace
