// CRasterImage: buffer ownership, pixel access and the whole-image operations.
#include "raster/raster_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/c_format.h"

namespace {

// The limit comes from TILVANE_MAX_IMAGE_MB when set to a positive whole number of
// mebibytes, else from the machine's physical memory.
uint64_t DefaultAllocationLimit()
{
    // An unset, unreadable, zero or negative setting falls through to the rule based on physical
    // memory.
    if (const char* setting = std::getenv("TILVANE_MAX_IMAGE_MB")) {
        int64_t megabytes = 0;
        // Staying below 2^40 keeps the shifted result below 2^60 bytes, so it cannot overflow. A
        // setting of 512 gives 536870912 bytes.
        if (ParseWholeInteger(setting, megabytes) && megabytes > 0 && megabytes < (int64_t{1} << 40))
            return static_cast<uint64_t>(megabytes) << 20;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 for a value it cannot tell; the limit is then a fixed 4 GiB.
    if (pages <= 0 || pageSize <= 0)
        return 4ull << 30;
    // Leave room for the rest of the process: one image may take 3/4 of memory.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4 * 3;
}

// The limit is a function-local static, so it is computed once, on first use, even when threads
// race for it. A later change of the environment variable has no effect. SetImageAllocationLimit
// also comes through here, so the default is in place before it is overwritten and cannot replace
// the caller's value afterwards.
std::atomic<uint64_t>& AllocationLimit()
{
    static std::atomic<uint64_t> limit{DefaultAllocationLimit()};
    return limit;
}

std::atomic<uint64_t> g_pixelBuffersAllocated{0};

}  // namespace

// Relaxed order is enough because the counter stands alone: no other data is published through it.
uint64_t PixelBuffersAllocated() { return g_pixelBuffersAllocated.load(std::memory_order_relaxed); }

uint64_t ImageAllocationLimit() { return AllocationLimit().load(); }

void SetImageAllocationLimit(uint64_t bytes) { AllocationLimit().store(bytes); }

bool CheckImageSize(uint64_t width, uint64_t height, uint32_t bitsPerPixel, Status* status)
{
    if (width == 0 || height == 0 || width > 0x7fffffffull || height > 0x7fffffffull) {
        Fail(status, StatusCode::kCorrupt,
             CFormat("image size %llu x %llu is not valid", static_cast<unsigned long long>(width),
                     static_cast<unsigned long long>(height)));
        return false;
    }
    // Must round as StrideForWidth does, since Create sizes the buffer with that function. A width
    // of 5 gives (40 + 31) / 8 = 8, already a multiple of 4, so a 24-bit row takes 24 bytes.
    const uint64_t stride = ((width * 8 + 31) / 8) & ~3ull;
    // The range check above keeps this product within 64 bits: at 32 bits per pixel a row is at
    // most 2^33 bytes, and 2^33 times 2^31 - 1 is still below 2^64.
    const uint64_t bytes = stride * bitsPerPixel / 8 * height;
    if (bytes > ImageAllocationLimit()) {
        Fail(status, StatusCode::kTooLarge,
             CFormat("image of %llu x %llu pixels needs %llu MB, more than the limit of %llu MB",
                     static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                     static_cast<unsigned long long>(bytes >> 20),
                     static_cast<unsigned long long>(ImageAllocationLimit() >> 20)));
        return false;
    }
    return true;
}

// Returns zeroed memory, or null when the system refuses. The previous buffer is freed first, so
// it is gone in either case and the old and new buffers never coexist.
uint8_t* CRasterImage::PixelMemory::allocate(size_t bytes)
{
    reset();
    constexpr size_t kMapThreshold = 4u << 20;
    if (bytes >= kMapThreshold) {
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        // Only a hint: the mapping works without huge pages, so the result is not checked.
        madvise(mapped, bytes, MADV_HUGEPAGE);
        m_data = static_cast<uint8_t*>(mapped);
        // A non-zero size tells reset to unmap; for calloc memory it stays 0, as reset left it.
        m_mappedBytes = bytes;
        return m_data;
    }
    // calloc may return null for a size of 0, which would look like a failed allocation, so at
    // least one byte is asked for.
    m_data = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    return m_data;
}

// Memory must go back the way it came: munmap needs the mapped length, calloc memory goes to free.
// Clearing both fields makes a second call harmless, as free ignores null.
void CRasterImage::PixelMemory::reset()
{
    if (m_mappedBytes)
        munmap(m_data, m_mappedBytes);
    else
        std::free(m_data);
    m_data = nullptr;
    m_mappedBytes = 0;
}

CRasterImage::CRasterImage(const CRasterImage& other) { CopyFrom(other); }

CRasterImage& CRasterImage::operator=(const CRasterImage& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CRasterImage::~CRasterImage() = default;

// Releases the old pixels before checking anything, so a refused request leaves an empty image and
// not the previous one. The size fields are set only once memory is held, which keeps `bits` and
// the dimensions in step.
bool CRasterImage::Create(uint32_t newWidth, uint32_t newHeight, uint32_t newBitsPerPixel, Status* status)
{
    Release();
    if (newBitsPerPixel != 24 && newBitsPerPixel != 32) {
        Fail(status, StatusCode::kNotSupported, CFormat("%u bits per pixel is not supported", newBitsPerPixel));
        return false;
    }
    if (!CheckImageSize(newWidth, newHeight, newBitsPerPixel, status))
        return false;
    const int32_t newStride = StrideForWidth(newWidth);
    const size_t bytes = static_cast<size_t>(newStride) * newBitsPerPixel / 8 * newHeight;
    uint8_t* memory = m_storage.allocate(bytes);
    if (!memory) {
        Fail(status, StatusCode::kTooLarge,
             CFormat("out of memory for an image of %u x %u pixels (%llu MB)", newWidth, newHeight,
                     static_cast<unsigned long long>(bytes >> 20)));
        return false;
    }
    g_pixelBuffersAllocated.fetch_add(1, std::memory_order_relaxed);
    bits = memory;
    width = newWidth;
    height = newHeight;
    stride = newStride;
    bitsPerPixel = newBitsPerPixel;
    isGeoReferenced = false;
    return true;
}

void CRasterImage::Release()
{
    m_storage.reset();
    bits = nullptr;
    width = 0;
    height = 0;
    stride = 0;
    bitsPerPixel = 0;
    isGeoReferenced = false;
}

// Goes through Create, so the copy gets its own buffer of the same row layout and one memcpy can
// take all rows, padding included.
void CRasterImage::CopyFrom(const CRasterImage& source)
{
    // Without this test Release would free the very pixels that are to be copied.
    if (&source == this)
        return;
    Release();
    if (source.bits && Create(source.width, source.height, source.bitsPerPixel))
        std::memcpy(bits, source.bits, rowBytes() * height);
    // Has to follow Create, which clears the geo-referenced flag.
    if (source.isGeoReferenced) {
        geo = source.geo;
        isGeoReferenced = true;
    }
}

// The fourth byte of a 32-bit pixel is not written. Pure red, 0x0000FF, is stored as the bytes 00
// 00 FF.
void CRasterImage::SetPixel(uint32_t x, uint32_t y, Colour colour)
{
    // The test on y also guards pictureRow, where height - 1 - y would wrap around for a row past
    // the end.
    if (!bits || x >= width || y >= height)
        return;
    uint8_t* p = pictureRow(y) + static_cast<size_t>(x) * bitsPerPixel / 8;
    p[0] = static_cast<uint8_t>(colour >> 16);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour);
}

void CRasterImage::GetPixel(uint32_t x, uint32_t y, Colour& colour) const
{
    if (!bits || x >= width || y >= height)
        return;
    const uint8_t* p = pictureRow(y) + static_cast<size_t>(x) * bitsPerPixel / 8;
    colour = static_cast<Colour>(p[0]) << 16 | static_cast<Colour>(p[1]) << 8 | p[2];
}

// Starts from 0 because the other overload leaves its argument alone outside the image; a caller
// cannot tell that result from a black pixel.
Colour CRasterImage::GetPixel(uint32_t x, uint32_t y) const
{
    Colour colour = 0;
    GetPixel(x, y, colour);
    return colour;
}

// Works in memory rows on both sides, which is why the anchor is the bottom-left pixel. A size of
// 0 or less returns before Create and so keeps the target's old content.
void CRasterImage::ResampleTo(CRasterImage& target, int newWidth, int newHeight) const
{
    if (newWidth <= 0 || newHeight <= 0)
        return;
    if (!target.Create(static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight),
                       bitsPerPixel ? bitsPerPixel : 24))
        return;
    // An empty source still yields a target of the requested size, all black and 24-bit.
    if (!bits || width == 0 || height == 0)
        return;
    const double ratioX = static_cast<double>(width) / newWidth;
    const double ratioY = static_cast<double>(height) / newHeight;
    const size_t bytesPerPixel = bitsPerPixel / 8;
    // Source column of each target column, computed once for all rows.
    std::unique_ptr<uint32_t[]> columnOffsets(new (std::nothrow) uint32_t[static_cast<size_t>(newWidth)]);
    if (!columnOffsets)
        return;
    for (int c = 0; c < newWidth; ++c) {
        // The minimum matters when enlarging: from 2 columns to 4 the ratio is 0.5, and column 3
        // gives floor(1.5 + 0.5) = 2, one past the last source column, so it is held at 1.
        const auto sc = std::min<uint64_t>(static_cast<uint64_t>(std::floor(c * ratioX + 0.5)), width - 1);
        columnOffsets[static_cast<size_t>(c)] = static_cast<uint32_t>(sc * bytesPerPixel);
    }
    for (int r = 0; r < newHeight; ++r) {
        const auto sr = std::min<uint64_t>(static_cast<uint64_t>(std::floor(r * ratioY + 0.5)), height - 1);
        const uint8_t* src = memoryRow(static_cast<uint32_t>(sr));
        uint8_t* dst = target.memoryRow(static_cast<uint32_t>(r));
        for (int c = 0; c < newWidth; ++c) {
            std::memcpy(dst, src + columnOffsets[static_cast<size_t>(c)], bytesPerPixel);
            dst += bytesPerPixel;
        }
    }
}

