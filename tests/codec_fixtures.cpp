// Codec fixtures: BMP bytes, libjpeg-encoded files, declared-size patches, RGB TIFF
// fields, TIFF files in given layouts (damaged ones too), the header-reader check and
// the resident-memory probe.
#include "codec_fixtures.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

namespace {

// Stores the value lowest byte first, whatever the host's byte order: 54 becomes 36 00 00 00 in
// hex. The four bytes from `offset` must already exist, as nothing is grown or checked.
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

// The 54 bytes are the 14-byte file header and a 40-byte info header. Only the file size and the
// image data size come from `body`; the other fields are written as given, so the header may
// contradict the bytes that follow. A negative height keeps its two's complement bits, which BMP
// reads as top-down rows.
Bytes MakeBmpBytes(const BmpFixtureHeader& header, const Bytes& body)
{
    Bytes bytes(54 + body.size(), 0);
    std::copy(body.begin(), body.end(), bytes.begin() + 54);
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutU32(bytes, 2, static_cast<uint32_t>(54 + body.size()));
    PutU32(bytes, 10, header.dataOffset);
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
    // The standard error manager ends the process on a fatal error, so the arguments must form a
    // valid image.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null `out` libjpeg allocates the buffer and may replace it as it grows, so `out` and
    // `size` are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    // Must follow jpeg_set_defaults, which chooses a file colour space of its own, such as YCbCr
    // for RGB input.
    if (options.fileSpace != JCS_UNKNOWN)
        jpeg_set_colorspace(&cinfo, options.fileSpace);
    // Setting the colour space decides whether an Adobe marker is due, so this comes afterwards.
    // The option can suppress the marker but cannot force one.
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
    // libjpeg took the buffer from malloc and leaves it to the caller, hence free once the bytes
    // are copied.
    std::free(out);
    return bytes;
}

Bytes WithDeclaredJpegSize(Bytes jpeg, uint16_t width, uint16_t height)
{
    // Frame headers SOF0 to SOF2: marker, length (2), precision (1), height (2), width (2).
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        // Only the first match is patched, and the compressed data stays as it was. Sizes are
        // stored high byte first: a height of 300 becomes 01 2c in hex. Without a match the bytes
        // come back unchanged.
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
    // One strip holds the whole image unless the caller sets the field again before writing.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
}

bool WriteTiffFixture(const std::string& path, uint32_t width, uint32_t height, const TiffFixtureLayout& layout,
                      const std::function<uint8_t(uint32_t x, uint32_t y, int c)>& sample)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint16_t samples = layout.photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    std::vector<uint16_t> red(256), green(256), blue(256);
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        for (int i = 0; i < 256; ++i) {
            // Colour map entries are 16 bits wide; multiplying by 257 spreads 0..255 over the full
            // range, as 255 * 257 = 65535.
            red[i] = static_cast<uint16_t>(i * 257);
            green[i] = static_cast<uint16_t>((255 - i) * 257);
            // The product is taken before the mask: i = 100 gives 300 & 255 = 44.
            blue[i] = static_cast<uint16_t>((i * 3 & 255) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    const size_t bytesPerSample = layout.bitsPerSample / 8;
    const auto putPixel = [&](uint8_t* target, uint32_t x, uint32_t y) {
        for (int c = 0; c < samples; ++c) {
            const uint8_t v = sample(x, y, c);
            if (bytesPerSample == 2) {
                const uint16_t wide = static_cast<uint16_t>(v * 257 + (x & 0x7f));
                // The target is a plain byte buffer, so the value is copied rather than stored
                // through a uint16_t pointer. It stays in host byte order, which libtiff expects
                // from its callers.
                std::memcpy(target + c * 2, &wide, 2);
            } else {
                target[c] = v;
            }
        }
    };
    const size_t pixelBytes = samples * bytesPerSample;
    bool ok = true;
    if (layout.tileSide) {
        const uint32_t side = layout.tileSide;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
        std::vector<uint8_t> tile(static_cast<size_t>(side) * side * pixelBytes);
        for (uint32_t top = 0; top < height; top += side)
            for (uint32_t left = 0; left < width; left += side) {
                // The buffer is reused, and tiles at the right and bottom edges are only partly
                // filled. At width 100 and side 64 the second tile has 36 picture columns; the
                // rest must be zero, not the previous tile's pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = top; y < std::min(height, top + side); ++y)
                    for (uint32_t x = left; x < std::min(width, left + side); ++x)
                        putPixel(&tile[((y - top) * side + (x - left)) * pixelBytes], x, y);
                // After a failure the remaining tiles are skipped, but control still reaches
                // TIFFClose.
                ok = ok && TIFFWriteTile(tif, tile.data(), left, top, 0, 0) >= 0;
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        std::vector<uint8_t> row(width * pixelBytes);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                putPixel(&row[x * pixelBytes], x, y);
            ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

bool WriteDamagedTiffFixture(const std::string& path, uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                             uint32_t damaged)
{
    // The run header 1 - width must lie in -127..-1. Width 1 would give 0, a literal byte, and
    // width 129 would give -128, which PackBits ignores.
    if (width < 2 || width > 128 || rowsPerStrip == 0)
        return false;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    SetRgbTiffFields(tif, width, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    // Replaces the single strip that SetRgbTiffFields has just set.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // PackBits: a run of `width` copies of one byte (header 1 - width), three per row.
    std::vector<uint8_t> raw;
    // A row has 3 * width interleaved bytes, so each run fills a third of the row's bytes, not one
    // colour channel. The value wraps at 256: run 7 holds 280 - 256 = 24.
    for (uint32_t r = 0; r < rowsPerStrip * 3; ++r) {
        raw.push_back(static_cast<uint8_t>(1 - static_cast<int>(width)));
        raw.push_back(static_cast<uint8_t>(r * 40));
    }
    bool ok = true;
    for (uint32_t strip = 0; strip * rowsPerStrip < height; ++strip) {
        // With 4 rows per strip the data is 12 runs in 24 bytes; the damaged strip gets 12 bytes,
        // enough for 2 rows. An index past the last strip damages nothing.
        const size_t bytes = strip == damaged ? raw.size() / 2 : raw.size();
        // Raw writing bypasses the PackBits encoder, so the shortened data goes into the file as
        // it is.
        ok = ok && TIFFWriteRawStrip(tif, strip, raw.data(), static_cast<tmsize_t>(bytes)) > 0;
    }
    TIFFClose(tif);
    return ok;
}

// Returns an empty string when everything matches, otherwise all the mismatches together. A
// `width` of 0 means the read is expected to fail with 0; any other width expects exactly 1. The
// dimensions and the reason are compared in both cases.
std::string CheckHeaderReader(const HeaderReader& read, const std::string& path, const Bytes& bytes, uint32_t width,
                              uint32_t height, const std::string& reason)
{
    if (!WriteAllBytes(path, bytes))
        return "cannot write " + path;
    // Counted after the file is written, so that only the read lies between the two counts.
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
    // mincore accepts only a page-aligned start, so the range is widened down to its page. With
    // 4096-byte pages, data at 4100 and size 8192, it runs from 4096 to 12292 and touches 3 pages.
    // The result counts whole pages and can therefore exceed `size`.
    const uintptr_t start = reinterpret_cast<uintptr_t>(data) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
    std::vector<unsigned char> pages((end - start + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0)
        return size;  // unknown: count it all
    uint64_t resident = 0;
    // Only the lowest bit of each entry tells whether the page is resident; the others are
    // reserved.
    for (const unsigned char p : pages)
        resident += (p & 1) ? page : 0;
    return resident;
}
