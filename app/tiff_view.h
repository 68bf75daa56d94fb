// TIFFView: the single scrolling view of the document's current image. It shows the
// image the document calls current (the view never chooses one) at the chosen zoom,
// takes it up again whenever the document announces a change, lets the user drag it,
// reports the mouse position (view pixel, ground point, latitude/longitude) through
// signals that the frame puts into the status bar, carries the crop and
// reference-point mouse modes, hands the left button to a point tool while one is on
// (control points, measure) and draws its marks, centres on a position with a marker
// (Go to Coordinate) and prints the image fitted to the page.
//
// The view keeps no zoomed copy of the image: each paint draws only the exposed part
// at the current zoom through the image's block cache (DisplayCache), which draws an
// image held whole straight from memory and one read by region from blocks of its
// file, with the document's edits applied; printing goes the same way. The view keeps
// the cache of the image it shows and draws nothing once the document has dropped it.
// Everything runs on the window's thread.
#pragma once

#include <QAbstractScrollArea>
#include <QMetaType>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "geo/projection.h"
#include "raster/display_cache.h"
#include "raster/raster_image.h"
#include "ui/view_math.h"
#include "ui/view_point_tool.h"

class QPainter;
class QPrinter;
class TIFFDoc;

class TIFFView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TIFFView(TIFFDoc* document, QWidget* parent = nullptr);
    ~TIFFView() override;

    /// Zoom bar entry chosen: ignored within 0.01 of the current factor; stored even
    /// when there is no image, so the next image is shown at it.
    /// The centre of the view stays on the same image point.
    void setZoom(double factor);
    /// The same, keeping the image point under `anchor` (a client point) in place.
    void setZoomAround(double factor, QPoint anchor);
    double zoomFactor() const { return m_zoom; }
    /// Moves `steps` zoom-list levels up (positive) or down from the current factor.
    void stepZoom(int steps, QPoint anchor);
    /// The factor that shows the whole current image in the view; 0 without an image.
    double fitZoomFactor() const;

    /// Crop Selection command: the next left drag selects the rectangle to crop.
    void armCropMode();
    /// Geo-reference by User Points: the next two left clicks are reference points,
    /// the third ends the mode. Each point taken is marked on the image until it ends.
    void armReferencePointMode();
    /// Ends Geo-reference by User Points (Escape, a cancelled point, a new image) and
    /// removes its marks.
    void endReferencePointMode();
    /// Gives the left mouse button to `tool` (null: back to dragging the image), in
    /// place of any tool before; the view does not own it. Crop and reference-point
    /// modes end.
    void setPointTool(ViewPointTool* tool);
    ViewPointTool* pointTool() const { return m_tool; }
    /// The tool's marks changed: they are drawn again.
    void refreshMarks();
    /// Scrolls so that the image position lies at the centre of the viewport (as near
    /// as the scroll range allows).
    void centreOn(ImagePosition position);
    /// Go to Coordinate's marker at an image position, until cleared, Escape or a new image.
    void showMarker(ImagePosition position);
    void clearMarker();
    const std::optional<ImagePosition>& marker() const { return m_marker; }
    /// The client point (viewport coordinates) where an image position is drawn.
    QPointF clientPointOf(ImagePosition position) const;
    /// Prints the current image fitted to the printer's page (also used for the preview).
    void printImage(QPrinter* printer);
    /// Draws the current image fitted to a page of `page` device pixels, from its
    /// upper-left corner, as printImage() prints it.
    void printPage(QPainter& painter, QSize page);

    /// The scroll position: the zoomed-image pixel shown at the viewport's top-left.
    QPoint scrollPosition() const;
    /// Moves the scroll position; the scroll bars keep it within the scroll size.
    void scrollToPosition(QPoint position);
    /// Size of the zoomed image being shown (0 x 0 before any image).
    PixelSize displaySize() const { return m_display; }
    /// Size the scroll bars range over.
    PixelSize scrollSize() const { return m_scrollSize; }
    bool cropModeOn() const { return m_cropMode; }
    bool referencePointModeOn() const { return m_referenceMode; }
    /// The image pixels of the reference points taken so far, in click order.
    const std::vector<ImagePixel>& referenceMarks() const { return m_referenceMarks; }
    /// The part of the image the viewport shows, in image pixels from the image's outer
    /// upper-left corner (it may reach past the image).
    QRectF visibleImageRect() const;
    /// The texts last sent for status panes 1 to 3.
    const PositionTexts& positionTexts() const { return m_texts; }

    /// The image loading run on every document update: the document's current image is
    /// taken up with its geo-reference and projection, and the scroll size follows.
    void loadCurrentImage();

    /// The most memory the blocks of an image read from its file may take.
    void setDisplayCacheBytes(size_t bytes);
    /// The block cache that draws the image shown; null before an image is shown.
    const DisplayCache* displayCache() const { return m_cache.get(); }

