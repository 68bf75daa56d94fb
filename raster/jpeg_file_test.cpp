// JPEG reader and writer: round trips with a tolerance and the row order, greyscale
// and CMYK files, damaged, cut and hostile streams, the header-only reader and the
// writer's refusals.
#include "raster/jpeg_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "test_support.h"

namespace {

// Samples that vary across the picture, so every block has detail.
uint8_t Pattern(int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 50); }

/// A progressive JPEG whose first scan is repeated `repeats` more times at its end.
/// A repeated first-stage scan decodes cleanly each time: only the count stops it.
Bytes RepeatFirstScan(const Bytes& jpeg, int repeats)
{
    size_t first = 0;
    while (first + 1 < jpeg.size() && !(jpeg[first] == 0xff && jpeg[first + 1] == 0xda))
        ++first;
    size_t end = first + 2;
    while (end + 1 < jpeg.size() && !(jpeg[end] == 0xff && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xf8) != 0xd0))
        ++end;
    const Bytes scan(jpeg.begin() + static_cast<long>(first), jpeg.begin() + static_cast<long>(end));
    Bytes bytes(jpeg.begin(), jpeg.end() - 2);  // up to the EOI marker
    for (int i = 0; i < repeats; ++i)
        bytes.insert(bytes.end(), scan.begin(), scan.end());
    bytes.push_back(0xff);
    bytes.push_back(0xd9);
    return bytes;
}

bool Near(Colour a, Colour b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int difference = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (std::abs(difference) > tolerance)
            return false;
    }
    return true;
}

constexpr Colour kRed = 0x000000ff;
constexpr Colour kBlue = 0x00ff0000;

TEST(JpegFile, WriteThenReadKeepsColoursAndRowOrder)
{
    // Red on top in both; the halves of the second meet at a block boundary, so its
    // corners are free of ringing.
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t height;
        Colour bottom;
    };
    const Case kCases[] = {
        {"3x2 red", 3, 2, kRed},
        {"red over blue", 16, 32, kBlue},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRasterImage image;
        ASSERT_TRUE(image.Create(c.width, c.height, 24));
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x)
                image.SetPixel(x, y, y < c.height / 2 ? kRed : c.bottom);
        const std::string path = dir.file("picture.jpg");
        Status status;
        ASSERT_EQ(WriteJpegFile(path, image, kJpegQuality, &status), 1) << status.message();

        CRasterImage read;
        ASSERT_EQ(ReadJpegFile(path, read, &status), 1) << status.message();
        ASSERT_EQ(read.width, c.width);
        ASSERT_EQ(read.height, c.height);
        EXPECT_EQ(read.bitsPerPixel, 24u);
        // The top-left pixel's stored bytes are near 00 00 FF (blue, green, red).
        const uint8_t* topLeft = read.pictureRow(0);
        EXPECT_LE(topLeft[0], 12);
        EXPECT_LE(topLeft[1], 12);
        EXPECT_GE(topLeft[2], 243);
        EXPECT_TRUE(Near(read.GetPixel(c.width - 1, c.height - 1), c.bottom, 12))
            << std::hex << read.GetPixel(c.width - 1, c.height - 1);
    }
}

// Regression: greyscale and CMYK files (scanned maps are often greyscale) were refused.
TEST(JpegFile, DecodesGreyscaleAndCmykAsRgb)
{
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        JpegFixtureOptions options;
        std::vector<uint8_t> samples;  // of every pixel
        Colour expected;  // 0x00BBGGRR
    };
    // An orange with distinct channels: red 255, green 127, blue 0. Files with an Adobe
    // marker store CMYK inverted (255 = no ink), files without one store the ink.
    const Case kCases[] = {
        {"greyscale", 1, JCS_GRAYSCALE, {}, {200}, 0x00C8C8C8},
        {"CMYK, Adobe inverted", 4, JCS_CMYK, {}, {255, 127, 0, 255}, 0x00007FFF},
        {"CMYK, Adobe inverted, half black", 4, JCS_CMYK, {}, {255, 255, 255, 128}, 0x00808080},
        {"CMYK without the Adobe marker", 4, JCS_CMYK, {.adobeMarker = false}, {0, 128, 255, 0}, 0x00007FFF},
        {"YCCK", 4, JCS_CMYK, {.fileSpace = JCS_YCCK}, {255, 127, 0, 255}, 0x00007FFF},
        {"greyscale, progressive", 1, JCS_GRAYSCALE, {.progressive = true}, {60}, 0x003C3C3C},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("colours.jpg");
        const Bytes file = EncodeTestJpeg(
            24, 16, c.components, c.space, [&c](int, int, int sample) { return c.samples[sample]; }, c.options);
        ASSERT_TRUE(WriteAllBytes(path, file));
        CRasterImage image;
        Status status;
        ASSERT_EQ(ReadJpegFile(path, image, &status), 1) << status.message();
        ASSERT_EQ(image.width, 24u);
        ASSERT_EQ(image.height, 16u);
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{23u, 15u}, std::pair{11u, 7u}})
            EXPECT_TRUE(Near(image.GetPixel(x, y), c.expected, 3)) << std::hex << image.GetPixel(x, y);
    }

    // A colour space libjpeg cannot name is refused before the image is touched.
    const std::string path = dir.file("two.jpg");
    ASSERT_TRUE(WriteAllBytes(path, EncodeTestJpeg(8, 8, 2, JCS_UNKNOWN, Pattern)));
    CRasterImage image;
    ASSERT_TRUE(image.Create(2, 2, 24));
    image.SetPixel(1, 0, 0x00123456);
    Status status;
    EXPECT_EQ(ReadJpegFile(path, image, &status), 0);
    EXPECT_NE(status.message().find("2 components in an unknown colour space"), std::string::npos) << status.message();
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.GetPixel(1, 0), 0x00123456u);
}

