// ControlPointsPanel: the tool of Geo-reference by Control Points, shown beside the
// view. A click on the image places a point (marked and numbered on the view, its
// pixel in the Column and Row fields, which can also be typed); its ground X and Y, or
// its latitude and longitude converted through the chosen coordinate system, are
// typed and Add Point puts it in the table. Every change (a point added, moved by
// dragging its mark, switched off, deleted, edited in the table, another
// transformation) fits the points again at once through the core, and the table
// shows each point's residual and leave-one-out residual in pixels and ground units,
// with the RMS of both below. Apply writes the world file (and ".prj") of the fit
// through the core, asking first when a world file is there already; the point list
// saves and loads in the georeferencer's text and as CSV. The panel holds the points;
// fitting, parsing, conversion and writing are the core's. Window thread.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "geo/control_point_list.h"
#include "geo/control_points.h"
#include "geo/image_operations.h"
#include "ui/control_point_table_model.h"
#include "ui/view_point_tool.h"

class DialogPrompts;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

class ControlPointsPanel : public QWidget, public ViewPointTool {
    Q_OBJECT
public:
    /// A file to save to: the chooser's title, filters (";;"-separated) and the filter
    /// chosen (in: proposed, out: chosen); empty when cancelled.
    using SaveChooser = std::function<QString(const QString& title, const QString& filter, QString& selectedFilter)>;

    ControlPointsPanel(DialogPrompts& prompts, SaveChooser chooseSave, QWidget* parent = nullptr);

    /// The image the points are placed on: its file (the world file is named from it)
    /// and its coordinate system, proposed for the points. Every point is forgotten.
    void setImage(const std::string& imagePath, const std::string& crs);
    /// Forgets every point and the position placed.
    void clearPoints();

    const std::vector<ControlPoint>& points() const { return m_points; }
    const ControlPointFit& fit() const { return m_fit; }
    ControlTransform transform() const;
    /// The coordinate system chosen (an "EPSG:N" or the WKT of a ".prj"); empty for none.
    const std::string& coordinateSystem() const { return m_crs; }

    /// Reads the list at `path` in place of the points; false with a message when it
    /// cannot be read.
    bool loadPoints(const QString& path);
    /// Writes the points to `path` in `form`; false with a message when it fails.
    bool savePoints(const QString& path, ControlPointListForm form);

    QLineEdit* columnEdit() const { return m_column; }
    QLineEdit* rowEdit() const { return m_row; }
    QComboBox* entryFormList() const { return m_entryForm; }
    /// Ground X or latitude, ground Y or longitude, by the entry form.
    QLineEdit* firstEdit() const { return m_first; }
    QLineEdit* secondEdit() const { return m_second; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* deleteButton() const { return m_delete; }
    QTableView* table() const { return m_table; }
    QComboBox* transformList() const { return m_transform; }
    QLineEdit* crsEdit() const { return m_crsEdit; }
    QPushButton* prjButton() const { return m_prj; }
    QLabel* crsNameLabel() const { return m_crsName; }
    QLabel* rmsLabel() const { return m_rms; }
    /// The fit's reason when it has none, or what went wrong with the last entry.
    QLabel* messageLabel() const { return m_message; }
    QPushButton* loadButton() const { return m_load; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* applyButton() const { return m_apply; }

    // ViewPointTool: a press on a mark picks it up to drag; elsewhere places the
    // next point; Escape forgets the position placed.
    void toolPressed(ImagePosition position, double pickRadius) override;
    void toolDragged(ImagePosition position) override;
    void toolReleased(ImagePosition position) override;
    void toolEscaped() override;
    ViewMarks toolMarks() const override;

public slots:
    /// Add Point: the position placed with the values typed joins the table.
    void addPoint();
    /// Delete Point: the point of the table's current row goes.
    void deleteCurrentPoint();
    /// Apply: writes the world file and ".prj" of the fit, asking before replacing one.
    void apply();
    /// Load Points... / Save Points...: through the file choosers.
    void choosePointsToLoad();
    void choosePointsToSave();
    /// From .prj File...: the coordinate system of a ".prj" file chosen.
    void choosePrjFile();

signals:
    /// The marks to draw changed.
    void marksChanged();
    /// Apply wrote the world file: the image takes this geo-reference.
    void geoReferenceWritten(const GeoReferenceResult& written);

private:
    void entryFormChosen();
    void crsTyped();
    void setCoordinateSystem(const std::string& crs);
    /// Fits the points again and shows the table, the RMS and the marks.
    void refit();
    /// A point changed in the table.
    void pointEdited(int row, const ControlPoint& point);
    int currentRow() const;
    void setCurrentRow(int row);
    void showMessage(const QString& text);

    DialogPrompts& m_prompts;
    SaveChooser m_chooseSave;
    std::string m_imagePath;
    std::string m_crs;
    std::vector<ControlPoint> m_points;
    ControlPointFit m_fit;
    bool m_placed = false;  // a position has been placed for the next point
    int m_moving = -1;  // the point whose mark is being dragged

    QLineEdit* m_column = nullptr;
    QLineEdit* m_row = nullptr;
    QComboBox* m_entryForm = nullptr;
    QLabel* m_firstLabel = nullptr;
    QLabel* m_secondLabel = nullptr;
    QLineEdit* m_first = nullptr;
    QLineEdit* m_second = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    ControlPointTableModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QComboBox* m_transform = nullptr;
    QLineEdit* m_crsEdit = nullptr;
    QPushButton* m_prj = nullptr;
    QLabel* m_crsName = nullptr;
    QLabel* m_rms = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_load = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_apply = nullptr;
};
