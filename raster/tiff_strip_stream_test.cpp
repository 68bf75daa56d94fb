/*
 * Compares the rows of the streaming strip decoder with those libtiff gives for the same file.
 * ReadStrip takes from libtiff both the expected rows and the layout that start() has to be told;
 * the tests then hand the stream a plain descriptor of that file and step through it with
 * nextRow(). An empty row list is how ReadStrip reports a failure, so the fixture tests assert on
 * it before they use the layout. The invalid-data test needs no TIFF at all: it writes raw codes
 * to a file and passes the layout by hand.
 */
#include "raster/tiff_strip_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string Fixture(const std::string& name)
{
    return std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/strip/" + name;
}

// One single-strip fixture: its layout and the rows libtiff's scanline reader gives.
struct Strip {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    // Size of the whole file, not of the strip; start() takes it as the bound on what it may read.
    uint64_t fileBytes = 0;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint16_t samples = 1;
    uint64_t rowBytes = 0;
    // Decoded rows from the top, or empty when the file could not be read in full by both of
    // libtiff's ways.
    std::vector<std::vector<uint8_t>> rows;
};

Strip ReadStrip(const std::string& path)
{
    Strip strip;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return strip;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &strip.compression);
    strip.predictor = TiffStripStream::PredictorOf(tif, strip.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &strip.samples);
    strip.offset = TIFFGetStrileOffset(tif, 0);
    strip.bytes = TIFFGetStrileByteCount(tif, 0);
    // Size of a decoded row, whereas `bytes` counts compressed data.
    strip.rowBytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));
    // The whole strip at once (through a handle of its own) must agree with the scanlines.
    std::vector<uint8_t> whole(strip.rowBytes * height);
    TIFF* wholeTif = TIFFOpen(path.c_str(), "r");
    // Strip 0 must fill the whole image. A file of 40 rows in strips of 20 would return half of
    // whole.size() here, so its rows would be dropped below.
    const bool wholeRead = wholeTif &&
                           TIFFReadEncodedStrip(wholeTif, 0, whole.data(), static_cast<tmsize_t>(whole.size())) ==
                               static_cast<tmsize_t>(whole.size());
    if (wholeTif)
        TIFFClose(wholeTif);
    // Rows are asked for in ascending order, since libtiff decodes a compressed strip forward.
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(strip.rowBytes);
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
            break;
        if (!wholeRead ||
            !std::equal(row.begin(), row.end(), whole.begin() + static_cast<ptrdiff_t>(y * strip.rowBytes)))
            break;
        strip.rows.push_back(std::move(row));
    }
    // A partial list is cleared, so a caller sees either the full height or nothing and cannot
    // take a short reference for a short strip.
    if (strip.rows.size() != height)
        strip.rows.clear();
    TIFFClose(tif);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file) {
        std::fseek(file, 0, SEEK_END);
        strip.fileBytes = static_cast<uint64_t>(std::ftell(file));
        std::fclose(file);
    }
    return strip;
}

// Owns a read-only descriptor for the length of a scope. It holds -1 when the file cannot be
// opened, and then closes nothing.
class Descriptor {
public:
    explicit Descriptor(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY)) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A file added here must hold one strip that libtiff reads without error, have at least 3 rows,
// and use a compression and predictor that Handles() accepts.
const char* const kFixtures[] = {
    "rgb_lzw.tif",       "rgb_lzw_predictor.tif", "rgb_deflate.tif",        "rgb_deflate_predictor.tif",
    "rgb_packbits.tif",  "grey_lzw.tif",          "grey_lzw_predictor.tif", "grey_deflate_predictor.tif",
    "grey_packbits.tif",
};

}  // namespace

// Every row comes out as libtiff decodes it; the strip can be started again, and asking
// past its last row fails.
TEST(TiffStripStream, GivesLibtiffsRows)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const Strip strip = ReadStrip(Fixture(name));
        ASSERT_FALSE(strip.rows.empty());
        ASSERT_TRUE(TiffStripStream::Handles(strip.compression, strip.predictor));
        Descriptor file(Fixture(name));
        TiffStripStream stream;
        std::vector<uint8_t> row(strip.rowBytes);
        // The first pass stops after 3 rows, so the second start() finds a half-decoded strip and
        // must discard its leftover bits, strings and inflate state to give row 0 again.
        for (const size_t rows : {size_t{3}, strip.rows.size()}) {
            Status status;
            ASSERT_TRUE(stream.start(file.fd(), 0, strip.offset, strip.bytes, strip.fileBytes, strip.compression,
                                     strip.predictor, strip.samples, strip.rowBytes, &status));
            for (size_t y = 0; y < rows; ++y) {
                ASSERT_TRUE(stream.nextRow(row.data(), &status)) << y << ": " << status.message();
                ASSERT_EQ(row, strip.rows[y]) << y;
            }
            EXPECT_TRUE(status.ok());
        }
        // start() is never told the number of rows, so the stream learns of the end only by
        // running out of data; that is why one row too many is reported as corrupt.
        Status status;
        EXPECT_FALSE(stream.nextRow(row.data(), &status));
        EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        EXPECT_FALSE(stream.active());
    }
}

