/*
 * Fits the ground rectangles of an image set into the widget, paints them, and turns a mouse
 * position back into an image index. The setters only store what they are given and ask for a
 * repaint; transform() computes the fit afresh for each paint and each hit test, so it follows the
 * widget's size and the lists as they are. Painting and hit testing share transform() and
 * ShownFootprint, which keeps clicks in step with what is drawn. The lists are borrowed pointers
 * read on those later events, so they must stay alive until setSet replaces them.
 */
#include "ui/coverage_map.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "base/c_format.h"

namespace {

constexpr double kMargin = 12.0;
// A footprint is drawn, and takes clicks, at least this many pixels wide and high: in a
// set that spans a whole region an image is otherwise a speck no one can click.
constexpr double kSmallestFootprint = 9.0;

// `top` is the north edge, but QRectF's top() is the smaller y, so the rectangle is stored from
// the south edge up. With top 500 and height 50 it spans y 450 to 500, and bottom() gives the
// north edge, 500.
QRectF GroundRect(double left, double top, double width, double height)
{
    // Written as !(x > 0) so that NaN is refused too. The null rectangle returned leaves a union
    // unchanged, so such a record does not disturb the fit.
    if (!(width > 0) || !(height > 0) || !std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) ||
        !std::isfinite(height))
        return {};
    return QRectF(left, top - height, width, height);
}

}  // namespace

QRectF ImageFootprint(const CSIMLib& image)
{
    return GroundRect(image.insertionX, image.insertionY, image.width * image.pixelSize,
                      image.height * image.pixelSize);
}

QRectF ShownFootprint(const GroundToWidget& toWidget, const QRectF& ground)
{
    const QRectF box = toWidget.map(ground);
    // Half the shortfall goes to each side: a box 3 wide and 20 high grows by 3 left and right to
    // a width of 9, and keeps its height.
    const double growX = std::max(0.0, (kSmallestFootprint - box.width()) / 2);
    const double growY = std::max(0.0, (kSmallestFootprint - box.height()) / 2);
    return box.adjusted(-growX, -growY, growX, growY);
}

QRectF SubImageFootprint(const CIMLib& subImage)
{
    return GroundRect(subImage.insertionX, subImage.insertionY, subImage.width * subImage.pixelSize,
                      subImage.height * subImage.pixelSize);
}

double ScaleBarLength(double maxGround)
{
    if (!(maxGround > 0) || !std::isfinite(maxGround))
        return 0.0;
    // The power of ten at or below the limit: for 730 the logarithm is 2.86, so the power is 100
    // and the loop returns 5 x 100 = 500. The floor also serves limits below 1: 0.3 gives 0.1,
    // then 0.2.
    const double power = std::pow(10.0, std::floor(std::log10(maxGround)));
    for (const double step : {5.0, 2.0, 1.0})
        if (step * power <= maxGround)
            return step * power;
    // Reached when rounding in log10 or pow leaves even 1 x power just above the limit.
    return power;
}

QString ScaleBarText(double length, const QString& unit)
{
    return QString::fromStdString(CFormat("%g", length)) + QLatin1Char(' ') + unit;
}

GroundToWidget::GroundToWidget(const QRectF& ground, const QSizeF& size, double margin) : m_ground(ground)
{
    // The lower bound of 1 keeps the scale positive when the widget is smaller than its two
    // margins.
    const double width = std::max(size.width() - 2 * margin, 1.0);
    const double height = std::max(size.height() - 2 * margin, 1.0);
    // An empty ground leaves the scale at 0, which unmap and paintEvent take as nothing to map.
    if (ground.width() <= 0 || ground.height() <= 0)
        return;
    // The smaller ratio makes both directions fit, and the spare room is split evenly. Ground 1000
    // x 500 in a 224 x 224 widget with margin 12 has 200 x 200 to fill: the scale is 0.2, the
    // offsets 12 and 62.
    m_scale = std::min(width / ground.width(), height / ground.height());
    m_offsetX = margin + (width - ground.width() * m_scale) / 2;
    m_offsetY = margin + (height - ground.height() * m_scale) / 2;
}

QPointF GroundToWidget::map(double x, double y) const
{
    // Ground Y grows north, widget Y grows down.
    return {m_offsetX + (x - m_ground.left()) * m_scale, m_offsetY + (m_ground.bottom() - y) * m_scale};
}

QRectF GroundToWidget::map(const QRectF& ground) const
{
    // bottom() is the north edge of a ground rectangle, so the first corner becomes the upper left
    // one in the widget.
    return QRectF(map(ground.left(), ground.bottom()), map(ground.right(), ground.top())).normalized();
}

QPointF GroundToWidget::unmap(const QPointF& point) const
{
    if (m_scale <= 0)
        return {};
    return {m_ground.left() + (point.x() - m_offsetX) / m_scale, m_ground.bottom() - (point.y() - m_offsetY) / m_scale};
}

CoverageMap::CoverageMap(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(200, 200);
    setAccessibleName(tr("Coverage map"));
    setAccessibleDescription(tr("Ground footprints of the images of the set; click one to select it"));
}

