// The arithmetic of the image view, kept apart from the widget so it can be tested
// by tables: the zoom levels of the zoom bar, the size of the zoomed image, the
// clamping of the scroll position while the image is dragged, the chain view pixel
// -> image pixel -> ground point, the status-bar texts, the crop selection and the
// fitting of a print to its page. (The pixels themselves are drawn by DisplayCache.)
// No Qt here; everything is a pure function of its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "raster/raster_image.h"

class UtmProjection;

/// The factors behind the zoom bar's 17 entries, "10%" to "400%", in list order.
inline constexpr std::array<double, 17> kZoomFactors = {0.1,  0.2,  0.25, 0.33, 0.5,  0.67, 0.75, 0.9, 1.0,
                                                        1.25, 1.33, 1.5,  1.67, 1.75, 2.0,  3.0,  4.0};
/// Index of "100%" in the zoom list.
inline constexpr int kDefaultZoomIndex = 8;

/// Factor of the zoom list entry `index`; 0 when the index is outside the list.
double ZoomFactorForIndex(int index);

/// True when `requested` differs from `current` by more than 0.01: smaller changes
/// are ignored, so choosing the zoom already shown does no work.
bool IsZoomChange(double current, double requested);

/// Zoom In (`steps` > 0) or Zoom Out (`steps` < 0) from any factor, a listed one or not
/// (Fit): each step goes to the next listed factor above (below) the one reached, taking
/// only factors that IsZoomChange tells apart from it. Past either end of the list the
/// factor stays where it is.
double SteppedZoomFactor(double current, int steps);

struct PixelSize {
    int width = 0;
    int height = 0;
};

/// The image's size at `zoom`: each side times the zoom plus 0.5, truncated (limited
/// to the int range so a huge image at 400% still gives a usable scroll size).
PixelSize ZoomedImageSize(uint32_t width, uint32_t height, double zoom);

/// One coordinate of the scroll position after a drag step: at least 0, at most the
/// zoomed extent, at most max(0, displayExtent - clientExtent). An image smaller than
/// the client therefore cannot be dragged.
int ClampScrollPosition(int wanted, int zoomedExtent, int displayExtent, int clientExtent);

struct ImagePixel {
    int x = 0;
    int y = 0;
};

/// A view pixel (client point plus scroll position) divided by the zoom, value + 0.5 truncated.
ImagePixel ViewToImagePixel(int viewX, int viewY, double zoom);

/// Where an image pixel lies in view pixels at `zoom`: the point ViewToImagePixel takes
/// back to that pixel, so a mark drawn there sits where the pixel was clicked.
struct ViewPoint {
    double x = 0.0;
    double y = 0.0;
};
ViewPoint ImageToViewPoint(ImagePixel pixel, double zoom);

struct WorldPoint {
    double x = 0.0;
    double y = 0.0;
};

/// Ground position of the centre of an image pixel by the full affine geo-reference:
/// X grows with the column, Y falls as rows grow, each turned by the rotation terms.
WorldPoint ImageToWorld(ImagePixel pixel, const GeoReference& geo);

/// Texts of status panes 1 to 3 for the mouse at a view pixel.
struct PositionTexts {
    std::string viewPixel;  // "%dx%d" of the view pixel
    std::string
        world;  // "X, Y" to a tenth of a pixel (at least two decimals) when a geo-reference is known, else empty
    std::string geographic;  // degrees-minutes-seconds and the datum ("NAD27"), when the coordinate system is known
};

/// `imageGeoFlag`: the image carries its own geo-reference (GeoTIFF); `documentGeoFlag`:
/// the document read a world file. The geographic text is shown for either, and is
/// empty when the projection (from the image's coordinate system, or its citation's
/// UTM zone) is null or cannot convert the point.
PositionTexts ComposePositionTexts(int viewX, int viewY, double zoom, bool imageGeoFlag, bool documentGeoFlag,
                                   const GeoReference& geo, const UtmProjection* projection);

/// The rectangle dragged in crop mode, in image pixels, with where it lies on the ground;
/// what the Clip Selection dialog is opened with.
struct CropSelection {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    double worldX = 0.0;  // ground position of the upper-left pixel (left, top)
    double worldY = 0.0;
    double pixelSizeX = 0.0;  // the source image's ground pixel size
    double pixelSizeY = 0.0;
    std::string outputPath;  // proposed: the document's image path
};

/// Selection from the two corners of a crop drag, given in view pixels, in any order.
/// Each corner is clamped to the image of imageWidth x imageHeight pixels, so a drag
/// past an edge ends at it and a drag wholly outside gives an empty selection. The
/// ground point comes from `geo`, the pixel sizes from `imageGeo` (the image's own record).
CropSelection ComputeCropSelection(int viewX0, int viewY0, int viewX1, int viewY1, double zoom, uint32_t imageWidth,
                                   uint32_t imageHeight, const GeoReference& geo, const GeoReference& imageGeo);

/// Size of a print fitted to a page: the image scaled by the smaller of the page/image
/// ratios, the page filling the other side exactly.
PixelSize FitToPage(uint32_t imageWidth, uint32_t imageHeight, int pageWidth, int pageHeight);
