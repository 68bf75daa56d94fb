// MeasurePanel: the Measure tool, shown beside the view. Each click on the image adds
// a position; the panel shows the last segment and the total length of the path, or,
// once the polygon is closed (a double-click or Close Polygon), its area and
// perimeter, in the image's ground unit and, when its coordinate system is known, on
// the ellipsoid. A click after a closed polygon starts a new measure; Escape in the
// view or Done ends the tool. The measuring is the core's (MeasurePath,
// MeasurePolygon); the panel keeps the positions and words the results. Window thread.
#pragma once

#include <QWidget>

#include <vector>

#include "geo/measure.h"
#include "raster/raster_image.h"
#include "ui/view_point_tool.h"

class QLabel;
class QPushButton;

class MeasurePanel : public QWidget, public ViewPointTool {
    Q_OBJECT
public:
    explicit MeasurePanel(QWidget* parent = nullptr);

    /// The geo-reference of the image measured on; the positions are forgotten.
    void setGeoReference(const GeoReference& geo);
    const GeoReference& geoReference() const { return m_geo; }
    /// Forgets the positions.
    void clear();
    const std::vector<ImagePosition>& positions() const { return m_positions; }
    bool closed() const { return m_closed; }
    /// The measures of what is shown (status not ok while there are too few positions).
    const PathMeasure& pathMeasure() const { return m_path; }
    const PolygonMeasure& polygonMeasure() const { return m_polygon; }

    QLabel* resultLabel() const { return m_result; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* doneButton() const { return m_done; }

    // ViewPointTool.
    void toolPressed(ImagePosition position, double pickRadius) override;
    void toolDoubleClicked(ImagePosition position) override;
    void toolEscaped() override;
    ViewMarks toolMarks() const override;

public slots:
    /// Close Polygon: joins the last position to the first and measures the area.
    void closePolygon();

signals:
    void marksChanged();
    /// Escape or Done: the tool is to end.
    void finished();

private:
    void measure();

    GeoReference m_geo;
    QString m_unit;  // the ground unit's symbol, as the results show it
    std::vector<ImagePosition> m_positions;
    bool m_closed = false;
    PathMeasure m_path;
    PolygonMeasure m_polygon;

    QLabel* m_result = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_done = nullptr;
};
