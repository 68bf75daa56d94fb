// JPEG reader and writer: round trips with a tolerance and the row order, refused
// component counts, damaged and hostile streams, and the writer's refusals.
#include "raster/jpeg_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// A JPEG made with libjpeg directly, for the kinds of file the writer never makes.
Bytes EncodeWithLibjpeg(int width, int height, int components, J_COLOR_SPACE space, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(static_cast<size_t>(width) * components);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 13);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

/// A progressive JPEG whose last scan is repeated `repeats` more times.
Bytes RepeatLastScan(const Bytes& jpeg, int repeats)
{
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
            lastScan = i;
    const Bytes scan(jpeg.begin() + static_cast<long>(lastScan), jpeg.end() - 2);  // up to the EOI marker
    Bytes bytes(jpeg.begin(), jpeg.end() - 2);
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

TEST(JpegFile, RefusesOtherComponentCountsLeavingTheImageAsItWas)
{
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        const char* reason;
    };
    const Case kCases[] = {
        {"greyscale", 1, JCS_GRAYSCALE, "(1 components)"},
        {"CMYK", 4, JCS_CMYK, "(4 components)"},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("other.jpg");
        ASSERT_TRUE(WriteAllBytes(path, EncodeWithLibjpeg(8, 8, c.components, c.space, false)));
        CRasterImage image;
        ASSERT_TRUE(image.Create(2, 2, 24));
        image.SetPixel(1, 0, 0x00123456);
        Status status;
        EXPECT_EQ(ReadJpegFile(path, image, &status), 0);
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.GetPixel(1, 0), 0x00123456u);
    }
}

TEST(JpegFile, RefusesDamagedFiles)
{
    const Bytes good = EncodeWithLibjpeg(16, 16, 3, JCS_RGB, false);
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
        {"endless progressive scans", RepeatLastScan(EncodeWithLibjpeg(8, 8, 3, JCS_RGB, true), 600), "scans"},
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

TEST(JpegFile, ScanDataCutShortStillGivesTheWholeImage)
{
    // The library treats missing scan data as a warning and fills the rest in, so the
    // file loads at its full size with the rows that were present intact.
    CRasterImage image;
    ASSERT_TRUE(image.Create(64, 64, 24));
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            image.SetPixel(x, y, kRed);
    TempDir dir;
    const std::string path = dir.file("cut.jpg");
    ASSERT_EQ(WriteJpegFile(path, image, kJpegQuality), 1);
    // Keep the headers and the first half of the scan data.
    Bytes bytes = ReadAllBytes(path);
    size_t scan = 0;
    for (size_t i = 0; i + 1 < bytes.size() && scan == 0; ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xda)
            scan = i;
    ASSERT_GT(scan, 0u);
    bytes.resize((scan + bytes.size()) / 2);
    ASSERT_TRUE(WriteAllBytes(path, bytes));

    CRasterImage read;
    EXPECT_EQ(ReadJpegFile(path, read), 1);
    ASSERT_EQ(read.width, 64u);
    ASSERT_EQ(read.height, 64u);
    EXPECT_TRUE(Near(read.GetPixel(0, 0), kRed, 12)) << std::hex << read.GetPixel(0, 0);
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
