// JPEG 2000 images decoded in process with OpenJPEG: the format's block reader, whose
// blocks are areas of the canvas at the resolution levels the codestream holds (the
// reads are built on it in raster/block_reads). Handles JP2 files and bare codestreams.
#include "raster/jpeg2000_file.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/c_format.h"
#include "raster/block_reads.h"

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
    uint64_t width = 0;
    uint64_t height = 0;
};

// Opens `source` and reads its header into `reader`; false with the reason otherwise.
// `checkSize`: an image too large to hold whole is refused too.
bool OpenJpeg2000(const std::string& source, Jpeg2000Reader& reader, bool checkSize, Status* status)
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
    if (header.numcomps == 0 || reader.width == 0 || reader.height == 0 ||
        (checkSize && !CheckImageSize(reader.width, reader.height, 24, status))) {
        Fail(status, StatusCode::kCorrupt, "JPEG 2000 file without a usable image: " + source);
        return false;
    }
    return true;
}

// Decodes the components shown of an opened file (the area and the reduction set on
// its codec, if any), whose decoded extent is width x height pixels.
bool DecodeComponents(Jpeg2000Reader& reader, uint64_t width, uint64_t height, Status* status)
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
        Fail(status, StatusCode::kNotSupported, "unsupported JPEG 2000 component layout");
        return false;
    }
    if (!opj_decode(codec, stream, reader.image.get()) || !opj_end_decompress(codec, stream)) {
        Fail(status, StatusCode::kIoError, "cannot decode the JPEG 2000 data" + (error.empty() ? "" : ": " + error));
        return false;
    }
    for (uint32_t c = 0; c < shownCount; ++c) {
        const opj_image_comp_t& component = decoded->comps[c];
        if (!component.data || component.prec == 0 || component.prec > 31 || component.dx == 0 || component.dy == 0) {
            Fail(status, StatusCode::kNotSupported, "unsupported JPEG 2000 component layout");
            return false;
        }
    }
    return true;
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

// Areas of at most this many pixels across are decoded at a time; a level not much
// wider (or higher) is decoded in one, as the codec decodes a whole image.
constexpr uint32_t kAreaPixels = 1024;
// A level of at most this many pixels is decoded whole when a damaged codestream
// refuses an area of it.
constexpr uint64_t kWholeFallbackPixels = uint64_t{4096} * 4096;

// The block reader: areas of the canvas at each resolution level the codestream holds
// (level r is the reduction by 2^r). Each block opens a codec of its own on the file
// and asks it for the block's area only.
class Jpeg2000BlockReader : public BlockReader {
public:
    Jpeg2000BlockReader(std::string path, const Jpeg2000Reader& header, uint32_t resolutions) : m_path(std::move(path))
    {
        const opj_image_t& image = *header.image;
        m_canvas = {image.x0, image.y0, image.x1, image.y1};
        for (uint32_t r = 0; r < resolutions; ++r) {
            BlockLevel level;
            level.width = static_cast<uint32_t>(CeilDivide(m_canvas.x1, uint64_t{1} << r) -
                                                CeilDivide(m_canvas.x0, uint64_t{1} << r));
            level.height = static_cast<uint32_t>(CeilDivide(m_canvas.y1, uint64_t{1} << r) -
                                                 CeilDivide(m_canvas.y0, uint64_t{1} << r));
            if (level.width == 0 || level.height == 0)
                break;
            level.reduction = 1u << r;
            level.exact = r == 0;
            // Reduced levels serve the view, whose threads decode their blocks side by side.
            const uint32_t side = r == 0 ? kAreaPixels : kAreaPixels / 4;
            level.blockWidth = level.width <= 2 * side ? level.width : side;
            level.blockHeight = level.height <= 2 * side ? level.height : side;
            m_levels.push_back(level);
        }
    }

