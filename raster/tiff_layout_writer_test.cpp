/*
 * Builds synthetic images, writes them through the TIFF layout writer, and checks the result both
 * by decoding it and by examining its raw bytes. The round-trip test feeds a sink band by band and
 * compares each directory with an overview computed here on its own. Another test walks the
 * directories with libtiff to get block offsets, then looks up the same offsets in the file's
 * bytes. The rest compare whole files, file sizes or refusals. Each test works in its own TempDir.
 */
#include "raster/tiff_layout_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "raster/image_format.h"
#include "raster/jpeg_file.h"
#include "raster/pixel_ops.h"
#include "raster/tiff_file.h"
#include "test_support.h"

namespace {

// Lets the ASSERT macros leave a test early without leaking the handle. unique_ptr does not call
// the deleter on a null pointer, so a failed TIFFOpen needs no special case.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// A photo-like image: smooth gradients with some texture, so JPEG errors stay small and
// the lossless codecs have runs and changes to code.
CRasterImage PhotoImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    image.Create(width, height, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The sum can pass 255 near the right edge and wraps: at width 613, x = 612 gives 254
            // plus up to 10, so 264 becomes 8. Those jumps are part of the picture, and the mask
            // keeps red out of green's bits.
            const uint32_t r = (x * 255 / width + ((x * 7 + y * 3) % 11)) & 0xff;
            const uint32_t g = (y * 255 / height) & 0xff;
            // Stays within 68 to 188, so it needs no mask before the shift.
            const auto b = static_cast<uint32_t>(std::lround(128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.04)));
            image.SetPixel(x, y, r | (g << 8) | (b << 16));
        }
    return image;
}

// The mean absolute difference of two images' samples; a large value when their sizes differ.
double MeanDifference(const CRasterImage& a, const CRasterImage& b)
{
    // Must come before the loops, which index both images with the size of `a`. 1e9 fails each
    // tolerance used below.
    if (a.width != b.width || a.height != b.height)
        return 1e9;
    double sum = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t i = 0; i < a.width * 3; ++i)
            sum += std::abs(a.pictureRow(y)[i] - b.pictureRow(y)[i]);
    // 3.0 makes the product a double, so a large image cannot overflow 32 bits. An exact match
    // gives exactly 0.0, which the lossless cases rely on.
    return sum / (3.0 * a.width * a.height);
}

// Writes `image` through a sink in bands of `bandRows` rows, as a conversion does.
bool WriteInBands(const std::string& path, const CRasterImage& image, const WriteOptions& options, uint32_t bandRows,
                  Status* status)
{
    std::unique_ptr<RowSink> sink = OpenTiffLayoutRowSink(path, image.width, image.height, options, status);
    if (!sink)
        return false;
    // Bands go in from the top without gaps, and the last is cut to what is left: 1037 rows in
    // bands of 37 make 28 full bands and one of a single row.
    for (uint32_t top = 0; top < image.height; top += bandRows)
        if (!sink->writeRows(image, top, std::min(bandRows, image.height - top), status))
            return false;
    return sink->finish(status);
}

// The 2 x 2 mean of `source`, edges cut short: what an overview holds.
CRasterImage Halved(const CRasterImage& source)
{
    CRasterImage half;
    half.Create((source.width + 1) / 2, (source.height + 1) / 2, 24);
    for (uint32_t y = 0; y < half.height; ++y) {
        // The second row is clamped to the last one, so the pointer stays inside the image when
        // the height is odd. With 1037 rows, y = 518 takes row 1036 twice, and the count of 1
        // passed next keeps it from being used as a pair.
        const uint8_t* rows[2] = {source.pictureRow(2 * y), source.pictureRow(std::min(2 * y + 1, source.height - 1))};
        AverageBlocks(rows, 2 * y + 1 < source.height ? 2 : 1, source.width, 2, half.pictureRow(y), half.width);
    }
    return half;
}

