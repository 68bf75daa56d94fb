// The tools beside the view, driven through their controls: Geo-reference by Control
// Points (points placed by clicks and typed values or latitude/longitude, residuals
// as the core fits them, a point switched off, one dragged, one deleted, Apply writing
// the world file and asking before it replaces one, the image taking the new
// geo-reference, the point list saved and loaded), Measure (a known distance and area
// on the plane and the ellipsoid, Escape), and Go to Coordinate (inside, outside,
// latitude/longitude), with their enabling and the names screen readers read.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/tiff_frame.h"
#include "app/tiff_view.h"
#include "base/c_format.h"
#include "geo/control_point_list.h"
#include "geo/control_points.h"
#include "geo/coordinate_text.h"
#include "geo/crs.h"
#include "geo/measure.h"
#include "geo/projection.h"
#include "geo/world_file.h"
#include "raster/bmp_file.h"
#include "scripted_interaction.h"
#include "ui/control_points_panel.h"
#include "ui/go_to_dialog.h"
#include "ui/measure_panel.h"

namespace {

// A similarity placing that turns the image: 0.5 ground units a pixel, rotated.
constexpr double kX0 = 500000.0;
constexpr double kY0 = 4400000.0;
double TrueX(double c, double r) { return kX0 + 0.48 * c + 0.12 * r; }
double TrueY(double c, double r) { return kY0 + 0.12 * c - 0.48 * r; }

/// A shown main window with a grey BMP of width x height opened; `pixelSize` > 0 puts
/// a world file (origin kX0, kY0) and the ".prj" of EPSG:32617 beside it first.
struct Window {
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc{ui};
    TIFFFrame frame{doc, ui};
    std::string image;
    std::string worldFile;
    bool ready = false;

    Window(uint32_t width, uint32_t height, double pixelSize = 0.0)
    {
        frame.setStartupPromptEnabled(false);
        frame.resize(1000, 700);
        frame.show();
        image = dir.filePath("scan.bmp").toStdString();
        worldFile = dir.filePath("scan.bpw").toStdString();
        CRasterImage pixels;
        if (!pixels.Create(width, height, 24))
            return;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                pixels.SetPixel(x, y, 0x808080);
        if (!WriteBmpFile(image, pixels))
            return;
        if (pixelSize > 0 && (!WriteWorldFile(worldFile, {pixelSize, 0, 0, -pixelSize, kX0, kY0}) ||
                              !WritePrjFile(dir.filePath("scan.prj").toStdString(), "EPSG:32617")))
            return;
        doc.openImageFile(image);
        ui.messages.clear();
        ready = QTest::qWaitForWindowExposed(&frame) && doc.image().isOpen();
    }

    QWidget* viewport() const { return frame.view()->viewport(); }
    /// A left press and release at a client point of the view.
    void click(QPoint at) const { QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at); }
    void send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) const
    {
        QMouseEvent event(type, QPointF(at), viewport()->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
    }
};

/// Places a control point by a click at (column, row) (zoom 1, the view at its
/// upper-left corner) and types its ground X and Y.
void AddPoint(Window& w, int column, int row, double x, double y)
{
    ControlPointsPanel* panel = w.frame.controlPointsPanel();
    w.click(QPoint(column, row));
    panel->firstEdit()->clear();
    QTest::keyClicks(panel->firstEdit(), QString::fromStdString(CFormat("%.10g", x)));
    QTest::keyClicks(panel->secondEdit(), QString::fromStdString(CFormat("%.10g", y)));
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
}

QModelIndex Index(const ControlPointsPanel* panel, int row, ControlPointColumn column)
{
    return panel->table()->model()->index(row, static_cast<int>(column));
}

QString Cell(const ControlPointsPanel* panel, int row, ControlPointColumn column)
{
    return Index(panel, row, column).data().toString();
}

