// BMP reader and writer: row layout against the image's memory rows, palettes, both
// run-length modes, damaged files and the writer's round trip and refusals.
#include "raster/bmp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/coding.h"
#include "codec_fixtures.h"
#include "test_support.h"

namespace {

// Entry i of the test palettes: distinct colours for the first 16, grey beyond. No
// entry is black, so black in a decoded image always means "not painted" or "index
// beyond the palette".
Colour PaletteColour(int i)
{
    if (i >= 16)
        return 0x00808080;
    return static_cast<Colour>((i * 10 + 5) | (i * 10 + 6) << 8 | (250 - i * 10) << 16);
}

Bytes PaletteBytes(int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        const Colour c = PaletteColour(i);
        for (const uint8_t byte : {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(0)})
            bytes.push_back(byte);
    }
    return bytes;
}

/// Every pixel of the image, top row first, as palette indexes of PaletteColour;
/// -1 for black, -2 for anything else.
std::vector<int> PaletteIndexes(const CRasterImage& image, int paletteLength)
{
    std::vector<int> indexes;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const Colour c = image.GetPixel(x, y);
            int found = c == 0 ? -1 : -2;
            for (int i = 0; i < paletteLength && found == -2; ++i)
                if (PaletteColour(i) == c)
                    found = i;
            indexes.push_back(found);
        }
    }
    return indexes;
}

bool AllBlack(const CRasterImage& image)
{
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.GetPixel(x, y) != 0)
                return false;
    return true;
}

TEST(BmpFile, FiveWide24BitRowsMapOntoMemoryRowsAndWriteBackUnchanged)
{
    // File rows of 16 bytes (15 of pixels, one of padding), bottom row first.
    Bytes body(32);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i + 1);
    const Bytes file = MakeBmpBytes({.width = 5, .height = 2}, body);

    CRasterImage image;
    ASSERT_EQ(DecodeBmpBuffer(file.size(), file.data(), image), 1);
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.stride, 8);
    ASSERT_EQ(image.rowBytes(), 24u);
    EXPECT_EQ(std::memcmp(image.memoryRow(0), body.data(), 16), 0);
    EXPECT_EQ(std::memcmp(image.memoryRow(1), body.data() + 16, 16), 0);
    // Pixel (0, 0) is the top-left: the first pixel of the last memory row, file row 1.
    EXPECT_EQ(image.GetPixel(0, 0), 0x00111213u);  // blue 0x11, green 0x12, red 0x13

    // Written again: rows of 16 bytes, padding taken from the memory rows, size field
    // 54 + 16 * 2. With the same headers, the file comes back byte for byte.
    TempDir dir;
    const std::string path = dir.file("five.bmp");
    ASSERT_EQ(WriteBmpFile(path, image), 1);
    EXPECT_EQ(ReadAllBytes(path), file);
}