    bool readBlock(uint32_t level, uint32_t column, uint32_t row, const BlockTarget& target, Status* status) override
    {
        const BlockLevel& shape = m_levels[level];
        const uint32_t width = shape.blockWidthAt(column);
        const uint32_t height = shape.blockHeightAt(row);
        // The block's area on the canvas: whole reduced samples from the level's first.
        const uint64_t scale = uint64_t{1} << level;
        const uint64_t firstX = CeilDivide(m_canvas.x0, scale) + uint64_t{column} * shape.blockWidth;
        const uint64_t firstY = CeilDivide(m_canvas.y0, scale) + uint64_t{row} * shape.blockHeight;
        Area area{static_cast<uint32_t>(std::max<uint64_t>(m_canvas.x0, firstX * scale)),
                  static_cast<uint32_t>(std::max<uint64_t>(m_canvas.y0, firstY * scale)),
                  static_cast<uint32_t>(std::min<uint64_t>(m_canvas.x1, (firstX + width) * scale)),
                  static_cast<uint32_t>(std::min<uint64_t>(m_canvas.y1, (firstY + height) * scale))};
        Jpeg2000Reader reader;
        Status reason;
        bool decoded = OpenJpeg2000(m_path, reader, false, &reason) && decodeArea(reader, level, area, &reason);
        if (!decoded && !(area == m_canvas) && !reason.isTooLarge() &&
            uint64_t{shape.width} * shape.height <= kWholeFallbackPixels) {
            // Some damaged codestreams decode whole but not by area (OpenJPEG refuses a
            // tile the area reaches): the level is then decoded as a whole read does.
            area = m_canvas;
            reader = Jpeg2000Reader();
            Status again;
            decoded = OpenJpeg2000(m_path, reader, false, &again) && decodeArea(reader, level, area, &again);
        }
        if (!decoded) {
            for (uint32_t y = 0; y < height; ++y)
                std::memset(target.row(y), 0, size_t{width} * 3);
            Fail(status, reason);
            return false;
        }
        // Each pixel takes, in every component, the decoded sample whose area holds the
        // level's pixel. A component's first decoded sample is the one of the area's
        // corner at the reduction; it is worked out here rather than taken from the
        // component, whose x0 and y0 OpenJPEG leaves at full resolution.
        const opj_image_t* image = reader.image.get();
        const bool colour = image->numcomps >= 3;
        const auto index = [level](uint64_t canvas, uint32_t subsampling, uint32_t areaStart, uint32_t extent) {
            const uint64_t origin = CeilDivide(CeilDivide(areaStart, subsampling), uint64_t{1} << level);
            const uint64_t reduced = (canvas / subsampling) >> level;
            const uint64_t at = reduced > origin ? reduced - origin : 0;
            return static_cast<uint32_t>(std::min<uint64_t>(at, extent == 0 ? 0 : extent - 1));
        };
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* pixel = target.row(y);
            const uint64_t canvasY = std::max<uint64_t>(m_canvas.y0, (firstY + y) * scale);
            for (uint32_t x = 0; x < width; ++x, pixel += 3) {
                const uint64_t canvasX = std::max<uint64_t>(m_canvas.x0, (firstX + x) * scale);
                StoreBgr(
                    colour,
                    [&](int c) {
                        const opj_image_comp_t& component = image->comps[c];
                        return ComponentSample8(component, index(canvasX, component.dx, area.x0, component.w),
                                                index(canvasY, component.dy, area.y0, component.h));
                    },
                    pixel);
            }
        }
        return true;
    }

    std::unique_ptr<BlockReader> clone(Status*) const override { return std::make_unique<Jpeg2000BlockReader>(*this); }

private:
    struct Area {
        uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool operator==(const Area&) const = default;
    };

    // Decodes the canvas area of an opened file at reduction level `level`; false with
    // the reason otherwise (as DecodeComponents).
    bool decodeArea(Jpeg2000Reader& reader, uint32_t level, const Area& area, Status* status) const
    {
        // The whole canvas is decoded without an area, as the codec decodes a whole image.
        if ((level > 0 && !opj_set_decoded_resolution_factor(reader.codec.get(), level)) ||
            (!(area == m_canvas) &&
             !opj_set_decode_area(reader.codec.get(), reader.image.get(), static_cast<OPJ_INT32>(area.x0),
                                  static_cast<OPJ_INT32>(area.y0), static_cast<OPJ_INT32>(area.x1),
                                  static_cast<OPJ_INT32>(area.y1)))) {
            Fail(status, StatusCode::kCorrupt,
                 "cannot decode a part of the JPEG 2000 data" + (reader.error.empty() ? "" : ": " + reader.error));
            return false;
        }
        const uint64_t scale = uint64_t{1} << level;
        return DecodeComponents(reader, (area.x1 - area.x0 + scale - 1) / scale,
                                (area.y1 - area.y0 + scale - 1) / scale, status);
    }

    std::string m_path;
    Area m_canvas;  // the image's area on the canvas, as the header gives it
};

}  // namespace

std::unique_ptr<BlockReader> OpenJpeg2000BlockReader(const std::string& path, int, ImageDimensions*, Status* status)
{
    Jpeg2000Reader reader;
    if (!OpenJpeg2000(path, reader, false, status))
        return nullptr;
    const uint32_t resolutions = FewestResolutions(reader.codec.get(), reader.image->numcomps);
    return std::make_unique<Jpeg2000BlockReader>(path, reader, resolutions);
}

int ReadJpeg2000File(const std::string& path, CRasterImage& image, Status* status)
{
    return ReadWholeWith<OpenJpeg2000BlockReader>(path, image, status);
}

int ReadJpeg2000Header(const std::string& path, ImageDimensions& dimensions, Status* status)
{
    Jpeg2000Reader reader;
    if (!OpenJpeg2000(path, reader, true, status))
        return 0;
    dimensions.width = static_cast<uint32_t>(reader.width);
    dimensions.height = static_cast<uint32_t>(reader.height);
    return 1;
}

std::unique_ptr<RegionSource> OpenJpeg2000RegionSource(const std::string& path, Status* status)
{
    return RegionsWith<OpenJpeg2000BlockReader>(path, 0, status);
}
