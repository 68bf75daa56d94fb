// BMP reader and writer: row layout against the image's memory rows, palettes, both
// run-length modes, damaged files and the writer's round trip and refusals.
#include "raster/bmp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeBmpBytes(c.header, c.body);
        CRasterImage image;
        Status status;
        ASSERT_EQ(DecodeBmpBuffer(file.size(), file.data(), image, &status), 1) << status.message();
        ASSERT_EQ(image.width, static_cast<uint32_t>(c.header.width));
        ASSERT_EQ(image.height, static_cast<uint32_t>(c.header.height));
        EXPECT_EQ(PaletteIndexes(image, 16), c.expected);
    }
}

TEST(BmpFile, DecodesRunLengthData)
{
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
         8, 6, 3,
         {3, 1, /* absolute */ 0, 3, 4, 5, 6, 0xAA, /* end of line */ 0, 0, /* delta (1, 1) */ 0, 2, 1, 1,
          2, 9, /* end of bitmap */ 0, 1, /* ignored after the end */ 6, 2},
         {-1, 9, 9, -1, -1, -1,  //
          -1, -1, -1, -1, -1, -1,  //
          1, 1, 1, 4, 5, 6}},
        {"RLE8: even absolute run has no pad byte",
         8, 6, 1,
         {0, 4, 1, 2, 3, 4, 2, 5, 0, 1},
         {1, 2, 3, 4, 5, 5}},
        {"RLE4: runs alternate nibbles; absolute run padded to an even byte count",
         4, 5, 2,
         {5, 0x12, 0, 0, /* 5 nibbles in 3 bytes plus a pad */ 0, 5, 0x34, 0x56, 0x70, 0xBB, 0, 1},
         {3, 4, 5, 6, 7,  //
          1, 2, 1, 2, 1}},
        {"RLE4: absolute run of 3 nibbles fills 2 bytes, no pad",
         4, 4, 1,
         {0, 3, 0xAB, 0xC0, 1, 0xDD, 0, 1},
         {10, 11, 12, 13}},
        {"run past the row end is dropped, not wrapped to the next row",
         8, 3, 2,
         {10, 2, 0, 0, 0, 1},
         {-1, -1, -1,  //
          2, 2, 2}},
        {"delta and end of line beyond the top drop what follows",
         8, 2, 2,
         {1, 3, 0, 2, 0, 5, 2, 4, 0, 0, 0, 0, 0, 0, 2, 4, 0, 1},
         {-1, -1,  //
          3, -1}},
        {"missing end of bitmap: the end of the data ends the image",
         8, 2, 1,
         {2, 5},
         {5, 5}},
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
    }
}

// Regression: run-length data that stopped before the top row counted as a complete
// image, so a 1 KB file declaring 65536 x 65536 pixels was converted and tiled whole.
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
        {"end of bitmap in the bottom row", 3, 2, {2, 5, 0, 1}, {-1, -1, -1, 5, 5, -1}, "ends after 1 of 2 rows"},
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
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        EXPECT_EQ(PaletteIndexes(image, 16), c.expected);
    }

    // A few codes declaring 20000 x 20000 pixels: only the painted run is touched.
    const BmpFixtureHeader huge{.width = 20000, .height = 20000, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 16};
    const Bytes file = MakeBmpBytes(huge, Concat(PaletteBytes(16), {255, 3, 255, 3, 0, 0, 255, 3, 0, 1}));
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
        {"1 bit ignores the compression field", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 1, .compression = 9},
                                                             Bytes(16)),
         3, 2, ""},
        {"16 bits", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16}, Bytes(16)), 0, 0, "16 bits"},
        {"8 bits with the 4-bit run-length code",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .compression = 2}, Bytes(16)), 0, 0,
         "compression 2"},
        {"top-down", MakeBmpBytes({.width = 3, .height = -2}, Bytes(24)), 0, 0, "top-down"},
        {"info header of 12 bytes", MakeBmpBytes({.infoHeaderSize = 12}, Bytes(4)), 0, 0, "info header"},
        {"shorter than the headers", Bytes(30, 0), 0, 0, "too short"},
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
    const Case kCases[] = {
        {"shorter than the headers", Bytes(53, 0), After::Untouched, "too short"},
        {"info header of 12 bytes", MakeBmpBytes({.infoHeaderSize = 12}, pixels24), After::Untouched, "info header"},
        {"negative height (top-down)", MakeBmpBytes({.width = 1, .height = -1}, pixels24), After::Untouched, "top-down"},
        {"zero width", MakeBmpBytes({.width = 0, .height = 1}, pixels24), After::Untouched, "not valid"},
        {"huge width x height is refused before any allocation",
         MakeBmpBytes({.width = 0x7fffffff, .height = 0x7fffffff}, pixels24), After::Untouched, "limit"},
        {"16 bits per pixel", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 16}, Bytes(16, 0x40)),
         After::BlackAtFileSize, "16 bits"},
        {"32 bits per pixel", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 32}, Bytes(24, 0x40)),
         After::BlackAtFileSize, "32 bits"},
        {"8 bits with the 4-bit run-length code",
         MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .compression = 2}, Concat(PaletteBytes(256), Bytes(8, 1))),
         After::BlackAtFileSize, "compression 2"},
        {"huge colours used", MakeBmpBytes({.width = 3, .height = 2, .bitsPerPixel = 8, .coloursUsed = 0xffffffff},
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
        {"info header of 44 bytes shortens the data", {.width = 2, .height = 2, .infoHeaderSize = 44}},
        {"info header longer than the file", {.width = 5, .height = 2, .infoHeaderSize = 1000}},
        {"too large to allocate", {.width = 0x7fffffff, .height = 0x7fffffff}, false},
        {"top-down", {.width = 3, .height = -2}, false},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        const uint64_t used = 3ull * static_cast<uint32_t>(c.header.width);
        const uint64_t row = (used + 3) / 4 * 4;
        const uint64_t lastRow = c.header.height > 0 ? row * (c.header.height - 1) : 0;
        Bytes body(c.pixelsFollow ? row * c.header.height : 8);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(i * 7 + 1);
        const Bytes file = MakeBmpBytes(c.header, body);
        // Cut inside the headers, inside the first row's pixels and padding, at the
        // start of the second row, inside the last row's pixels, and just before the
        // last row's padding.
        const uint64_t cuts[] = {file.size(),       10,
                                 53,                54,
                                 54 + used - 1,     54 + used + (row - used) / 2,
                                 54 + row + 1,      54 + lastRow + used - 1,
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