void CRasterImage::BlitTo(uint8_t* target, int targetWidth, int targetHeight, int targetStride, int targetBytesPerPixel,
                          int sourceX, int sourceY) const
{
    if (!bits || !target || (targetBytesPerPixel != 3 && targetBytesPerPixel != 4))
        return;
    // Clips the rectangle to the image, in 64 bits so that start plus size cannot overflow an int.
    // For a 5-wide image, sourceX = 3 and targetWidth = 4 give columns 3 and 4.
    const int64_t x0 = std::max<int64_t>(0, sourceX);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(width), static_cast<int64_t>(sourceX) + targetWidth);
    const int64_t y0 = std::max<int64_t>(0, sourceY);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(height), static_cast<int64_t>(sourceY) + targetHeight);
    if (x0 >= x1 || y0 >= y1)
        return;
    const size_t bytesPerPixel = bitsPerPixel / 8;
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* src = pictureRow(static_cast<uint32_t>(y)) + x0 * bytesPerPixel;
        // Clipped rows and columns keep their place in the target: with sourceX = -2, x0 is 0 and
        // writing starts two pixels into the target row.
        uint8_t* dst = target + (y - sourceY) * targetStride + (x0 - sourceX) * targetBytesPerPixel;
        if (targetBytesPerPixel == static_cast<int>(bytesPerPixel)) {
            std::memcpy(dst, src, static_cast<size_t>(x1 - x0) * bytesPerPixel);
            continue;
        }
        for (int64_t x = x0; x < x1; ++x) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            if (targetBytesPerPixel == 4)
                dst[3] = 0xff;
            src += bytesPerPixel;
            dst += targetBytesPerPixel;
        }
    }
}

