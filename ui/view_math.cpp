// The image view's arithmetic; see view_math.h.
#include "ui/view_math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/c_format.h"
#include "geo/coordinate_text.h"
#include "geo/ground_text.h"
#include "geo/projection.h"

// An index outside the table gives 0.0, which callers can tell from a usable zoom.
double ZoomFactorForIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(kZoomFactors.size()))
        return 0.0;
    return kZoomFactors[static_cast<size_t>(index)];
}

// Factors no more than 0.01 apart count as the same zoom, so 1.0 to 1.005 is no change.
bool IsZoomChange(double current, double requested) { return std::fabs(requested - current) > 0.01; }

// Relies on kZoomFactors rising: the search from the front finds the nearest level above, the one
// from the back the nearest below. A factor between two levels moves to a neighbouring level with
// its first step. Steps beyond the last level in that direction are dropped, and 0 steps return
// `current` as it is.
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
    // Adding a half before the cast rounds to the nearest whole: 101 at zoom 0.5 is 50.5, then 51.
    const double zoomed = static_cast<double>(extent) * zoom + 0.5;
    // Written as a negation so that NaN ends here as well.
    if (!(zoomed > 0.0))
        return 0;
    // Casting a double beyond the range of int is undefined, so the cap comes before the cast.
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
    // Computed in 64 bits so the subtraction cannot overflow; it is 0 when the client area shows
    // everything. With a display of 1000 and a client of 300, a wanted 900 becomes 700.
    const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(displayExtent) - clientExtent);
    return static_cast<int>(std::min<int64_t>(position, room));
}

// `zoom` must not be 0. The result is rounded to a whole pixel, so at zoom 2 a view position of 5
// gives 3, and ImageToViewPoint() takes that back to 6.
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
    // The position passes through a whole image pixel, so at zoom 4 the view columns 8 and 9 both
    // give the ground position of pixel 2.
    const WorldPoint world = ImageToWorld(ViewToImagePixel(viewX, viewY, zoom), geo);
    if (imageGeoFlag || documentGeoFlag) {
        // To a tenth of a pixel, whatever the unit: "600100.00" for a metre image,
        // "-74.029990" for one in degrees.
        const GroundTextRule rule{.pixelSize = GroundPixelSize(geo), .exact = false};
        texts.world = FormatGroundValue(world.x, rule) + ", " + FormatGroundValue(world.y, rule);
    }
    double longitude = 0.0;
    double latitude = 0.0;
    // The conversion is tried last, only with a projection at hand; if it fails, the geographic
    // text is left unset while the other texts stand. It fills longitude first, whereas the
    // formatter takes latitude first.
    if ((imageGeoFlag || documentGeoFlag) && projection &&
        ProjectedToGeographic(projection, world.x, world.y, longitude, latitude))
        texts.geographic = FormatGeographicPosition(latitude, longitude) + " " + ProjectionDatumName(projection);
    return texts;
}

CropSelection ComputeCropSelection(int viewX0, int viewY0, int viewX1, int viewY1, double zoom, uint32_t imageWidth,
                                   uint32_t imageHeight, const GeoReference& geo, const GeoReference& imageGeo)
{
    // The upper limits are the image's width and height themselves, not the last pixel, because
    // corners are edges here: in an image 1000 wide, a drag from 900 to 1200 selects 100 columns.
    // The cap at INT_MAX keeps the casts in range.
    const auto clamp = [imageWidth, imageHeight](ImagePixel p) {
        const long long right = std::min<long long>(imageWidth, INT_MAX);
        const long long bottom = std::min<long long>(imageHeight, INT_MAX);
        return ImagePixel{static_cast<int>(std::clamp<long long>(p.x, 0, right)),
                          static_cast<int>(std::clamp<long long>(p.y, 0, bottom))};
    };
    const ImagePixel first = clamp(ViewToImagePixel(viewX0, viewY0, zoom));
    const ImagePixel second = clamp(ViewToImagePixel(viewX1, viewY1, zoom));
    CropSelection selection;
    // The drag may run in any direction: the size is the distance between the corners and the
    // origin the smaller of each coordinate. Equal corners give a size of 0.
    selection.width = std::abs(second.x - first.x);
    selection.height = std::abs(second.y - first.y);
    selection.left = std::min(first.x, second.x);
    selection.top = std::min(first.y, second.y);
    // The corner's ground position comes from `geo`, but the pixel sizes below come from
    // `imageGeo`.
    const WorldPoint corner = ImageToWorld({selection.left, selection.top}, geo);
    selection.worldX = corner.x;
    selection.worldY = corner.y;
    selection.pixelSizeX = imageGeo.pixelSizeX;
    selection.pixelSizeY = imageGeo.pixelSizeY;
    return selection;
}

PixelSize FitToPage(uint32_t imageWidth, uint32_t imageHeight, int pageWidth, int pageHeight)
{
    // Keeps the divisions below from dividing by 0.
    if (imageWidth == 0 || imageHeight == 0 || pageWidth <= 0 || pageHeight <= 0)
        return {};
    const double rx = static_cast<double>(pageWidth) / imageWidth;
    const double ry = static_cast<double>(pageHeight) / imageHeight;
    // The smaller ratio decides, so the other side fits too. An image of 4000 x 2000 on a page of
    // 1000 x 1000 has ratios 0.25 and 0.5 and becomes 1000 x 500; fractions are cut off.
    if (rx >= ry)
        return {static_cast<int>(imageWidth * ry), pageHeight};
    return {pageWidth, static_cast<int>(imageHeight * rx)};
}
