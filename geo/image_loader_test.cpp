// The loader's two roads: the whole load of Open Image File, whose result tells a
// complete decode from one decoded only in part, and the header-only read of `info`.
#include "geo/image_loader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "geo/world_file.h"
#include "geotiff_fixture.h"
#include "raster/bmp_file.h"
#include "raster/jpeg_file.h"
#include "test_support.h"

namespace {

// A TIFF of the given size whose one uncompressed strip holds only `dataBytes` bytes.
void WriteShortTiff(const std::string& path, uint32_t width, uint32_t height, size_t dataBytes)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    SetRgbTiffFields(tif, width, height);
    // The strip is stored raw and short on purpose: the directory promises width x height x 3
    // bytes while the file holds only `dataBytes`. At 30 x 20 that is 1800 bytes promised and,
    // with 100 given, 100 present.
    std::vector<uint8_t> data(dataBytes, 0x80);
    TIFFWriteRawStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size()));
    TIFFClose(tif);
}

// Sixteen four-byte BMP palette entries, 64 bytes in all. The first byte climbs in steps of 16, so
// the last entry has 15 * 16 = 240 and still fits a byte.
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
    // A real, small JPEG that decodes; the huge case reuses its bytes with only the declared size
    // changed. The largest sample is 15 + 15 + 2 = 32, so nothing overflows a byte.
    const Bytes jpeg = EncodeTestJpeg(16, 16, 3, JCS_RGB, [](int x, int y, int c) { return x + y + c; });
    struct Case {
        const char* name;
        std::string file;
        Bytes bytes;  // written to `file` unless empty
        // Doubles as the expected outcome: the loop below expects `found` to be true exactly when
        // this is not 0.
        uint32_t width;  // 0: refused
        uint32_t height;
        // Looked for as a part of the status message. An empty string is found in every message,
        // so cases that succeed pass this check whatever the status says.
        const char* reason;
    };
    // Decoding the larger entries would show at once: 65500 x 65500 pixels at 3 bytes each come to
    // about 12.9 GB. Entries without bytes are not written by the loop, which "missing" relies on
    // to have no file at all.
    const Case kCases[] = {
        {"JPEG declaring 65500 x 65500", "huge.jpg", WithDeclaredJpegSize(jpeg, 65500, 65500), 65500, 65500, ""},
        {"BMP of 2^30 x 1 in 118 bytes", "wide.bmp", MakeBmpBytes({.width = 1 << 30, .height = 1}, Bytes(64, 1)),
         1u << 30, 1, ""},
        {"run-length BMP of 65536 x 65536", "rle.bmp",
         MakeBmpBytes({.width = 65536, .height = 65536, .bitsPerPixel = 4, .compression = 2},
                      Concat(kPalette16, {0, 1})),
         65536, 65536, ""},
        {"TIFF of 65500 x 65500 with 10 bytes of data", "huge.tif", {}, 65500, 65500, ""},
        {"2-bit BMP", "deep.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 2}, Bytes(16)), 0, 0,
         "2 bits"},
        {"GIF", "anim.gif", Bytes{'G', 'I', 'F'}, 0, 0, "No support for this type of file"},
        {"missing", "none.jpg", {}, 0, 0, "cannot open"},
    };
    // Must come before the loop, because the table gives this case no bytes and the loop then
    // expects the file to be there already.
    WriteShortTiff(dir.file("huge.tif"), 65500, 65500, 10);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
            ASSERT_TRUE(WriteAllBytes(dir.file(c.file), c.bytes));
        // Sampled anew for each case and compared for equality after the read, so buffers counted
        // by earlier cases or other tests do not matter. A single buffer made by the header read
        // fails the case.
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
        EXPECT_EQ(info.width, loaded.source->width());
        EXPECT_EQ(info.height, loaded.source->height());
        EXPECT_EQ(info.isGeoReferenced, loaded.geoReferenced);
        EXPECT_EQ(info.worldFileFound, loaded.worldFileFound);
        EXPECT_EQ(info.worldFilePath, loaded.worldFilePath);
        EXPECT_DOUBLE_EQ(info.geo.originX, loaded.geo.originX);
        EXPECT_DOUBLE_EQ(info.geo.pixelSizeY, loaded.geo.pixelSizeY);
        EXPECT_EQ(info.geo.utmZone, loaded.geo.utmZone);
        EXPECT_EQ(info.geo.isSouthern, loaded.geo.isSouthern);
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
        {"2-bit BMP", "deep.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 2}, Bytes(16)), 3, 2,
         "2 bits"},
        {"64-bit BMP", "deeper.bmp", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 64}, Bytes(24)), 3, 2,
         "64 bits"},
        {"8-bit BMP with the 4-bit run-length code", "rle.bmp",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .compression = 2, .coloursUsed = 16},
                      Concat(kPalette16, Bytes(8, 1))),
         3, 2, "compression 2"},
        {"24-bit BMP cut short", "cut.bmp", MakeBmpBytes({.width = 4, .height = 3}, Bytes(20, 9)), 4, 3, "1 of 3 rows"},
        {"JPEG cut short", "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), 64, 64,
         "JPEG data ends"},
        // Regression: the reason was libtiff's "Read error at scanline 4294967295".
        {"TIFF with too little strip data", "cut.tif", {}, 30, 20, "none of the 20 rows could be read"},
    };
    WriteShortTiff(dir.file("cut.tif"), 30, 20, 100);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
            ASSERT_TRUE(WriteAllBytes(dir.file(c.file), c.bytes));
        const LoadedImage loaded = LoadImageFile(dir.file(c.file));
        // The window still gets the image at the file's size to show.
        ASSERT_TRUE(loaded.source);
        EXPECT_EQ(loaded.source->width(), c.width);
        EXPECT_EQ(loaded.source->height(), c.height);
        const bool complete = *c.reason == '\0';
        EXPECT_EQ(loaded.complete(), complete) << loaded.status.message();
        EXPECT_EQ(loaded.decodedInPart(), !complete);
        EXPECT_NE(loaded.status.message().find(c.reason), std::string::npos) << loaded.status.message();
    }
}