// A strip whose data ends early gives its rows up to the damage, then the reason; so
// does one whose byte count runs past the end of the file.
TEST(TiffStripStream, StripEndingEarlyGivesTheRowsBeforeIt)
{
    for (const char* name : kFixtures) {
        for (const bool pastTheFile : {false, true}) {
            SCOPED_TRACE(std::string(name) + (pastTheFile ? ", past the file" : ", cut in half"));
            const Strip strip = ReadStrip(Fixture(name));
            ASSERT_FALSE(strip.rows.empty());
            Descriptor file(Fixture(name));
            TiffStripStream stream;
            Status status;
            const uint64_t bytes = strip.bytes / 2;
            // A cut file: the strip's data reaches only `bytes` into it.
            const uint64_t fileBytes = pastTheFile ? strip.offset + bytes : strip.fileBytes;
            // With an offset of 8 and 1000 bytes, the cut case passes 500 bytes, while the other
            // claims 1000000 in a file said to end at 508. The file on disk is whole in both, so
            // the stream has to stop at the limits it was given, not at the real end of file.
            ASSERT_TRUE(stream.start(file.fd(), 0, strip.offset, pastTheFile ? strip.bytes * 1000 : bytes, fileBytes,
                                     strip.compression, strip.predictor, strip.samples, strip.rowBytes, &status));
            std::vector<uint8_t> row(strip.rowBytes);
            size_t y = 0;
            // The failing call leaves `y` alone, so afterwards it is both the count of good rows
            // and the index of the row named in the message.
            for (; y < strip.rows.size() && stream.nextRow(row.data(), &status); ++y)
                ASSERT_EQ(row, strip.rows[y]) << y;
            // Together the two bounds prove that some rows came out and that the loop ended on a
            // failure, not on the last row.
            EXPECT_GT(y, 0u);
            EXPECT_LT(y, strip.rows.size());
            EXPECT_EQ(status.code(), StatusCode::kCorrupt);
            EXPECT_NE(status.message().find("TIFF strip 0 ends early at row " + std::to_string(y)), std::string::npos)
                << status.message();
        }
    }
}

// Invalid codes fail the row they are in; old-style LZW is left to libtiff.
TEST(TiffStripStream, RefusesInvalidData)
{
    struct Case {
        const char* name;
        uint16_t compression;
        std::vector<uint8_t> data;
        bool started;
        const char* reason;
    };
    // In the first Deflate case 78 9c is a valid zlib header; inflate stops at the next byte,
    // whose low bits announce the reserved block type 3.
    const Case cases[] = {
        // 9-bit codes clear, 'A', then 300 while the next free code is 258.
        {"LZW code beyond the table", COMPRESSION_LZW, {0x80, 0x10, 0x65, 0x80}, true, "has an invalid LZW code"},
        // Clear, then 258 with no string before it.
        {"LZW string code after a clear", COMPRESSION_LZW, {0x80, 0x40, 0x80, 0x00}, true, "has an invalid LZW code"},
        {"old-style LZW", COMPRESSION_LZW, {0x00, 0x01, 0x02, 0x03}, false, ""},
        {"Deflate with a bad header",
         COMPRESSION_ADOBE_DEFLATE,
         {0x78, 0x9c, 0xff, 0xff, 0xff},
         true,
         "has invalid Deflate data"},
        {"Deflate that is not zlib", COMPRESSION_DEFLATE, {0x12, 0x34, 0x56, 0x78}, true, "has invalid Deflate data"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("raw.bin");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(c.data.data(), 1, c.data.size(), out);
        // Closing flushes the bytes to disk before the descriptor below reads them.
        std::fclose(out);
        Descriptor file(path);
        TiffStripStream stream;
        Status status;
        // Strip number 7 is only a label for the messages, as the data starts at offset 0. Rows
        // are 4 bytes, so the 'A' decoded before code 300 does not complete row 0 and the error
        // still names that row.
        ASSERT_EQ(
            stream.start(file.fd(), 7, 0, c.data.size(), c.data.size(), c.compression, PREDICTOR_NONE, 1, 4, &status),
            c.started);
        if (!c.started)
            continue;
        std::vector<uint8_t> row(4);
        EXPECT_FALSE(stream.nextRow(row.data(), &status));
        EXPECT_EQ(status.code(), StatusCode::kCorrupt);
        EXPECT_EQ(status.message(), std::string("TIFF strip 7 ") + c.reason + " at row 0");
    }
}
