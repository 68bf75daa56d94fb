// ControlPointTableModel: the table of Geo-reference by Control Points as a Qt model
// over the panel's points and their fit, so a list of any length costs no item per
// cell and a refit only tells the view that the values changed. Each row is a point:
// its number (checked while the fit uses it), pixel, ground position, and residual and
// leave-one-out residual in pixels and ground units (blank while the points determine
// no fit). The number's check box and the pixel and ground values can be edited; an
// edit is handed to the panel, which refits. Window thread.
#pragma once

#include <QAbstractTableModel>

#include <functional>
#include <vector>

#include "geo/control_points.h"

/// The columns of the point table.
enum class ControlPointColumn {
    Number = 0,  // checkable: the point is used by the fit
    Column,
    Row,
    GroundX,
    GroundY,
    ResidualPixels,
    ResidualGround,
    LeaveOneOutPixels,
    LeaveOneOutGround,
    Count
};

/// A residual's length as the table shows it, like the command line: pixels to a
/// thousandth ("2.363"), ground units to six figures ("1.18188").
QString ResidualPixelsText(double pixels);
QString ResidualGroundText(double ground);

class ControlPointTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    /// `edited` receives a point changed in the table, by its row; `refused` the text
    /// of a value typed that is no number.
    using EditedPoint = std::function<void(int row, const ControlPoint& point)>;
    using RefusedText = std::function<void(const QString& text)>;

    ControlPointTableModel(const std::vector<ControlPoint>& points, const ControlPointFit& fit, EditedPoint edited,
                           RefusedText refused, QObject* parent = nullptr);

    /// The points or their fit changed: a different number of rows resets the model,
    /// the same number only changes its values.
    void refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    const std::vector<ControlPoint>& m_points;
    const ControlPointFit& m_fit;
    EditedPoint m_edited;
    RefusedText m_refused;
    int m_rows = 0;  // the rows the view was last told of
};
