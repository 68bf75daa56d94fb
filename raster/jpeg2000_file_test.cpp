#include "raster/jpeg2000_file.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstdio>
#include <cstring>

#include "geo/image_loader.h"
#include "raster/bmp_file.h"
#include "codec_fixtures.h"
#include "test_support.h"

namespace {

// Encodes a small RGB image as a JP2 file with OpenJPEG; components beyond the third
// repeat the image's red channel.
bool WriteJp2(const std::string& path, const CRasterImage& image, uint32_t components = 3)
{
    // Callers must pass 3 to 8 components: this array has eight entries, and the first three
    // planes are filled unconditionally.
    opj_image_cmptparm_t parameters[8];
    std::memset(parameters, 0, sizeof parameters);
    // Unsigned 8-bit samples without subsampling pass through the decoder's scaling unchanged, so
    // each stored byte comes back as it was.
    for (auto& p : parameters) {
        p.dx = p.dy = 1;
        p.w = image.width;
        p.h = image.height;
        p.prec = 8;
    }
    opj_image_t* jp2 = opj_image_create(components, parameters, OPJ_CLRSPC_SRGB);
    // opj_image_create leaves the image extent at zero, and the reader takes width and height from
    // x1 - x0 and y1 - y0.
    jp2->x1 = image.width;
    jp2->y1 = image.height;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const Colour c = image.GetPixel(x, y);
            const size_t i = static_cast<size_t>(y) * image.width + x;
            jp2->comps[0].data[i] = static_cast<int>(c & 0xff);
            jp2->comps[1].data[i] = static_cast<int>((c >> 8) & 0xff);
            jp2->comps[2].data[i] = static_cast<int>((c >> 16) & 0xff);
            for (uint32_t extra = 3; extra < components; ++extra)
                jp2->comps[extra].data[i] = static_cast<int>(c & 0xff);
        }
    opj_cparameters_t encode;
    opj_set_default_encoder_parameters(&encode);
    // Two resolutions mean one halving, so a 6 x 4 image also holds a 3 x 2 version.
    encode.numresolution = 2;
    // With more than four components the reader decodes a subset without the colour transform, so
    // those files must store plain red, green and blue.
    encode.tcp_mct = components == 3 ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_setup_encoder(codec, &encode, jp2);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    const bool ok = opj_start_compress(codec, jp2, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    // Destroying the stream closes the file, so its bytes are complete before a test opens it.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(jp2);
    return ok;
}

// Regression: a BMP beside the source (another picture, or a stale decode) was shown
// in place of the JPEG 2000 image, and decoding left a BMP beside the source.
TEST(Jpeg2000, DecodesInProcessIgnoringABmpBesideIt)
{
    TempDir work;
    const CRasterImage original = ColourPatternImage(6, 4);
    const std::string source = work.file("site.jp2");
    ASSERT_TRUE(WriteJp2(source, original));
    WriteAllText(work.file("site.j2w"), "2.00\n0.00\n0.00\n-2.00\n10.00\n20.00\n");
    CRasterImage unrelated;
    // At 2 x 2 this differs from the 6 x 4 source, so the width check fails if the BMP is taken
    // instead.
    unrelated.Create(2, 2, 24);
    ASSERT_TRUE(WriteBmpFile(work.file("site.bmp"), unrelated));

    LoadedImage loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.complete()) << loaded.status.message();
    EXPECT_EQ(loaded.loadedPath, source);
    EXPECT_TRUE(loaded.worldFileFound);
    EXPECT_EQ(loaded.worldFilePath, work.file("site.j2w"));
    EXPECT_DOUBLE_EQ(loaded.image->geo.originX, 10.0);
    ASSERT_EQ(loaded.image->width, original.width);
    for (uint32_t y = 0; y < original.height; ++y)
        for (uint32_t x = 0; x < original.width; ++x)
            EXPECT_EQ(loaded.image->GetPixel(x, y), original.GetPixel(x, y)) << x << "," << y;

    // The first load could not show whether decoding writes a BMP, as one was already there; it is
    // removed and the source loaded again.
    std::remove(work.file("site.bmp").c_str());
    loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.image);
    EXPECT_FALSE(FileExists(work.file("site.bmp")));

    // The header alone gives the size, as `info` prints it.
    const ImageFileInfo info = ReadImageFileInfo(source);
    ASSERT_TRUE(info.found) << info.status.message();
    EXPECT_EQ(info.width, original.width);
    EXPECT_EQ(info.height, original.height);
    EXPECT_FALSE(FileExists(work.file("site.bmp")));
}

// Regression: every declared component was decoded, so a tiny file declaring thousands
// asked for gigabytes. Files with more than four decode only the three shown.
TEST(Jpeg2000, ManyComponentsDecodeOnlyTheShownOnes)
{
    TempDir work;
    const CRasterImage original = ColourPatternImage(6, 4);
    const std::string source = work.file("bands.jp2");
    ASSERT_TRUE(WriteJp2(source, original, 6));
    const LoadedImage loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.image) << loaded.status.message();
    for (uint32_t y = 0; y < original.height; ++y)
        for (uint32_t x = 0; x < original.width; ++x)
            EXPECT_EQ(loaded.image->GetPixel(x, y), original.GetPixel(x, y)) << x << "," << y;
}

TEST(Jpeg2000, DamagedFilesAreRefusedAndLeaveNothingBeside)
{
    TempDir work;
    // The first case matches neither signature; the other two pass DetectJpeg2000Format and have
    // to fail when the header is read. Explicit lengths keep the zero bytes inside the strings.
    const struct {
        const char* name;
        std::string bytes;
    } kCases[] = {
        {"not jp2", "hello, world"},
        {"bare signature", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12)},
        {"codestream start only", std::string("\xff\x4f\xff\x51\0\0", 6)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string source = work.file("bad.jp2");
        WriteAllText(source, c.bytes);
        const LoadedImage loaded = LoadImageFile(source);
        EXPECT_FALSE(loaded.image);
        EXPECT_FALSE(loaded.status.ok());
        EXPECT_FALSE(FileExists(work.file("bad.bmp")));
    }
}

// Regression: a codestream cut short was all black, in the window and in a whole read;
// what its data holds is decoded, and the read still fails with the reason.
TEST(Jpeg2000, CutCodestreamGivesWhatItHolds)
{
    TempDir work;
    const std::string whole = std::string(TILVANE_SOURCE_DIR) + "/tests/fixtures/region/smooth_r3.jp2";
    const Bytes bytes = ReadAllBytes(whole);
    const std::string path = work.file("cut.jp2");
    ASSERT_TRUE(WriteAllBytes(path, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 3))));
    CRasterImage image;
    Status status;
    EXPECT_EQ(ReadJpeg2000File(path, image, &status), 0);
    EXPECT_EQ(status.code(), StatusCode::kCorrupt) << status.message();
    ASSERT_EQ(image.width, 56u);
    EXPECT_NE(image.GetPixel(3, 3), 0u);
    std::unique_ptr<RegionSource> regions = OpenJpeg2000RegionSource(path);
    ASSERT_TRUE(regions);
    CRasterImage region;
    Status regionStatus;
    EXPECT_FALSE(regions->readRegion({0, 0, 56, 40}, 1, region, &regionStatus));
    EXPECT_EQ(regionStatus.code(), StatusCode::kCorrupt);
    EXPECT_EQ(region.GetPixel(3, 3), image.GetPixel(3, 3));
}

}  // namespace