// Expects level k of the file to match the source halved k times, within a tolerance for JPEG and
// exactly for the other codecs.
TEST(TiffLayoutWriter, EveryLayoutReadsBackWithItsOverviews)
{
    struct Case {
        const char* name;
        WriteOptions options;
    };
    const auto options = [](TiffCompression c, uint32_t tiles, bool overviews, int quality = kJpegQuality) {
        WriteOptions o;
        o.compression = c;
        o.tileSize = tiles;
        o.overviews = overviews;
        o.quality = quality;
        return o;
    };
    const Case kCases[] = {
        {"lzw strips", options(TiffCompression::Lzw, 0, false)},
        {"deflate strips", options(TiffCompression::Deflate, 0, false)},
        {"jpeg strips", options(TiffCompression::Jpeg, 0, false)},
        {"packbits tiles", options(TiffCompression::PackBits, 256, false)},
        {"lzw 256 overviews", options(TiffCompression::Lzw, 256, true)},
        {"deflate 512 overviews", options(TiffCompression::Deflate, 512, true)},
        {"jpeg 256 overviews", options(TiffCompression::Jpeg, 256, true, 90)},
    };
    // Neither side a multiple of a tile or a strip, and odd, so edge tiles are padded
    // and the overviews' last row and column are means of fewer pixels.
    const CRasterImage image = PhotoImage(613, 1037);
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool lossy = c.options.compression == TiffCompression::Jpeg;
        const std::string path = dir.file("out.tif");
        Status status;
        // Bands of 37 rows: blocks and overview rows straddle the bands.
        ASSERT_TRUE(WriteInBands(path, image, c.options, 37, &status)) << status.message();

        std::vector<TiffImageEntry> entries;
        // For 613 x 1037 with overviews this gives 307 x 519, 154 x 260 and 77 x 130, so four
        // directories. The second is not the last because 260 still passes 256.
        const std::vector<OverviewSize> sizes = TiffOverviewSizes(image.width, image.height, c.options);
        ASSERT_EQ(ListTiffImages(path, entries), static_cast<int>(1 + sizes.size()));
        EXPECT_EQ(sizes.empty(), !c.options.overviews);
        CRasterImage expected = PhotoImage(613, 1037);
        for (size_t k = 0; k < entries.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(entries[k].isReducedOrMask, k > 0);
            if (k > 0) {
                EXPECT_EQ(entries[k].width, sizes[k - 1].width);
                EXPECT_EQ(entries[k].height, sizes[k - 1].height);
                // Halves the previous level, not the full image, so rounding builds up from level
                // to level. The lossless comparison is exact, so the writer has to round in the
                // same way and order.
                expected = Halved(expected);
            }
            CRasterImage back;
            ASSERT_EQ(ReadTiffFile(path, back, static_cast<int>(k), &status), 1) << status.message();
            if (lossy) {
                // As close as a JPEG file of the same quality comes (both 4:2:0).
                ASSERT_EQ(WriteJpegFile(dir.file("same.jpg"), expected, c.options.quality), 1);
                CRasterImage file;
                ASSERT_EQ(ReadJpegFile(dir.file("same.jpg"), file), 1);
                // The allowed error scales with what JPEG itself loses on this level; the added
                // 0.2 leaves room where that loss is close to zero.
                EXPECT_LT(MeanDifference(back, expected), 1.2 * MeanDifference(file, expected) + 0.2);
            } else {
                EXPECT_EQ(MeanDifference(back, expected), 0.0);
            }
        }
        // back() on an empty vector is undefined, so cases without overviews must skip this.
        if (!sizes.empty())
            EXPECT_LE(std::max(sizes.back().width, sizes.back().height), 256u);
    }
}

// The directories all come first, in order, then the blocks of the smallest overview
// up to those of the full image; each block has its size before it and its last four
// bytes after it.
TEST(TiffLayoutWriter, DirectoriesComeFirstAndTheFullImageLast)
{
    const CRasterImage image = PhotoImage(1100, 700);
    WriteOptions options;
    options.compression = TiffCompression::Deflate;
    options.tileSize = 256;
    options.overviews = true;
    TempDir dir;
    const std::string path = dir.file("cog.tif");
    Status status;
    ASSERT_TRUE(WriteImageAsType(path, ImageType::Tiff, image, &status, {}, options)) << status.message();
    const std::vector<uint8_t> bytes = ReadAllBytes(path);
    ASSERT_GT(bytes.size(), 16u);
    // A classic TIFF header takes 8 bytes, so the note starts right behind it; the 30 bytes
    // compared are the length of the expected text.
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 38), "GDAL_STRUCTURAL_METADATA_SIZE=");

    // "m" turns off libtiff's memory mapping. Declared after `dir`, the handle is closed before
    // `dir` is destroyed.
    Tiff tif(TIFFOpen(path.c_str(), "rm"));
    ASSERT_TRUE(tif);
    std::vector<uint64_t> directories, firstBlocks;
    uint64_t lastDirectory = 0;
    do {
        directories.push_back(TIFFCurrentDirOffset(tif.get()));
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_TILEOFFSETS, &offsets), 1);
        ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_TILEBYTECOUNTS, &counts), 1);
        // The two arrays belong to libtiff and last only until the next directory is read, so the
        // value is copied out here.
        firstBlocks.push_back(offsets[0]);
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif.get()); ++t) {
            // These two bounds guard the raw reads below: without the first, offset minus 4 could
            // wrap around, and without the second the repeated bytes could lie past the end of the
            // file.
            ASSERT_GE(offsets[t], 4u);
            ASSERT_LE(offsets[t] + counts[t] + 4, bytes.size());
            uint32_t leader = 0;
            std::memcpy(&leader, &bytes[offsets[t] - 4], 4);
            EXPECT_EQ(leader, counts[t]);
            // The byte count leaves out the four repeated bytes, so the block's own last four end
            // exactly where the copy begins.
            EXPECT_EQ(std::memcmp(&bytes[offsets[t] + counts[t] - 4], &bytes[offsets[t] + counts[t]], 4), 0);
            if (t > 0)
                EXPECT_GT(offsets[t], offsets[t - 1]);  // row-major within the level
        }
        lastDirectory = directories.back();
    } while (TIFFReadDirectory(tif.get()));
    ASSERT_EQ(directories.size(), 1 + TiffOverviewSizes(1100, 700, options).size());
    // Directory offsets must rise with the level while block offsets fall. For 1100 x 700 the
    // levels are the full image, 550 x 350, 275 x 175 and 138 x 88.
    for (size_t k = 1; k < directories.size(); ++k) {
        EXPECT_GT(directories[k], directories[k - 1]);
        EXPECT_LT(firstBlocks[k], firstBlocks[k - 1]) << "level " << k << " after the larger level";
    }
    // The smallest level's first block has the lowest offset of the first blocks, so checking it
    // against the last directory covers the other levels too.
    EXPECT_GT(firstBlocks.back(), lastDirectory);
}