TEST(BmpFile, DecodesPalettedPixels)
{
    struct Case {
        const char* name;
        BmpFixtureHeader header;
        Bytes body;
        std::vector<int> expected;  // top row first; -1 black
    };
    const Case kCases[] = {
        {"1 bit, 10 wide: 4 bytes per row, most significant bit first",
         {.width = 10, .height = 2, .bitsPerPixel = 1},
         Concat(PaletteBytes(2), {0b10110000, 0b01000000, 0, 0, /* top */ 0b00000000, 0b11000000, 0xff, 0xff}),
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, /* bottom */ 1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        {"4 bits, two pixels per byte, high nibble first",
         {.width = 3, .height = 2, .bitsPerPixel = 4},
         Concat(PaletteBytes(16), {0x12, 0x30, 0, 0, /* top */ 0xf0, 0xe0, 0, 0}),
         {15, 0, 14, 1, 2, 3}},
        {"8 bits, colours used 0: 256 entries before the pixels",
         {.width = 2, .height = 1, .bitsPerPixel = 8},
         Concat(PaletteBytes(256), {7, 15, 0, 0}),
         {7, 15}},
        {"8 bits, colours used 16: pixels from byte 54 + 64; index 16 is black",
         {.width = 3, .height = 1, .bitsPerPixel = 8, .coloursUsed = 16},
         Concat(PaletteBytes(16), {15, 16, 3, 0}),
         {15, -1, 3}},
        {"1 bit, colours used 1: index 1 is beyond the palette",
         {.width = 2, .height = 1, .bitsPerPixel = 1, .coloursUsed = 1},
         Concat(PaletteBytes(1), {0b01000000, 0, 0, 0}),
         {0, -1}},
        {"1 bit ignores the compression field",
         {.width = 1, .height = 1, .bitsPerPixel = 1, .compression = 7},
         Concat(PaletteBytes(2), {0x80, 0, 0, 0}),
         {1}},
        {"pixels at the offset the file header gives, after a gap",
         {.width = 2, .height = 1, .bitsPerPixel = 8, .coloursUsed = 16, .dataOffset = 54 + 64 + 3},
         Concat(PaletteBytes(16), {9, 9, 9, 4, 5, 0, 0}),
         {4, 5}},
        {"an offset inside the palette is passed over: pixels follow the palette",
         {.width = 2, .height = 1, .bitsPerPixel = 8, .coloursUsed = 16, .dataOffset = 60},
         Concat(PaletteBytes(16), {4, 5, 0, 0}),
         {4, 5}},
        {"an offset beyond the file is passed over",
         {.width = 2, .height = 1, .bitsPerPixel = 8, .coloursUsed = 16, .dataOffset = 0xffffffff},
         Concat(PaletteBytes(16), {4, 5, 0, 0}),
         {4, 5}},
        {"top-down rows: the first file row is the top one",
         {.width = 1, .height = -2, .bitsPerPixel = 4, .coloursUsed = 16},
         Concat(PaletteBytes(16), {0x30, 0, 0, 0, 0x70, 0, 0, 0}),
         {3, 7}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeBmpBytes(c.header, c.body);
        CRasterImage image;
        Status status;
        ASSERT_EQ(DecodeBmpBuffer(file.size(), file.data(), image, &status), 1) << status.message();
        ASSERT_EQ(image.width, static_cast<uint32_t>(c.header.width));
        ASSERT_EQ(image.height, static_cast<uint32_t>(std::abs(c.header.height)));
        EXPECT_EQ(PaletteIndexes(image, 16), c.expected);
    }
}

/// Checks that the band reader opens `path` and gives, in bands of `bandRows` rows,
/// the memory rows of `whole` byte for byte, padding included, into band memory that
/// comes in holding other bytes.
void ExpectBandsMatch(const std::string& path, const CRasterImage& whole, uint32_t bandRows = 4)
{
    const std::unique_ptr<BandSource> source = OpenBmpBandSource(path);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->width(), whole.width);
    ASSERT_EQ(source->height(), whole.height);
    CRasterImage band;
    ASSERT_TRUE(band.Create(whole.width, std::min(bandRows, whole.height), 24));
    std::memset(band.bits, 0xee, band.rowBytes() * band.height);
    for (uint32_t top = 0; top < whole.height; top += bandRows) {
        const uint32_t rows = std::min(bandRows, whole.height - top);
        Status status;
        ASSERT_TRUE(source->readBand(top, rows, band, &status)) << status.message();
        for (uint32_t k = 0; k < rows; ++k)
            EXPECT_EQ(std::memcmp(band.memoryRow(k), whole.memoryRow(whole.height - top - rows + k), whole.rowBytes()),
                      0)
                << "band at " << top << ", row " << k;
    }
}

TEST(BmpFile, DecodesRunLengthData)
{
    TempDir dir;
    struct Case {
        const char* name;
        uint16_t bitsPerPixel;
        int32_t width;
        int32_t height;
        Bytes stream;
        std::vector<int> expected;  // top row first; -1 black (not painted)
    };
    const Case kCases[] = {
        {"RLE8: run, odd absolute run with its pad byte, end of line, delta, end of bitmap",
         8,
         6,
         3,
         {3,
          1,
          /* absolute */ 0,
          3,
          4,
          5,
          6,
          0xAA,
          /* end of line */ 0,
          0,
          /* delta (1, 1) */ 0,
          2,
          1,
          1,
          2,
          9,
          /* end of bitmap */ 0,
          1,
          /* ignored after the end */ 6,
          2},
         {-1, 9, 9, -1, -1, -1,  //
          -1, -1, -1, -1, -1, -1,  //
          1, 1, 1, 4, 5, 6}},
        {"RLE8: even absolute run has no pad byte", 8, 6, 1, {0, 4, 1, 2, 3, 4, 2, 5, 0, 1}, {1, 2, 3, 4, 5, 5}},
        {"RLE4: runs alternate nibbles; absolute run padded to an even byte count",
         4,
         5,
         2,
         {5, 0x12, 0, 0, /* 5 nibbles in 3 bytes plus a pad */ 0, 5, 0x34, 0x56, 0x70, 0xBB, 0, 1},
         {3, 4, 5, 6, 7,  //
          1, 2, 1, 2, 1}},
        {"RLE4: absolute run of 3 nibbles fills 2 bytes, no pad",
         4,
         4,
         1,
         {0, 3, 0xAB, 0xC0, 1, 0xDD, 0, 1},
         {10, 11, 12, 13}},
        {"run past the row end is dropped, not wrapped to the next row",
         8,
         3,
         2,
         {10, 2, 0, 0, 0, 1},
         {-1, -1, -1,  //
          2, 2, 2}},
        {"delta and end of line beyond the top drop what follows",
         8,
         2,
         2,
         {1, 3, 0, 2, 0, 5, 2, 4, 0, 0, 0, 0, 0, 0, 2, 4, 0, 1},
         {-1, -1,  //
          3, -1}},
        {"missing end of bitmap: the end of the data ends the image", 8, 2, 1, {2, 5}, {5, 5}},
        {"end of bitmap before the top row: the rows it skips stay black",
         8,
         3,
         3,
         {2, 5, 0, 1},
         {-1, -1, -1,  //
          -1, -1, -1,  //
          5, 5, -1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BmpFixtureHeader header{.width = c.width,
                                      .height = c.height,
                                      .bitsPerPixel = c.bitsPerPixel,
                                      .compression = c.bitsPerPixel == 8 ? 1u : 2u,
                                      .coloursUsed = 16};
        const Bytes file = MakeBmpBytes(header, Concat(PaletteBytes(16), c.stream));
        CRasterImage image;
        Status status;
        ASSERT_EQ(DecodeBmpBuffer(file.size(), file.data(), image, &status), 1) << status.message();
        EXPECT_EQ(PaletteIndexes(image, 16), c.expected);
        // The band reader walks each row's codes on their own and gives the same rows.
        const std::string path = dir.file("run_length.bmp");
        ASSERT_TRUE(WriteAllBytes(path, file));
        for (const uint32_t rows : {1u, 2u})
            ExpectBandsMatch(path, image, rows);
    }
}

// Regression: a run-length file was read whole for every output, so a 1 KB file
// declaring 60000 x 60000 pixels took 10 GB; its bands now cost what its codes do.
TEST(BmpFile, RunLengthFilesAreReadInBands)
{
    TempDir dir;
    const std::string path = dir.file("huge_rle.bmp");
    // Five pixels of colour 2 on the bottom row, a delta far up, two of colour 3, end.
    const Bytes stream = {5, 2, 0, 2, 0, 255, 2, 3, 0, 1};
    ASSERT_TRUE(WriteAllBytes(
        path, MakeBmpBytes({.width = 60000, .height = 60000, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 16},
                           Concat(PaletteBytes(16), stream))));
    const std::unique_ptr<BandSource> bands = OpenBmpBandSource(path);
    ASSERT_NE(bands, nullptr);
    CRasterImage band;
    Status status;
    ASSERT_TRUE(bands->readBand(60000 - 256, 2, band, &status)) << status.message();
    EXPECT_NE(band.GetPixel(5, 0), 0u);  // painted after the delta
    EXPECT_EQ(band.GetPixel(4, 0), 0u);
    EXPECT_EQ(band.GetPixel(5, 1), 0u);
    ASSERT_TRUE(bands->readBand(60000 - 2, 2, band, &status)) << status.message();
    EXPECT_NE(band.GetPixel(4, 1), 0u);  // five painted on the bottom row, the sixth not
    EXPECT_EQ(band.GetPixel(5, 1), 0u);
}

// Regression: run-length data that stopped before the top row (without an end-of-bitmap
// code) counted as a complete image, so a 1 KB file declaring 65536 x 65536 pixels was
// converted and tiled whole.
TEST(BmpFile, RunLengthDataEndingBeforeTheTopRowFails)
{
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        Bytes stream;
        std::vector<int> expected;  // top row first; -1 black (not painted)
        const char* reason;
    };
    const Case kCases[] = {
        {"data ends in the bottom row", 3, 2, {2, 5}, {-1, -1, -1, 5, 5, -1}, "ends after 1 of 2 rows"},
        {"data ends between codes below the top", 2, 3, {2, 5, 0, 0}, {-1, -1, -1, -1, 5, 5}, "ends after 2 of 3 rows"},
        {"absolute run longer than the data", 4, 1, {1, 7, 0, 6, 1, 2}, {7, -1, -1, -1}, "inside a code"},
        {"delta cut short", 2, 1, {1, 7, 0, 2, 1}, {7, -1}, "inside a code"},
        {"a lone byte after the last pair", 2, 1, {2, 7, 0}, {7, 7}, "inside a code"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BmpFixtureHeader header{
            .width = c.width, .height = c.height, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 16};
        const Bytes file = MakeBmpBytes(header, Concat(PaletteBytes(16), c.stream));
        CRasterImage image;
        Status status;
        EXPECT_EQ(DecodeBmpBuffer(file.size(), file.data(), image, &status), 0);
        EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        EXPECT_EQ(PaletteIndexes(image, 16), c.expected);
    }

    // A few codes declaring 20000 x 20000 pixels: only the painted run is touched.
    const BmpFixtureHeader huge{
        .width = 20000, .height = 20000, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 16};
    const Bytes file = MakeBmpBytes(huge, Concat(PaletteBytes(16), {255, 3, 255, 3, 0, 0, 255, 3}));
    CRasterImage image;
    EXPECT_EQ(DecodeBmpBuffer(file.size(), file.data(), image), 0);
    ASSERT_EQ(image.height, 20000u);
    EXPECT_LT(ResidentBytes(image.bits, image.rowBytes() * image.height), 32u << 20);
    EXPECT_EQ(image.GetPixel(509, 19999), PaletteColour(3));
}

TEST(BmpFile, HeaderReaderReadsNoPixels)
{
    const HeaderCase kCases[] = {
        {"24 bits, 2^30 x 1, data missing", MakeBmpBytes({.width = 1 << 30, .height = 1}, Bytes(64, 1)), 1u << 30, 1,
         ""},
        {"run-length 65536 x 65536",
         MakeBmpBytes({.width = 65536, .height = 65536, .bitsPerPixel = 8, .compression = 1},
                      Concat(PaletteBytes(256), {0, 1})),
         65536, 65536, ""},
        {"1 bit ignores the compression field",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 1, .compression = 9}, Bytes(16)), 3, 2, ""},
        {"2 bits", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 2}, Bytes(16)), 0, 0, "2 bits"},
        {"16 bits, masks after the header",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16, .compression = 3},
                      {0x00, 0xf8, 0, 0, 0xe0, 0x07, 0, 0, 0x1f, 0, 0, 0}),
         3, 2, ""},
        {"16 bits, a mask of zero",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16, .compression = 3}, Bytes(12)), 0, 0,
         "red mask is zero"},
        {"8 bits with the 4-bit run-length code",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .compression = 2}, Bytes(16)), 0, 0,
         "compression 2"},
        {"top-down", MakeBmpBytes({.width = 3, .height = -2}, Bytes(24)), 3, 2, ""},
        {"info header of 44 bytes", MakeBmpBytes({.infoHeaderSize = 44}, Bytes(4)), 0, 0, "info header of 44 bytes"},
        {"shorter than the header size field", Bytes(17, 0), 0, 0, "too short"},
        {"shorter than its info header", MakeBmpBytes({.infoHeaderSize = 124}, {}), 0, 0, "too short"},
        {"empty", Bytes(), 0, 0, "empty"},
    };
    TempDir dir;
    for (const HeaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckHeaderReader(ReadBmpHeader, dir.file("header.bmp"), c.file, c.width, c.height, c.reason), "");
    }
    ImageDimensions dimensions;
    Status missing;
    EXPECT_EQ(ReadBmpHeader(dir.file("none.bmp"), dimensions, &missing), 0);
    EXPECT_NE(missing.message().find("cannot open"), std::string::npos) << missing.message();
}

