// Codec fixtures: BMP bytes, libjpeg-encoded files, declared-size patches, RGB TIFF
// fields, the header-reader check and the resident-memory probe.
#include "codec_fixtures.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "test_support.h"

namespace {

void PutU32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes MakeBmpBytes(const BmpFixtureHeader& header, const Bytes& body)
{
    Bytes bytes(54 + body.size(), 0);
    std::copy(body.begin(), body.end(), bytes.begin() + 54);
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutU32(bytes, 2, static_cast<uint32_t>(54 + body.size()));
    PutU32(bytes, 10, 54);
    PutU32(bytes, 14, header.infoHeaderSize);
    PutU32(bytes, 18, static_cast<uint32_t>(header.width));
    PutU32(bytes, 22, static_cast<uint32_t>(header.height));
    bytes[26] = 1;
    bytes[28] = static_cast<uint8_t>(header.bitsPerPixel);
    PutU32(bytes, 30, header.compression);
    PutU32(bytes, 34, static_cast<uint32_t>(body.size()));
    PutU32(bytes, 46, header.coloursUsed);
    return bytes;
}

Bytes EncodeTestJpeg(int width, int height, int components, J_COLOR_SPACE space,
                     const std::function<uint8_t(int x, int y, int c)>& sample, const JpegFixtureOptions& options)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    if (options.fileSpace != JCS_UNKNOWN)
        jpeg_set_colorspace(&cinfo, options.fileSpace);
    cinfo.write_Adobe_marker = cinfo.write_Adobe_marker && options.adobeMarker;
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(static_cast<size_t>(width) * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[static_cast<size_t>(x) * components + c] = sample(x, y, c);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

Bytes WithDeclaredJpegSize(Bytes jpeg, uint16_t width, uint16_t height)
{
    // Frame headers SOF0 to SOF2: marker, length (2), precision (1), height (2), width (2).
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] >= 0xc0 && jpeg[i + 1] <= 0xc2) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

void SetRgbTiffFields(TIFF* tif, uint32_t width, uint32_t height)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
}

std::string CheckHeaderReader(const HeaderReader& read, const std::string& path, const Bytes& bytes, uint32_t width,
                              uint32_t height, const std::string& reason)
{
    if (!WriteAllBytes(path, bytes))
        return "cannot write " + path;
    const uint64_t buffers = PixelBuffersAllocated();
    ImageDimensions dimensions;
    Status status;
    const int result = read(path, dimensions, &status);
    std::string problems;
    if (result != (width ? 1 : 0))
        problems += "result " + std::to_string(result) + " (" + status.message() + "); ";
    if (PixelBuffersAllocated() != buffers)
        problems += "an image was made; ";
    if (dimensions.width != width || dimensions.height != height)
        problems += "size " + std::to_string(dimensions.width) + " x " + std::to_string(dimensions.height) + "; ";
    if (status.message().find(reason) == std::string::npos)
        problems += "reason \"" + status.message() + "\"; ";
    return problems;
}

uint64_t ResidentBytes(const void* data, size_t size)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGE_SIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(data) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
    std::vector<unsigned char> pages((end - start + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0)
        return size;  // unknown: count it all
    uint64_t resident = 0;
    for (const unsigned char p : pages)
        resident += (p & 1) ? page : 0;
    return resident;
}