/// The check box of a point in the table, as a click on it sets it.
void SetUsed(ControlPointsPanel* panel, int row, bool used)
{
    panel->table()->model()->setData(Index(panel, row, ControlPointColumn::Number), used ? Qt::Checked : Qt::Unchecked,
                                     Qt::CheckStateRole);
}

/// A value typed into a cell of the table.
void Type(ControlPointsPanel* panel, int row, ControlPointColumn column, const QString& text)
{
    panel->table()->model()->setData(Index(panel, row, column), text, Qt::EditRole);
}

void SetCurrentRow(ControlPointsPanel* panel, int row)
{
    panel->table()->setCurrentIndex(Index(panel, row, ControlPointColumn::Number));
}

/// The table shows, for every point, the residuals the core's fit of the panel's points gives.
void CompareTableWithCoreFit(const ControlPointsPanel* panel)
{
    const ControlPointFit fit = FitControlPoints(panel->points(), panel->transform());
    QVERIFY(fit.status.ok());
    QCOMPARE(panel->table()->model()->rowCount(), static_cast<int>(panel->points().size()));
    for (int i = 0; i < panel->table()->model()->rowCount(); ++i) {
        const ControlPointFitResult& r = fit.points[static_cast<size_t>(i)];
        QCOMPARE(Cell(panel, i, ControlPointColumn::ResidualPixels),
                 QString::fromStdString(CFormat("%.3f", r.residual.pixels)));
        QCOMPARE(Cell(panel, i, ControlPointColumn::ResidualGround),
                 QString::fromStdString(CFormat("%.6g", r.residual.ground)));
        QCOMPARE(Cell(panel, i, ControlPointColumn::LeaveOneOutPixels),
                 r.hasLeaveOneOut ? QString::fromStdString(CFormat("%.3f", r.leaveOneOut.pixels)) : QString());
    }
    QVERIFY(panel->rmsLabel()->text().contains(QString::fromStdString(CFormat("%.3f px", fit.rmsPixels))));
}

}  // namespace

class GeorefToolsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void controlPointsByClicksAndTypedValues();
    void latitudeLongitudeConvertedThroughTheCoordinateSystem();
    void applyWritesTheWorldFileAndAsksBeforeReplacing();
    void pointListsSaveAndLoad();
    void measureKnownDistanceAndArea();
    void goToInsideAndOutside();
    void zoomAndAnotherImage();
    void enablingAndNames();
};