TEST(BmpFile, RefusesDamagedFiles)
{
    enum class After { Untouched, BlackAtFileSize };
    struct Case {
        const char* name;
        Bytes file;
        After after;
        const char* reason;
    };
    const Bytes pixels24(8, 0x40);
    // A 3 x 2 16-bit file with these masks after its 40-byte header.
    const auto bitFields16 = [](uint32_t red, uint32_t green, uint32_t blue) {
        Bytes masks(12);
        EncodeFixed32(masks.data(), red);
        EncodeFixed32(masks.data() + 4, green);
        EncodeFixed32(masks.data() + 8, blue);
        return MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16, .compression = 3},
                            Concat(masks, Bytes(12, 0x40)));
    };
    const Case kCases[] = {
        {"shorter than the header size field", Bytes(17, 0), After::Untouched, "too short"},
        {"info header size not one in use", MakeBmpBytes({.infoHeaderSize = 44}, pixels24), After::Untouched,
         "info header of 44 bytes is not one in use"},
        {"info header size of zero", Bytes(60, 0), After::Untouched, "info header of 0 bytes"},
        {"124-byte info header cut short", MakeBmpBytes({.infoHeaderSize = 124}, Bytes(20)), After::Untouched,
         "too short"},
        {"zero width", MakeBmpBytes({.width = 0, .height = 1}, pixels24), After::Untouched, "not valid"},
        {"zero height", MakeBmpBytes({.width = 1, .height = 0}, pixels24), After::Untouched, "not valid"},
        {"most negative height", MakeBmpBytes({.width = 1, .height = INT32_MIN}, pixels24), After::Untouched,
         "not valid"},
        {"huge width x height is refused before any allocation",
         MakeBmpBytes({.width = 0x7fffffff, .height = 0x7fffffff}, pixels24), After::Untouched, "limit"},
        {"2 bits per pixel", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 2}, Bytes(16, 0x40)),
         After::BlackAtFileSize, "2 bits"},
        {"16 bits with a run-length code",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16, .compression = 1}, Bytes(16, 0x40)),
         After::BlackAtFileSize, "compression 1"},
        {"top-down run-length file",
         MakeBmpBytes({.width = 3, .height = -2, .bitsPerPixel = 8, .compression = 1},
                      Concat(PaletteBytes(256), {0, 1})),
         After::BlackAtFileSize, "top-down"},
        {"OS/2 2.x Huffman coding",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 1, .compression = 3, .infoHeaderSize = 64},
                      Bytes(64, 0x40)),
         After::BlackAtFileSize, "compression 3"},
        {"masks cut off by the end of the file",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 32, .compression = 6}, Bytes(12, 0x40)),
         After::BlackAtFileSize, "masks extend past the end"},
        {"green mask of zero", bitFields16(0xf800, 0, 0x1f), After::BlackAtFileSize, "green mask is zero"},
        {"blue mask in two runs", bitFields16(0xf800, 0x07e0, 0x1b), After::BlackAtFileSize,
         "blue mask 0x0000001b is not one run"},
        {"16-bit red mask beyond the pixel", bitFields16(0x1f0000, 0x07e0, 0x1f), After::BlackAtFileSize,
         "does not fit in 16 bits"},
        {"32-bit masks in a 124-byte header: alpha mask in two runs",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 32, .compression = 3, .infoHeaderSize = 124},
                      Concat(Bytes{0, 0, 0xff, 0, 0, 0xff, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0x81}, Bytes(72, 0x40))),
         After::BlackAtFileSize, "alpha mask 0x81000000"},
        {"offset beyond the file and no pixel data",
         MakeBmpBytes({.width = 3, .height = 2, .dataOffset = 0x7fffffff}, {}), After::BlackAtFileSize,
         "ends after 0 of 2 rows"},
        {"8 bits with the 4-bit run-length code",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .compression = 2},
                      Concat(PaletteBytes(256), Bytes(8, 1))),
         After::BlackAtFileSize, "compression 2"},
        {"huge colours used",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .coloursUsed = 0xffffffff},
                      Concat(PaletteBytes(16), Bytes(8, 1))),
         After::BlackAtFileSize, "palette"},
        {"default palette longer than the file",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8}, Concat(PaletteBytes(16), Bytes(8, 1))),
         After::BlackAtFileSize, "palette"},
        {"8-bit pixel data missing", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8}, PaletteBytes(256)),
         After::BlackAtFileSize, "0 of 2 rows"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CRasterImage image;
        ASSERT_TRUE(image.Create(2, 1, 24));
        image.SetPixel(0, 0, 0x00123456);
        Status status;
        EXPECT_EQ(DecodeBmpBuffer(c.file.size(), c.file.data(), image, &status), 0);
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        if (c.after == After::Untouched) {
            EXPECT_EQ(image.width, 2u);
            EXPECT_EQ(image.GetPixel(0, 0), 0x00123456u);
        } else {
            EXPECT_EQ(image.width, 3u);
            EXPECT_EQ(image.height, 2u);
            EXPECT_TRUE(AllBlack(image));
        }
    }
    CRasterImage image;
    EXPECT_EQ(DecodeBmpBuffer(100, nullptr, image), 0);
}

