// The image view's arithmetic; see view_math.h.
#include "ui/view_math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/c_format.h"
#include "geo/coordinate_text.h"
#include "geo/ground_text.h"
#include "geo/projection.h"

double ZoomFactorForIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(kZoomFactors.size()))
        return 0.0;
    return kZoomFactors[static_cast<size_t>(index)];
}

bool IsZoomChange(double current, double requested) { return std::fabs(requested - current) > 0.01; }

double SteppedZoomFactor(double current, int steps)
{
    double factor = current;
    for (; steps > 0; --steps) {
        const auto above = std::find_if(kZoomFactors.begin(), kZoomFactors.end(), [factor](double level) {
            return level > factor && IsZoomChange(factor, level);
        });
        if (above == kZoomFactors.end())
            break;
        factor = *above;
    }
    for (; steps < 0; ++steps) {
        const auto below = std::find_if(kZoomFactors.rbegin(), kZoomFactors.rend(), [factor](double level) {
            return level < factor && IsZoomChange(factor, level);
        });
        if (below == kZoomFactors.rend())
            break;
        factor = *below;
    }
    return factor;
}

static int ZoomedExtent(uint32_t extent, double zoom)
{
    const double zoomed = static_cast<double>(extent) * zoom + 0.5;
    if (!(zoomed > 0.0))
        return 0;
    if (zoomed >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(zoomed);
}

PixelSize ZoomedImageSize(uint32_t width, uint32_t height, double zoom)
{
    return {ZoomedExtent(width, zoom), ZoomedExtent(height, zoom)};
}

int ClampScrollPosition(int wanted, int zoomedExtent, int displayExtent, int clientExtent)
{
    int position = std::max(wanted, 0);
    position = std::min(position, zoomedExtent);
    const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(displayExtent) - clientExtent);
    return static_cast<int>(std::min<int64_t>(position, room));
}

ImagePixel ViewToImagePixel(int viewX, int viewY, double zoom)
{
    return {static_cast<int>(viewX / zoom + 0.5), static_cast<int>(viewY / zoom + 0.5)};
}

ViewPoint ImageToViewPoint(ImagePixel pixel, double zoom) { return {pixel.x * zoom, pixel.y * zoom}; }

WorldPoint ImageToWorld(ImagePixel pixel, const GeoReference& geo)
{
    return {GroundX(geo, pixel.x, pixel.y), GroundY(geo, pixel.x, pixel.y)};
}

PositionTexts ComposePositionTexts(int viewX, int viewY, double zoom, bool imageGeoFlag, bool documentGeoFlag,
                                   const GeoReference& geo, const UtmProjection* projection)
{
    PositionTexts texts;
    texts.viewPixel = CFormat("%dx%d", viewX, viewY);
    const WorldPoint world = ImageToWorld(ViewToImagePixel(viewX, viewY, zoom), geo);
    if (imageGeoFlag || documentGeoFlag) {
        // To a tenth of a pixel, whatever the unit: "600100.00" for a metre image,
        // "-74.029990" for one in degrees.
        const GroundTextRule rule{.pixelSize = GroundPixelSize(geo), .exact = false};
        texts.world = FormatGroundValue(world.x, rule) + ", " + FormatGroundValue(world.y, rule);
    }
    double longitude = 0.0;
    double latitude = 0.0;
    if ((imageGeoFlag || documentGeoFlag) && projection &&
        ProjectedToGeographic(projection, world.x, world.y, longitude, latitude))
        texts.geographic = FormatGeographicPosition(latitude, longitude) + " " + ProjectionDatumName(projection);
    return texts;
}

CropSelection ComputeCropSelection(int viewX0, int viewY0, int viewX1, int viewY1, double zoom, uint32_t imageWidth,
                                   uint32_t imageHeight, const GeoReference& geo, const GeoReference& imageGeo)
{
    const auto clamp = [imageWidth, imageHeight](ImagePixel p) {
        const long long right = std::min<long long>(imageWidth, INT_MAX);
        const long long bottom = std::min<long long>(imageHeight, INT_MAX);
        return ImagePixel{static_cast<int>(std::clamp<long long>(p.x, 0, right)),
                          static_cast<int>(std::clamp<long long>(p.y, 0, bottom))};
    };
    const ImagePixel first = clamp(ViewToImagePixel(viewX0, viewY0, zoom));
    const ImagePixel second = clamp(ViewToImagePixel(viewX1, viewY1, zoom));
    CropSelection selection;
    selection.width = std::abs(second.x - first.x);
    selection.height = std::abs(second.y - first.y);
    selection.left = std::min(first.x, second.x);
    selection.top = std::min(first.y, second.y);
    const WorldPoint corner = ImageToWorld({selection.left, selection.top}, geo);
    selection.worldX = corner.x;
    selection.worldY = corner.y;
    selection.pixelSizeX = imageGeo.pixelSizeX;
    selection.pixelSizeY = imageGeo.pixelSizeY;
    return selection;
}

