// Reduction and crop: row-wise copies straight on the bottom-up buffers.
#include "raster/pixel_ops.h"

#include <algorithm>
#include <cstring>

#include "base/c_format.h"

namespace {

// Reports one finished row; false (with kCancelled) when the caller wants the copy stopped.
bool RowDone(const RowProgress& progress, uint32_t rowsDone, Status* status)
{
    // Either callback may be an empty std::function, and calling an empty one throws, so both are
    // tested first. The finished row is reported before the stop is asked for, so a caller that
    // cancels has already been told of that row.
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
    // A divisor of zero or less gives size 0 instead of a division by zero or by a huge unsigned
    // value. Columns and rows that do not fill a whole block are dropped: 1000 / 3 gives 333, and
    // source column 999 goes unused.
    newWidth = divisor > 0 ? width / static_cast<uint32_t>(divisor) : 0;
    newHeight = divisor > 0 ? height / static_cast<uint32_t>(divisor) : 0;
}

bool CheckReduction(uint32_t width, uint32_t height, int divisor, Status* status)
{
    if (divisor < kMinReduceDivisor || divisor > kMaxReduceDivisor) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("the divisor must be from %d to %d, not %d", kMinReduceDivisor, kMaxReduceDivisor, divisor));
        return false;
    }
    uint32_t newWidth = 0, newHeight = 0;
    ReducedSize(width, height, divisor, newWidth, newHeight);
    // One empty side is enough to refuse: 100 x 3 reduced by 4 would be 25 x 0.
    if (newWidth == 0 || newHeight == 0) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("an image of %u x %u pixels reduced by 1/%d holds no pixels", width, height, divisor));
        return false;
    }
    return true;
}

void CopyEveryNthPixel(const uint8_t* source, uint8_t* target, uint32_t count, uint32_t n)
{
    // With n of 1 the pixels are contiguous, so one block copy does; `source` and `target` must
    // not overlap. For larger n the last pixel read is (count - 1) * n, which the source row must
    // hold.
    if (n == 1) {
        std::memcpy(target, source, static_cast<size_t>(count) * 3);
        return;
    }
    for (uint32_t x = 0; x < count; ++x, source += 3 * n, target += 3) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
    }
}

void AverageBlocks(const uint8_t* const* rows, uint32_t rowCount, uint32_t sourceWidth, uint32_t n, uint8_t* target,
                   uint32_t count)
{
    // Both loops share `x`, so the general loop carries on at the first block the 2 x 2 loop did
    // not make.
    uint32_t x = 0;
    if (n == 2 && rowCount == 2) {
        // The overviews' and the levels' case, on every pixel of a large image: the
        // whole blocks here, a block cut short at the right edge below.
        const uint32_t whole = std::min(count, sourceWidth / 2);
        const uint8_t* a = rows[0];
        const uint8_t* b = rows[1];
        for (; x < whole; ++x, a += 6, b += 6)
            for (int c = 0; c < 3; ++c)
                target[x * 3 + c] = static_cast<uint8_t>((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
    }
    for (; x < count; ++x) {
        const uint32_t from = x * n;
        // The sum is taken in 64 bits so that it cannot wrap before being clipped. With 3 source
        // columns and n = 2, block 1 starts at 2 and ends at min(4, 3) = 3, one column wide.
        const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(from) + n, sourceWidth));
        // A block that starts at or beyond `sourceWidth` counts no pixels and is written as 0
        // below, which avoids dividing by zero.
        const uint32_t pixels = (to > from ? to - from : 0) * rowCount;
        uint32_t sums[3] = {0, 0, 0};
        for (uint32_t r = 0; r < rowCount; ++r)
            for (uint32_t column = from; column < to; ++column)
                for (int c = 0; c < 3; ++c)
                    sums[c] += rows[r][column * 3 + c];
        // Adding half the pixel count rounds to nearest. For four pixels this is the same sum as
        // the shift above: a total of 45 gives 47 / 4 = 11 either way.
        for (int c = 0; c < 3; ++c)
            target[x * 3 + c] = pixels ? static_cast<uint8_t>((sums[c] + pixels / 2) / pixels) : 0;
    }
}

