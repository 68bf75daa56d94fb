// View Image Set as Map through the window: a set of small GeoTIFFs side by side,
// tiled as TIFF so the view's pixels can be compared with the sources exactly. The map
// shows each image at its place, names the image under the pointer, refuses edits,
// hatches and counts a missing tile, follows the window's own changes of the set (the
// batch, a deletion) and another program's, goes to an image from the Image Set View,
// and is moved from the overview navigator.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/tiff_frame.h"
#include "app/tiff_view.h"
#include "ui/coverage_map.h"
#include "ui/image_set_view_dialog.h"
#include "ui/overview_navigator.h"
#include "ui/process_multiple_images_dialog.h"
#include "geotiff_fixture.h"
#include "imageset/set_crs.h"
#include "imageset/set_mosaic.h"
#include "imageset/set_operations.h"
#include "scripted_interaction.h"
#include "test_support.h"

namespace {

const char* const kUtm = "WGS 84 / UTM zone 17N";
constexpr uint32_t kWidth = 300;
constexpr uint32_t kHeight = 200;

// Image `k`'s pixel (x, y): red and green from the position, blue from the image.
QRgb SourcePixel(int k, uint32_t x, uint32_t y) { return qRgb(x % 256, y % 256, 60 + 90 * k); }

bool WriteImage(const std::string& path, int k, double originX)
{
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const QRgb p = SourcePixel(k, x, y);
            rgb.insert(rgb.end(), {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))});
        }
    return WriteTestGeoTiff(path, kWidth, kHeight, rgb, kUtm, {originX, 9000.0}, {0.5, 0.5});
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint point, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(point), target->mapToGlobal(QPointF(point)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

struct Fixture {
    TempDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc{ui};
    TIFFFrame frame{doc, ui};
    std::string set = dir.file("sets/set.idb");

    Fixture() { ::mkdir(dir.file("sets").c_str(), 0755); }
    /// Tiles images a.tif, b.tif, ... placed one beside the other into the set.
    bool add(int first, int count)
    {
        AddImagesRequest request;
        request.setPath = set;
        request.format = TileFormat::Tiff;
        for (int k = first; k < first + count; ++k) {
            const std::string path = dir.file(std::string(1, char('a' + k)) + ".tif");
            if (!WriteImage(path, k, 1000.0 + k * kWidth * 0.5))
                return false;
            request.imagePaths.push_back(path);
        }
        return AddImagesToSet(request, {}).status.ok();
    }
    void show()
    {
        frame.setStartupPromptEnabled(false);
        frame.view()->setZoom(1.0);
        frame.resize(900, 600);
        frame.show();
    }
    QImage shown() const { return frame.view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    /// The view has drawn every block it asked for.
    bool settled() const
    {
        const DisplayCache* cache = frame.view()->displayCache();
        return cache && cache->blocksPending() == 0 && !shown().isNull() && shown().pixel(1, 1) != QRgb(kPendingColour);
    }
};

}  // namespace

class SetMapTest : public QObject {
    Q_OBJECT

private slots:
    void mapShowsEveryImageAtItsPlace();
    void missingTileIsHatchedAndCounted();
    void appendedImageAppears();
    void deletionInTheImageSetViewLeavesTheMap();
    void imageAddedByTheBatchAppears();
    void imageSetViewGoesToTheImageOnTheMap();
    void navigatorMovesTheView();
};

void SetMapTest::mapShowsEveryImageAtItsPlace()
{
    Fixture f;
    QVERIFY(f.add(0, 2));
    // The fixtures' citation names no system PROJ reads: the set is given one.
    QVERIFY(RecordImageSetCrs(f.set, "EPSG:32617"));
    f.show();
    // Opening the set offers the map; the script answers Yes.
    QVERIFY(f.doc.openImageDatabase(f.set));
    QCOMPARE(f.ui.messages.size(), 1);
    QCOMPARE(f.ui.messages[0].icon, QMessageBox::Question);
    QVERIFY(f.doc.mapShown());
    QVERIFY2(f.frame.windowTitle().contains("Map of " + QString::fromStdString(f.set)),
             qPrintable(f.frame.windowTitle()));
    QCOMPARE(f.doc.image().width(), 2 * kWidth);
    QCOMPARE(f.doc.image().height(), kHeight);
    QVERIFY(!f.frame.mapMissingPane()->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    const QPoint samples[] = {{0, 0}, {10, 20}, {299, 199}, {300, 0}, {310, 30}, {599, 150}};
    for (QPoint p : samples) {
        const int k = p.x() / int(kWidth);
        QTRY_COMPARE_WITH_TIMEOUT(f.shown().pixel(p), SourcePixel(k, p.x() - k * kWidth, p.y()), 20000);
    }

    // The status bar: the ground position of the pixel's centre, and the image's name.
    SendMouse(f.frame.view()->viewport(), QEvent::MouseMove, {310, 30}, Qt::NoButton);
    QCOMPARE(f.frame.mapImagePane()->text(), QStringLiteral("b.tif"));
    QCOMPARE(f.frame.statusPane(2)->text(), QStringLiteral("1155.25, 8984.75"));
    QVERIFY2(f.frame.statusPane(3)->text().contains(" N"), qPrintable(f.frame.statusPane(3)->text()));
    SendMouse(f.frame.view()->viewport(), QEvent::MouseMove, {10, 10}, Qt::NoButton);
    QCOMPARE(f.frame.mapImagePane()->text(), QStringLiteral("a.tif"));

    // Read-only: the edits and outputs are greyed, and refused when reached anyway.
    f.frame.updateActions();
    for (int id : {CommandId::kSaveImageFile, CommandId::kImageBrightness, CommandId::kConvertToGreyscale,
                   CommandId::kAddImageToSet, CommandId::kCropSelection, CommandId::kWorldFileEditor})
        QVERIFY2(!f.frame.action(id)->isEnabled(), qPrintable(QString::number(id)));
    QVERIFY(f.frame.action(CommandId::kMeasure)->isEnabled());
    f.doc.onConvertToGreyscale();
    QCOMPARE(f.ui.messages.size(), 2);
    QVERIFY(f.ui.messages[1].text.contains("cannot be changed or saved"));
    QVERIFY(f.doc.image().edits().edits().empty());

    // Opening an image leaves the map.
    f.doc.openImageFile(f.dir.file("a.tif"));
    QVERIFY(!f.doc.mapShown());
    QVERIFY(!f.frame.mapImagePane()->isVisible());
}

void SetMapTest::missingTileIsHatchedAndCounted()
{
    Fixture f;
    QVERIFY(f.add(0, 2));
    QVERIFY(std::remove(f.dir.file("sets/br1c1.tif").c_str()) == 0);
    f.show();
    f.ui.messageAnswers.enqueue(QMessageBox::No);
    QVERIFY(f.doc.openImageDatabase(f.set));
    QVERIFY(!f.doc.mapShown());
    QVERIFY(f.doc.onViewImageSetAsMap());
    QVERIFY(f.frame.mapMissingPane()->isVisible());
    QCOMPARE(f.frame.mapMissingPane()->text(), QStringLiteral("1 files of the set are missing"));
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    // A busy machine may show a coarser copy a moment longer: wait for the hatching.
    for (QPoint p : {QPoint(300, 0), QPoint(305, 0), QPoint(420, 77)}) {
        const Colour c = HatchColour(p.x(), p.y());
        QTRY_COMPARE_WITH_TIMEOUT(f.shown().pixel(p), qRgb(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF), 20000);
    }
    QCOMPARE(f.shown().pixel(10, 20), SourcePixel(0, 10, 20));
}

void SetMapTest::appendedImageAppears()
{
    Fixture f;
    QVERIFY(f.add(0, 1));
    f.show();
    QVERIFY(f.doc.openImageDatabase(f.set));
    QVERIFY(f.doc.mapShown());
    QCOMPARE(f.doc.image().width(), kWidth);
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);

    // Another program appends an image: the watcher sees the set file change.
    QVERIFY(f.add(1, 1));
    QTRY_COMPARE_WITH_TIMEOUT(f.doc.image().width(), 2 * kWidth, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.shown().pixel(310, 30), SourcePixel(1, 10, 30), 10000);
    QCOMPARE(f.shown().pixel(10, 30), SourcePixel(0, 10, 30));
}

void SetMapTest::deletionInTheImageSetViewLeavesTheMap()
{
    Fixture f;
    QVERIFY(f.add(0, 2));
    f.show();
    QVERIFY(f.doc.openImageDatabase(f.set));
    QVERIFY(f.doc.mapShown());
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    QCOMPARE(f.shown().pixel(310, 30), SourcePixel(1, 10, 30));

    // The window's own change: the map is read again at once, without the watcher.
    f.ui.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<ImageSetViewDialog*>(&d);
        dialog->selectImage(1);
        dialog->deleteImage();
        return int(QDialog::Accepted);
    };
    f.doc.onViewImageSet();
    QVERIFY(f.doc.mapShown());
    QCOMPARE(f.doc.image().width(), kWidth);
    QCOMPARE(f.doc.map()->lists().images.size(), size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    QCOMPARE(f.shown().pixel(310, 30), qRgb(255, 255, 255));  // beyond the map now
    QCOMPARE(f.shown().pixel(10, 30), SourcePixel(0, 10, 30));
}

void SetMapTest::imageAddedByTheBatchAppears()
{
    Fixture f;
    QVERIFY(f.add(0, 1));
    QVERIFY(WriteImage(f.dir.file("b.tif"), 1, 1000.0 + kWidth * 0.5));
    f.show();
    QVERIFY(f.doc.openImageDatabase(f.set));
    QVERIFY(f.doc.mapShown());
    f.ui.openManyAnswers.enqueue({QString::fromStdString(f.dir.file("b.tif"))});
    f.ui.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<ProcessMultipleImagesDialog*>(&d);
        dialog->setEndPause(20);
        dialog->selectFilesButton()->click();
        QSignalSpy ended(dialog, &QDialog::finished);
        dialog->processButton()->click();
        // The run ends the dialog by itself once the images are in.
        static_cast<void>(ended.wait(60000));
        return dialog->result();
    };
    f.doc.onAddMultipleImagesToSet();
    QCOMPARE(f.doc.imageSet().images.size(), size_t(2));
    QCOMPARE(f.doc.image().width(), 2 * kWidth);
    QCOMPARE(f.doc.mapImageNameAt(310, 30), QStringLiteral("b.tif"));
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 20000);
    // A JPEG tile: near the source's colour.
    const QRgb shown = f.shown().pixel(310, 30);
    const QRgb source = SourcePixel(1, 10, 30);
    QVERIFY(std::abs(qBlue(shown) - qBlue(source)) < 24 && std::abs(qGreen(shown) - qGreen(source)) < 24);
}