signals:
    void promptChanged(const QString& text);
    void positionTextsChanged(const QString& viewPixel, const QString& world, const QString& geographic);
    /// The pointer moved over the viewport: the image pixel under it (column, row), and
    /// whether it lies on the image at all.
    void pointerMoved(QPoint imagePixel, bool onImage);
    /// Emitted once in the life of the process, just after the first paint of a view.
    void firstPaint();
    /// Emitted after the first paint that shows an image's own pixels everywhere it
    /// shows the image (not blocks still being read), once per image taken up.
    void imagePixelsShown();
    void cropSelected(const CropSelection& selection);
    /// A left click in reference-point mode, in view pixels (client point plus scroll
    /// position); `clickNumber` is 1 for the first point and 2 for the second.
    void referencePointClicked(QPoint viewPixel, int clickNumber);
    /// The part of the image shown moved, grew or shrank (scroll, zoom, resize, image).
    void visibleAreaChanged();
    /// The zoom factor changed (by the view itself or through setZoom).
    void zoomChanged(double factor);
    /// Another image was taken up: positions picked on the one before mean nothing here.
    void imageReplaced();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// The document still holds the image the cache draws.
    bool showsImage() const;
    void setScrollSize(PixelSize size);
    void updatePositionTexts(QPoint clientPoint);
    void updateProjection();
    QRect cropClientRect(QPoint a, QPoint b) const;
    /// Brings m_frame up to the current image, zoom and scroll position.
    void refreshFrame();
    void renderFrameRect(bool image, QPoint scroll, const QRect& rect);
    /// The reference points taken, each at its image pixel at the current zoom and scroll.
    void drawReferenceMarks(QPainter& painter) const;
    /// The point tool's marks and the go-to marker.
    void drawToolMarks(QPainter& painter) const;
    /// The image position under a client point, in whole pixels as the status bar has it.
    /// Kept within the image, for a drag that leaves it.
    ImagePosition imagePositionAt(QPoint clientPoint) const;
    /// The client point lies on the image shown (not on the margin beside it).
    bool onImage(QPoint clientPoint) const;
    /// Makes, keeps or drops the block cache for the document's image.
    void followImageSource();
    /// Blocks arrived: the frame is drawn again at the next paint.
    void blocksArrived();
    /// A block could not be read: said once per image, unless the file changed (the
    /// document says that).
    void blockReadFailed(const QString& reason);

    TIFFDoc* m_document;
    double m_zoom = 1.0;

    // What is painted: the open of the document it was taken up from, its zoomed size.
    uint64_t m_shownOpening = 0;
    PixelSize m_display;
    PixelSize m_scrollSize;
    // What the viewport shows, rendered for m_frameScroll. A drag step shifts it and
    // renders only the strips that came into view.
    QImage m_frame;
    bool m_frameValid = false;
    QPoint m_frameScroll;
    const RegionSource* m_frameSource = nullptr;
    PixelSize m_frameDisplay;

    bool m_geoFlag = false;
    GeoReference m_geo;
    // The conversion to latitude/longitude for m_geo, built when the pointer first needs
    // it and rebuilt only when the coordinate system (or citation zone) changes.
    UtmProjectionHandle m_projection;
    std::string m_projectionKey;
    bool m_projectionBuilt = false;  // m_projection is what m_projectionKey gives (maybe none)

    bool m_panning = false;
    QPoint m_lastMouse;
    // Where the pointer was last seen over the viewport, for texts after a keyboard scroll.
    QPoint m_lastPointer;
    bool m_pointerKnown = false;
    int m_wheelAngle = 0;
    // The image point the last zoom kept in place, and where it left the view.
    bool m_zoomAnchorValid = false;
    QPointF m_zoomAnchorImage;
    QPoint m_zoomAnchorClient;
    QPoint m_zoomScroll;
    bool m_suppressScrollUpdate = false;

    bool m_cropMode = false;
    bool m_cropDragging = false;
    QPoint m_cropStart;  // client points of the drag
    QPoint m_cropEnd;
    QPoint m_cropViewStart;  // the same, in view pixels, as drawn
    QPoint m_cropViewEnd;

    bool m_referenceMode = false;
    int m_referenceClicks = 0;
    std::vector<ImagePixel> m_referenceMarks;

    ViewPointTool* m_tool = nullptr;
    bool m_toolDragging = false;  // the left button went down with the tool on
    std::optional<ImagePosition> m_marker;

    PositionTexts m_texts;

    // What draws the image shown, for the source it draws.
    std::unique_ptr<DisplayCache> m_cache;
    const RegionSource* m_cacheSource = nullptr;
    size_t m_cacheBytes = size_t{192} << 20;
    bool m_frameExact = true;  // the last frame drew no block still being read
    bool m_pixelsShownSent = false;
};

Q_DECLARE_METATYPE(CropSelection)