LoadImageOptions BatchOptions()
{
    LoadImageOptions options;
    options.tiffDirectory = TiffDirectoryChoice::LastReadable;
    return options;
}

TEST(LoadImageFile, ClassifiesLoadsAndGeoReferences)
{
    TempDir dir;
    const CRasterImage image = GreyRampImage(64, 48);
    ASSERT_EQ(WriteBmpFile(dir.file("plain.bmp"), image), 1);
    ASSERT_EQ(WriteJpegFile(dir.file("a.b.JPG"), image, 75), 1);
    ASSERT_TRUE(WriteWorldFile(dir.file("a.b.jgw"), 0.5, 0.5, 100.0, 200.0));
    const std::string utm = "WGS 84 / UTM zone 17N";
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("keys.tif"), 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("both.tif"), 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    ASSERT_TRUE(WriteWorldFile(dir.file("both.tfw"), 0.25, 0.25, 7.0, 9.0));
    TestGeoTiffOptions noKeys;
    noKeys.writeGeoKeys = false;
    noKeys.writeTiePoint = false;
    noKeys.writePixelScale = false;
    ASSERT_TRUE(WriteTestGeoTiff(dir.file("nokeys.tif"), 64, 48, {}, noKeys));
    ASSERT_TRUE(WriteAllText(dir.file("broken.tif"), "not a tiff"));
    ASSERT_TRUE(WriteAllText(dir.file("x.jp2"), "not a JPEG 2000 codestream"));
    // Files that load only in part.
    ASSERT_TRUE(WriteAllBytes(dir.file("deep.bmp"),
                              MakeBmpBytes({.width = 64, .height = 48, .bitsPerPixel = 2}, Bytes(64 * 48 * 2))));
    ASSERT_TRUE(WriteAllBytes(dir.file("wide.bmp"), MakeBmpBytes({.width = 1 << 30, .height = 1}, Bytes(64, 1))));
    Bytes cut = ReadAllBytes(dir.file("a.b.JPG"));
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(WriteAllBytes(dir.file("cut.jpg"), cut));

    // NotWhole: nothing read or decoded only in part, which the batch refuses alike.
    enum class Expect { Loaded, TypeRefused, NothingRead, NotWhole };
    struct Case {
        const char* name;
        std::string path;
        LoadImageOptions options;
        Expect expect;
        bool worldFileFound;
        bool geoTiff;
        double originX;
        double pixelSize;
    };
    const Case kCases[] = {
        {"GIF", dir.file("x.gif"), BatchOptions(), Expect::TypeRefused, false, false, 0, 0},
        // The batch once refused every JPEG 2000 by its type, though the window opens them.
        {"JPEG 2000 read by the batch", dir.file("x.jp2"), BatchOptions(), Expect::NothingRead, false, false, 0, 0},
        {"BMP without world file", dir.file("plain.bmp"), BatchOptions(), Expect::Loaded, false, false, 0, 0},
        {"TIFF without keys or world file", dir.file("nokeys.tif"), BatchOptions(), Expect::Loaded, false, false, 0, 0},
        {"JPEG with world file, name with two dots", dir.file("a.b.JPG"), BatchOptions(), Expect::Loaded, true, false,
         100.0, 0.5},
        {"GeoTIFF keys alone", dir.file("keys.tif"), BatchOptions(), Expect::Loaded, false, true, 500001.0, 2.0},
        {"world file overrides keys", dir.file("both.tif"), BatchOptions(), Expect::Loaded, true, true, 7.0, 0.25},
        {"world file overrides keys, directory 0", dir.file("both.tif"), {}, Expect::Loaded, true, true, 7.0, 0.25},
        {"2-bit BMP", dir.file("deep.bmp"), BatchOptions(), Expect::NotWhole, false, false, 0, 0},
        {"BMP of 2^30 x 1 whose data ends early", dir.file("wide.bmp"), BatchOptions(), Expect::NotWhole, false, false,
         0, 0},
        {"JPEG cut in half", dir.file("cut.jpg"), BatchOptions(), Expect::NotWhole, false, false, 0, 0},
        {"unreadable TIFF", dir.file("broken.tif"), BatchOptions(), Expect::NothingRead, false, false, 0, 0},
        {"missing file", dir.file("absent.jpg"), BatchOptions(), Expect::NothingRead, false, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const LoadedImage loaded = LoadImageFile(c.path, c.options);
        EXPECT_EQ(loaded.path, c.path);
        EXPECT_EQ(loaded.typeNotSupported(), c.expect == Expect::TypeRefused);
        if (c.expect == Expect::TypeRefused)
            EXPECT_EQ(loaded.status.message(), "No support for this type of file");
        if (c.expect != Expect::Loaded) {
            EXPECT_FALSE(loaded.complete());
            EXPECT_FALSE(loaded.status.message().empty());
            if (c.expect != Expect::NotWhole)
                EXPECT_FALSE(loaded.source);
            continue;
        }
        ASSERT_TRUE(loaded.complete()) << loaded.status.message();
        EXPECT_EQ(loaded.worldFileFound, c.worldFileFound);
        EXPECT_EQ(loaded.geoReferenced, c.geoTiff);
        EXPECT_DOUBLE_EQ(loaded.geo.originX, c.originX);
        EXPECT_DOUBLE_EQ(loaded.geo.pixelSizeX, c.pixelSize);
    }
    EXPECT_EQ(LoadImageFile(dir.file("a.b.JPG")).worldFilePath, dir.file("a.b.jgw"));
}

// Appends a directory to a TIFF: an RGB image of the given size, marked as an
// overview (reduced-resolution copy) when asked. With `dataBytes` its one strip holds
// only that many bytes.
void AppendTiffDirectory(const std::string& path, uint32_t width, uint32_t height, bool overview,
                         size_t dataBytes = SIZE_MAX)
{
    TIFF* tif = TIFFOpen(path.c_str(), "a");
    ASSERT_NE(tif, nullptr);
    SetRgbTiffFields(tif, width, height);
    if (overview)
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    // The default SIZE_MAX never wins the minimum, so the strip is full: 32 x 24 x 3 = 2304 bytes.
    // Widening `width` first keeps the product from being computed in 32 bits.
    std::vector<uint8_t> data(std::min<size_t>(dataBytes, size_t{width} * height * 3), 128);
    TIFFWriteRawStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size()));
    TIFFClose(tif);
}