void SetMapTest::imageSetViewGoesToTheImageOnTheMap()
{
    Fixture f;
    QVERIFY(f.add(0, 4));
    f.show();
    f.ui.messageAnswers.enqueue(QMessageBox::No);
    QVERIFY(f.doc.openImageDatabase(f.set));
    QVERIFY(!f.doc.mapShown());
    const QRect viewport = f.frame.view()->viewport()->rect();
    auto shownOnMap = [&](int k) {
        return viewport.contains(
            f.frame.view()->clientPointOf({k * kWidth + (kWidth - 1) / 2.0, (kHeight - 1) / 2.0}).toPoint());
    };

    // A double-click on the last image's footprint shows the map, centred on it.
    f.ui.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<ImageSetViewDialog*>(&d);
        CoverageMap* map = dialog->coverageMap();
        map->resize(320, 320);
        const QPoint point = map->transform().map(1000.0 + 3.5 * kWidth * 0.5, 9000.0 - kHeight * 0.25).toPoint();
        QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(point), map->mapToGlobal(QPointF(point)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(map, &press);
        return d.result();
    };
    f.doc.onViewImageSet();
    QVERIFY(f.doc.mapShown());
    QVERIFY(f.frame.view()->scrollPosition().x() > 0);
    QVERIFY(shownOnMap(3));
    QVERIFY(!shownOnMap(0));

    // Show on Map with the first image selected, the map already shown.
    f.ui.dialogHandler = [&](QDialog& d) {
        auto* dialog = qobject_cast<ImageSetViewDialog*>(&d);
        dialog->selectImage(0);
        dialog->showOnMapButton()->click();
        return d.result();
    };
    f.doc.onViewImageSet();
    QVERIFY(f.doc.mapShown());
    QVERIFY(shownOnMap(0));
}

