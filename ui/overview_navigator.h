// The overview navigator: a small panel with the whole of the image shown (an image or
// an image set's map), drawn at the zoom that fits the panel through a block cache of
// its own on the same region source, with the rectangle the view shows. A click or a
// drag moves the view there; the arrow keys move it by a tenth of the visible part.
// Its cache reads on worker threads and reports through the panel's event queue.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <memory>

#include "geo/measure.h"
#include "raster/pixel_edits.h"
#include "raster/region_source.h"

class DisplayCache;

class OverviewNavigator : public QWidget {
    Q_OBJECT
public:
    explicit OverviewNavigator(QWidget* parent = nullptr);
    ~OverviewNavigator() override;

    /// The image to draw, with its edits; null draws nothing. The same source as before
    /// keeps what was drawn (only the edits are applied anew).
    void setSource(std::shared_ptr<RegionSource> source, const PixelEdits& edits);
    /// Stops reading the source and forgets what was drawn of it (the source is to
    /// change under it, or its file went).
    void dropSource();
    /// The part of the image the view shows, in image pixels from the image's outer
    /// upper-left corner.
    void setVisibleRect(const QRectF& rect);
    const QRectF& visibleRect() const { return m_visible; }
    /// The panel's picture of the image as last drawn, and where in the panel it lies.
    QRect pictureRect() const;
    /// The image position under a panel point (kept within the image).
    ImagePosition imagePositionAt(QPointF point) const;

    QSize sizeHint() const override { return {220, 180}; }

signals:
    /// The view is to centre on this image position.
    void centreRequested(ImagePosition position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double fitZoom() const;

    std::shared_ptr<RegionSource> m_source;
    PixelEdits m_edits;
    std::unique_ptr<DisplayCache> m_cache;
    QRectF m_visible;
};
