/*
 * Draws each mark in two passes over the same geometry, a black pen 4 wide and then a coloured one
 * 2 wide, which leaves a black edge of 1 on both sides. The painter's pen and brush are left
 * changed for the caller.
 */
#include "ui/view_marks.h"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QPen>

void DrawPointMark(QPainter& painter, QPointF centre, const QString& label, bool dimmed)
{
    constexpr double kArm = 12.0;  // half the length of the cross's arms
    constexpr double kRadius = 8.0;
    const QLineF lines[2] = {QLineF(centre.x() - kArm, centre.y(), centre.x() + kArm, centre.y()),
                             QLineF(centre.x(), centre.y() - kArm, centre.x(), centre.y() + kArm)};
    // Up and to the right of the circle: 11 each way from the centre.
    const QPointF labelAt = centre + QPointF(kRadius + 3, -kRadius - 3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 4));
    painter.drawLines(lines, 2);
    painter.drawEllipse(centre, kRadius, kRadius);
    // The black copy lies 1 right and 1 down, as a shadow of the text drawn last.
    if (!label.isEmpty())
        painter.drawText(labelAt + QPointF(1, 1), label);
    painter.setPen(QPen(dimmed ? QColor(190, 190, 190) : QColor(255, 255, 0), 2));
    painter.drawLines(lines, 2);
    painter.drawEllipse(centre, kRadius, kRadius);
    if (!label.isEmpty())
        painter.drawText(labelAt, label);
}

void DrawMarkLines(QPainter& painter, const std::vector<QPointF>& points, bool closed)
{
    // A single point has no line to draw.
    if (points.size() < 2)
        return;
    painter.setBrush(Qt::NoBrush);
    for (const QPen& pen : {QPen(Qt::black, 4), QPen(QColor(255, 255, 0), 2)}) {
        painter.setPen(pen);
        if (closed)
            painter.drawPolygon(points.data(), static_cast<int>(points.size()));
        else
            painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
}
