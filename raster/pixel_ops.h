// Pixel operations that make a new image from the current one: reduction by 1/n
// (Change Resolution) and the cut-out of a rectangle (Crop Selection), each with the
// geo-reference its world file gets. The dialogs and the command line both call these.
#pragma once

#include <cstdint>
#include <functional>

#include "raster/raster_image.h"
#include "base/cancel.h"
#include "base/status.h"

inline constexpr int kMinReduceDivisor = 1;
inline constexpr int kMaxReduceDivisor = 6;

/// How a reduction makes each output pixel from its n x n block: the block's upper-left
/// pixel (the default), or the mean of the block.
enum class ReduceMethod { Nearest, Average };

/// What a long copy tells its caller and asks it, once per output row: `rowsDone` rows
/// of the result are made; `cancel` returning true stops the copy (kCancelled). Both
/// are called on the copying thread and may be empty.
struct RowProgress {
    std::function<void(uint32_t rowsDone)> rowsDone;
    CancelCheck cancel;
};

/// Size of the 1/n reduction: width / n by height / n (integer division).
void ReducedSize(uint32_t width, uint32_t height, int divisor, uint32_t& newWidth, uint32_t& newHeight);
/// Whether `divisor` is 1..6 and the reduction of a width x height image holds pixels;
/// false with ReduceImage's reason otherwise.
bool CheckReduction(uint32_t width, uint32_t height, int divisor, Status* status = nullptr);
/// Copies `count` pixels of 24-bit row `source`, taking every n-th, to `target`.
void CopyEveryNthPixel(const uint8_t* source, uint8_t* target, uint32_t count, uint32_t n);
/// Pixel x of `target` (`count` pixels) is the mean, rounded to nearest, of the block of
/// `rowCount` 24-bit rows `rows` and of their columns [x * n, x * n + n), clipped to
/// `sourceWidth`: the n x n mean, or that of a block cut short at an edge.
void AverageBlocks(const uint8_t* const* rows, uint32_t rowCount, uint32_t sourceWidth, uint32_t n, uint8_t* target,
                   uint32_t count);
/// Keeps the upper-left pixel of every n x n block (or, with ReduceMethod::Average, the
/// mean of the block). `divisor` must be 1..6; false
/// (with a reason) otherwise, or when the result would be empty.
bool ReduceImage(const CRasterImage& source, int divisor, CRasterImage& result, Status* status = nullptr,
                 const RowProgress& progress = {}, ReduceMethod method = ReduceMethod::Nearest);
/// World-file values of the reduction: pixel sizes and rotation times n, origin
/// unchanged (the kept pixel 0 is the source's pixel 0).
GeoReference ReducedGeoReference(const GeoReference& source, int divisor);

/// Whether the width x height rectangle at (left, top) holds pixels and lies inside an
/// image of imageWidth x imageHeight; false with CropImage's reason otherwise.
bool CheckCropRectangle(uint32_t imageWidth, uint32_t imageHeight, uint32_t left, uint32_t top, uint32_t width,
                        uint32_t height, Status* status = nullptr);
/// Copies the width x height rectangle whose upper-left pixel is (left, top). The
/// rectangle must lie inside the image; false (with a reason) otherwise.
bool CropImage(const CRasterImage& source, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
               CRasterImage& result, Status* status = nullptr, const RowProgress& progress = {});
/// World-file values of the cut-out: same pixel sizes, origin at the ground position
/// of pixel (left, top).
GeoReference CroppedGeoReference(const GeoReference& source, uint32_t left, uint32_t top);