TEST(BmpFile, ShortPixelDataKeepsTheRowsPresent)
{
    // Three rows declared, one and a half present: the bottom row is decoded, the rest
    // stays black and the result is a failure that says how far the data went.
    const Bytes body = {1, 2, 3, 4, 5, 6, 0, 0, 9, 9};
    const Bytes file = MakeBmpBytes({.width = 2, .height = 3}, body);
    CRasterImage image;
    Status status;
    EXPECT_EQ(DecodeBmpBuffer(file.size(), file.data(), image, &status), 0);
    EXPECT_NE(status.message().find("1 of 3 rows"), std::string::npos) << status.message();
    ASSERT_EQ(image.height, 3u);
    EXPECT_EQ(image.GetPixel(0, 2), 0x00010203u);
    EXPECT_EQ(image.GetPixel(1, 2), 0x00040506u);
    EXPECT_EQ(image.GetPixel(0, 1), 0u);

    // The last row's padding may be missing: its pixels are all there.
    const Bytes unpadded = MakeBmpBytes({.width = 1, .height = 2}, {1, 2, 3, 0, 4, 5, 6});
    EXPECT_EQ(DecodeBmpBuffer(unpadded.size(), unpadded.data(), image), 1);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00040506u);
}

TEST(BmpFile, ReadingA24BitFileMatchesDecodingItsBytes)
{
    // 24-bit files are read from disk row by row, everything else through
    // DecodeBmpBuffer; both must agree on result, pixels (padding included) and reason
    // for complete files and for every way a file can be cut short.
    struct Case {
        const char* name;
        BmpFixtureHeader header;
        bool pixelsFollow = true;  // false: 8 bytes of body whatever the size
    };
    const Case kCases[] = {
        {"1 wide: 1 padding byte", {.width = 1, .height = 3}},
        {"5 wide: 1 padding byte", {.width = 5, .height = 2}},
        {"7 wide: 3 padding bytes, compression field ignored", {.width = 7, .height = 3, .compression = 1}},
        {"8 wide: file rows as long as memory rows", {.width = 8, .height = 1}},
        {"rows beyond one 4 MiB read", {.width = 1600, .height = 700}},
        {"rows beyond one 4 MiB read, memory rows longer", {.width = 1599, .height = 700}},
        {"124-byte info header: pixels after it", {.width = 2, .height = 2, .infoHeaderSize = 124}},
        {"pixels at the offset the file header gives", {.width = 5, .height = 2, .dataOffset = 57}},
        {"info header size not one in use", {.width = 5, .height = 2, .infoHeaderSize = 1000}},
        {"too large to allocate", {.width = 0x7fffffff, .height = 0x7fffffff}, false},
        {"top-down", {.width = 3, .height = -2}},
        {"top-down, 8 wide", {.width = 8, .height = -3}},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        const uint64_t used = 3ull * static_cast<uint32_t>(c.header.width);
        const uint64_t row = (used + 3) / 4 * 4;
        const uint64_t height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(c.header.height)));
        const uint64_t lastRow = row * (height - 1);
        Bytes body(c.pixelsFollow ? row * height : 8);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(i * 7 + 1);
        const Bytes file = MakeBmpBytes(c.header, body);
        // Cut inside the headers, inside the first row's pixels and padding, at the
        // start of the second row, inside the last row's pixels, and just before the
        // last row's padding.
        const uint64_t cuts[] = {file.size(),
                                 10,
                                 53,
                                 54,
                                 54 + used - 1,
                                 54 + used + (row - used) / 2,
                                 54 + row + 1,
                                 54 + lastRow + used - 1,
                                 54 + lastRow + used};
        for (const uint64_t cut : cuts) {
            if (cut > file.size())
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cut) + " of " + std::to_string(file.size()) +
                         " bytes");
            const Bytes bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut));
            const std::string path = dir.file("cut.bmp");
            ASSERT_TRUE(WriteAllBytes(path, bytes));

            CRasterImage decoded;
            Status decodeStatus;
            const int decodeResult = DecodeBmpBuffer(bytes.size(), bytes.data(), decoded, &decodeStatus);
            CRasterImage read;
            Status readStatus;
            EXPECT_EQ(ReadBmpFile(path, read, &readStatus), decodeResult);
            EXPECT_EQ(readStatus.message(), decodeResult ? "" : "\"" + path + "\": " + decodeStatus.message());
            ASSERT_EQ(read.width, decoded.width);
            ASSERT_EQ(read.height, decoded.height);
            ASSERT_EQ(read.rowBytes(), decoded.rowBytes());
            ASSERT_EQ(read.bits == nullptr, decoded.bits == nullptr);
            if (decoded.bits)
                EXPECT_EQ(std::memcmp(read.bits, decoded.bits, decoded.rowBytes() * decoded.height), 0);
        }
    }
}