void GeorefToolsTest::controlPointsByClicksAndTypedValues()
{
    Window w(300, 200);
    QVERIFY(w.ready);
    QAction* command = w.frame.action(CommandId::kGeoReferenceByControlPoints);
    QVERIFY(command->isEnabled());
    command->trigger();
    ControlPointsPanel* panel = w.frame.controlPointsPanel();
    QVERIFY(panel);
    QVERIFY(w.frame.controlPointsDock()->isVisible());
    QCOMPARE(w.frame.view()->pointTool(), panel);

    // A click places the next point: its pixel is shown and it is marked, numbered.
    w.click(QPoint(20, 30));
    QCOMPARE(panel->columnEdit()->text(), QStringLiteral("20"));
    QCOMPARE(panel->rowEdit()->text(), QStringLiteral("30"));
    QCOMPARE(panel->toolMarks().marks.size(), size_t{1});
    QCOMPARE(panel->toolMarks().marks[0].label, QStringLiteral("1"));

    AddPoint(w, 20, 30, TrueX(20, 30), TrueY(20, 30));
    QCOMPARE(panel->points().size(), size_t{1});
    QVERIFY(!panel->applyButton()->isEnabled());  // one point fits nothing
    AddPoint(w, 250, 40, TrueX(250, 40), TrueY(250, 40));
    AddPoint(w, 60, 180, TrueX(60, 180), TrueY(60, 180));
    // A badly clicked point: 6 pixels off where its ground position lies.
    AddPoint(w, 206, 150, TrueX(200, 150), TrueY(200, 150));
    QCOMPARE(panel->points().size(), size_t{4});
    QCOMPARE(panel->points()[1].groundX, TrueX(250, 40));
    QCOMPARE(panel->points()[1].groundY, TrueY(250, 40));
    QCOMPARE(panel->toolMarks().marks.size(), size_t{4});
    CompareTableWithCoreFit(panel);

    // Each transformation from the list; in the similarity fit the bad point stands out
    // by its leave-one-out residual.
    for (int i = 0; i < panel->transformList()->count(); ++i) {
        panel->transformList()->setCurrentIndex(i);
        CompareTableWithCoreFit(panel);
    }
    panel->transformList()->setCurrentIndex(1);
    QCOMPARE(panel->transform(), ControlTransform::kSimilarity);
    double worst = 0.0;
    int worstRow = -1;
    for (int i = 0; i < 4; ++i)
        if (Cell(panel, i, ControlPointColumn::LeaveOneOutPixels).toDouble() > worst) {
            worst = Cell(panel, i, ControlPointColumn::LeaveOneOutPixels).toDouble();
            worstRow = i;
        }
    QCOMPARE(worstRow, 3);

    // Switched off by its check box: three points fit the affine exactly.
    panel->transformList()->setCurrentIndex(2);
    QCOMPARE(panel->transform(), ControlTransform::kAffine);
    SetUsed(panel, 3, false);
    QVERIFY(!panel->points()[3].enabled);
    QCOMPARE(panel->fit().enabledPoints, 3);
    QVERIFY(panel->toolMarks().marks[3].dimmed);
    CompareTableWithCoreFit(panel);
    QCOMPARE(Cell(panel, 0, ControlPointColumn::ResidualPixels), QStringLiteral("0.000"));
    QVERIFY(Cell(panel, 3, ControlPointColumn::ResidualPixels).toDouble() > 5.9);

    // Dragged by its mark to where it belongs: its residual goes.
    w.send(QEvent::MouseButtonPress, QPoint(207, 151), Qt::LeftButton);
    w.send(QEvent::MouseMove, QPoint(203, 150), Qt::LeftButton);
    w.send(QEvent::MouseMove, QPoint(200, 150), Qt::LeftButton);
    w.send(QEvent::MouseButtonRelease, QPoint(200, 150), Qt::NoButton);
    QCOMPARE(panel->points()[3].column, 200.0);
    QCOMPARE(panel->points()[3].row, 150.0);
    QCOMPARE(panel->points().size(), size_t{4});
    QVERIFY(Cell(panel, 3, ControlPointColumn::ResidualPixels).toDouble() < 0.001);
    CompareTableWithCoreFit(panel);

    // A ground value corrected in the table refits; text that is no number changes nothing.
    const double before = panel->points()[0].groundX;
    Type(panel, 0, ControlPointColumn::GroundX, QStringLiteral("500012.5"));
    QCOMPARE(panel->points()[0].groundX, 500012.5);
    CompareTableWithCoreFit(panel);
    Type(panel, 0, ControlPointColumn::GroundX, QStringLiteral("x"));
    QCOMPARE(panel->points()[0].groundX, 500012.5);
    QCOMPARE(Cell(panel, 0, ControlPointColumn::GroundX), QStringLiteral("500012.50"));
    Type(panel, 0, ControlPointColumn::GroundX, QString::number(before, 'g', 17));
    QCOMPARE(panel->points()[0].groundX, before);

    // Deleted from the table: the fit of what is left.
    SetCurrentRow(panel, 1);
    QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
    QCOMPARE(panel->points().size(), size_t{3});
    QCOMPARE(panel->points()[1].column, 60.0);
    QCOMPARE(Cell(panel, 1, ControlPointColumn::Number), QStringLiteral("2"));
    QVERIFY(!panel->fit().status.ok());  // two points on, affine needs three
    QVERIFY(!panel->applyButton()->isEnabled());
    QVERIFY(!panel->messageLabel()->text().isEmpty());
    QCOMPARE(Cell(panel, 0, ControlPointColumn::ResidualPixels), QString());

    // Escape forgets a position placed and leaves the points.
    w.click(QPoint(100, 100));
    QCOMPARE(panel->toolMarks().marks.size(), size_t{4});
    QTest::keyClick(w.frame.view(), Qt::Key_Escape);
    QCOMPARE(panel->toolMarks().marks.size(), size_t{3});
    QVERIFY(panel->columnEdit()->text().isEmpty());

    // The margin beside the image is no place on it; a drag past the edge stops at it.
    w.click(QPoint(310, 210));
    QVERIFY(panel->columnEdit()->text().isEmpty());
    w.send(QEvent::MouseButtonPress, QPoint(20, 30), Qt::LeftButton);
    w.send(QEvent::MouseMove, QPoint(-40, 30), Qt::LeftButton);
    w.send(QEvent::MouseButtonRelease, QPoint(-40, 30), Qt::NoButton);
    QCOMPARE(panel->points()[0].column, 0.0);
    QCOMPARE(panel->points()[0].row, 30.0);

    // The Delete key in the table deletes the point of its row.
    panel->table()->setFocus();
    SetCurrentRow(panel, 2);
    QTest::keyClick(panel->table(), Qt::Key_Delete);
    QCOMPARE(panel->points().size(), size_t{2});

    // Closing the tool gives the left button back; opening it again keeps the points.
    w.frame.controlPointsDock()->close();
    QCOMPARE(w.frame.view()->pointTool(), nullptr);
    command->trigger();
    QCOMPARE(panel->points().size(), size_t{2});
    QCOMPARE(w.frame.view()->pointTool(), panel);
}