void SetMapTest::navigatorMovesTheView()
{
    Fixture f;
    QVERIFY(f.add(0, 4));
    f.show();
    QVERIFY(f.doc.openImageDatabase(f.set));
    QVERIFY(f.doc.mapShown());
    QAction* entry = f.frame.action(CommandId::kOverviewNavigator);
    QVERIFY(entry->isCheckable());
    entry->trigger();
    QVERIFY(f.frame.navigatorDock()->isVisible());
    OverviewNavigator* navigator = f.frame.navigator();
    QVERIFY(!navigator->accessibleName().isEmpty());
    QTRY_VERIFY(!navigator->pictureRect().isEmpty());
    QCOMPARE(f.frame.view()->scrollPosition(), QPoint(0, 0));
    QCOMPARE(navigator->visibleRect(), f.frame.view()->visibleImageRect());

    // A click near the picture's right edge centres the view there (as far as it scrolls).
    const QRect picture = navigator->pictureRect();
    const QPoint click(picture.right() - 2, picture.center().y());
    const ImagePosition target = navigator->imagePositionAt(click);
    QVERIFY(target.column > 3 * kWidth);
    QTest::mouseClick(navigator, Qt::LeftButton, Qt::NoModifier, click);
    const int scrolled = f.frame.view()->scrollPosition().x();
    QVERIFY(scrolled > 0);
    QCOMPARE(navigator->visibleRect(), f.frame.view()->visibleImageRect());
    QVERIFY(navigator->visibleRect().right() >= 4 * kWidth - 1);

    // The arrow keys move it by a tenth of the visible part.
    navigator->setFocus();
    QTest::keyClick(navigator, Qt::Key_Left);
    QVERIFY(f.frame.view()->scrollPosition().x() < scrolled);

    // Closed, it reads nothing.
    entry->trigger();
    QVERIFY(!f.frame.navigatorDock()->isVisible());
    QVERIFY(!entry->isChecked());
    QVERIFY(navigator->pictureRect().isEmpty());
}

QTEST_MAIN(SetMapTest)
#include "set_map_test.moc"
