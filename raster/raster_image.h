// CRasterImage: the one in-memory image form of the system. The pixel buffer is
// laid out exactly like the pixel array of an uncompressed 24-bit BMP: memory row 0
// is the bottom row of the picture, each pixel is blue, green, red, and a memory row
// holds `stride` pixels, `stride` being the width rounded up to a multiple of 4.
// Loaders, writers, pixel operations, the tiling engine and the view all work on this
// layout directly. An image is used by one thread at a time; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"

/// Where an image lies on the ground, as a world file places it: the origin is the
/// centre of the upper-left pixel, and the centre of pixel (c, r) lies at
/// X = originX + c * pixelSizeX + r * rotationX, Y = originY - r * pixelSizeY + c * rotationY.
struct GeoReference {
    double originX = 0.0;
    double originY = 0.0;
    double pixelSizeX = 0.0;
    double pixelSizeY = 0.0;  // a positive magnitude: ground Y falls as rows grow
    double rotationY = 0.0;  // ground Y gained per column (world-file line 2)
    double rotationX = 0.0;  // ground X gained per row (world-file line 3)
    int32_t geoRows = 0;
    int32_t geoColumns = 0;
    int32_t utmZone = 0;
    int32_t hasUtmZone = 0;
    int32_t datumFlag = 0;
    int32_t isSouthern = 0;  // the citation named a southern-hemisphere zone ("33S")
    /// The coordinate system of the ground coordinates as PROJ reads it ("EPSG:32617",
    /// a PROJ string, or WKT); empty when unknown.
    std::string crs;
};

/// True when the geo-reference turns the image against the ground axes.
inline bool IsRotated(const GeoReference& geo) { return geo.rotationX != 0.0 || geo.rotationY != 0.0; }
/// Ground X and Y of the centre of pixel (column, row); fractions address inside a pixel.
inline double GroundX(const GeoReference& geo, double column, double row)
{
    return geo.originX + column * geo.pixelSizeX + row * geo.rotationX;
}
inline double GroundY(const GeoReference& geo, double column, double row)
{
    return geo.originY - row * geo.pixelSizeY + column * geo.rotationY;
}

/// Image Brightness as arithmetic: each channel value v becomes v + shift limited to
/// low..high. One change by `offset` is {offset, 0, 255}; a run of them composes into one
/// such change with the very results of applying them one by one.
struct ChannelShift {
    int shift = 0;
    uint8_t low = 0;
    uint8_t high = 255;
    /// This change followed by Image Brightness `offset` (v + offset limited to 0..255).
    void then(int offset);
};
/// Applies `change` to channels B, G, R of `count` pixels `bytesPerPixel` apart.
void ShiftChannels(uint8_t* pixels, uint32_t count, size_t bytesPerPixel, const ChannelShift& change);
/// Replaces `count` pixels by the mean of their three channels, as ConvertToGrey does.
void GreyPixels(uint8_t* pixels, uint32_t count, size_t bytesPerPixel);

/// Colours passed as single values: 0x00BBGGRR, red in the low byte.
using Colour = uint32_t;

class CRasterImage {
public:
    CRasterImage() = default;
    CRasterImage(const CRasterImage& other);
    CRasterImage& operator=(const CRasterImage& other);
    virtual ~CRasterImage();

    /// Re-creates the image at the given size with zeroed (black) pixels. On failure
    /// `bits` stays null; the reason goes to `status` when given. `geo` is kept, the
    /// geo-referenced flag cleared.
    bool Create(uint32_t newWidth, uint32_t newHeight, uint32_t newBitsPerPixel, Status* status = nullptr);
    /// Frees the pixels; `geo` keeps its values.
    void Release();
    /// Deep copy; copies `geo` only when the source is geo-referenced.
    void CopyFrom(const CRasterImage& source);

    /// Writes colour 0x00BBGGRR at (x, y), y = 0 the top row; outside the image does nothing.
    void SetPixel(uint32_t x, uint32_t y, Colour colour);
    /// Reads (x, y) into `colour`; outside the image `colour` is left unchanged.
    void GetPixel(uint32_t x, uint32_t y, Colour& colour) const;
    /// Returns the pixel at (x, y), or 0 outside the image.
    Colour GetPixel(uint32_t x, uint32_t y) const;

