// Fuzz target: the BMP decoder on arbitrary bytes, as a file read from disk would
// hand them over. Every header field, palette length and run-length code is hostile.
#include <cstddef>
#include <cstdint>

#include "raster/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small images only: a header asking for more is refused by the size check, which
    // is what the fuzzer should see, instead of many megabytes zeroed per input.
    static const bool limited = (SetImageAllocationLimit(16u << 20), true);
    (void)limited;

    CRasterImage image;
    Status status;
    DecodeBmpBuffer(size, data, image, &status);
    return 0;
}