// The options left at their defaults write the bytes the system always wrote.
TEST(TiffLayoutWriter, DefaultOptionsKeepTheBytesOfEveryFormat)
{
    const CRasterImage image = PhotoImage(300, 200);
    TempDir dir;
    Status status;
    ASSERT_NE(WriteTiffFile(dir.file("plain.tif"), image), 0u);
    ASSERT_TRUE(WriteImageAsType(dir.file("options.tif"), ImageType::Tiff, image, &status, {}, WriteOptions{}));
    EXPECT_EQ(ReadAllBytes(dir.file("plain.tif")), ReadAllBytes(dir.file("options.tif")));
    WriteOptions packBitsStrips;
    packBitsStrips.quality = 40;  // no meaning for a PackBits TIFF
    ASSERT_TRUE(WriteImageAsType(dir.file("quality.tif"), ImageType::Tiff, image, &status, {}, packBitsStrips));
    EXPECT_EQ(ReadAllBytes(dir.file("plain.tif")), ReadAllBytes(dir.file("quality.tif")));

    // The literal 75 pins the default quality: a different default in WriteOptions would change
    // the bytes and fail the comparison.
    ASSERT_EQ(WriteJpegFile(dir.file("plain.jpg"), image, 75), 1);
    ASSERT_TRUE(WriteImageAsType(dir.file("options.jpg"), ImageType::Jpeg, image, &status, {}, WriteOptions{}));
    EXPECT_EQ(ReadAllBytes(dir.file("plain.jpg")), ReadAllBytes(dir.file("options.jpg")));
}

// Runs the same three qualities through a JPEG file and a JPEG-compressed TIFF. Size must grow at
// each step, while the error is compared only between 20 and 95.
TEST(TiffLayoutWriter, JpegQualityChangesTheFile)
{
    const CRasterImage image = PhotoImage(400, 300);
    TempDir dir;
    for (ImageType type : {ImageType::Jpeg, ImageType::Tiff}) {
        SCOPED_TRACE(static_cast<int>(type));
        std::vector<size_t> sizes;
        std::vector<double> errors;
        for (int quality : {20, 75, 95}) {
            WriteOptions options;
            options.quality = quality;
            options.compression = TiffCompression::Jpeg;
            const std::string path = dir.file(std::to_string(quality) + (type == ImageType::Jpeg ? ".jpg" : ".tif"));
            Status status;
            ASSERT_TRUE(WriteImageAsType(path, type, image, &status, {}, options)) << status.message();
            sizes.push_back(ReadAllBytes(path).size());
            CRasterImage back;
            const int read = type == ImageType::Jpeg ? ReadJpegFile(path, back) : ReadTiffFile(path, back);
            ASSERT_EQ(read, 1);
            errors.push_back(MeanDifference(back, image));
        }
        EXPECT_LT(sizes[0], sizes[1]);
        EXPECT_LT(sizes[1], sizes[2]);
        EXPECT_GT(errors[0], errors[2]);
    }
}

// Each case breaks one rule and must be refused with a reason and leave no file behind.
// Compression is Deflate throughout, so a quality out of range is refused even where no JPEG is
// written. A 10 x 10 image would need no overviews, yet asking for them in strips still fails.
TEST(TiffLayoutWriter, RefusesOptionsThatCannotBeWritten)
{
    struct Case {
        const char* name;
        int quality;
        uint32_t tiles;
        bool overviews;
    };
    const Case kCases[] = {
        {"quality 0", 0, 256, false},
        {"quality 101", 101, 0, false},
        {"tiles of 300", 75, 300, false},
        {"overviews in strips", 75, 0, true},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteOptions options;
        options.compression = TiffCompression::Deflate;
        options.quality = c.quality;
        options.tileSize = c.tiles;
        options.overviews = c.overviews;
        EXPECT_NE(WriteOptionsProblem(options), nullptr);
        Status status;
        EXPECT_EQ(OpenRowSinkAsType(dir.file("x.tif"), ImageType::Tiff, 10, 10, &status, {}, options), nullptr);
        EXPECT_EQ(status.code(), StatusCode::kInvalidArgument);
        // The cases share this name, so a file left by one would also fail those after it.
        EXPECT_FALSE(FileExists(dir.file("x.tif")));
    }
}

}  // namespace
