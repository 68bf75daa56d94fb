// PackBits encoder: runs of three or more equal bytes become repeat codes, everything
// else literal codes of up to 128 bytes.
#include "raster/packbits.h"

#include <cstring>

size_t PackBitsEncode(const uint8_t* in, size_t size, uint8_t* out)
{
    size_t i = 0;
    size_t o = 0;
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 128 && in[i + run] == in[i])
            ++run;
        if (run >= 3) {
            out[o++] = static_cast<uint8_t>(1 - static_cast<int>(run));
            out[o++] = in[i];
            i += run;
            continue;
        }
        // A literal stretch ends where a run of three starts, or at 128 bytes.
        const size_t start = i;
        size_t length = 0;
        while (i < size && length < 128) {
            if (i + 2 < size && in[i] == in[i + 1] && in[i] == in[i + 2])
                break;
            ++i;
            ++length;
        }
        out[o++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + o, in + start, length);
        o += length;
    }
    return o;
}
