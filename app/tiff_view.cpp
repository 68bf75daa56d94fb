// TIFFView: see tiff_view.h. The scroll bars hold the scroll position; a drag step
// sets them and repaints at once so the image follows the mouse without waiting
// for the event loop.
#include "app/tiff_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QWheelEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <cstdlib>
#include <cstring>

#include "app/tiff_doc.h"
#include "app/user_interaction.h"
#include "base/c_format.h"
#include "ui/view_marks.h"
#include "ui/wait_cursor.h"
#include "ui/window_texts.h"

namespace {

// The start-up prompt belongs to the first paint of the process, not of each view.
bool g_firstPaintSeen = false;

// Rows of the image rendered at a time when printing, so a print at printer
// resolution never needs a page-sized copy of the image.
constexpr int64_t kPrintBandBytes = 16 * 1024 * 1024;

}  // namespace

TIFFView::TIFFView(TIFFDoc* document, QWidget* parent) : QAbstractScrollArea(parent), m_document(document)
{
    // Position texts follow the mouse without a button held.
    viewport()->setMouseTracking(true);
    // Every pixel of the viewport is painted (image or white margin).
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);

    connect(m_document, &TIFFDoc::documentUpdated, this, &TIFFView::loadCurrentImage);
    connect(m_document, &TIFFDoc::pixelsArrived, this, &TIFFView::blocksArrived);
    connect(m_document, &TIFFDoc::imageFileFrozen, this, [this] {
        if (m_cache)
            m_cache->freeze();
    });
    // The map is laid out anew: its blocks go with the cache, which stops its reads
    // first; the next update makes a cache for it again.
    connect(m_document, &TIFFDoc::mapReloading, this, [this] {
        m_cache.reset();
        m_cacheSource = nullptr;
        m_frameValid = false;
    });
    loadCurrentImage();
    if (!m_shownOpening)
        setScrollSize({100, 100});
}

TIFFView::~TIFFView()
{
    // The cache's workers post to this view: they stop before any of it goes.
    m_cache.reset();
}

bool TIFFView::showsImage() const
{
    // The document may have dropped the image since it was taken up.
    return m_cache && m_document && m_document->image().source().get() == m_cacheSource;
}

QPoint TIFFView::scrollPosition() const { return {horizontalScrollBar()->value(), verticalScrollBar()->value()}; }