bool ReduceImage(const CRasterImage& source, int divisor, CRasterImage& result, Status* status,
                 const RowProgress& progress, ReduceMethod method)
{
    // A missing image is reported here only when the divisor is in range; otherwise CheckReduction
    // below gives the divisor as the reason.
    if (!source.bits && divisor >= kMinReduceDivisor && divisor <= kMaxReduceDivisor) {
        Fail(status, StatusCode::kInvalidArgument, "there is no image to reduce");
        return false;
    }
    if (!CheckReduction(source.width, source.height, divisor, status))
        return false;
    uint32_t newWidth = 0, newHeight = 0;
    ReducedSize(source.width, source.height, divisor, newWidth, newHeight);
    // `result` must be another image than `source`, since Create replaces its pixels before any
    // source row is read. If the copy is cancelled later, the rows not yet made stay black.
    if (!result.Create(newWidth, newHeight, 24, status))
        return false;
    const auto n = static_cast<uint32_t>(divisor);
    for (uint32_t y = 0; y < newHeight; ++y) {
        // Output row y (from the top) takes source row y * n (from the top), or the
        // mean of source rows y * n to y * n + n - 1.
        if (method == ReduceMethod::Average) {
            // CheckReduction has limited n to the array's size. The last row read is newHeight * n
            // - 1, which is below source.height, so blocks here are never cut short.
            const uint8_t* rows[kMaxReduceDivisor];
            for (uint32_t r = 0; r < n; ++r)
                rows[r] = source.pictureRow(y * n + r);
            AverageBlocks(rows, n, source.width, n, result.pictureRow(y), newWidth);
        } else {
            CopyEveryNthPixel(source.pictureRow(y * n), result.pictureRow(y), newWidth, n);
        }
        if (!RowDone(progress, y + 1, status))
            return false;
    }
    return true;
}

GeoReference ReducedGeoReference(const GeoReference& source, int divisor)
{
    // The copy carries over the origin, zone and coordinate system. One output column or row spans
    // `divisor` source ones, so the rotation terms grow along with the pixel sizes.
    GeoReference reduced = source;
    reduced.pixelSizeX = divisor * source.pixelSizeX;
    reduced.pixelSizeY = divisor * source.pixelSizeY;
    reduced.rotationX = divisor * source.rotationX;
    reduced.rotationY = divisor * source.rotationY;
    return reduced;
}

bool CheckCropRectangle(uint32_t imageWidth, uint32_t imageHeight, uint32_t left, uint32_t top, uint32_t width,
                        uint32_t height, Status* status)
{
    // The 64-bit sums keep a large `left` or `top` from wrapping: 0xffffffff + 2 would be 1 in 32
    // bits and pass. A rectangle that ends exactly at the image's edge is accepted.
    if (width == 0 || height == 0 || static_cast<uint64_t>(left) + width > imageWidth ||
        static_cast<uint64_t>(top) + height > imageHeight) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("the rectangle %u,%u,%u,%u does not lie inside the image of %u x %u pixels", left, top, width,
                     height, imageWidth, imageHeight));
        return false;
    }
    return true;
}

bool CropImage(const CRasterImage& source, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
               CRasterImage& result, Status* status, const RowProgress& progress)
{
    if (!source.bits) {
        Fail(status, StatusCode::kInvalidArgument, "there is no image to crop");
        return false;
    }
    // Create runs only once the rectangle is accepted, so a refused crop leaves `result` as it
    // was.
    if (!CheckCropRectangle(source.width, source.height, left, top, width, height, status) ||
        !result.Create(width, height, 24, status))
        return false;
    for (uint32_t y = 0; y < height; ++y) {
        // Each image finds the row by its own height and stride, which differ between the two, so
        // the copy goes row by row and takes picture pixels only, not padding.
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
    // Both coordinates depend on column and row, so a rotated image moves correctly too: with
    // rotationX 0.1, cutting at top = 300 adds 30 to X.
    cropped.originX = GroundX(source, left, top);
    cropped.originY = GroundY(source, left, top);
    return cropped;
}
