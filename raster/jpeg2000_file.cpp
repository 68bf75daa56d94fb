// JPEG 2000 images decoded in process with OpenJPEG into a CRasterImage. Handles JP2
// files and bare codestreams; the header is read once for both the size check and the
// decode.
#include "raster/jpeg2000_file.h"

#include <openjpeg.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/c_format.h"

namespace {

struct CodecCloser {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamCloser {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageCloser {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

void CollectOpenJpegError(const char* message, void* clientData)
{
    auto* text = static_cast<std::string*>(clientData);
    if (text->empty() && message) {
        *text = message;
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
    }
}

void IgnoreOpenJpegMessage(const char*, void*) {}

// JP2 files start with the signature box; a bare codestream starts with SOC + SIZ.
OPJ_CODEC_FORMAT DetectJpeg2000Format(const std::string& path)
{
    unsigned char magic[12] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return OPJ_CODEC_UNKNOWN;
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    static const unsigned char kJp2[12] = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    if (got == sizeof magic && std::memcmp(magic, kJp2, sizeof kJp2) == 0)
        return OPJ_CODEC_JP2;
    if (got >= 4 && magic[0] == 0xff && magic[1] == 0x4f && magic[2] == 0xff && magic[3] == 0x51)
        return OPJ_CODEC_J2K;
    return OPJ_CODEC_UNKNOWN;
}

// One component sample scaled to 8 bits.
inline uint8_t Sample8(const opj_image_comp_t& component, uint32_t x, uint32_t y)
{
    const uint32_t cx = component.dx > 1 ? x / component.dx : x;
    const uint32_t cy = component.dy > 1 ? y / component.dy : y;
    if (cx >= component.w || cy >= component.h)
        return 0;
    int value = component.data[static_cast<size_t>(cy) * component.w + cx];
    if (component.sgnd)
        value += 1 << (component.prec - 1);
    if (component.prec > 8)
        value >>= (component.prec - 8);
    else if (component.prec < 8)
        value <<= (8 - component.prec);
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// An opened JPEG 2000 file with its header read.
struct Jpeg2000Reader {
    std::unique_ptr<opj_stream_t, StreamCloser> stream;
    std::unique_ptr<opj_codec_t, CodecCloser> codec;
    std::unique_ptr<opj_image_t, ImageCloser> image;
    std::string error;  // OpenJPEG's first complaint
    uint64_t width = 0;
    uint64_t height = 0;
};

// Opens `source` and reads its header into `reader`; false with the reason otherwise.
bool OpenJpeg2000(const std::string& source, Jpeg2000Reader& reader, Status* status)
{
    const OPJ_CODEC_FORMAT format = DetectJpeg2000Format(source);
    if (format == OPJ_CODEC_UNKNOWN) {
        Fail(status, StatusCode::kCorrupt, source + " is not a JPEG 2000 file");
        return false;
    }
    reader.stream.reset(opj_stream_create_default_file_stream(source.c_str(), OPJ_TRUE));
    if (!reader.stream) {
        Fail(status, StatusCode::kIoError, "cannot open " + source);
        return false;
    }
    reader.codec.reset(opj_create_decompress(format));
    opj_set_error_handler(reader.codec.get(), CollectOpenJpegError, &reader.error);
    opj_set_warning_handler(reader.codec.get(), IgnoreOpenJpegMessage, nullptr);
    opj_set_info_handler(reader.codec.get(), IgnoreOpenJpegMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* rawImage = nullptr;
    if (!opj_setup_decoder(reader.codec.get(), &parameters) ||
        !opj_read_header(reader.stream.get(), reader.codec.get(), &rawImage)) {
        opj_image_destroy(rawImage);
        Fail(status, StatusCode::kCorrupt,
             "damaged JPEG 2000 header in " + source + (reader.error.empty() ? "" : ": " + reader.error));
        return false;
    }
    reader.image.reset(rawImage);
    const opj_image_t& header = *reader.image;
    reader.width = header.x1 > header.x0 ? header.x1 - header.x0 : 0;
    reader.height = header.y1 > header.y0 ? header.y1 - header.y0 : 0;
    if (header.numcomps == 0 || !CheckImageSize(reader.width, reader.height, 24, status)) {
        Fail(status, StatusCode::kCorrupt, "JPEG 2000 file without a usable image: " + source);
        return false;
    }
    return true;
}

bool DecodeJpeg2000(const std::string& source, CRasterImage& image, Status* status)
{
    Jpeg2000Reader reader;
    if (!OpenJpeg2000(source, reader, status))
        return false;
    opj_codec_t* codec = reader.codec.get();
    opj_stream_t* stream = reader.stream.get();
    const opj_image_t* decoded = reader.image.get();
    const std::string& error = reader.error;
    const uint64_t width = reader.width;
    const uint64_t height = reader.height;
    // OpenJPEG keeps every decoded component as 32-bit samples. A file may declare
    // thousands of components: beyond four, only the ones shown are decoded (without
    // the colour transform, which OpenJPEG applies only to whole images). Refuse what
    // cannot fit even so.
    const bool colour = decoded->numcomps >= 3;
    const OPJ_UINT32 shownCount = colour ? 3 : 1;
    const bool subset = decoded->numcomps > 4;
    const uint32_t decodedCount = subset ? shownCount : decoded->numcomps;
    uint64_t sampleBytes = 0;
    for (uint32_t c = 0; c < decodedCount; ++c) {
        const opj_image_comp_t& component = decoded->comps[c];
        const uint64_t dx = component.dx ? component.dx : 1, dy = component.dy ? component.dy : 1;
        sampleBytes += (width + dx - 1) / dx * ((height + dy - 1) / dy) * 4;
    }
    if (sampleBytes > ImageAllocationLimit()) {
        Fail(status, StatusCode::kTooLarge,
             CFormat("JPEG 2000 image of %llu x %llu pixels is too large to decode",
                     static_cast<unsigned long long>(width), static_cast<unsigned long long>(height)));
        return false;
    }
    static const OPJ_UINT32 kShown[3] = {0, 1, 2};
    if (subset && !opj_set_decoded_components(codec, shownCount, kShown, OPJ_FALSE)) {
        Fail(status, StatusCode::kNotSupported, "unsupported JPEG 2000 component layout in " + source);
        return false;
    }
    if (!opj_decode(codec, stream, reader.image.get()) || !opj_end_decompress(codec, stream)) {
        Fail(status, StatusCode::kIoError, "cannot decode " + source + (error.empty() ? "" : ": " + error));
        return false;
    }
    for (uint32_t c = 0; c < shownCount; ++c) {
        const opj_image_comp_t& component = decoded->comps[c];
        if (!component.data || component.prec == 0 || component.prec > 31 || component.dx == 0 || component.dy == 0) {
            Fail(status, StatusCode::kNotSupported, "unsupported JPEG 2000 component layout in " + source);
            return false;
        }
    }
    if (!image.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24, status))
        return false;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = image.pictureRow(y);
        for (uint32_t x = 0; x < image.width; ++x, row += 3) {
            if (colour) {
                row[2] = Sample8(decoded->comps[0], x, y);
                row[1] = Sample8(decoded->comps[1], x, y);
                row[0] = Sample8(decoded->comps[2], x, y);
            } else {
                row[0] = row[1] = row[2] = Sample8(decoded->comps[0], x, y);
            }
        }
    }
    return true;
}

}  // namespace

int ReadJpeg2000File(const std::string& path, CRasterImage& image, Status* status)
{
    return DecodeJpeg2000(path, image, status) ? 1 : 0;
}

int ReadJpeg2000Header(const std::string& path, ImageDimensions& dimensions, Status* status)
{
    Jpeg2000Reader reader;
    if (!OpenJpeg2000(path, reader, status))
        return 0;
    dimensions.width = static_cast<uint32_t>(reader.width);
    dimensions.height = static_cast<uint32_t>(reader.height);
    return 1;
}