// The fixtures: one 13 x 9 picture written by ImageMagick and GDAL, and made from
// their files, in every encoding (tests/fixtures/bmp/make_fixtures.sh).
std::string FixturePath(const std::string& name)
{
    return std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/bmp/" + name;
}

/// The samples of a binary PPM or PAM fixture, top row first: the bytes after its
/// header (three lines for PPM, up to "ENDHDR" for PAM).
Bytes NetpbmSamples(const std::string& name)
{
    const Bytes file = ReadAllBytes(FixturePath(name));
    const std::string text(file.begin(), file.end());
    size_t start = 0;
    if (text.rfind("P7", 0) == 0) {
        start = text.find("ENDHDR\n") + 7;
    } else {
        for (int line = 0; line < 3; ++line)
            start = text.find('\n', start) + 1;
    }
    return Bytes(file.begin() + static_cast<ptrdiff_t>(start), file.end());
}

/// Every pixel of the image as red, green, blue bytes, top row first.
Bytes RgbBytes(const CRasterImage& image)
{
    Bytes rgb;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const Colour c = image.GetPixel(x, y);
            rgb.insert(rgb.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    }
    return rgb;
}

/// The largest difference between two sample lists of the same length.
int LargestDifference(const Bytes& a, const Bytes& b)
{
    int largest = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

/// The same picture as an uncompressed file with a 40-byte or larger header, stored
/// top-down: negative height, file rows in the other order.
Bytes TopDown(Bytes file)
{
    const uint32_t offset = DecodeFixed32(file.data() + 10);
    const int32_t width = static_cast<int32_t>(DecodeFixed32(file.data() + 18));
    const int32_t height = static_cast<int32_t>(DecodeFixed32(file.data() + 22));
    const uint32_t bits = DecodeFixed16(file.data() + 28);
    const size_t rowBytes = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    EncodeFixed32(file.data() + 22, static_cast<uint32_t>(-height));
    Bytes flipped(file);
    for (int32_t k = 0; k < height; ++k)
        std::memcpy(flipped.data() + offset + k * rowBytes, file.data() + offset + (height - 1 - k) * rowBytes,
                    rowBytes);
    return flipped;
}

// Fault guarded: files with the 108- and 124-byte headers, 24-bit files with a palette
// and files whose pixels start where the file header says came out as garbage, and
// top-down, OS/2, 16- and 32-bit files were refused.
TEST(BmpFile, EveryEncodingOfThePictureDecodesToIt)
{
    enum class Expect { Picture, OverBlack };
    struct Case {
        const char* file;
        int tolerance = 0;  // one step of the narrowest field: 255 / 31 or 255 / 15, rounded up
        const char* magick = nullptr;  // pixels ImageMagick decodes, to match exactly
        Expect expect = Expect::Picture;
    };
    const Case kCases[] = {
        {"win_24.bmp"},
        {"gdal_24.bmp"},
        {"os2_24.bmp"},
        {"os2v2_64_24.bmp"},
        {"v5_24.bmp"},
        {"win_24_palette.bmp"},
        {"win_24_gap.bmp"},
        {"win_24_colours_no_palette.bmp"},
        {"os2_pal4.bmp"},
        {"os2v2_16_pal4.bmp"},
        {"win_pal4.bmp"},
        {"win_pal4_gap.bmp"},
        {"win_pal8.bmp"},
        {"win_pal8_rle.bmp"},
        {"v5_pal8_rle.bmp"},
        {"v5_rgb565.bmp", 9, "v5_rgb565.magick.rgb"},
        {"v2_rgb565.bmp", 9, "v5_rgb565.magick.rgb"},
        {"win_rgb565_fields.bmp", 9, "v5_rgb565.magick.rgb"},
        {"v5_rgb555.bmp", 9, "v5_rgb555.magick.rgb"},
        {"win_rgb555_plain.bmp", 9, "v5_rgb555.magick.rgb"},
        {"v5_argb1555.bmp", 9},
        {"v5_argb4444.bmp", 17},
        {"v5_argb32.bmp"},
        {"v3_argb32.bmp"},
        {"v4_argb32.bmp"},
        {"win_alphafields32.bmp"},
        {"win_bgrx32.bmp"},
        {"v5_argb32_alpha_zero.bmp"},
        {"v5_argb32_alpha.bmp", 0, nullptr, Expect::OverBlack},
    };
    const Bytes picture = NetpbmSamples("picture.ppm");
    ASSERT_EQ(picture.size(), 13u * 9u * 3u);
    // Over black as the TIFF reader composites unassociated alpha: (v * a + 127) / 255.
    Bytes overBlack;
    const Bytes withAlpha = NetpbmSamples("picture_alpha.pam");
    for (size_t i = 0; i + 4 <= withAlpha.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            overBlack.push_back(static_cast<uint8_t>((withAlpha[i + c] * withAlpha[i + 3] + 127) / 255));

    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = FixturePath(c.file);
        CRasterImage image;
        Status status;
        ASSERT_EQ(ReadBmpFile(path, image, &status), 1) << status.message();
        ASSERT_EQ(image.width, 13u);
        ASSERT_EQ(image.height, 9u);
        EXPECT_LE(LargestDifference(RgbBytes(image), c.expect == Expect::Picture ? picture : overBlack), c.tolerance);
        if (c.magick)
            EXPECT_EQ(RgbBytes(image), ReadAllBytes(FixturePath(c.magick)));

        ImageDimensions dimensions;
        ASSERT_EQ(ReadBmpHeader(path, dimensions, &status), 1) << status.message();
        EXPECT_EQ(dimensions.width, 13u);
        EXPECT_EQ(dimensions.height, 9u);
        const Bytes file = ReadAllBytes(path);
        CRasterImage decoded;
        ASSERT_EQ(DecodeBmpBuffer(file.size(), file.data(), decoded, &status), 1) << status.message();
        EXPECT_EQ(std::memcmp(decoded.bits, image.bits, image.rowBytes() * image.height), 0);

        ExpectBandsMatch(path, image);
        const bool runLength = DecodeFixed32(file.data() + 14) >= 40 && DecodeFixed32(file.data() + 30) == 1;
        if (runLength)
            continue;  // bottom-up only
        if (DecodeFixed32(file.data() + 14) == 12)
            continue;  // no signed height
        // Top-down: the same image, whole or in bands.
        const std::string topDownPath = dir.file(std::string("top_down_") + c.file);
        ASSERT_TRUE(WriteAllBytes(topDownPath, TopDown(file)));
        CRasterImage topDown;
        ASSERT_EQ(ReadBmpFile(topDownPath, topDown, &status), 1) << status.message();
        ASSERT_EQ(topDown.height, 9u);
        EXPECT_EQ(std::memcmp(topDown.bits, image.bits, image.rowBytes() * image.height), 0);
        ExpectBandsMatch(topDownPath, image);
    }
}

// Found by fuzzing: the last row of a top-down file is the bottom of the last band, and
// when the file ended inside its padding, the band kept the padding an earlier band had
// left in the reused memory, where the whole read has zeros.
TEST(BmpFile, BandsOfAFileEndingInItsPaddingMatchTheWholeRead)
{
    TempDir dir;
    for (const int32_t height : {9, -9}) {
        SCOPED_TRACE(height);
        Bytes body(4 * 9 - 1);  // 1 pixel wide: rows of 3 bytes and 1 of padding, the last one without
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(i * 37 + 11);
        const std::string path = dir.file("cut.bmp");
        ASSERT_TRUE(WriteAllBytes(path, MakeBmpBytes({.width = 1, .height = height}, body)));
        CRasterImage whole;
        ASSERT_EQ(ReadBmpFile(path, whole), 1);
        ExpectBandsMatch(path, whole, 3);
    }
}

// A few bytes declaring a huge image: the band reader refuses them before allocating
// anything (the data is not there), and the whole read touches no more memory than
// the data fills. A band larger than the image-size limit is refused, a smaller one read.
TEST(BmpFile, BandReaderChecksTheFileAndTheLimitBeforeAllocating)
{
    TempDir dir;
    const std::string huge = dir.file("huge.bmp");
    for (const uint16_t bits : {uint16_t(24), uint16_t(32)}) {
        SCOPED_TRACE(bits);
        ASSERT_TRUE(
            WriteAllBytes(huge, MakeBmpBytes({.width = 60000, .height = -60000, .bitsPerPixel = bits}, Bytes(64, 7))));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenBmpBandSource(huge), nullptr);
        CRasterImage image;
        Status status;
        EXPECT_EQ(ReadBmpFile(huge, image, &status), 0);
        EXPECT_TRUE(status.message().find("limit") != std::string::npos ||
                    status.message().find("ends after 0 of 60000 rows") != std::string::npos)
            << status.message();
        if (image.bits)
            EXPECT_LT(ResidentBytes(image.bits, image.rowBytes() * image.height), 256u << 20);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }

    const std::string wide = dir.file("wide.bmp");
    ASSERT_TRUE(
        WriteAllBytes(wide, MakeBmpBytes({.width = 64, .height = 30, .bitsPerPixel = 32}, Bytes(64 * 4 * 30, 9))));
    const uint64_t previous = ImageAllocationLimit();
    SetImageAllocationLimit(64 * 3 * 10);
    const std::unique_ptr<BandSource> source = OpenBmpBandSource(wide);
    ASSERT_NE(source, nullptr);
    CRasterImage band;
    Status status;
    EXPECT_FALSE(source->readBand(0, 11, band, &status));
    EXPECT_NE(status.message().find("limit"), std::string::npos) << status.message();
    EXPECT_EQ(band.bits, nullptr);
    EXPECT_TRUE(source->readBand(0, 10, band, &status)) << status.message();
    SetImageAllocationLimit(previous);
}