void TIFFView::scrollToPosition(QPoint position)
{
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

void TIFFView::setScrollSize(PixelSize size)
{
    m_scrollSize = size;
    // A scroll bar that appears or goes resizes the viewport later (a queued layout);
    // resizeEvent then sets the ranges again for the new client size.
    const QSize client = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setPageStep(std::max(1, client.width()));
    h->setSingleStep(std::max(1, client.width() / 10));
    h->setRange(0, std::max(0, size.width - client.width()));
    v->setPageStep(std::max(1, client.height()));
    v->setSingleStep(std::max(1, client.height() / 10));
    v->setRange(0, std::max(0, size.height - client.height()));
}

void TIFFView::loadCurrentImage()
{
    m_geoFlag = false;
    m_zoomAnchorValid = false;
    PixelSize scroll{viewport()->width(), viewport()->height()};
    const OpenImage& image = m_document->image();
    followImageSource();
    bool newImage = false;
    if (image.isOpen()) {
        newImage = m_document->imageOpenings() != m_shownOpening;
        if (newImage)
            m_pixelsShownSent = false;
        m_shownOpening = m_document->imageOpenings();
        m_geoFlag = image.placedByOwnTags();
        m_display = ZoomedImageSize(image.width(), image.height(), m_zoom);
        scroll = m_display;
        m_geo = image.geo();
    }
    // The image's edits may have changed (greyscale, brightness, undo): render anew.
    m_frameValid = false;
    setScrollSize(scroll);
    if (newImage) {
        // A new image starts at its upper-left corner, at the zoom last chosen; points
        // picked on the image before it mean nothing here.
        scrollToPosition({0, 0});
        if (m_referenceMode)
            endReferencePointMode();
        m_marker.reset();
        emit imageReplaced();
    }
    emit visibleAreaChanged();
    viewport()->update();
}

void TIFFView::setZoom(double factor)
{
    const QSize client = viewport()->size();
    setZoomAround(factor, QPoint(client.width() / 2, client.height() / 2));
}

void TIFFView::setZoomAround(double factor, QPoint anchor)
{
    if (!IsZoomChange(m_zoom, factor) || factor <= 0)
        return;
    // The image point under the anchor stays under it. While the user has not scrolled
    // since the last zoom about the same anchor, that zoom's exact point is kept, so
    // rounding to whole pixels does not creep across a series of zoom steps (and
    // zooming out until the image fits, then back in, returns to the same place).
    const QPoint scroll = scrollPosition();
    if (!m_zoomAnchorValid || scroll != m_zoomScroll || anchor != m_zoomAnchorClient)
        m_zoomAnchorImage = QPointF((scroll.x() + anchor.x()) / m_zoom, (scroll.y() + anchor.y()) / m_zoom);
    const double imageX = m_zoomAnchorImage.x();
    const double imageY = m_zoomAnchorImage.y();
    m_zoom = factor;
    const OpenImage& image = m_document->image();
    if (image.isOpen()) {
        m_display = ZoomedImageSize(image.width(), image.height(), m_zoom);
        setScrollSize(m_display);
        scrollToPosition(QPoint(static_cast<int>(std::lround(imageX * m_zoom)) - anchor.x(),
                                static_cast<int>(std::lround(imageY * m_zoom)) - anchor.y()));
        m_zoomAnchorValid = true;
        m_zoomAnchorClient = anchor;
        m_zoomScroll = scrollPosition();
        viewport()->repaint();
        if (m_pointerKnown)
            updatePositionTexts(m_lastPointer);
    }
    emit zoomChanged(m_zoom);
}

double TIFFView::fitZoomFactor() const
{
    const OpenImage& image = m_document->image();
    if (!image.isOpen() || image.width() == 0 || image.height() == 0)
        return 0.0;
    // The whole viewport, as it is once no scroll bar is needed.
    const QSize area = maximumViewportSize();
    return std::min(static_cast<double>(area.width()) / image.width(),
                    static_cast<double>(area.height()) / image.height());
}

void TIFFView::stepZoom(int steps, QPoint anchor) { setZoomAround(SteppedZoomFactor(m_zoom, steps), anchor); }

void TIFFView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    m_wheelAngle += event->angleDelta().y();
    const int steps = m_wheelAngle / 120;
    if (steps == 0)
        return;
    m_wheelAngle -= steps * 120;
    stepZoom(steps, event->position().toPoint());
}

