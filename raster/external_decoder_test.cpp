#include "raster/external_decoder.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "raster/bmp_file.h"
#include "geo/image_loader.h"
#include "raster/jpeg_file.h"
#include "test_support.h"

namespace {

// Installs a stand-in decoder program in a scratch folder used as the application folder.
class FakeDecoder {
public:
    explicit FakeDecoder(const std::string& script)
    {
        const std::string path = m_dir.file(kMrSidDecoderName);
        WriteAllText(path, "#!/bin/sh\n" + script);
        chmod(path.c_str(), 0755);
        SetApplicationDirectory(m_dir.path());
    }
    ~FakeDecoder() { SetApplicationDirectory(std::string()); }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
};

CRasterImage SmallImage()
{
    CRasterImage image;
    image.Create(6, 4, 24);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            image.SetPixel(x, y, x * 40 | (y * 60) << 8 | 0x800000);
    return image;
}

TEST(MrSidDecoder, PassesPathsAsSeparateArgumentsAndLoadsTheJpeg)
{
    TempDir work;
    const std::string jpeg = work.file("seed.jpg");
    ASSERT_TRUE(WriteJpegFile(jpeg, SmallImage(), kJpegQuality));
    // The stand-in records its arguments one per line, then writes the JPEG and world file.
    FakeDecoder decoder("printf '%s\\n' \"$@\" > \"" + work.file("args") + "\"\n"
                        "cp \"" + jpeg + "\" \"$4\"\n"
                        "printf '0.50\\r\\n0.00\\r\\n0.00\\r\\n-0.50\\r\\n1000.00\\r\\n2000.00\\r\\n' > \"${4%.jpg}.jgw\"\n");
    // Quotes, blanks and shell characters in the name must reach the program untouched.
    const std::string source = work.file("area 7; rm -rf x \"q\".SID");
    WriteAllText(source, "not really MrSID");
    const LoadedImage loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.image) << loaded.status.message();
    EXPECT_EQ(loaded.loadedPath, work.file("area 7; rm -rf x \"q\".jpg"));
    EXPECT_EQ(ReadAllText(work.file("args")),
              "-i\n" + source + "\n-o\n" + loaded.loadedPath + "\n-wf\n");
    EXPECT_EQ(loaded.image->width, 6u);
    EXPECT_TRUE(loaded.worldFileFound);
    EXPECT_EQ(loaded.image->geo.originX, 1000.0);
    EXPECT_EQ(loaded.image->geo.pixelSizeY, 0.5);
}

TEST(MrSidDecoder, MissingProgramGivesAReasonAndNoImage)
{
    TempDir empty;
    SetApplicationDirectory(empty.path());
    const std::string source = empty.file("x.sid");
    WriteAllText(source, "x");
    const LoadedImage loaded = LoadImageFile(source);
    SetApplicationDirectory(std::string());
    EXPECT_FALSE(loaded.image);
    EXPECT_NE(loaded.status.message().find("was not found"), std::string::npos) << loaded.status.message();
}

TEST(MrSidDecoder, ADecoderThatNeverEndsCanBeCancelled)
{
    FakeDecoder decoder("exec sleep 600\n");
    std::string path = decoder.dir().file("a.sid");
    const auto start = std::chrono::steady_clock::now();
    int asked = 0;
    bool cancelled = false;
    Status status;
    RunMrSidDecoder(path, true, [&] { return ++asked > 3; }, &status, &cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(path, decoder.dir().file("a.jpg"));
}

TEST(MrSidDecoder, ExitCodeIsReturned)
{
    FakeDecoder decoder("exit 3\n");
    std::string path = decoder.dir().file("b.SID");
    Status status;
    EXPECT_EQ(RunMrSidDecoder(path, true, {}, &status), 3);
    EXPECT_EQ(path, decoder.dir().file("b.jpg"));
    EXPECT_FALSE(status.ok());
}

// Encodes a small RGB image as a JP2 file with OpenJPEG; components beyond the third
// repeat the image's red channel.
bool WriteJp2(const std::string& path, const CRasterImage& image, uint32_t components = 3)
{
    opj_image_cmptparm_t parameters[8];
    std::memset(parameters, 0, sizeof parameters);
    for (auto& p : parameters) {
        p.dx = p.dy = 1;
        p.w = image.width;
        p.h = image.height;
        p.prec = 8;
    }
    opj_image_t* jp2 = opj_image_create(components, parameters, OPJ_CLRSPC_SRGB);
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
    encode.numresolution = 2;
    encode.tcp_mct = components == 3 ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_setup_encoder(codec, &encode, jp2);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    const bool ok = opj_start_compress(codec, jp2, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(jp2);
    return ok;
}

TEST(Jpeg2000, DecodesToTheBmpBesideTheSourceAndReusesIt)
{
    TempDir work;
    const CRasterImage original = SmallImage();
    const std::string source = work.file("site.jp2");
    ASSERT_TRUE(WriteJp2(source, original));
    WriteAllText(work.file("site.j2w"), "2.00\n0.00\n0.00\n-2.00\n10.00\n20.00\n");

    LoadedImage loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.image) << loaded.status.message();
    EXPECT_EQ(loaded.loadedPath, work.file("site.bmp"));
    EXPECT_TRUE(loaded.worldFileFound);
    EXPECT_EQ(loaded.worldFilePath, work.file("site.j2w"));
    for (uint32_t y = 0; y < original.height; ++y)
        for (uint32_t x = 0; x < original.width; ++x)
            EXPECT_EQ(loaded.image->GetPixel(x, y), original.GetPixel(x, y)) << x << "," << y;

    // A second open takes the BMP as it stands, without decoding again.
    CRasterImage marker;
    marker.Create(2, 2, 24);
    ASSERT_TRUE(WriteBmpFile(work.file("site.bmp"), marker));
    loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.image);
    EXPECT_EQ(loaded.image->width, 2u);
}

// Regression: every declared component was decoded, so a tiny file declaring thousands
// asked for gigabytes. Files with more than four decode only the three shown.
TEST(Jpeg2000, ManyComponentsDecodeOnlyTheShownOnes)
{
    TempDir work;
    const CRasterImage original = SmallImage();
    const std::string source = work.file("bands.jp2");
    ASSERT_TRUE(WriteJp2(source, original, 6));
    const LoadedImage loaded = LoadImageFile(source);
    ASSERT_TRUE(loaded.image) << loaded.status.message();
    for (uint32_t y = 0; y < original.height; ++y)
        for (uint32_t x = 0; x < original.width; ++x)
            EXPECT_EQ(loaded.image->GetPixel(x, y), original.GetPixel(x, y)) << x << "," << y;
}

TEST(Jpeg2000, DamagedFilesLeaveNoIntermediate)
{
    TempDir work;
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

}  // namespace
