// Fuzzes the streaming decoder of one compressed TIFF strip on arbitrary strip data.
// The first four bytes choose the codec, the predictor, the bytes of a pixel and the
// width of a row; the rest is the strip, given through an in-memory file. Every row
// must be decoded or refused without a fault, and a refused strip must stay refused.
// The decoder serves only strips too large to buffer, which the file fuzzers cannot
// reach with inputs of a sensible size; here a strip of a few bytes reaches it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "raster/tiff_strip_stream.h"

namespace {

// Rows asked for at most: enough to run through the codes of any input kept small.
constexpr uint32_t kMaxRows = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static const uint16_t kCompressions[] = {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE,
                                             COMPRESSION_PACKBITS};
    const uint16_t compression = kCompressions[data[0] % 4];
    const uint16_t predictor = (data[0] & 0x10) != 0 && compression != COMPRESSION_PACKBITS ? 2 : 1;
    const int samples = data[1] % 2 == 0 ? 1 : 3;
    const uint64_t rowBytes = (uint64_t{data[2]} + 1) * samples;
    const uint8_t* strip = data + 4;
    const size_t stripBytes = size - 4;

    const int fd = memfd_create("strip", 0);
    if (fd < 0)
        return 0;
    size_t written = 0;
    while (written < stripBytes) {
        const ssize_t n = ::write(fd, strip + written, stripBytes - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    {
        TiffStripStream stream;
        Status status;
        if (written == stripBytes &&
            stream.start(fd, 0, 0, stripBytes, stripBytes, compression, predictor, samples, rowBytes, &status)) {
            std::vector<uint8_t> row(rowBytes);
            for (uint32_t y = 0; y < kMaxRows; ++y) {
                if (!stream.nextRow(row.data(), &status)) {
                    if (stream.active() || stream.nextRow(row.data(), &status))
                        std::abort();  // a failed strip must stay failed
                    break;
                }
            }
        }
    }
    ::close(fd);
    return 0;
}
