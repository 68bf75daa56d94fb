// Fuzz target: the JPEG reader on arbitrary bytes, through the in-memory source so
// no file is written per input; everything after the source is the file reader's path.
#include <cstddef>
#include <cstdint>

#include "raster/jpeg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small images only: larger headers are refused by the size check, and the
    // library's own buffers obey the same limit.
    static const bool limited = (SetImageAllocationLimit(16u << 20), true);
    (void)limited;

    CRasterImage image;
    Status status;
    DecodeJpegBuffer(size, data, image, &status);
    return 0;
}
