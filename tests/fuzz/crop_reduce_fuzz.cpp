// Fuzz target: Crop Selection and Change Resolution with arbitrary image sizes,
// rectangles and divisors. Either the operation refuses, or the result has exactly the
// asked size and its pixels are the source's; nothing is read or written outside the
// buffers (the sanitizers watch that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "raster/pixel_ops.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

uint32_t Take32(const uint8_t*& data, size_t& size)
{
    uint32_t value = 0;
    const size_t n = size < 4 ? size : 4;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (SetImageAllocationLimit(16u << 20), true);
    (void)limited;
    // Source sizes stay small so each input runs quickly; rectangles and divisors range
    // over everything, far outside the image included.
    const uint32_t width = Take32(data, size) % 300;
    const uint32_t height = Take32(data, size) % 300;
    const uint32_t left = Take32(data, size);
    const uint32_t top = Take32(data, size);
    const uint32_t cropWidth = Take32(data, size);
    const uint32_t cropHeight = Take32(data, size);
    const int divisor = static_cast<int>(Take32(data, size));

    CRasterImage source;
    if (width > 0 && height > 0) {
        if (!source.Create(width, height, 24))
            return 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                source.SetPixel(x, y, (x * 7 + y * 13) & 0xFFFFFF);
    }

    CRasterImage cropped;
    Status status;
    if (CropImage(source, left, top, cropWidth, cropHeight, cropped, &status)) {
        Require(uint64_t{left} + cropWidth <= width && uint64_t{top} + cropHeight <= height);
        Require(cropped.width == cropWidth && cropped.height == cropHeight);
        Require(cropped.GetPixel(cropWidth - 1, cropHeight - 1) ==
                source.GetPixel(left + cropWidth - 1, top + cropHeight - 1));
    }

    CRasterImage reduced;
    if (ReduceImage(source, divisor, reduced, &status)) {
        Require(divisor >= kMinReduceDivisor && divisor <= kMaxReduceDivisor);
        Require(reduced.width == width / static_cast<uint32_t>(divisor) &&
                reduced.height == height / static_cast<uint32_t>(divisor));
        const uint32_t x = reduced.width - 1;
        const uint32_t y = reduced.height - 1;
        Require(reduced.GetPixel(x, y) ==
                source.GetPixel(x * static_cast<uint32_t>(divisor), y * static_cast<uint32_t>(divisor)));
    }
    const GeoReference geo{1000.0, 5000.0, 0.5, 0.5};
    (void)ReducedGeoReference(geo, divisor);
    (void)CroppedGeoReference(geo, left, top);
    return 0;
}