// Folds one more offset into the change, keeping low <= high. Starting from {0, 0, 255}, +100
// gives {100, 100, 255} and then -100 gives {0, 0, 155}: value 255 ends at 155, just as it does
// when the steps are applied separately.
void ChannelShift::then(int offset)
{
    // clamp(clamp(v + S, L, H) + a, 0, 255) = clamp(v + S + a, clamp(L + a), clamp(H + a)).
    // A shift beyond 256 either way gives the same limits for every value 0..255, so it
    // is kept there; the sums are taken in 64 bits, as a typed offset may be any number.
    shift = static_cast<int>(std::clamp<int64_t>(int64_t{shift} + offset, -256, 256));
    // Once low and high meet they move together, so every input then gives the same result
    // whatever the shift is.
    low = static_cast<uint8_t>(std::clamp<int64_t>(int64_t{low} + offset, 0, 255));
    high = static_cast<uint8_t>(std::clamp<int64_t>(int64_t{high} + offset, 0, 255));
}

void ShiftChannels(uint8_t* pixels, uint32_t count, size_t bytesPerPixel, const ChannelShift& change)
{
    // Local copies of the limits: `pixels` is a byte pointer that could alias `change`, and the
    // copies spare re-reading it after each store.
    const int shift = change.shift;
    const int low = change.low;
    const int high = change.high;
    const auto shifted = [shift, low, high](uint8_t value) {
        return static_cast<uint8_t>(std::min(high, std::max(low, value + shift)));
    };
    if (bytesPerPixel == 3) {
        // Every byte is a channel: one flat run, which the compiler turns into vector code.
        const size_t bytes = size_t{count} * 3;
        for (size_t i = 0; i < bytes; ++i)
            pixels[i] = shifted(pixels[i]);
        return;
    }
    // With 4 bytes per pixel the fourth byte is stepped over and keeps its value.
    for (uint32_t x = 0; x < count; ++x, pixels += bytesPerPixel) {
        pixels[0] = shifted(pixels[0]);
        pixels[1] = shifted(pixels[1]);
        pixels[2] = shifted(pixels[2]);
    }
}

void GreyPixels(uint8_t* pixels, uint32_t count, size_t bytesPerPixel)
{
    for (uint32_t x = 0; x < count; ++x, pixels += bytesPerPixel) {
        const int sum = pixels[0] + pixels[1] + pixels[2];
        // A third of a whole number is never exactly halfway, so adding 0.5 rounds without ties: a
        // sum of 2 gives 1.17 and so 1, a sum of 1 gives 0.83 and so 0.
        const auto grey = static_cast<uint8_t>(std::min(255, static_cast<int>(sum * 0.3333333333333333 + 0.5)));
        pixels[0] = pixels[1] = pixels[2] = grey;
    }
}

// Covers `width` pixels of each row and leaves the padding pixels alone. Row order does not matter
// here, so it walks the memory rows directly.
void CRasterImage::AdjustBrightness(int offset)
{
    if (!bits)
        return;
    ChannelShift change;
    change.then(offset);
    for (uint32_t row = 0; row < height; ++row)
        ShiftChannels(memoryRow(row), width, bitsPerPixel / 8, change);
}

void CRasterImage::ConvertToGrey()
{
    if (!bits)
        return;
    for (uint32_t row = 0; row < height; ++row)
        GreyPixels(memoryRow(row), width, bitsPerPixel / 8);
}