// Either pointer may be null. The selection is kept, so it may not fit the new lists; paintEvent
// checks its range before using it.
void CoverageMap::setSet(const ImageSetLists* lists, const std::vector<CSIMLib>* removed)
{
    m_lists = lists;
    m_removed = removed;
    update();
}

void CoverageMap::setGroundUnit(const QString& unit)
{
    m_unit = unit;
    update();
}

void CoverageMap::setSelection(int imageIndex, int subImageIndex)
{
    m_image = imageIndex;
    m_subImage = subImageIndex;
    update();
}

GroundToWidget CoverageMap::transform() const
{
    QRectF bounds;
    if (m_lists)
        for (const auto& image : m_lists->images)
            if (image)
                bounds = bounds.united(ImageFootprint(*image));
    // Removed images still count towards the bounds, so the fit does not jump when an image moves
    // from the lists to the removed records.
    if (m_removed)
        for (const CSIMLib& image : *m_removed)
            bounds = bounds.united(ImageFootprint(image));
    return GroundToWidget(bounds, size(), kMargin);
}

int CoverageMap::imageAt(const QPointF& point) const
{
    if (!m_lists)
        return -1;
    const GroundToWidget toWidget = transform();
    // Of the footprints under the point the smallest is taken, so an image lying inside
    // a larger one can be picked too; among equal ones the image drawn last, on top.
    int found = -1;
    double foundArea = 0.0;
    for (int k = static_cast<int>(m_lists->images.size()) - 1; k >= 0; --k) {
        const auto& image = m_lists->images[static_cast<size_t>(k)];
        // Without this test ShownFootprint would grow an empty footprint into a clickable box.
        if (!image || ImageFootprint(*image).isEmpty())
            continue;
        // The extra pixel lets the outline itself take clicks. Areas are compared as shown, not as
        // on the ground: two specks both come to about 11 x 11, whatever their true sizes.
        const QRectF box = ShownFootprint(toWidget, ImageFootprint(*image)).adjusted(-1, -1, 1, 1);
        const double area = box.width() * box.height();
        if (box.contains(point) && (found < 0 || area < foundArea)) {
            found = k;
            foundArea = area;
        }
    }
    return found;
}

void CoverageMap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const GroundToWidget toWidget = transform();
    if (!m_lists || toWidget.scale() <= 0)
        return;

    painter.setPen(QPen(palette().text().color(), 1));
    painter.setBrush(Qt::NoBrush);
    // The selected image is left out here and drawn last, so its outline lies on top of its
    // neighbours.
    for (size_t k = 0; k < m_lists->images.size(); ++k)
        if (m_lists->images[k] && static_cast<int>(k) != m_image && !ImageFootprint(*m_lists->images[k]).isEmpty())
            painter.drawRect(ShownFootprint(toWidget, ImageFootprint(*m_lists->images[k])));

    if (m_removed) {
        painter.setPen(QPen(Qt::red, 1));
        for (const CSIMLib& image : *m_removed) {
            if (ImageFootprint(image).isEmpty())
                continue;
            const QRectF box = ShownFootprint(toWidget, ImageFootprint(image));
            painter.drawRect(box);
            painter.drawLine(box.topLeft(), box.bottomRight());
            painter.drawLine(box.topRight(), box.bottomLeft());
        }
    }

    // The sign is tested before the cast, as -1 would become a huge index.
    if (m_image >= 0 && static_cast<size_t>(m_image) < m_lists->images.size() && m_lists->images[m_image]) {
        const QColor highlight = palette().highlight().color();
        const SubImageRange range = SubImagesOf(*m_lists, static_cast<size_t>(m_image));
        painter.setPen(QPen(highlight, 1));
        for (size_t s = range.first; s < range.end; ++s) {
            if (!m_lists->subImages[s])
                continue;
            // Tiles are mapped without the minimum size, since grown neighbours would overlap.
            const QRectF box = toWidget.map(SubImageFootprint(*m_lists->subImages[s]));
            if (static_cast<int>(s) == m_subImage)
                painter.fillRect(box, QColor(highlight.red(), highlight.green(), highlight.blue(), 110));
            painter.drawRect(box);
        }
        painter.setPen(QPen(highlight, 2));
        painter.drawRect(ShownFootprint(toWidget, ImageFootprint(*m_lists->images[m_image])));
    }

    // Scale bar: a round ground length about a quarter of the width, bottom left.
    const double length = ScaleBarLength((width() / 4.0) / toWidget.scale());
    if (length > 0) {
        // With a width of 400 and a scale of 0.3 the limit is 333 ground units, the length 200 and
        // the bar 60 pixels.
        const double pixels = length * toWidget.scale();
        const QPointF start(kMargin, height() - kMargin / 2);
        painter.setPen(QPen(palette().text().color(), 2));
        painter.drawLine(start, start + QPointF(pixels, 0));
        painter.drawText(QPointF(kMargin, height() - kMargin), ScaleBarText(length, m_unit));
    }
}

void CoverageMap::mousePressEvent(QMouseEvent* event)
{
    const int k = imageAt(event->position());
    if (k >= 0)
        emit imageClicked(k);
}

// Qt delivers a press before the double-click, so imageClicked has already been emitted for the
// first press.
void CoverageMap::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int k = imageAt(event->position());
    if (k >= 0)
        emit imageDoubleClicked(k);
}