PixelSize FitToPage(uint32_t imageWidth, uint32_t imageHeight, int pageWidth, int pageHeight)
{
    if (imageWidth == 0 || imageHeight == 0 || pageWidth <= 0 || pageHeight <= 0)
        return {};
    const double rx = static_cast<double>(pageWidth) / imageWidth;
    const double ry = static_cast<double>(pageHeight) / imageHeight;
    if (rx >= ry)
        return {static_cast<int>(imageWidth * ry), pageHeight};
    return {pageWidth, static_cast<int>(imageHeight * rx)};
}

void RenderViewport(const CRasterImage& source, int displayWidth, int displayHeight, int displayX, int displayY,
                    uint8_t* target, int targetWidth, int targetHeight, int targetStride)
{
    if (!target || targetWidth <= 0 || targetHeight <= 0)
        return;
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    const bool haveImage = source.bits && source.width > 0 && source.height > 0 && source.bitsPerPixel == 24 &&
                           displayWidth > 0 && displayHeight > 0;

    // Target columns [x0, x1) show the zoomed image; the rest is the white margin.
    int x0 = 0;
    int x1 = 0;
    if (haveImage) {
        x0 = static_cast<int>(std::clamp<int64_t>(-static_cast<int64_t>(displayX), 0, targetWidth));
        x1 = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(displayWidth) - displayX, 0, targetWidth));
        x1 = std::max(x0, x1);
    }

    // Source byte offset of each visible column, computed as the full resample does.
    const double ratioX = haveImage ? static_cast<double>(source.width) / displayWidth : 0.0;
    const double ratioY = haveImage ? static_cast<double>(source.height) / displayHeight : 0.0;
    std::vector<uint32_t> columnOffsets(static_cast<size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x) {
        const int c = displayX + x;
        const auto sc = std::min<uint64_t>(static_cast<uint64_t>(std::floor(c * ratioX + 0.5)), source.width - 1);
        columnOffsets[static_cast<size_t>(x - x0)] = static_cast<uint32_t>(sc * 3);
    }

    const uint8_t* previousRow = nullptr;  // the last target row filled from the image
    uint64_t previousSourceRow = UINT64_MAX;
    for (int y = 0; y < targetHeight; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(target + static_cast<ptrdiff_t>(y) * targetStride);
        const int64_t displayRow = static_cast<int64_t>(displayY) + y;
        if (!haveImage || x0 == x1 || displayRow < 0 || displayRow >= displayHeight) {
            std::fill(out, out + targetWidth, kWhite);
            previousSourceRow = UINT64_MAX;
            continue;
        }
        std::fill(out, out + x0, kWhite);
        std::fill(out + x1, out + targetWidth, kWhite);

        // Memory rows count from the bottom, which anchors the sampling at the bottom row.
        const int r = static_cast<int>(displayHeight - 1 - displayRow);
        const auto sourceRow =
            std::min<uint64_t>(static_cast<uint64_t>(std::floor(r * ratioY + 0.5)), source.height - 1);
        if (sourceRow == previousSourceRow) {
            // Zoomed in, neighbouring rows repeat one source row: copy the row just made.
            std::memcpy(out + x0, previousRow + static_cast<size_t>(x0) * 4, static_cast<size_t>(x1 - x0) * 4);
        } else {
            const uint8_t* src = source.memoryRow(static_cast<uint32_t>(sourceRow));
            const uint32_t* offset = columnOffsets.data();
            for (int x = x0; x < x1; ++x, ++offset) {
                const uint8_t* p = src + *offset;
                out[x] = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
            }
        }
        previousRow = reinterpret_cast<const uint8_t*>(out);
        previousSourceRow = sourceRow;
    }
}
