// Reduction and crop: row-wise copies straight on the bottom-up buffers.
#include "raster/pixel_ops.h"

#include <cstring>

#include "base/c_format.h"

namespace {

// Reports one finished row; false (with kCancelled) when the caller wants the copy stopped.
bool RowDone(const RowProgress& progress, uint32_t rowsDone, Status* status)
{
    if (progress.rowsDone)
        progress.rowsDone(rowsDone);
    if (progress.cancel && progress.cancel()) {
        Fail(status, StatusCode::kCancelled, "stopped by the user");
        return false;
    }
    return true;
}

}  // namespace

void ReducedSize(uint32_t width, uint32_t height, int divisor, uint32_t& newWidth, uint32_t& newHeight)
{
    newWidth = divisor > 0 ? width / static_cast<uint32_t>(divisor) : 0;
    newHeight = divisor > 0 ? height / static_cast<uint32_t>(divisor) : 0;
}

bool ReduceImage(const CRasterImage& source, int divisor, CRasterImage& result, Status* status,
                 const RowProgress& progress)
{
    if (divisor < kMinReduceDivisor || divisor > kMaxReduceDivisor) {
        Fail(status, StatusCode::kInvalidArgument, CFormat("the divisor must be from %d to %d, not %d", kMinReduceDivisor, kMaxReduceDivisor,
                             divisor));
        return false;
    }
    if (!source.bits) {
        Fail(status, StatusCode::kInvalidArgument, "there is no image to reduce");
        return false;
    }
    uint32_t newWidth = 0, newHeight = 0;
    ReducedSize(source.width, source.height, divisor, newWidth, newHeight);
    if (newWidth == 0 || newHeight == 0) {
        Fail(status, StatusCode::kInvalidArgument, CFormat("an image of %u x %u pixels reduced by 1/%d holds no pixels", source.width,
                             source.height, divisor));
        return false;
    }
    if (!result.Create(newWidth, newHeight, 24, status))
        return false;
    const auto n = static_cast<uint32_t>(divisor);
    for (uint32_t y = 0; y < newHeight; ++y) {
        // Output row y (from the top) takes source row y * n (from the top).
        const uint8_t* src = source.pictureRow(y * n);
        uint8_t* dst = result.pictureRow(y);
        if (n == 1) {
            std::memcpy(dst, src, static_cast<size_t>(newWidth) * 3);
        } else {
            for (uint32_t x = 0; x < newWidth; ++x, src += 3 * n, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
        if (!RowDone(progress, y + 1, status))
            return false;
    }
    return true;
}

GeoReference ReducedGeoReference(const GeoReference& source, int divisor)
{
    GeoReference reduced = source;
    reduced.pixelSizeX = divisor * source.pixelSizeX;
    reduced.pixelSizeY = divisor * source.pixelSizeY;
    return reduced;
}

bool CropImage(const CRasterImage& source, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
               CRasterImage& result, Status* status, const RowProgress& progress)
{
    if (!source.bits) {
        Fail(status, StatusCode::kInvalidArgument, "there is no image to crop");
        return false;
    }
    if (width == 0 || height == 0 || static_cast<uint64_t>(left) + width > source.width ||
        static_cast<uint64_t>(top) + height > source.height) {
        Fail(status, StatusCode::kInvalidArgument, CFormat("the rectangle %u,%u,%u,%u does not lie inside the image of %u x %u pixels", left, top,
                             width, height, source.width, source.height));
        return false;
    }
    if (!result.Create(width, height, 24, status))
        return false;
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(result.pictureRow(y), source.pictureRow(top + y) + static_cast<size_t>(left) * 3,
                    static_cast<size_t>(width) * 3);
        if (!RowDone(progress, y + 1, status))
            return false;
    }
    return true;
}

GeoReference CroppedGeoReference(const GeoReference& source, uint32_t left, uint32_t top)
{
    GeoReference cropped = source;
    cropped.originX = source.originX + left * source.pixelSizeX;
    cropped.originY = source.originY - top * source.pixelSizeY;
    return cropped;
}