bool TIFFView::viewportEvent(QEvent* event)
{
    // A pointer that has left the view points at no pixel and no ground point.
    if (event->type() == QEvent::Leave) {
        m_pointerKnown = false;
        m_texts = PositionTexts();
        emit positionTextsChanged({}, {}, {});
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TIFFView::armCropMode()
{
    m_cropMode = true;
    m_cropDragging = false;
    emit promptChanged(tr("Left click on first point then drag mouse to second point. Keep mouse button down."));
}

void TIFFView::armReferencePointMode()
{
    m_referenceMode = true;
    m_referenceClicks = 0;
    m_referenceMarks.clear();
    viewport()->update();
    emit promptChanged(WindowText(WindowTexts::kSelectFirstReferencePoint));
}

void TIFFView::endReferencePointMode()
{
    m_referenceMode = false;
    m_referenceClicks = 0;
    m_referenceMarks.clear();
    viewport()->update();
    emit promptChanged(WindowText(WindowTexts::kReadyWithStop));
}

void TIFFView::setPointTool(ViewPointTool* tool)
{
    if (m_referenceMode)
        endReferencePointMode();
    m_cropMode = false;
    m_cropDragging = false;
    m_panning = false;
    m_toolDragging = false;
    m_tool = tool;
    viewport()->update();
}

void TIFFView::refreshMarks() { viewport()->update(); }

QPointF TIFFView::clientPointOf(ImagePosition position) const
{
    const QPoint scroll = scrollPosition();
    return {position.column * m_zoom - scroll.x(), position.row * m_zoom - scroll.y()};
}

ImagePosition TIFFView::imagePositionAt(QPoint clientPoint) const
{
    // A drag that leaves the image keeps its point on the edge pixel.
    const QPoint view = clientPoint + scrollPosition();
    const ImagePixel pixel = ViewToImagePixel(view.x(), view.y(), m_zoom);
    const OpenImage& image = m_document->image();
    const auto last = [](uint32_t size) { return static_cast<int>(std::min<uint32_t>(size, INT_MAX)) - 1; };
    return {static_cast<double>(std::clamp(pixel.x, 0, std::max(0, last(image.width())))),
            static_cast<double>(std::clamp(pixel.y, 0, std::max(0, last(image.height()))))};
}

bool TIFFView::onImage(QPoint clientPoint) const
{
    const QPoint view = clientPoint + scrollPosition();
    return showsImage() && view.x() >= 0 && view.y() >= 0 && view.x() < m_display.width && view.y() < m_display.height;
}

void TIFFView::centreOn(ImagePosition position)
{
    const QSize client = viewport()->size();
    scrollToPosition(QPoint(static_cast<int>(std::lround(position.column * m_zoom)) - client.width() / 2,
                            static_cast<int>(std::lround(position.row * m_zoom)) - client.height() / 2));
    viewport()->update();
}

void TIFFView::showMarker(ImagePosition position)
{
    m_marker = position;
    viewport()->update();
}

void TIFFView::clearMarker()
{
    m_marker.reset();
    viewport()->update();
}

void TIFFView::printImage(QPrinter* printer)
{
    if (!printer || !m_document->image().isOpen())
        return;
    QPainter painter(printer);
    if (!painter.isActive())
        return;
    WaitCursor wait;
    printPage(painter, QSize(printer->width(), printer->height()));
}

void TIFFView::printPage(QPainter& painter, QSize page)
{
    const OpenImage& image = m_document->image();
    if (!image.isOpen())
        return;
    const PixelSize printed = FitToPage(image.width(), image.height(), page.width(), page.height());
    if (printed.width <= 0 || printed.height <= 0)
        return;
    // A cache of its own, drawn a band at a time: an image read by region has its
    // blocks at the print's step read here and waited for, so the page shows every
    // pixel, never a block still being read; one held whole is drawn at once.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable arrived;
        uint64_t count = 0;
    };
    auto waiter = std::make_shared<Waiter>();
    DisplayCacheListener listener;
    listener.blockArrived = [waiter] {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        ++waiter->count;
        waiter->arrived.notify_all();
    };
    // A copy: the window's events run between bands, and the print keeps its source.
    const std::shared_ptr<RegionSource> source = image.source();
    const PixelEdits edits = image.edits();
    DisplayCache cache(source, m_cacheBytes / 2,
                       static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)), listener);
    const double zoom = static_cast<double>(printed.width) / source->width();
    const bool byRegion = image.readByRegion();
    // Bands of about one block's height, or of a bounded size for an image in memory, so
    // a print at printer resolution never needs a page-sized buffer.
    const int bandRows = byRegion
                             ? std::clamp(static_cast<int>(kDisplayBlockSide), 1, printed.height)
                             : static_cast<int>(std::clamp<int64_t>(
                                   kPrintBandBytes / (static_cast<int64_t>(printed.width) * 4), 1, printed.height));
    QImage band(printed.width, bandRows, QImage::Format_RGB32);
    if (band.isNull())
        return;
    for (int top = 0; top < printed.height; top += bandRows) {
        const int rows = std::min(bandRows, printed.height - top);
        if (byRegion) {
            emit promptChanged(tr("Printing... %1%").arg(static_cast<int64_t>(top) * 100 / printed.height));
            // The window repaints between bands; input waits, so nothing starts another
            // print or changes the image meanwhile.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        for (;;) {
            uint64_t seen = 0;
            {
                std::lock_guard<std::mutex> lock(waiter->mutex);
                seen = waiter->count;
            }
            cache.beginFrame();
            if (cache.render(printed.width, printed.height, 0, top, zoom, edits, band.bits(), printed.width, rows,
                             static_cast<int>(band.bytesPerLine())) ||
                m_document->imageFileChanged())
                break;
            std::unique_lock<std::mutex> lock(waiter->mutex);
            // Blocks still being decoded in the background arrive without a report: look again.
            waiter->arrived.wait_for(lock, std::chrono::milliseconds(200), [&] { return waiter->count != seen; });
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        painter.drawImage(QPoint(0, top), band, QRect(0, 0, printed.width, rows));
    }
    if (byRegion)
        emit promptChanged(WindowText(WindowTexts::kReady));
}