TEST(BmpFile, WriteThenReadRoundTrip)
{
    CRasterImage image;
    ASSERT_TRUE(image.Create(7, 3, 24));
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            image.SetPixel(x, y, 0x00010203u * (x + 1) + 0x00400000u * y);
    TempDir dir;
    const std::string path = dir.file("round.bmp");
    ASSERT_EQ(WriteBmpFile(path, image), 1);
    EXPECT_EQ(ReadAllBytes(path).size(), 54u + 24u * 3u);  // rows of 21 bytes padded to 24

    CRasterImage read;
    Status status;
    ASSERT_EQ(ReadBmpFile(path, read, &status), 1) << status.message();
    ASSERT_EQ(read.width, 7u);
    ASSERT_EQ(read.height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            EXPECT_EQ(read.GetPixel(x, y), image.GetPixel(x, y)) << x << "," << y;
}

TEST(BmpFile, WriterRefusals)
{
    TempDir dir;
    CRasterImage empty;
    Status status;
    EXPECT_EQ(WriteBmpFile(dir.file("empty.bmp"), empty, &status), 0);
    EXPECT_FALSE(status.ok());
    ASSERT_TRUE(FileExists(dir.file("empty.bmp")));
    EXPECT_TRUE(ReadAllBytes(dir.file("empty.bmp")).empty());

    // A 32-bit image gets the headers and nothing more.
    CRasterImage wide;
    ASSERT_TRUE(wide.Create(2, 2, 32));
    EXPECT_EQ(WriteBmpFile(dir.file("wide.bmp"), wide), 0);
    EXPECT_EQ(ReadAllBytes(dir.file("wide.bmp")).size(), 54u);

    CRasterImage image;
    ASSERT_TRUE(image.Create(2, 2, 24));
    Status missing;
    EXPECT_EQ(WriteBmpFile(dir.file("no/such/folder/x.bmp"), image, &missing), 0);
    EXPECT_NE(missing.message().find("cannot create"), std::string::npos) << missing.message();
}

TEST(BmpFile, ReaderRefusesMissingAndEmptyFiles)
{
    TempDir dir;
    CRasterImage image;
    Status missing;
    EXPECT_EQ(ReadBmpFile(dir.file("none.bmp"), image, &missing), 0);
    EXPECT_NE(missing.message().find("cannot open"), std::string::npos) << missing.message();

    ASSERT_TRUE(WriteAllText(dir.file("empty.bmp"), ""));
    Status empty;
    EXPECT_EQ(ReadBmpFile(dir.file("empty.bmp"), image, &empty), 0);
    EXPECT_NE(empty.message().find("empty"), std::string::npos) << empty.message();
    EXPECT_EQ(image.bits, nullptr);
}

}  // namespace
