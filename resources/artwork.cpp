/*
 * Paints two pictures from fixed coordinates and colours at each call, keeping no state between
 * calls. The icon is painted afresh for each size on a 64-unit grid that the painter scales to
 * pixels, and the results are gathered in one QIcon. The prompt picture is drawn directly in
 * pixels at a fixed 320 by 160. QPixmap needs a running QGuiApplication, so neither function may
 * be called before one exists.
 */
#include "resources/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap IconPixmap(int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents; without this the corners outside the rounded square
    // would show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in 64ths of the side: at size 16 the scale is 0.25, so a 21-unit tile is
    // 5.25 pixels wide.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2f, 0x6f, 0x4f));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 8, 8);
    const QColor tiles[] = {QColor(0xd8, 0xc4, 0x8a), QColor(0x7f, 0xb3, 0xd5), QColor(0x9c, 0xcc, 0x65),
                            QColor(0xe0, 0xe0, 0xe0)};
    for (int i = 0; i < 4; ++i) {
        painter.setBrush(tiles[i]);
        painter.drawRect(QRectF(10 + (i % 2) * 23, 10 + (i / 2) * 23, 21, 21));
    }
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(IconPixmap(size));
    return icon;
}

QPixmap OpenDatabasePicture()
{
    QPixmap pixmap(320, 160);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 160);
    sky.setColorAt(0, QColor(0xcf, 0xe3, 0xf0));
    sky.setColorAt(1, QColor(0xf4, 0xf7, 0xf9));
    painter.fillRect(pixmap.rect(), sky);

    // A geo-referenced image cut into tiles.
    const QColor tiles[] = {QColor(0xd8, 0xc4, 0x8a), QColor(0x9c, 0xcc, 0x65), QColor(0x7f, 0xb3, 0xd5),
                            QColor(0xbc, 0xaa, 0xa4), QColor(0xa5, 0xd6, 0xa7), QColor(0xe6, 0xc9, 0x9a)};
    painter.setPen(QPen(QColor(0x6b, 0x5b, 0x2e), 1.5));
    for (int i = 0; i < 6; ++i) {
        painter.setBrush(tiles[i]);
        // Column i % 3, row i / 3: tile 4 starts at x = 24 + 44 = 68, y = 30 + 50 = 80.
        painter.drawRect(QRectF(24 + (i % 3) * 44, 30 + (i / 3) * 50, 44, 50));
    }

    // An arrow towards the database file.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x2f, 0x6f, 0x4f), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(170, 80), QPointF(226, 80));
    QPainterPath head;
    head.moveTo(214, 68);
    head.lineTo(230, 80);
    head.lineTo(214, 92);
    painter.drawPath(head);

    // The database file with its lines of records.
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.5));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(244, 36, 56, 88));
    for (int line = 0; line < 6; ++line)
        painter.drawLine(QPointF(252, 50 + line * 12), QPointF(292, 50 + line * 12));
    return pixmap;
}
