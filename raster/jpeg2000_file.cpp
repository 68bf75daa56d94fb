// JPEG 2000 images decoded in process with OpenJPEG into a CRasterImage. Handles JP2
// files and bare codestreams; the header is read once for both the size check and the
// decode.
#include "raster/jpeg2000_file.h"

#include <openjpeg.h>

#include <algorithm>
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

// Decoding is not strict, so a codestream cut short decodes as far as its data goes;
// OpenJPEG then warns of the missing data, and the first such warning is kept as the
// reason the picture is not whole.
void CollectOpenJpegDamage(const char* message, void* clientData)
{
    auto* text = static_cast<std::string*>(clientData);
    if (!text->empty() || !message)
        return;
    const std::string words = message;
    for (const char* sign : {"stream length", "too short", "too long", "truncated", "Stream error", "stream error"})
        if (words.find(sign) != std::string::npos) {
            *text = words;
            while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
                text->pop_back();
            return;
        }
}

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

inline uint64_t CeilDivide(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Sample (cx, cy) of a decoded component, indexed from the component's first decoded
// sample, scaled to 8 bits; 0 outside the component.
inline uint8_t ComponentSample8(const opj_image_comp_t& component, uint32_t cx, uint32_t cy)
{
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

// One component sample of image pixel (x, y) of a whole decoded image, scaled to 8 bits.
inline uint8_t Sample8(const opj_image_comp_t& component, uint32_t x, uint32_t y)
{
    return ComponentSample8(component, component.dx > 1 ? x / component.dx : x,
                            component.dy > 1 ? y / component.dy : y);
}

// A pixel's blue, green, red from its component samples (`sample(c)` of component c):
// the first three components as red, green, blue, or the first as grey.
template <typename Sample>
inline void StoreBgr(bool colour, const Sample& sample, uint8_t* target)
{
    if (colour) {
        target[2] = sample(0);
        target[1] = sample(1);
        target[0] = sample(2);
    } else {
        target[0] = target[1] = target[2] = sample(0);
    }
}

// An opened JPEG 2000 file with its header read.
struct Jpeg2000Reader {
    std::unique_ptr<opj_stream_t, StreamCloser> stream;
    std::unique_ptr<opj_codec_t, CodecCloser> codec;
    std::unique_ptr<opj_image_t, ImageCloser> image;
    std::string error;  // OpenJPEG's first complaint
    std::string damage;  // its first warning of missing or damaged data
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
    opj_set_warning_handler(reader.codec.get(), CollectOpenJpegDamage, &reader.damage);
    opj_set_info_handler(reader.codec.get(), IgnoreOpenJpegMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* rawImage = nullptr;
    if (!opj_setup_decoder(reader.codec.get(), &parameters) ||
        !opj_decoder_set_strict_mode(reader.codec.get(), OPJ_FALSE) ||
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

// Decodes the components shown of an opened file (the area and the reduction set on
// its codec, if any), whose decoded extent is width x height pixels. True when the
// components hold pixels; a codestream cut short or damaged then still puts its reason
// in `status`, and its undecoded part is black.
bool DecodeComponents(Jpeg2000Reader& reader, const std::string& source, uint64_t width, uint64_t height,
                      Status* status)
{
    opj_codec_t* codec = reader.codec.get();
    opj_stream_t* stream = reader.stream.get();
    const opj_image_t* decoded = reader.image.get();
    const std::string& error = reader.error;
    // OpenJPEG keeps every decoded component as 32-bit samples. A file may declare
    // thousands of components: beyond four, only the ones shown are decoded (without
    // the colour transform, which OpenJPEG applies only to whole images). Refuse what
    // cannot fit even so.
    const OPJ_UINT32 shownCount = decoded->numcomps >= 3 ? 3 : 1;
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
    if (!reader.damage.empty())
        Fail(status, StatusCode::kCorrupt,
             "the JPEG 2000 data of " + source + " is cut short or damaged (" + reader.damage + ")");
    return true;
}

bool DecodeJpeg2000(const std::string& source, CRasterImage& image, Status* status)
{
    Jpeg2000Reader reader;
    Status reason;
    if (!OpenJpeg2000(source, reader, status) ||
        !DecodeComponents(reader, source, reader.width, reader.height, &reason)) {
        Fail(status, reason);
        return false;
    }
    if (!image.Create(static_cast<uint32_t>(reader.width), static_cast<uint32_t>(reader.height), 24, status))
        return false;
    const opj_image_t* decoded = reader.image.get();
    const bool colour = decoded->numcomps >= 3;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = image.pictureRow(y);
        for (uint32_t x = 0; x < image.width; ++x, row += 3)
            StoreBgr(
                colour, [&](int c) { return Sample8(decoded->comps[c], x, y); }, row);
    }
    Fail(status, reason);
    return reason.ok();
}

// The fewest resolutions any component of the file's codestream has (1: no reduced
// decoding); 1 when the codec does not say.
uint32_t FewestResolutions(opj_codec_t* codec, uint32_t components)
{
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    if (!info)
        return 1;
    uint32_t fewest = UINT32_MAX;
    if (info->m_default_tile_info.tccp_info)
        for (uint32_t c = 0; c < std::min(components, info->nbcomps); ++c)
            fewest = std::min<uint32_t>(fewest, info->m_default_tile_info.tccp_info[c].numresolutions);
    opj_destroy_cstr_info(&info);
    return fewest == UINT32_MAX || fewest == 0 ? 1 : fewest;
}

// A JPEG 2000 file read by rectangle: each request opens its own codec, so any number
// of threads may read at once, and asks it for the rectangle only, at the largest
// reduction by a power of two that the step allows and the codestream holds.
class Jpeg2000RegionSource : public RegionSource {
public:
    explicit Jpeg2000RegionSource(const std::string& path) : m_path(path) {}

    bool open(Status* status)
    {
        Jpeg2000Reader reader;
        if (!OpenJpeg2000(m_path, reader, status))
            return false;
        m_width = static_cast<uint32_t>(reader.width);
        m_height = static_cast<uint32_t>(reader.height);
        m_resolutions = FewestResolutions(reader.codec.get(), reader.image->numcomps);
        return true;
    }

    bool exactSteps() const override { return m_resolutions == 1; }

    bool readRegion(const PixelRect& rect, uint32_t step, CRasterImage& out, Status* status,
                    const CancelCheck& cancel) override
    {
        if (!CreateRegion(*this, rect, step, out, status))
            return false;
        if (CancelAsked(cancel)) {
            Fail(status, StatusCode::kCancelled, "stopped");
            return false;
        }
        uint32_t reduce = 0;
        while (reduce + 1 < m_resolutions && (uint64_t{2} << reduce) <= step)
            ++reduce;
        // The rectangle up to its last sampled pixel, in canvas coordinates.
        Jpeg2000Reader reader;
        if (!OpenJpeg2000(m_path, reader, status))
            return blacken(out);
        // A reduced sample covers 2^reduce canvas pixels: the area is widened to whole
        // reduced samples, or a rectangle inside one sample would decode to nothing.
        const opj_image_t& header = *reader.image;
        const uint32_t scale = 1u << reduce;
        const uint64_t firstX = uint64_t{header.x0} + rect.left;
        const uint64_t firstY = uint64_t{header.y0} + rect.top;
        const uint32_t x0 = static_cast<uint32_t>(firstX / scale * scale);
        const uint32_t y0 = static_cast<uint32_t>(firstY / scale * scale);
        const uint32_t x1 = static_cast<uint32_t>(
            std::min<uint64_t>(header.x1, (firstX + uint64_t{out.width - 1} * step + scale) / scale * scale));
        const uint32_t y1 = static_cast<uint32_t>(
            std::min<uint64_t>(header.y1, (firstY + uint64_t{out.height - 1} * step + scale) / scale * scale));
        if ((reduce > 0 && !opj_set_decoded_resolution_factor(reader.codec.get(), reduce)) ||
            !opj_set_decode_area(reader.codec.get(), reader.image.get(), static_cast<OPJ_INT32>(x0),
                                 static_cast<OPJ_INT32>(y0), static_cast<OPJ_INT32>(x1), static_cast<OPJ_INT32>(y1))) {
            Fail(status, StatusCode::kCorrupt,
                 "cannot decode a part of " + m_path + (reader.error.empty() ? "" : ": " + reader.error));
            return blacken(out);
        }
        Status damage;
        if (!DecodeComponents(reader, m_path, (x1 - x0 + scale - 1) / scale, (y1 - y0 + scale - 1) / scale, &damage)) {
            Fail(status, damage);
            return blacken(out);
        }
        // Each output pixel takes, in every component, the decoded sample whose area
        // holds the sampled pixel. A component's first decoded sample is the one of the
        // area's corner at the reduction; it is worked out here rather than taken from
        // the component, whose x0 and y0 OpenJPEG leaves at full resolution.
        const opj_image_t* decoded = reader.image.get();
        const bool colour = decoded->numcomps >= 3;
        const auto index = [reduce](uint64_t canvas, uint32_t subsampling, uint32_t areaStart, uint32_t extent) {
            const uint64_t origin = CeilDivide(CeilDivide(areaStart, subsampling), uint64_t{1} << reduce);
            const uint64_t reduced = (canvas / subsampling) >> reduce;
            const uint64_t at = reduced > origin ? reduced - origin : 0;
            return static_cast<uint32_t>(std::min<uint64_t>(at, extent == 0 ? 0 : extent - 1));
        };
        for (uint32_t y = 0; y < out.height; ++y) {
            uint8_t* row = out.pictureRow(y);
            const uint64_t canvasY = firstY + static_cast<uint64_t>(y) * step;
            for (uint32_t x = 0; x < out.width; ++x, row += 3) {
                const uint64_t canvasX = firstX + static_cast<uint64_t>(x) * step;
                StoreBgr(
                    colour,
                    [&](int c) {
                        const opj_image_comp_t& component = decoded->comps[c];
                        return ComponentSample8(component, index(canvasX, component.dx, x0, component.w),
                                                index(canvasY, component.dy, y0, component.h));
                    },
                    row);
            }
        }
        // A codestream cut short gives what it holds, with the reason.
        Fail(status, damage);
        return damage.ok();
    }

private:
    static bool blacken(CRasterImage& out)
    {
        for (uint32_t y = 0; y < out.height; ++y)
            std::memset(out.pictureRow(y), 0, static_cast<size_t>(out.width) * 3);
        return false;
    }

    const std::string m_path;
    uint32_t m_resolutions = 1;  // fixed after open
};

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

std::unique_ptr<RegionSource> OpenJpeg2000RegionSource(const std::string& path, Status* status)
{
    auto source = std::make_unique<Jpeg2000RegionSource>(path);
    if (!source->open(status))
        return nullptr;
    return source;
}