void TIFFView::setDisplayCacheBytes(size_t bytes)
{
    m_cacheBytes = bytes;
    if (m_cache)
        m_cache->setByteBudget(bytes);
}

void TIFFView::followImageSource()
{
    const std::shared_ptr<RegionSource>& source = m_document->image().source();
    if (source.get() == m_cacheSource && (m_cache || !source))
        return;
    m_cache.reset();
    m_cacheSource = source.get();
    if (!source)
        return;
    DisplayCacheListener listener;
    // Called on the cache's workers: the view is reached through its event queue. The
    // cache (and its workers) go before the view does.
    listener.blockArrived = [this] { QMetaObject::invokeMethod(this, &TIFFView::blocksArrived, Qt::QueuedConnection); };
    listener.readFailed = [this](const Status& status) {
        const QString reason = QString::fromStdString(status.message());
        QMetaObject::invokeMethod(
            this, [this, reason] { blockReadFailed(reason); }, Qt::QueuedConnection);
    };
    m_cache = std::make_unique<DisplayCache>(
        source, m_cacheBytes, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)), listener);
    if (m_document->imageFileChanged())
        m_cache->freeze();
}

void TIFFView::blocksArrived()
{
    if (m_frameExact)
        return;
    m_frameValid = false;
    viewport()->update();
}

void TIFFView::blockReadFailed(const QString& reason)
{
    // A file changed under the image is said by the document, once.
    m_document->checkImageFile();
    if (m_document->imageFileChanged())
        return;
    m_document->reportUnreadablePart(
        tr("Part of %1 could not be read: %2.\nWhat could not be read is shown black.")
            .arg(QDir::toNativeSeparators(QString::fromStdString(m_document->imagePath())), reason));
}

void TIFFView::renderFrameRect(bool image, QPoint scroll, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    if (!image) {
        QPainter(&m_frame).fillRect(rect, Qt::white);
        return;
    }
    uint8_t* target = m_frame.bits() + static_cast<ptrdiff_t>(rect.top()) * m_frame.bytesPerLine() +
                      static_cast<ptrdiff_t>(rect.left()) * 4;
    if (!m_cache->render(m_display.width, m_display.height, scroll.x() + rect.left(), scroll.y() + rect.top(), m_zoom,
                         m_document->image().edits(), target, rect.width(), rect.height(),
                         static_cast<int>(m_frame.bytesPerLine())))
        m_frameExact = false;
}

