/*
 * Turns a growing list of image positions into measurement text. Clicks, the buttons and a new
 * geo-reference change m_positions or m_closed and end in measure(), which recomputes the results,
 * rewrites the label, sets the buttons and emits marksChanged(); a listener can then fetch the
 * same positions through toolMarks(). The unit text is chosen per geo-reference and words the
 * planar figures, while the ellipsoid figures are worded in metres.
 */
#include "ui/measure_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "geo/crs.h"

namespace {

// Lengths to the millimetre (or its like in feet), areas to the square millimetre.
QString Length(double value) { return QString::number(value, 'f', 3); }

}  // namespace

MeasurePanel::MeasurePanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("measurePanel"));
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("measureResult"));
    m_result->setWordWrap(true);
    m_result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_result->setFocusPolicy(Qt::TabFocus);
    m_result->setAccessibleName(tr("Measurement"));
    // Twenty-eight widths of the letter M, so the minimum follows the label's font rather than a
    // fixed pixel count.
    m_result->setMinimumWidth(m_result->fontMetrics().horizontalAdvance(QStringLiteral("M")) * 28);
    m_close = new QPushButton(tr("Close &Polygon"), this);
    m_clear = new QPushButton(tr("C&lear"), this);
    m_done = new QPushButton(tr("&Done"), this);
    m_done->setToolTip(tr("End Measure (Escape in the image)"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_close);
    buttons->addWidget(m_clear);
    buttons->addStretch(1);
    buttons->addWidget(m_done);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_result, 1);
    layout->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &MeasurePanel::closePolygon);
    connect(m_clear, &QPushButton::clicked, this, &MeasurePanel::clear);
    connect(m_done, &QPushButton::clicked, this, &MeasurePanel::finished);
    // Comes last because measure() uses the label and both buttons. With no positions yet it shows
    // the hint and disables Close Polygon and Clear.
    measure();
}

void MeasurePanel::setGeoReference(const GeoReference& geo)
{
    m_geo = geo;
    const CrsDescription description = DescribeCrs(geo.crs);
    // An unknown system is sorted out first, before its kind or unit is consulted; the final
    // branch words whatever unit remains as metres.
    if (!description.known)
        m_unit = tr("ground units");
    else if (description.geographic)
        m_unit = tr("degrees");
    else if (description.unit == GroundUnit::UsFeet)
        m_unit = tr("US ft");
    else if (description.unit == GroundUnit::InternationalFeet)
        m_unit = tr("ft");
    else
        m_unit = tr("m");
    clear();
}

void MeasurePanel::clear()
{
    m_positions.clear();
    m_closed = false;
    measure();
}

void MeasurePanel::toolPressed(ImagePosition position, double)
{
    // clear() also drops m_closed, so the new position becomes the first of an open path. Such a
    // press emits marksChanged() twice, first with no marks and then with the point.
    if (m_closed)
        clear();
    m_positions.push_back(position);
    measure();
}

// The double-click's own position is ignored: the polygon is made of the positions that
// toolPressed() has added.
void MeasurePanel::toolDoubleClicked(ImagePosition) { closePolygon(); }

void MeasurePanel::toolEscaped() { emit finished(); }

void MeasurePanel::closePolygon()
{
    // Double-clicks arrive here whatever the button's state, so the condition is tested again. A
    // refused call changes nothing and emits nothing.
    if (m_positions.size() < 3 || m_closed)
        return;
    m_closed = true;
    measure();
}

ViewMarks MeasurePanel::toolMarks() const
{
    // Built afresh on each call and returned by value, so later clicks do not alter marks already
    // handed out.
    ViewMarks marks;
    marks.joined = true;
    marks.closed = m_closed;
    for (const ImagePosition& position : m_positions)
        marks.marks.push_back({position, QString(), false});
    return marks;
}

void MeasurePanel::measure()
{
    // Both results are emptied first, so closing a path does not leave the open path's figures
    // behind in pathMeasure().
    m_path = PathMeasure();
    m_polygon = PolygonMeasure();
    QStringList lines;
    if (m_closed) {
        m_polygon = MeasurePolygon(m_geo, m_positions);
        if (m_polygon.status.ok()) {
            lines << tr("Area: %1 square %2").arg(Length(m_polygon.area), m_unit)
                  << tr("Perimeter: %1 %2").arg(Length(m_polygon.perimeter), m_unit);
            // A failure on the ellipsoid does not hide the planar figures; its reason takes the
            // place of the third line.
            if (m_polygon.hasGeodesic)
                lines << tr("On the ellipsoid: area %1 square m, perimeter %2 m")
                             .arg(Length(m_polygon.geodesicArea), Length(m_polygon.geodesicPerimeter));
            else
                lines << tr("On the ellipsoid: %1").arg(QString::fromStdString(m_polygon.geodesicStatus.message()));
        } else {
            lines << QString::fromStdString(m_polygon.status.message());
        }
    } else if (m_positions.size() >= 2) {
        m_path = MeasurePath(m_geo, m_positions);
        if (m_path.status.ok()) {
            const size_t segments = m_path.segments.size();
            // The last segment stands beside the whole length: segments of 3 and 4 m with a length
            // of 7 m read "Segment: 4.000 m" and "Total: 7.000 m (2 segments)". back() relies on a
            // successful path having at least one segment.
            lines << tr("Segment: %1 %2").arg(Length(m_path.segments.back()), m_unit)
                  << (segments == 1
                          ? tr("Total: %1 %2 (1 segment)").arg(Length(m_path.length), m_unit)
                          : tr("Total: %1 %2 (%3 segments)").arg(Length(m_path.length), m_unit).arg(segments));
            if (m_path.hasGeodesic)
                lines << tr("On the ellipsoid: segment %1 m, total %2 m")
                             .arg(Length(m_path.geodesicSegments.back()), Length(m_path.geodesicLength));
            else
                lines << tr("On the ellipsoid: %1").arg(QString::fromStdString(m_path.geodesicStatus.message()));
        } else {
            lines << QString::fromStdString(m_path.status.message());
        }
    } else {
        lines << tr(
            "Click points on the image for a distance; double-click or Close Polygon for an area. "
            "Escape ends.");
    }
    m_result->setText(lines.join(QLatin1Char('\n')));
    // The same condition as the guard in closePolygon(); the two must change together.
    m_close->setEnabled(!m_closed && m_positions.size() >= 3);
    m_clear->setEnabled(!m_positions.empty());
    // Emitted last, so a listener that reads the marks or measures finds them already updated.
    emit marksChanged();
}