TEST(JpegFile, RefusesDamagedFiles)
{
    const Bytes good = EncodeTestJpeg(16, 16, 3, JCS_RGB, Pattern);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Case kCases[] = {
        {"not a JPEG", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "Not a JPEG file"},
        {"empty", Bytes{}, "JPEG"},
        {"cut inside the headers", Bytes(good.begin(), good.begin() + 100), "JPEG"},
        // Each repeat of a progressive scan is another pass over the whole image.
        {"endless progressive scans",
         RepeatFirstScan(EncodeTestJpeg(8, 8, 3, JCS_RGB, Pattern, {.progressive = true}), 600), "scans"},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.jpg");
        ASSERT_TRUE(WriteAllBytes(path, c.file));
        CRasterImage image;
        ASSERT_TRUE(image.Create(2, 2, 24));
        image.SetPixel(0, 0, 0x00abcdef);
        Status status;
        EXPECT_EQ(ReadJpegFile(path, image, &status), 0);
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        EXPECT_NE(status.message().find(path), std::string::npos) << status.message();
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.GetPixel(0, 0), 0x00abcdefu);

        CRasterImage fromMemory;
        EXPECT_EQ(DecodeJpegBuffer(c.file.size(), c.file.data(), fromMemory), 0);
    }
    CRasterImage image;
    Status missing;
    EXPECT_EQ(ReadJpegFile(dir.file("none.jpg"), image, &missing), 0);
    EXPECT_NE(missing.message().find("cannot open"), std::string::npos) << missing.message();
}

// The number N in "... ends after N of ...", or -1.
long RowsInMessage(const std::string& message)
{
    const size_t at = message.find("ends after ");
    return at == std::string::npos ? -1 : std::strtol(message.c_str() + at + 11, nullptr, 10);
}

// Offset just past the entropy data of the first scan: the first marker after its SOS
// that is not a stuffed byte or a restart marker.
size_t FirstScanEnd(const Bytes& jpeg)
{
    size_t i = 0;
    while (i + 1 < jpeg.size() && !(jpeg[i] == 0xff && jpeg[i + 1] == 0xda))
        ++i;
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    while (i + 1 < jpeg.size() && !(jpeg[i] == 0xff && jpeg[i + 1] != 0 && (jpeg[i + 1] & 0xf8) != 0xd0))
        ++i;
    return i;
}