void TIFFView::refreshFrame()
{
    const QSize client = viewport()->size();
    if (m_frame.size() != client) {
        m_frame = QImage(client, QImage::Format_RGB32);
        m_frameValid = false;
    }
    if (m_frame.isNull())
        return;

    const bool image = showsImage();
    const RegionSource* shown = image ? m_cacheSource : nullptr;
    const QPoint scroll = scrollPosition();
    const int width = client.width();
    const int height = client.height();
    const QPoint delta = scroll - m_frameScroll;
    const bool sameContent = m_frameValid && m_frameSource == shown && m_frameDisplay.width == m_display.width &&
                             m_frameDisplay.height == m_display.height;
    m_frameValid = true;
    m_frameSource = shown;
    m_frameDisplay = m_display;
    m_frameScroll = scroll;
    if (sameContent && delta.isNull())
        return;
    if (image)
        m_cache->beginFrame();
    if (!sameContent || std::abs(delta.x()) >= width || std::abs(delta.y()) >= height) {
        m_frameExact = true;
        renderFrameRect(image, scroll, QRect(0, 0, width, height));
        return;
    }

    // Move what is still visible by the scroll step, then render the strips uncovered.
    const int dx = delta.x();
    const int dy = delta.y();
    const int keptWidth = width - std::abs(dx);
    const int keptHeight = height - std::abs(dy);
    const int toX = std::max(0, -dx);
    const int fromX = std::max(0, dx);
    const auto bytesPerLine = m_frame.bytesPerLine();
    uint8_t* bits = m_frame.bits();
    for (int i = 0; i < keptHeight; ++i) {
        // Walk away from the side being overwritten so no row is read after it was replaced.
        const int toY = dy >= 0 ? i : height - 1 - i;
        const int fromY = toY + dy;
        std::memmove(bits + toY * bytesPerLine + toX * 4, bits + fromY * bytesPerLine + fromX * 4,
                     static_cast<size_t>(keptWidth) * 4);
    }
    if (dy > 0)
        renderFrameRect(image, scroll, QRect(0, keptHeight, width, dy));
    else if (dy < 0)
        renderFrameRect(image, scroll, QRect(0, 0, width, -dy));
    const int rowsTop = std::max(0, -dy);
    if (dx > 0)
        renderFrameRect(image, scroll, QRect(keptWidth, rowsTop, dx, keptHeight));
    else if (dx < 0)
        renderFrameRect(image, scroll, QRect(0, rowsTop, -dx, keptHeight));
}

void TIFFView::paintEvent(QPaintEvent* event)
{
    refreshFrame();
    QPainter painter(viewport());
    const QRect area = event->rect() & m_frame.rect();
    if (!area.isEmpty())
        painter.drawImage(area.topLeft(), m_frame, area);

    if (m_cropMode && m_cropDragging) {
        // Corners kept in view pixels; the scroll position maps them back under the mouse.
        const QPoint scroll = scrollPosition();
        const QPoint a = m_cropViewStart - scroll;
        const QPoint b = m_cropViewEnd - scroll;
        const QPoint corners[4] = {a, QPoint(b.x(), a.y()), b, QPoint(a.x(), b.y())};
        painter.setBrush(Qt::NoBrush);
        // A black band with a white dashed line on it: one of the two contrasts with
        // any imagery beneath.
        painter.setPen(QPen(Qt::black, 3, Qt::SolidLine));
        painter.drawPolygon(corners, 4);
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
        painter.drawPolygon(corners, 4);
    }

    drawReferenceMarks(painter);
    drawToolMarks(painter);

    if (!g_firstPaintSeen) {
        g_firstPaintSeen = true;
        // Queued, so the prompt's modal loop does not run inside this paint.
        QMetaObject::invokeMethod(this, &TIFFView::firstPaint, Qt::QueuedConnection);
    }
    if (m_frameExact && !m_pixelsShownSent && m_frameSource) {
        m_pixelsShownSent = true;
        QMetaObject::invokeMethod(this, &TIFFView::imagePixelsShown, Qt::QueuedConnection);
    }
}

void TIFFView::drawReferenceMarks(QPainter& painter) const
{
    const QPoint scroll = scrollPosition();
    for (size_t i = 0; i < m_referenceMarks.size(); ++i) {
        const ViewPoint view = ImageToViewPoint(m_referenceMarks[i], m_zoom);
        DrawPointMark(painter, QPointF(view.x - scroll.x(), view.y - scroll.y()), QString::number(i + 1));
    }
}

void TIFFView::drawToolMarks(QPainter& painter) const
{
    if (m_tool && showsImage()) {
        const ViewMarks marks = m_tool->toolMarks();
        std::vector<QPointF> points;
        points.reserve(marks.marks.size());
        for (const ViewMarks::Mark& mark : marks.marks)
            points.push_back(clientPointOf(mark.position));
        painter.setRenderHint(QPainter::Antialiasing);
        if (marks.joined)
            DrawMarkLines(painter, points, marks.closed);
        // Only marks in view are drawn, and one per screen pixel: a list of very many
        // points costs no more to paint than the view has pixels.
        const QRectF visible = QRectF(viewport()->rect()).adjusted(-40, -40, 40, 40);
        std::unordered_set<int64_t> drawn;
        for (size_t i = 0; i < points.size(); ++i) {
            if (!visible.contains(points[i]))
                continue;
            const int64_t key = (static_cast<int64_t>(std::lround(points[i].y())) << 32) +
                                static_cast<int64_t>(std::lround(points[i].x()) & 0xFFFFFFFF);
            if (!drawn.insert(key).second)
                continue;
            DrawPointMark(painter, points[i], marks.marks[i].label, marks.marks[i].dimmed);
        }
    }
    if (m_marker && showsImage())
        DrawPointMark(painter, clientPointOf(*m_marker), QString());
}