    /// Nearest-neighbour resize into `target`, anchored at the bottom-left pixel.
    void ResampleTo(CRasterImage& target, int newWidth, int newHeight) const;
    /// Copies a width x height rectangle starting at (sourceX, sourceY), y = 0 the top
    /// row, into a caller's top-down buffer of 32-bit (B, G, R, 0xFF) or 24-bit (B, G, R)
    /// pixels with `targetStride` bytes per row. Parts outside the image are left as
    /// they are in the target.
    void BlitTo(uint8_t* target, int targetWidth, int targetHeight, int targetStride, int targetBytesPerPixel,
                int sourceX, int sourceY) const;

    /// Adds `offset` to every channel of every pixel, limited to 0..255.
    void AdjustBrightness(int offset);
    /// Replaces every pixel by the mean of its three channels, (b + g + r + 1) / 3.
    void ConvertToGrey();

    /// Bytes in one memory row (3 * stride for 24-bit images).
    size_t rowBytes() const { return static_cast<size_t>(stride) * bitsPerPixel / 8; }
    /// First byte of memory row `memoryRow` (0 = bottom row of the picture).
    uint8_t* memoryRow(uint32_t memoryRowIndex) { return bits + memoryRowIndex * rowBytes(); }
    const uint8_t* memoryRow(uint32_t memoryRowIndex) const { return bits + memoryRowIndex * rowBytes(); }
    /// First byte of picture row `y` (0 = top row).
    uint8_t* pictureRow(uint32_t y) { return memoryRow(height - 1 - y); }
    const uint8_t* pictureRow(uint32_t y) const { return memoryRow(height - 1 - y); }

    uint8_t* bits = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t stride = 0;
    uint32_t bitsPerPixel = 0;
    bool isGeoReferenced = false;
    GeoReference geo;

private:
    // Owns the pixel memory: small buffers from calloc, large ones mapped straight
    // from the system (zeroed by it, and backed by huge pages where the system offers
    // them, which saves most of the page faults of touching a large image once).
    class PixelMemory {
    public:
        PixelMemory() = default;
        ~PixelMemory() { reset(); }
        PixelMemory(const PixelMemory&) = delete;
        PixelMemory& operator=(const PixelMemory&) = delete;
        uint8_t* allocate(size_t bytes);
        void reset();

    private:
        uint8_t* m_data = nullptr;
        size_t m_mappedBytes = 0;  // non-zero when the memory is a mapping
    };
    PixelMemory m_storage;
};

/// `width` rounded up to a multiple of 4.
inline int32_t StrideForWidth(uint32_t width) { return static_cast<int32_t>(((width * 8ull + 31) / 8) & ~3ull); }

/// (a * b + 127) / 255: the product of two 8-bit fractions, rounded. A colour
/// value times its alpha this way is the colour composited over black, the rule
/// libtiff applies to unassociated alpha, so every reader composites alike.
inline uint8_t Scale255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

/// Largest pixel buffer, in bytes, that an image may allocate. The setting is the
/// environment variable TILVANE_MAX_IMAGE_MB; by default three quarters of the
/// machine's physical memory. Images asking for more are refused before allocation,
/// so a hostile header cannot exhaust memory.
uint64_t ImageAllocationLimit();
void SetImageAllocationLimit(uint64_t bytes);

/// Checks that an image of the given size fits the allocation limit; on refusal
/// fills `status` with a message naming the size.
bool CheckImageSize(uint64_t width, uint64_t height, uint32_t bitsPerPixel, Status* status);

/// Number of pixel buffers that Create has allocated in this process so far. Lets a
/// test show that an operation read headers only and never made an image.
uint64_t PixelBuffersAllocated();

/// The size an image file declares, as a header-only reader finds it.
struct ImageDimensions {
    uint32_t width = 0;
    uint32_t height = 0;
};