// Regression: the decoder made up every row after the end of the data, so a 4 KB file
// declaring 65500 x 65500 pixels took 30 s and 12.6 GB and loaded as a success.
TEST(JpegFile, DataEndingEarlyDecodesOnlyTheRowsItHolds)
{
    const auto noise = [](int x, int y, int c) {
        return static_cast<uint8_t>((x * 131 + y * 71 + c * 29) * 2654435761u >> 24);
    };
    const Bytes baseline = EncodeTestJpeg(256, 256, 3, JCS_RGB, noise);
    const Bytes progressive = EncodeTestJpeg(256, 256, 3, JCS_RGB, noise, {.progressive = true});
    const auto cut = [](const Bytes& bytes, size_t size) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
    };
    const Bytes wide = EncodeTestJpeg(1000, 700, 3, JCS_RGB, noise);
    const Bytes strip = EncodeTestJpeg(1000, 16, 3, JCS_RGB, noise);
    struct Case {
        const char* name;
        Bytes file;
        uint32_t height;
        long rowsAtLeast;  // -1: the whole image decodes
        long rowsAtMost;
    };
    const Case kCases[] = {
        {"baseline cut in half", cut(baseline, baseline.size() / 2), 256, 16, 240},
        {"progressive cut inside its first scan", cut(progressive, FirstScanEnd(progressive) - 200), 256, 16, 240},
        // The data ends inside the first row of blocks: no row is wholly the file's.
        {"baseline declaring 16000 x 16000", WithDeclaredJpegSize(baseline, 16000, 16000), 16000, 0, 32},
        {"progressive declaring 16000 x 16000", WithDeclaredJpegSize(progressive, 16000, 16000), 16000, 0, 32},
        {"progressive cut after its first scan: every row, coarse", cut(progressive, FirstScanEnd(progressive) + 100),
         256, 256, 256},
        {"baseline without its end marker", cut(baseline, baseline.size() - 2), 256, -1, -1},
        {"progressive without its end marker", cut(progressive, progressive.size() - 2), 256, -1, -1},
        // Regression: data that ended inside the last row of blocks passed for a file
        // lacking only its end marker, the bottom rows made up.
        {"baseline missing its last 0.5 %", cut(wide, wide.size() * 995 / 1000), 700, 600, 696},
        {"one row of blocks missing half", cut(strip, strip.size() / 2), 16, 0, 0},
        {"progressive cut inside its last scan", cut(progressive, progressive.size() - 40), 256, 256, 256},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cut.jpg");
        ASSERT_TRUE(WriteAllBytes(path, c.file));
        CRasterImage image;
        Status status;
        const int result = ReadJpegFile(path, image, &status);
        ASSERT_EQ(image.height, c.height);
        const uint64_t resident = ResidentBytes(image.bits, image.rowBytes() * image.height);
        if (c.rowsAtLeast < 0) {
            EXPECT_EQ(result, 1) << status.message();
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        const long rows = status.message().find("ends in scan") != std::string::npos ? static_cast<long>(c.height)
                                                                                     : RowsInMessage(status.message());
        EXPECT_GE(rows, c.rowsAtLeast) << status.message();
        EXPECT_LE(rows, c.rowsAtMost) << status.message();
        // Rows past the data are never written: a large image stays almost all untouched.
        if (c.height > 256)
            EXPECT_LT(resident, 32u << 20);
        if (rows > 0)
            EXPECT_NE(image.GetPixel(5, 0), 0u);
        for (uint32_t y = static_cast<uint32_t>(rows); y < std::min(c.height, 256u); ++y)
            ASSERT_EQ(image.GetPixel(y % 200, y), 0u) << "row " << y;
    }
    // The band reader judges the same files alike; a progressive file whose scans are
    // not all there is refused when it is opened, and then read whole.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("bands: ") + c.name);
        const std::string path = dir.file("cut.jpg");
        ASSERT_TRUE(WriteAllBytes(path, c.file));
        const std::unique_ptr<BandSource> source = OpenJpegBandSource(path);
        if (!source) {
            EXPECT_GE(c.rowsAtLeast, 0);
            continue;
        }
        CRasterImage band;
        Status status;
        bool whole = true;
        for (uint32_t top = 0; top < source->height() && whole; top += 64)
            whole = source->readBand(top, std::min(64u, source->height() - top), band, &status);
        EXPECT_EQ(whole, c.rowsAtLeast < 0) << status.message();
    }
}

TEST(JpegFile, HeaderReaderReadsNoPixels)
{
    const Bytes baseline = EncodeTestJpeg(16, 16, 3, JCS_RGB, Pattern);
    const HeaderCase kCases[] = {
        {"declaring 65500 x 65500", WithDeclaredJpegSize(baseline, 65500, 65500), 65500, 65500, ""},
        {"greyscale", EncodeTestJpeg(9, 7, 1, JCS_GRAYSCALE, Pattern), 9, 7, ""},
        {"CMYK", EncodeTestJpeg(9, 7, 4, JCS_CMYK, Pattern), 9, 7, ""},
        {"two components", EncodeTestJpeg(9, 7, 2, JCS_UNKNOWN, Pattern), 0, 0, "unknown colour space"},
        {"not a JPEG", Bytes{'h', 'e', 'l', 'l', 'o'}, 0, 0, "Not a JPEG file"},
    };
    TempDir dir;
    for (const HeaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckHeaderReader(ReadJpegHeader, dir.file("header.jpg"), c.file, c.width, c.height, c.reason), "");
    }
}

TEST(JpegFile, WriterRefusals)
{
    TempDir dir;
    CRasterImage wide;
    ASSERT_TRUE(wide.Create(3, 2, 32));
    EXPECT_EQ(WriteJpegFile(dir.file("wide.jpg"), wide, kJpegQuality), 0);
    EXPECT_FALSE(FileExists(dir.file("wide.jpg")));

    CRasterImage empty;
    EXPECT_EQ(WriteJpegFile(dir.file("empty.jpg"), empty, kJpegQuality), 0);
    EXPECT_FALSE(FileExists(dir.file("empty.jpg")));

    CRasterImage image;
    ASSERT_TRUE(image.Create(3, 2, 24));
    Status status;
    EXPECT_EQ(WriteJpegFile(dir.file("no/such/folder/x.jpg"), image, kJpegQuality, &status), 0);
    EXPECT_NE(status.message().find("cannot create"), std::string::npos) << status.message();
}

}  // namespace
