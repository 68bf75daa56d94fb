/*
 * Presents control points and the residuals of their fit as a table, reading both from the
 * caller's data whenever a cell is asked for. Edits go the other way: setData puts the new value
 * into a copy of the point and hands it to the m_edited callback, leaving the list itself alone.
 * The views learn of changed points or a new fit through refresh(), which has to be called after
 * either changes. The order of ControlPointColumn carries much of the logic, as several methods
 * compare columns by range.
 */
#include "ui/control_point_table_model.h"

#include <cmath>
#include <utility>

#include "base/c_format.h"
#include "geo/ground_text.h"

namespace {

QString PixelText(double value) { return QString::number(value, 'g', 12); }
QString GroundText(double value) { return QString::fromStdString(FormatGroundValue(value)); }

}  // namespace

QString ResidualPixelsText(double pixels) { return QString::fromStdString(CFormat("%.3f", pixels)); }
// Significant digits instead of fixed decimals, because ground units can be large or tiny:
// 12.3456789 gives 12.3457, and 0.0000123456 gives 1.23456e-05, where three decimals would show
// zero.
QString ResidualGroundText(double ground) { return QString::fromStdString(CFormat("%.6g", ground)); }

// The points and the fit are not owned and must outlive the model. Both callbacks are called
// without a test, so they must be set. m_rows is the row count the views have been told, which may
// lag behind the list until refresh().
ControlPointTableModel::ControlPointTableModel(const std::vector<ControlPoint>& points, const ControlPointFit& fit,
                                               EditedPoint edited, RefusedText refused, QObject* parent)
    : QAbstractTableModel(parent),
      m_points(points),
      m_fit(fit),
      m_edited(std::move(edited)),
      m_refused(std::move(refused)),
      m_rows(static_cast<int>(points.size()))
{}

void ControlPointTableModel::refresh()
{
    const int rows = static_cast<int>(m_points.size());
    // A reset makes views drop their selection and current cell, so it is kept for a changed
    // count. m_rows changes between the begin and end calls, as Qt requires.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // One moved point can change the residuals of all the others, so the whole table is announced.
    // Both corners are inclusive: 5 rows run from 0 to 4, and an empty table has no valid corner.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, static_cast<int>(ControlPointColumn::Count) - 1));
}

// Answers with the announced count, not the list's present size. A valid parent is a cell, and
// cells in a table have no children.
int ControlPointTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int ControlPointTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(ControlPointColumn::Count);
}

QVariant ControlPointTableModel::data(const QModelIndex& index, int role) const
{
    // Tested against the list itself: if it has shrunk since the last refresh(), a view may still
    // ask for a row that is gone.
    if (!index.isValid() || index.row() >= static_cast<int>(m_points.size()))
        return {};
    const auto column = static_cast<ControlPointColumn>(index.column());
    const ControlPoint& point = m_points[static_cast<size_t>(index.row())];
    if (role == Qt::CheckStateRole && column == ControlPointColumn::Number)
        return point.enabled ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::TextAlignmentRole && column >= ControlPointColumn::ResidualPixels)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // Null when the fit failed or doesn't reach this row. With 6 points and a fit of 5, the sixth
    // row shows blank residuals instead of reading past the end.
    const ControlPointFitResult* result = m_fit.status.ok() && static_cast<size_t>(index.row()) < m_fit.points.size()
                                              ? &m_fit.points[static_cast<size_t>(index.row())]
                                              : nullptr;
    switch (column) {
    case ControlPointColumn::Number:
        return QString::number(index.row() + 1);
    case ControlPointColumn::Column:
        return PixelText(point.column);
    case ControlPointColumn::Row:
        return PixelText(point.row);
    case ControlPointColumn::GroundX:
        return GroundText(point.groundX);
    case ControlPointColumn::GroundY:
        return GroundText(point.groundY);
    case ControlPointColumn::ResidualPixels:
        return result ? ResidualPixelsText(result->residual.pixels) : QString();
    case ControlPointColumn::ResidualGround:
        return result ? ResidualGroundText(result->residual.ground) : QString();
    case ControlPointColumn::LeaveOneOutPixels:
        return result && result->hasLeaveOneOut ? ResidualPixelsText(result->leaveOneOut.pixels) : QString();
    case ControlPointColumn::LeaveOneOutGround:
        return result && result->hasLeaveOneOut ? ResidualGroundText(result->leaveOneOut.ground) : QString();
    case ControlPointColumn::Count:
        break;
    }
    return {};
}

QVariant ControlPointTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headings and other roles, such as fonts, keep Qt's defaults.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    // Short headings, so the residuals fit beside the view; each has its full name as tooltip.
    switch (static_cast<ControlPointColumn>(section)) {
    case ControlPointColumn::Number:
        return role == Qt::DisplayRole ? tr("No.") : tr("Point number; checked: the point is used by the fit");
    case ControlPointColumn::Column:
        return role == Qt::DisplayRole ? tr("Column") : tr("Image column of the point");
    case ControlPointColumn::Row:
        return role == Qt::DisplayRole ? tr("Row") : tr("Image row of the point");
    case ControlPointColumn::GroundX:
        return role == Qt::DisplayRole ? tr("X") : tr("Ground X");
    case ControlPointColumn::GroundY:
        return role == Qt::DisplayRole ? tr("Y") : tr("Ground Y");
    case ControlPointColumn::ResidualPixels:
        return role == Qt::DisplayRole ? tr("Res. px") : tr("Residual in pixels");
    case ControlPointColumn::ResidualGround:
        return role == Qt::DisplayRole ? tr("Res. ground") : tr("Residual in ground units");
    case ControlPointColumn::LeaveOneOutPixels:
        return role == Qt::DisplayRole
                   ? tr("LOO px")
                   : tr("Leave-one-out residual in pixels: the point predicted by the fit of the others");
    case ControlPointColumn::LeaveOneOutGround:
        return role == Qt::DisplayRole ? tr("LOO ground") : tr("Leave-one-out residual in ground units");
    case ControlPointColumn::Count:
        break;
    }
    return {};
}

Qt::ItemFlags ControlPointTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const auto column = static_cast<ControlPointColumn>(index.column());
    // The number cell takes a tick, the columns up to Ground Y take text, and residuals are
    // read-only. setData accepts the same ranges, so the two must change together.
    if (column == ControlPointColumn::Number)
        flags |= Qt::ItemIsUserCheckable;
    else if (column <= ControlPointColumn::GroundY)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool ControlPointTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_points.size()))
        return false;
    // A copy, so a refused value leaves no trace in the list.
    ControlPoint point = m_points[static_cast<size_t>(index.row())];
    const auto column = static_cast<ControlPointColumn>(index.column());
    if (role == Qt::CheckStateRole && column == ControlPointColumn::Number) {
        point.enabled = value.toInt() == Qt::Checked;
    } else if (role == Qt::EditRole && column >= ControlPointColumn::Column && column <= ControlPointColumn::GroundY) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(number)) {
            m_refused(value.toString());
            return false;
        }
        // In the column order of the enum: Ground X lies two after Column, so entry 2,
        // point.groundX, gets the number.
        double* const fields[] = {&point.column, &point.row, &point.groundX, &point.groundY};
        *fields[index.column() - static_cast<int>(ControlPointColumn::Column)] = number;
    } else {
        return false;
    }
    // Reached only with a valid change. No dataChanged is sent from here; that is left to
    // refresh().
    m_edited(index.row(), point);
    return true;
}