void TIFFView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() > 0 && viewport()->height() > 0)
        setScrollSize(m_shownOpening ? m_display : m_scrollSize);
    emit visibleAreaChanged();
}

QRectF TIFFView::visibleImageRect() const
{
    const QPoint scroll = scrollPosition();
    const QSize client = viewport()->size();
    return QRectF(scroll.x() / m_zoom, scroll.y() / m_zoom, client.width() / m_zoom, client.height() / m_zoom);
}

void TIFFView::scrollContentsBy(int, int)
{
    emit visibleAreaChanged();
    if (!m_suppressScrollUpdate)
        viewport()->update();
    // Scrolling by keyboard or scroll bar moves the image under a resting pointer.
    if (m_pointerKnown && !m_panning)
        updatePositionTexts(m_lastPointer);
}

QRect TIFFView::cropClientRect(QPoint a, QPoint b) const
{
    // Grown by the wide pen's half width so its outer edge is repainted too.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())))
        .adjusted(-3, -3, 3, 3);
}

void TIFFView::updateProjection()
{
    // Built when the pointer first needs it rather than when the image is opened: a
    // coordinate system read from a ".prj" costs PROJ tens of milliseconds to set up.
    const std::string key = m_geo.crs.empty() && m_geo.hasUtmZone
                                ? CFormat("utm %d %d %d", m_geo.utmZone, m_geo.datumFlag, m_geo.isSouthern)
                                : m_geo.crs;
    if (m_projectionBuilt && key == m_projectionKey)
        return;
    ReleaseProjection(m_projection);
    m_projection = CreateGeoReferenceProjection(m_geo);
    m_projectionKey = key;
    m_projectionBuilt = true;
}

void TIFFView::updatePositionTexts(QPoint clientPoint)
{
    m_lastPointer = clientPoint;
    m_pointerKnown = true;
    const QPoint view = clientPoint + scrollPosition();
    // Ground and geographic positions exist only on an image that is placed.
    const bool inside = onImage(clientPoint);
    const bool documentGeo = inside && m_document && m_document->geoReferencedFlag();
    if (inside && (m_geoFlag || documentGeo))
        updateProjection();
    m_texts =
        ComposePositionTexts(view.x(), view.y(), m_zoom, inside && m_geoFlag, documentGeo, m_geo, m_projection.get());
    emit positionTextsChanged(QString::fromStdString(m_texts.viewPixel), QString::fromStdString(m_texts.world),
                              QString::fromStdString(m_texts.geographic));
    emit pointerMoved(
        QPoint(static_cast<int>(std::floor(view.x() / m_zoom)), static_cast<int>(std::floor(view.y() / m_zoom))),
        inside);
}

void TIFFView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    event->accept();
    const QPoint point = event->position().toPoint();
    if (m_tool && !m_referenceMode && !m_cropMode) {
        // The margin beside the image is no place on it.
        if (onImage(point)) {
            m_toolDragging = true;
            m_tool->toolPressed(imagePositionAt(point), 6.0 / m_zoom);
        }
        return;
    }
    if (!m_referenceMode && !m_cropMode) {
        m_lastMouse = point;
        m_panning = true;
    }
    if (m_cropMode) {
        m_cropStart = m_cropEnd = point;
        m_cropViewStart = m_cropViewEnd = point + scrollPosition();
        m_cropDragging = true;
    }
    if (m_referenceMode) {
        // Two points are taken; the third click only ends the mode.
        if (++m_referenceClicks >= 3) {
            endReferencePointMode();
        } else {
            // Marked before its dialog opens, so the user sees which point the dialog is for.
            const QPoint view = point + scrollPosition();
            m_referenceMarks.push_back(ViewToImagePixel(view.x(), view.y(), m_zoom));
            viewport()->update();
            emit referencePointClicked(view, m_referenceClicks);
        }
    }
}

