// The coverage map of the Image Set View: the ground footprint of every image of the
// set, the tile grid of the selected image with its selected sub-image highlighted,
// images removed in the dialog crossed out, and a scale bar. A click on a footprint
// selects that image. The maths (footprints, the fit into the widget, the scale bar's
// length) are pure functions; the widget only draws. Window thread only.
#pragma once

#include <QRectF>
#include <QWidget>

#include <vector>

#include "imageset/records.h"

/// The ground rectangle of an image record: from its insertion point, width x height
/// pixels of its pixel size, Y growing upwards (top = insertionY). Empty when the
/// record has no extent.
QRectF ImageFootprint(const CSIMLib& image);
QRectF SubImageFootprint(const CIMLib& subImage);

/// The length of the scale bar: the largest 1, 2 or 5 x 10^n ground units not longer
/// than `maxGround`; 0 when `maxGround` is not positive.
double ScaleBarLength(double maxGround);

/// The scale bar's text: its length and the unit of the set's ground coordinates
/// ("500 Meters").
QString ScaleBarText(double length, const QString& unit);

/// Maps ground coordinates into a widget of `size` (with `margin` pixels free on every
/// side), keeping the aspect ratio and putting ground north up.
class GroundToWidget {
public:
    GroundToWidget() = default;
    GroundToWidget(const QRectF& ground, const QSizeF& size, double margin);
    QPointF map(double x, double y) const;
    QRectF map(const QRectF& ground) const;
    /// The ground point under a widget point.
    QPointF unmap(const QPointF& point) const;
    double scale() const { return m_scale; }  // widget pixels per ground unit

private:
    QRectF m_ground;
    double m_scale = 0.0;
    double m_offsetX = 0.0;
    double m_offsetY = 0.0;
};

/// A ground footprint as drawn in the widget: mapped, then grown about its centre to
/// at least a few pixels each way, so the smallest image can still be seen and clicked.
QRectF ShownFootprint(const GroundToWidget& toWidget, const QRectF& ground);

class CoverageMap : public QWidget {
    Q_OBJECT
public:
    explicit CoverageMap(QWidget* parent = nullptr);

    /// The lists to draw (not owned; the dialog's working lists) and the records it
    /// removed, drawn crossed out.
    void setSet(const ImageSetLists* lists, const std::vector<CSIMLib>* removed);
    /// The selected image (-1: none) and the position of the selected sub-image in the
    /// sub-image list (-1: none).
    void setSelection(int imageIndex, int subImageIndex);
    /// The unit the scale bar names.
    void setGroundUnit(const QString& unit);
    const QString& groundUnit() const { return m_unit; }
    /// The index of the image whose footprint (as shown) holds the widget point; -1 when none.
    int imageAt(const QPointF& point) const;
    /// The mapping of the set's ground coordinates into the widget at its present size.
    GroundToWidget transform() const;
    QSize sizeHint() const override { return {320, 320}; }

signals:
    void imageClicked(int imageIndex);
    /// A double-click on an image's footprint: the image is to be shown on the set's map.
    void imageDoubleClicked(int imageIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    const ImageSetLists* m_lists = nullptr;
    const std::vector<CSIMLib>* m_removed = nullptr;
    int m_image = -1;
    int m_subImage = -1;
    QString m_unit;
};