void GeorefToolsTest::latitudeLongitudeConvertedThroughTheCoordinateSystem()
{
    Window w(300, 200);
    QVERIFY(w.ready);
    w.frame.action(CommandId::kGeoReferenceByControlPoints)->trigger();
    ControlPointsPanel* panel = w.frame.controlPointsPanel();
    panel->entryFormList()->setCurrentIndex(1);
    w.click(QPoint(10, 10));
    QTest::keyClicks(panel->firstEdit(), QStringLiteral("39-54-44.3 N"));
    QTest::keyClicks(panel->secondEdit(), QStringLiteral("82-59-7.4 W"));
    // Without a coordinate system there is nothing to convert through.
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    QVERIFY(panel->points().empty());
    QVERIFY(panel->messageLabel()->text().contains("coordinate system"));

    panel->crsEdit()->setText(QStringLiteral("32617"));
    emit panel->crsEdit()->editingFinished();
    QCOMPARE(panel->coordinateSystem(), std::string("EPSG:32617"));
    QVERIFY(panel->crsNameLabel()->text().contains("UTM zone 17N"));
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    QCOMPARE(panel->points().size(), size_t{1});
    const UtmProjectionHandle projection = CreateCrsProjection("EPSG:32617");
    double x = 0.0;
    double y = 0.0;
    QVERIFY(
        GeographicToProjected(projection.get(), -(82 + 59 / 60.0 + 7.4 / 3600), 39 + 54 / 60.0 + 44.3 / 3600, x, y));
    QCOMPARE(panel->points()[0].groundX, x);
    QCOMPARE(panel->points()[0].groundY, y);

    // Text that is no latitude/longitude is refused, and no point is added.
    w.click(QPoint(50, 50));
    QTest::keyClicks(panel->firstEdit(), QStringLiteral("north"));
    QTest::keyClicks(panel->secondEdit(), QStringLiteral("82"));
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    QCOMPARE(panel->points().size(), size_t{1});
    QVERIFY(panel->messageLabel()->text().startsWith("The latitude and longitude cannot be read"));

    // An unknown code keeps the system chosen.
    panel->crsEdit()->setText(QStringLiteral("EPSG:1"));
    emit panel->crsEdit()->editingFinished();
    QCOMPARE(panel->coordinateSystem(), std::string("EPSG:32617"));
    QCOMPARE(panel->crsEdit()->text(), QStringLiteral("EPSG:32617"));
}