void TIFFView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_panning) {
        const QPoint scroll = scrollPosition();
        const QSize client = viewport()->size();
        const int x = ClampScrollPosition(scroll.x() - (point.x() - m_lastMouse.x()), m_scrollSize.width,
                                          m_display.width, client.width());
        const int y = ClampScrollPosition(scroll.y() - (point.y() - m_lastMouse.y()), m_scrollSize.height,
                                          m_display.height, client.height());
        m_lastMouse = point;
        if (QPoint(x, y) != scroll) {
            m_suppressScrollUpdate = true;
            scrollToPosition({x, y});
            m_suppressScrollUpdate = false;
            viewport()->repaint();
        }
    }

    updatePositionTexts(point);

    if (m_tool && m_toolDragging && (event->buttons() & Qt::LeftButton))
        m_tool->toolDragged(imagePositionAt(point));

    if (m_cropMode && m_cropDragging) {
        const QRect before = cropClientRect(m_cropStart, m_cropEnd);
        m_cropEnd = point;
        const QPoint scroll = scrollPosition();
        m_cropViewStart = m_cropStart + scroll;
        m_cropViewEnd = point + scroll;
        // The old rectangle is repainted as well, so a shrinking drag leaves no trace.
        viewport()->update(before.united(cropClientRect(m_cropStart, point)));
    }
    event->accept();
}

void TIFFView::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves a mouse mode armed by Crop Selection or Geo-reference by User Points.
    // Escape goes to a point tool, else clears the go-to marker.
    if (event->key() == Qt::Key_Escape && m_tool && !m_referenceMode && !m_cropMode) {
        m_toolDragging = false;
        m_tool->toolEscaped();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_marker && !m_referenceMode && !m_cropMode) {
        clearMarker();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && (m_referenceMode || m_cropMode)) {
        if (m_referenceMode) {
            endReferencePointMode();
        } else {
            m_cropMode = false;
            m_cropDragging = false;
            emit promptChanged(WindowText(WindowTexts::kReady));
            viewport()->update();
        }
        event->accept();
        return;
    }
    // Home and End go to the image's corners, as the scroll bars' own keys do not.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        scrollToPosition(event->key() == Qt::Key_Home
                             ? QPoint(0, 0)
                             : QPoint(horizontalScrollBar()->maximum(), verticalScrollBar()->maximum()));
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TIFFView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_panning = false;
    if (m_tool && m_toolDragging) {
        m_toolDragging = false;
        m_tool->toolReleased(imagePositionAt(event->position().toPoint()));
        return;
    }
    if (!m_cropMode)
        return;

    const QPoint point = event->position().toPoint();
    const bool dragged = m_cropDragging;
    m_cropDragging = false;
    viewport()->update(cropClientRect(m_cropStart, m_cropEnd).united(cropClientRect(m_cropStart, point)));

    const OpenImage& image = m_document->image();
    if (dragged && image.isOpen()) {
        const QPoint scroll = scrollPosition();
        CropSelection selection = ComputeCropSelection(m_cropStart.x() + scroll.x(), m_cropStart.y() + scroll.y(),
                                                       point.x() + scroll.x(), point.y() + scroll.y(), m_zoom,
                                                       image.width(), image.height(), m_geo, image.geo());
        selection.outputPath = m_document->imagePath();
        // A click without a drag, or a drag wholly outside the image, selects nothing.
        if (selection.width > 0 && selection.height > 0)
            emit cropSelected(selection);
    }

    m_cropMode = false;
    emit promptChanged(WindowText(WindowTexts::kReady));
    viewport()->update();
}

void TIFFView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first press of the pair has gone to the tool already.
    if (event->button() == Qt::LeftButton && m_tool && !m_referenceMode && !m_cropMode &&
        onImage(event->position().toPoint())) {
        event->accept();
        m_toolDragging = true;
        m_tool->toolDoubleClicked(imagePositionAt(event->position().toPoint()));
        return;
    }
    mousePressEvent(event);
}