// Regression: the last directory of a GeoTIFF with overviews is its smallest overview;
// tiling it with the full image's pixel size would misplace every tile.
TEST(LoadImageFile, LastReadableDirectoryPassesOverOverviewsButTakesLaterFullImages)
{
    TempDir dir;
    const std::string utm = "WGS 84 / UTM zone 17N";
    const std::string withOverviews = dir.file("cog.tif");
    ASSERT_TRUE(WriteTestGeoTiff(withOverviews, 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    AppendTiffDirectory(withOverviews, 32, 24, true);
    AppendTiffDirectory(withOverviews, 16, 12, true);
    LoadedImage loaded = LoadImageFile(withOverviews, BatchOptions());
    ASSERT_TRUE(loaded.source);
    EXPECT_EQ(loaded.source->width(), 64u);

    const std::string pages = dir.file("pages.tif");
    ASSERT_TRUE(WriteTestGeoTiff(pages, 64, 48, {}, utm, {500000.0, 4000000.0}, {2.0, 2.0}));
    AppendTiffDirectory(pages, 40, 30, false);
    loaded = LoadImageFile(pages, BatchOptions());
    ASSERT_TRUE(loaded.source);
    EXPECT_EQ(loaded.source->width(), 40u);
    loaded = LoadImageFile(pages);
    ASSERT_TRUE(loaded.source);
    EXPECT_EQ(loaded.source->width(), 64u);

    // A last directory decoded only in part is what the load gives: the full image
    // before it does not stand in for it.
    AppendTiffDirectory(pages, 30, 20, false, 100);
    loaded = LoadImageFile(pages, BatchOptions());
    ASSERT_TRUE(loaded.source);
    EXPECT_EQ(loaded.source->width(), 30u);
    EXPECT_TRUE(loaded.decodedInPart());
}

}  // namespace

// A file opened a band at a time is a region source like any other: its regions, at
// any step, are the pixels of the whole load, and each output gets a band reader of its
// own that refuses the file once it has changed.
TEST(LoadImageFile, BandsAreARegionSourceWithABandReaderPerOutput)
{
    TempDir dir;
    const std::string path = dir.file("site.bmp");
    const CRasterImage original = ColourPatternImage(150, 70);  // more rows than one pass reads
    ASSERT_TRUE(WriteBmpFile(path, original));
    LoadImageOptions options;
    options.bands = true;
    const LoadedImage loaded = LoadImageFile(path, options);
    ASSERT_TRUE(loaded.complete()) << loaded.status.message();
    ASSERT_FALSE(loaded.source->wholeImage());
    EXPECT_FALSE(loaded.image);
    EXPECT_EQ(loaded.source->width(), 150u);

    for (const uint32_t step : {1u, 3u}) {
        SCOPED_TRACE(step);
        const PixelRect rect{7, 5, 120, 64};
        CRasterImage region;
        Status status;
        ASSERT_TRUE(loaded.source->readRegion(rect, step, region, &status)) << status.message();
        ASSERT_EQ(region.width, SampledExtent(rect.width, step));
        ASSERT_EQ(region.height, SampledExtent(rect.height, step));
        for (uint32_t y = 0; y < region.height; ++y)
            for (uint32_t x = 0; x < region.width; ++x)
                ASSERT_EQ(region.GetPixel(x, y), original.GetPixel(rect.left + x * step, rect.top + y * step))
                    << x << "," << y;
    }

    for (int output = 0; output < 2; ++output) {
        std::unique_ptr<BandSource> bands = loaded.source->openBandReader();
        ASSERT_TRUE(bands);
        CRasterImage band;
        ASSERT_TRUE(bands->readBand(0, 70, band, nullptr));
        EXPECT_EQ(band.GetPixel(149, 69), original.GetPixel(149, 69));
    }
    ASSERT_TRUE(WriteBmpFile(path, ColourPatternImage(151, 70)));
    std::unique_ptr<BandSource> changed = loaded.source->openBandReader();
    CRasterImage band;
    Status status;
    EXPECT_FALSE(changed && changed->readBand(0, 70, band, &status));
    CRasterImage region;
    EXPECT_FALSE(loaded.source->readRegion({0, 0, 10, 10}, 1, region, &status));
}