void GeorefToolsTest::applyWritesTheWorldFileAndAsksBeforeReplacing()
{
    Window w(300, 200);
    QVERIFY(w.ready);
    QVERIFY(!w.doc.geoReferencedFlag());
    QVERIFY(!w.frame.action(CommandId::kMeasure)->isEnabled());
    w.frame.action(CommandId::kGeoReferenceByControlPoints)->trigger();
    ControlPointsPanel* panel = w.frame.controlPointsPanel();
    AddPoint(w, 20, 30, TrueX(20, 30), TrueY(20, 30));
    AddPoint(w, 250, 40, TrueX(250, 40), TrueY(250, 40));
    AddPoint(w, 60, 180, TrueX(60, 180), TrueY(60, 180));
    panel->transformList()->setCurrentIndex(1);  // similarity: the rotation is kept
    panel->crsEdit()->setText(QStringLiteral("EPSG:32617"));
    emit panel->crsEdit()->editingFinished();
    QVERIFY(panel->applyButton()->isEnabled());

    // No world file yet: written without a question, rotation in lines 2 and 3.
    QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
    QVERIFY(w.ui.messages.isEmpty());
    std::array<double, 6> values{};
    QVERIFY(ReadWorldFileValues(w.worldFile, values));
    const std::array<double, 6> expected{0.48, 0.12, 0.12, -0.48, kX0, kY0};
    for (size_t i = 0; i < 6; ++i)
        QVERIFY2(std::fabs(values[i] - expected[i]) < 1e-6, qPrintable(QString::number(i)));
    QVERIFY(QFile::exists(w.dir.filePath("scan.prj")));

    // The image takes it: Measure and Go to open, the status bar shows the new positions.
    QVERIFY(w.doc.geoReferencedFlag());
    QVERIFY(std::fabs(w.doc.image().geo().rotationY - values[1]) < 1e-9);
    QCOMPARE(w.doc.image().geo().crs, std::string("EPSG:32617"));
    QVERIFY(w.frame.action(CommandId::kMeasure)->isEnabled());
    QVERIFY(w.frame.action(CommandId::kGoToCoordinate)->isEnabled());
    QTest::mouseMove(w.viewport(), QPoint(100, 50));
    QTRY_COMPARE(w.frame.statusPane(2)->text(), QStringLiteral("500054.00, 4399988.00"));
    QVERIFY(w.frame.statusPane(3)->text().contains("WGS 84"));

    // A world file there: the World File Editor's question first; No keeps the file.
    QFile::remove(QString::fromStdString(w.worldFile));
    QVERIFY(WriteWorldFile(w.worldFile, {1, 0, 0, -1, 10, 20}));
    w.ui.messageAnswers.enqueue(QMessageBox::No);
    QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
    QCOMPARE(w.ui.messages.size(), 1);
    QCOMPARE(w.ui.messages[0].text, QStringLiteral("Save World File"));
    QCOMPARE(w.ui.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(ReadWorldFileValues(w.worldFile, values));
    QCOMPARE(values[4], 10.0);
    // Yes replaces it.
    QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
    QCOMPARE(w.ui.messages.size(), 2);
    QVERIFY(ReadWorldFileValues(w.worldFile, values));
    QVERIFY(std::fabs(values[4] - kX0) < 1e-6);
}

void GeorefToolsTest::pointListsSaveAndLoad()
{
    Window w(300, 200);
    QVERIFY(w.ready);
    w.frame.action(CommandId::kGeoReferenceByControlPoints)->trigger();
    ControlPointsPanel* panel = w.frame.controlPointsPanel();
    QVERIFY(!panel->saveButton()->isEnabled());
    AddPoint(w, 20, 30, TrueX(20, 30), TrueY(20, 30));
    AddPoint(w, 250, 40, TrueX(250, 40), TrueY(250, 40));
    AddPoint(w, 61, 180, TrueX(60, 180), TrueY(60, 180));
    SetUsed(panel, 1, false);
    panel->crsEdit()->setText(QStringLiteral("EPSG:32617"));
    emit panel->crsEdit()->editingFinished();
    const std::vector<ControlPoint> saved = panel->points();

    struct Form {
        const char* file;
        const char* filter;
        ControlPointListForm form;
    };
    for (const Form& f : {Form{"points", "Georeferencer Point List (*.points)", ControlPointListForm::kGeoreferencer},
                          Form{"table", "CSV File (*.csv)", ControlPointListForm::kCsv}}) {
        // A name without extension takes the filter's.
        w.ui.saveAnswers.enqueue({w.dir.filePath(f.file), f.filter});
        QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
        QCOMPARE(w.ui.saveCalls.back().proposedName, w.dir.filePath("scan.points"));
        const QString path = w.dir.filePath(f.file) + (f.form == ControlPointListForm::kCsv ? ".csv" : ".points");
        const ControlPointList list = ReadControlPointList(path.toStdString());
        QVERIFY2(list.status.ok(), list.status.message().c_str());
        QCOMPARE(list.form, f.form);
        QCOMPARE(list.points.size(), saved.size());
        for (size_t i = 0; i < saved.size(); ++i) {
            QCOMPARE(list.points[i].column, saved[i].column);
            QCOMPARE(list.points[i].row, saved[i].row);
            QCOMPARE(list.points[i].groundX, saved[i].groundX);
            QCOMPARE(list.points[i].groundY, saved[i].groundY);
            QCOMPARE(list.points[i].enabled, saved[i].enabled);
        }
        QCOMPARE(list.crs.empty(), f.form == ControlPointListForm::kCsv);

        // Loaded back in place of other points, with the list's coordinate system.
        panel->clearPoints();
        w.ui.openAnswers.enqueue(path);
        QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
        QCOMPARE(panel->points().size(), saved.size());
        QCOMPARE(panel->points()[2].column, 61.0);
        QVERIFY(!panel->points()[1].enabled);
        QCOMPARE(Index(panel, 1, ControlPointColumn::Number).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(SameCrs(panel->coordinateSystem(), "EPSG:32617"));
    }

    // A file that is no point list says why and keeps the points.
    const QString bad = w.dir.filePath("bad.csv");
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("column,row,x,y\n1,2,three,4\n");
    file.close();
    w.ui.messages.clear();
    w.ui.openAnswers.enqueue(bad);
    QTest::mouseClick(panel->loadButton(), Qt::LeftButton);
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY(w.ui.messages[0].text.startsWith("The point list could not be read: "));
    QCOMPARE(panel->points().size(), saved.size());
}

void GeorefToolsTest::measureKnownDistanceAndArea()
{
    Window w(300, 200, 0.5);
    QVERIFY(w.ready);
    QAction* command = w.frame.action(CommandId::kMeasure);
    QVERIFY(command->isEnabled());
    command->trigger();
    MeasurePanel* panel = w.frame.measurePanel();
    QVERIFY(w.frame.measureDock()->isVisible());
    QCOMPARE(w.frame.view()->pointTool(), panel);

    // 30 pixels across, then 40 down: 15 m and 20 m.
    w.click(QPoint(10, 10));
    w.click(QPoint(40, 10));
    w.click(QPoint(40, 50));
    QVERIFY(panel->pathMeasure().status.ok());
    QStringList lines = panel->resultLabel()->text().split('\n');
    QCOMPARE(lines[0], QStringLiteral("Segment: 20.000 m"));
    QCOMPARE(lines[1], QStringLiteral("Total: 35.000 m (2 segments)"));
    const PathMeasure path = MeasurePath(w.doc.image().geo(), {{10, 10}, {40, 10}, {40, 50}});
    QVERIFY(path.hasGeodesic);
    QCOMPARE(lines[2], QStringLiteral("On the ellipsoid: segment %1 m, total %2 m")
                           .arg(path.geodesicSegments[1], 0, 'f', 3)
                           .arg(path.geodesicLength, 0, 'f', 3));
    QCOMPARE(panel->toolMarks().marks.size(), size_t{3});
    QVERIFY(panel->toolMarks().joined && !panel->toolMarks().closed);

    // A fourth corner and a double-click close the rectangle: 15 m x 20 m.
    w.click(QPoint(10, 50));
    w.send(QEvent::MouseButtonDblClick, QPoint(10, 50), Qt::LeftButton);
    w.send(QEvent::MouseButtonRelease, QPoint(10, 50), Qt::NoButton);
    QVERIFY(panel->closed());
    QCOMPARE(panel->positions().size(), size_t{4});
    lines = panel->resultLabel()->text().split('\n');
    QCOMPARE(lines[0], QStringLiteral("Area: 300.000 square m"));
    QCOMPARE(lines[1], QStringLiteral("Perimeter: 70.000 m"));
    QVERIFY(panel->polygonMeasure().hasGeodesic);
    QVERIFY(std::fabs(panel->polygonMeasure().geodesicArea - 300.0) < 1.0);  // UTM scale near 1
    QVERIFY(lines[2].startsWith("On the ellipsoid: area "));

    // The next click starts again.
    w.click(QPoint(100, 100));
    QVERIFY(!panel->closed());
    QCOMPARE(panel->positions().size(), size_t{1});

    // Escape ends the tool.
    QTest::keyClick(w.frame.view(), Qt::Key_Escape);
    QVERIFY(!w.frame.measureDock()->isVisible());
    QCOMPARE(w.frame.view()->pointTool(), nullptr);
}

void GeorefToolsTest::goToInsideAndOutside()
{
    Window w(2000, 1500, 0.5);
    QVERIFY(w.ready);
    QAction* command = w.frame.action(CommandId::kGoToCoordinate);
    QVERIFY(command->isEnabled());
    QCOMPARE(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));

    struct Case {
        const char* name;
        int form;
        QString text;
        bool accepted;
        QString message;  // the start of the inline message when not accepted
    };
    // Pixel (1200, 900): X 500600, Y 4399550.
    const UtmProjectionHandle projection = CreateCrsProjection("EPSG:32617");
    double longitude = 0.0;
    double latitude = 0.0;
    QVERIFY(ProjectedToGeographic(projection.get(), 500600.0, 4399550.0, longitude, latitude));
    const Case cases[] = {
        {"ground", 0, "500600, 4399550", true, {}},
        {"latitude/longitude", 1, QString::fromStdString(CFormat("%.9f, %.9f", latitude, longitude)), true, {}},
        {"outside", 0, "400000, 4399550", false, "400000.00, 4399550.00 lies outside the image."},
        {"no position", 0, "east", false, {}},
    };
    for (const Case& c : cases) {
        w.frame.view()->clearMarker();
        w.frame.view()->scrollToPosition({0, 0});
        QString message;
        w.ui.dialogHandler = [&](QDialog& dialog) {
            auto* goTo = qobject_cast<GoToDialog*>(&dialog);
            if (!goTo)
                return int(QDialog::Rejected);
            goTo->formList()->setCurrentIndex(c.form);
            QTest::keyClicks(goTo->positionEdit(), c.text);
            QTest::mouseClick(goTo->goButton(), Qt::LeftButton);
            message = goTo->messageLabel()->text();
            return goTo->result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        command->trigger();
        QCOMPARE(w.ui.dialogTitles.back(), QStringLiteral("Go to Coordinate"));
        QCOMPARE(w.frame.view()->marker().has_value(), c.accepted);
        if (c.accepted) {
            QCOMPARE(message, QString());
            // Latitude/longitude to nine decimals: within a millimetre.
            QVERIFY(std::fabs(w.frame.view()->marker()->column - 1200) < 1e-3);
            QVERIFY(std::fabs(w.frame.view()->marker()->row - 900) < 1e-3);
            const QPointF at = w.frame.view()->clientPointOf(*w.frame.view()->marker());
            const QSize client = w.viewport()->size();
            QVERIFY(std::fabs(at.x() - client.width() / 2) <= 1 && std::fabs(at.y() - client.height() / 2) <= 1);
        } else {
            QVERIFY2(!message.isEmpty(), c.name);
            if (!c.message.isEmpty())
                QCOMPARE(message, c.message);
            QCOMPARE(w.frame.view()->scrollPosition(), QPoint(0, 0));
        }
    }
}

void GeorefToolsTest::zoomAndAnotherImage()
{
    Window w(300, 200, 0.5);
    QVERIFY(w.ready);
    w.frame.action(CommandId::kGeoReferenceByControlPoints)->trigger();
    ControlPointsPanel* panel = w.frame.controlPointsPanel();
    // At 200% a click takes the pixel under it, and the mark is drawn where it was clicked.
    w.frame.view()->setZoom(2.0);
    w.frame.view()->scrollToPosition({0, 0});
    AddPoint(w, 100, 60, 1.0, 2.0);
    QCOMPARE(panel->points()[0].column, 50.0);
    QCOMPARE(panel->points()[0].row, 30.0);
    QCOMPARE(w.frame.view()->clientPointOf(panel->toolMarks().marks[0].position), QPointF(100, 60));
    w.frame.view()->showMarker({10, 10});

    // Another image: the points, the marker and Measure belong to the one before.
    w.frame.action(CommandId::kMeasure)->trigger();
    w.click(QPoint(5, 5));
    w.frame.action(CommandId::kGeoReferenceByControlPoints)->trigger();
    QCOMPARE(panel->points().size(), size_t{1});
    w.doc.openImageFile(w.image);
    QVERIFY(panel->points().empty());
    QVERIFY(!w.frame.view()->marker());
    QCOMPARE(w.frame.view()->pointTool(), panel);
    w.frame.action(CommandId::kMeasure)->trigger();
    QVERIFY(w.frame.measurePanel()->positions().empty());
    // An open that fails leaves no image: the tools close.
    w.doc.openImageFile(w.dir.filePath("gone.bmp").toStdString());
    QVERIFY(!w.frame.measureDock()->isVisible());
    QCOMPARE(w.frame.view()->pointTool(), nullptr);
}

void GeorefToolsTest::enablingAndNames()
{
    // Without an image none of the three runs.
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    for (int id : {CommandId::kGeoReferenceByControlPoints, CommandId::kMeasure, CommandId::kGoToCoordinate})
        QVERIFY(!frame.action(id)->isEnabled());

    // Every control of both panels and the dialog can be reached by the keyboard and
    // is named for screen readers.
    Window w(100, 100, 1.0);
    QVERIFY(w.ready);
    w.frame.action(CommandId::kGeoReferenceByControlPoints)->trigger();
    w.frame.action(CommandId::kMeasure)->trigger();
    QVERIFY(!w.frame.controlPointsDock()->isVisible());  // one tool at a time
    GoToDialog dialog(w.doc.image().geo(), 100, 100);
    for (QWidget* root : {static_cast<QWidget*>(w.frame.controlPointsPanel()),
                          static_cast<QWidget*>(w.frame.measurePanel()), static_cast<QWidget*>(&dialog)}) {
        for (QWidget* control : root->findChildren<QWidget*>()) {
            const bool input = qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
                               qobject_cast<QTableView*>(control);
            auto* button = qobject_cast<QAbstractButton*>(control);
            if (!input && !button)
                continue;
            // The parts of a list or a table are reached through it.
            if (qobject_cast<QComboBox*>(control->parentWidget()) ||
                qobject_cast<QAbstractItemView*>(control->parentWidget()))
                continue;
            QVERIFY2(control->focusPolicy() & Qt::TabFocus, control->metaObject()->className());
            const QString name = button ? button->text() : control->accessibleName();
            QVERIFY2(!name.isEmpty(), control->metaObject()->className());
        }
    }
}

QTEST_MAIN(GeorefToolsTest)
#include "georef_tools_test.moc"
