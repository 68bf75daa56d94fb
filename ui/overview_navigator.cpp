/*
 * Draws a whole image scaled into the panel and turns clicks, drags and arrow keys into
 * centreRequested() signals. fitZoom() and pictureRect() define one mapping between panel and
 * image, which painting and the mouse share. The panel does not move the marked rectangle itself:
 * it asks for a new centre, and the rectangle changes when setVisibleRect() is called. Arriving
 * blocks queue a repaint, so the picture fills in over several paints.
 */
#include "ui/overview_navigator.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "raster/display_cache.h"

namespace {

// Pixels of the picture's blocks the panel may hold: a picture of a few hundred pixels
// square needs far less.
constexpr size_t kCacheBytes = size_t{16} << 20;

}  // namespace

OverviewNavigator::OverviewNavigator(QWidget* parent) : QWidget(parent)
{
    // Takes focus by Tab and by click; without focus keyPressEvent() would not receive the arrow
    // keys.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Overview navigator"));
    setAccessibleDescription(
        tr("The whole image with the part the view shows. Click, drag or use the arrow keys "
           "to move the view."));
    setMinimumSize(120, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

OverviewNavigator::~OverviewNavigator()
{
    // The cache's workers post to this panel: they stop before it goes.
    m_cache.reset();
}

void OverviewNavigator::setSource(std::shared_ptr<RegionSource> source, const PixelEdits& edits)
{
    m_edits = edits;
    if (source != m_source || (source && !m_cache)) {
        // The old cache ends before its source is replaced. With a null source no new cache is
        // made, and painting stops after the background.
        m_cache.reset();
        m_source = std::move(source);
        if (m_source) {
            DisplayCacheListener listener;
            listener.blockArrived = [this] {
                // The callback comes from a reading thread, and a widget may be updated only on
                // its own, so the call is queued. qOverload<>() picks the update() without
                // arguments.
                QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
            };
            m_cache = std::make_unique<DisplayCache>(m_source, kCacheBytes, 1, listener);
        }
    }
    update();
}

void OverviewNavigator::dropSource()
{
    m_cache.reset();
    m_source.reset();
    update();
}

void OverviewNavigator::setVisibleRect(const QRectF& rect)
{
    if (rect == m_visible)
        return;
    m_visible = rect;
    update();
}

double OverviewNavigator::fitZoom() const
{
    if (!m_source || m_source->width() == 0 || m_source->height() == 0)
        return 0.0;
    // The smaller ratio lets both sides fit, with 4 pixels left over for a margin. A 220 x 180
    // panel and a 4320 x 1760 image give min(216 / 4320, 176 / 1760) = 0.05, hence a picture of
    // 216 x 88 at (2, 46).
    return std::min(double(std::max(1, width() - 4)) / m_source->width(),
                    double(std::max(1, height() - 4)) / m_source->height());
}

QRect OverviewNavigator::pictureRect() const
{
    const double zoom = fitZoom();
    if (zoom <= 0.0)
        return {};
    // At least one pixel each way, so a very long, thin image does not round to an empty picture:
    // 10 rows at zoom 0.02 make 0.2, drawn as 1.
    const int w = std::max(1, static_cast<int>(std::lround(m_source->width() * zoom)));
    const int h = std::max(1, static_cast<int>(std::lround(m_source->height() * zoom)));
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

ImagePosition OverviewNavigator::imagePositionAt(QPointF point) const
{
    const QRect picture = pictureRect();
    if (picture.isEmpty())
        return {};
    // Not zero here, since a zoom of 0 gives an empty picture. At zoom 0.05 with the picture's
    // left at 2, panel x 110 gives 108 / 0.05 - 0.5 = 2159.5, the middle of columns 0 to 4319.
    // Points beyond the picture are held to its border pixels, so a drag may leave it.
    const double zoom = fitZoom();
    // The picture's edge is the image's outer edge; a pixel's centre lies half a pixel in.
    const double column = std::clamp((point.x() - picture.left()) / zoom - 0.5, 0.0, double(m_source->width() - 1));
    const double row = std::clamp((point.y() - picture.top()) / zoom - 0.5, 0.0, double(m_source->height() - 1));
    return {column, row};
}

void OverviewNavigator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect picture = pictureRect();
    if (picture.isEmpty() || !m_cache)
        return;
    QImage image(picture.size(), QImage::Format_RGB32);
    m_cache->beginFrame();
    m_cache->render(picture.width(), picture.height(), 0, 0, fitZoom(), m_edits, image.bits(), image.width(),
                    image.height(), static_cast<int>(image.bytesPerLine()));
    painter.drawImage(picture.topLeft(), image);
    if (!m_visible.isEmpty()) {
        const double zoom = fitZoom();
        // m_visible counts from the image's outer corner, so scaling alone is enough, without the
        // half pixel used for positions.
        const QRectF shown(picture.left() + m_visible.left() * zoom, picture.top() + m_visible.top() * zoom,
                           m_visible.width() * zoom, m_visible.height() * zoom);
        painter.setPen(QPen(QColor(220, 40, 40), 2));
        // Clipped to the picture, then drawn one pixel in, so that the 2-pixel pen does not spill
        // over the picture's edge.
        painter.drawRect(shown.intersected(QRectF(picture)).adjusted(1, 1, -1, -1));
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void OverviewNavigator::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !pictureRect().isEmpty())
        emit centreRequested(imagePositionAt(event->position()));
}

void OverviewNavigator::mouseMoveEvent(QMouseEvent* event)
{
    // A move event names no button of its own, so the buttons held down are tested instead.
    if ((event->buttons() & Qt::LeftButton) && !pictureRect().isEmpty())
        emit centreRequested(imagePositionAt(event->position()));
}

void OverviewNavigator::keyPressEvent(QKeyEvent* event)
{
    // Without a visible part there is no centre to step from; the key goes to the base class, as
    // unhandled keys do below.
    if (m_visible.isEmpty() || pictureRect().isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    QPointF centre = m_visible.center();
    // A step is at least one image pixel, so the keys still move a view zoomed in far: a width of
    // 5 would otherwise give 0.5.
    const double dx = std::max(1.0, m_visible.width() / 10);
    const double dy = std::max(1.0, m_visible.height() / 10);
    switch (event->key()) {
    case Qt::Key_Left:
        centre.rx() -= dx;
        break;
    case Qt::Key_Right:
        centre.rx() += dx;
        break;
    case Qt::Key_Up:
        centre.ry() -= dy;
        break;
    case Qt::Key_Down:
        centre.ry() += dy;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Changes from outer-corner coordinates to positions counted from pixel centres: a visible
    // part from 0 to 100 has its centre at 50, and Right asks for 60 - 0.5 = 59.5.
    emit centreRequested({centre.x() - 0.5, centre.y() - 0.5});
}
