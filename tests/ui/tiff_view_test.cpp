// TIFFView driven through real mouse events on an offscreen window, with a document
// that loads BMP files written into a temporary folder. Modal windows go to a
// double that answers at once.
#include <QtTest>

#include <QPrinter>
#include <QScrollBar>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "app/tiff_doc.h"
#include "app/user_interaction.h"
#include "edited_pixel.h"
#include "raster/bmp_file.h"
#include "raster/raster_image.h"
#include "app/tiff_view.h"
#include "base/c_format.h"
#include "imageset/image_set_file.h"
#include "ui/image_set_view_dialog.h"

namespace {

// Stands in for the user: both file choosers return an empty string, and each message is answered
// Ok whatever buttons were asked for. The document uses this very object, so a test can set
// dialogHandler after the document has been built and still have it take effect.
class AnsweringInteraction : public UserInteraction {
public:
    // Decides each dialog's result; without one, dialogs are rejected.
    std::function<int(QDialog&)> dialogHandler;

    QString openFileName(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&, QString&) override { return {}; }
    QMessageBox::StandardButton message(const QString&, const QString&, QMessageBox::Icon,
                                        QMessageBox::StandardButtons) override
    {
        return QMessageBox::Ok;
    }
    // The handler gets the dialog object without its exec() being run, so it must work the
    // controls itself and return the result code. 0 is QDialog::Rejected.
    int runDialog(QDialog& dialog) override { return dialogHandler ? dialogHandler(dialog) : 0; }
    std::unique_ptr<CancellableWait> beginCancellableWait(const QString&) override
    {
        // An operation that polls this wait is never told to stop, so it runs to its end.
        struct NeverCancelled : CancellableWait {
            bool cancelled() override { return false; }
        };
        return std::make_unique<NeverCancelled>();
    }
};

// Pixels that differ from their neighbours, so a misplaced row or column shows.
CRasterImage PatternImage(uint32_t width, uint32_t height)
{
    CRasterImage image;
    image.Create(width, height, 24);
    uint32_t state = 12345u;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The shift drops
            // the low eight bits, which repeat after short cycles in such a generator, and leaves
            // a value that fits 24 bits per pixel.
            state = state * 1664525u + 1013904223u;
            image.SetPixel(x, y, state >> 8);
        }
    return image;
}

// Delivers the event straight to the target and returns once it has been handled, so a test can
// check the outcome on the next line. Points may lie outside the widget, which the tests use for
// drags far past its edges.
void SendMouse(QWidget* target, QEvent::Type type, QPoint point, Qt::MouseButtons buttons)
{
    // Qt expects a move to name no button of its own. What is held down during it is told by the
    // separate buttons argument, which is the state after the event: Left for a press, none for a
    // release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(point), target->mapToGlobal(QPointF(point)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The whole distance comes in a single move, so a drag from (300, 250) to (100, 150) is one step
// of (-200, -100). Tests that need intermediate positions send the events themselves.
void Drag(QWidget* target, QPoint from, QPoint to)
{
    SendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(target, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and calls init() before and
// cleanup() after each test function and each of its data rows. Every row therefore starts with a
// new folder, document and view; only state kept for the whole process, such as the first paint,
// carries over.
class TiffViewTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // First, because the prompt belongs to the first paint of the process.
    void firstPaintSignalledOncePerProcess();
    void zoomIsKeptAcrossUpdatesAndStoredWithoutImage();
    void lastImageBecomesCurrent();
    void newImageStartsAtItsUpperLeftCorner_data();
    void newImageStartsAtItsUpperLeftCorner();
    void scrollBarsFollowTheZoomedSize();
    void dragIsClampedToTheImage();
    void imageSmallerThanClientCannotBeDragged();
    void statusTextsAtHalfZoomAndWhiteMargins();
    void geographicTextFollowsTheImageRecord_data();
    void geographicTextFollowsTheImageRecord();
    void cropDragGivesTheSameSelectionEitherWay_data();
    void cropDragGivesTheSameSelectionEitherWay();
    void cropDragSelectingNothingOpensNothing_data();
    void cropDragSelectingNothingOpensNothing();
    void referencePointModeTakesTwoClicks();
    void escapeLeavesTheMouseModes_data();
    void escapeLeavesTheMouseModes();
    void paintedViewportEqualsFullResample_data();
    void paintedViewportEqualsFullResample();
    void zoomKeepsTheCentre();
    void wheelZoomKeepsThePointUnderThePointer();
    void positionTextsBlankOffImageAndWithoutReference();
    void positionTextOfADegreeImage();
    void keyboardScrollRefreshesTexts();
    void greyscaleCommand();
    void printWritesAPage_data();
    void printWritesAPage();

private:
    std::string writeImage(const QString& name, uint32_t width, uint32_t height);
    // Writes image.bmp in the temporary folder and opens it. A failed check in a helper returns
    // from the helper only: the test is marked as failed but goes on with its next line.
    void openImage(uint32_t width, uint32_t height);
    // Makes the viewport exactly this size (scroll bars included in the frame).
    void setViewportSize(QSize size);

    // Declared so that each member may use the ones above it. Destruction in reverse order then
    // takes the view before its document and the document before its interaction, the same order
    // cleanup() uses.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AnsweringInteraction> m_interaction;
    std::unique_ptr<TIFFDoc> m_document;
    std::unique_ptr<TIFFView> m_view;
};

void TiffViewTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_interaction = std::make_unique<AnsweringInteraction>();
    m_document = std::make_unique<TIFFDoc>(*m_interaction);
    m_view = std::make_unique<TIFFView>(m_document.get());
    // Without scroll bars and frame the viewport is as large as the widget, which
    // setViewportSize() depends on. The hidden bars still keep their ranges and values, so tests
    // can read maximum() from them.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFrameShape(QFrame::NoFrame);
}

// The view points to the document and the document works with the interaction, so they go in that
// order. The folder is last because its destructor deletes the files the others were opened from.
void TiffViewTest::cleanup()
{
    m_view.reset();
    m_document.reset();
    m_interaction.reset();
    m_dir.reset();
}

std::string TiffViewTest::writeImage(const QString& name, uint32_t width, uint32_t height)
{
    const std::string path = m_dir->filePath(name).toStdString();
    const CRasterImage image = PatternImage(width, height);
    // QVERIFY returns without a value and so cannot be used in a function that returns a path.
    // qFatal ends the whole run instead.
    if (!WriteBmpFile(path, image))
        qFatal("cannot write the test image %s", path.c_str());
    return path;
}

void TiffViewTest::openImage(uint32_t width, uint32_t height)
{
    m_document->openImageFile(writeImage(QStringLiteral("image.bmp"), width, height));
    QVERIFY(m_document->image().isOpen());
}

// Resizes the widget and trusts the viewport to match, which holds only with the scroll bar policy
// and frame that init() sets. The size is compared after the window is exposed, when its layout is
// settled.
void TiffViewTest::setViewportSize(QSize size)
{
    m_view->resize(size);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QCOMPARE(m_view->viewport()->size(), size);
}

// Two views share one document, and either may be painted first, so the test counts the signals of
// both together. Both spies exist before anything is shown, or the one signal could be missed.
void TiffViewTest::firstPaintSignalledOncePerProcess()
{
    QSignalSpy first(m_view.get(), &TIFFView::firstPaint);
    TIFFView second(m_document.get());
    QSignalSpy secondSpy(&second, &TIFFView::firstPaint);
    setViewportSize({200, 100});
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QTRY_COMPARE(first.count() + secondSpy.count(), 1);
    // repaint() paints at once, and the short wait lets queued events arrive, so a second signal
    // from either view would be counted by the last check.
    m_view->viewport()->repaint();
    second.viewport()->repaint();
    QTest::qWait(20);
    QCOMPARE(first.count() + secondSpy.count(), 1);
}

// Sets a zoom before there is an image, then follows it through opening and updating. The factor
// has to be stored even while the display size is still 0.
void TiffViewTest::zoomIsKeptAcrossUpdatesAndStoredWithoutImage()
{
    setViewportSize({300, 200});
    m_view->setZoom(0.5);
    QCOMPARE(m_view->zoomFactor(), 0.5);
    QCOMPARE(m_view->displaySize().width, 0);

    openImage(1000, 800);
    // 1000 x 800 at 0.5 gives 500 x 400. The bar's maximum is the zoomed width less the
    // viewport's: 500 - 300 = 200.
    QCOMPARE(m_view->displaySize().width, 500);
    QCOMPARE(m_view->displaySize().height, 400);
    QCOMPARE(m_view->horizontalScrollBar()->maximum(), 200);

    // Within 0.01 of the current factor: nothing changes.
    m_view->setZoom(0.505);
    QCOMPARE(m_view->zoomFactor(), 0.5);

    m_view->setZoom(1.33);
    QCOMPARE(m_view->displaySize().width, 1330);
    QCOMPARE(m_view->displaySize().height, 1064);
    QCOMPARE(m_view->verticalScrollBar()->maximum(), 1064 - 200);

    // An update makes the view look at its document again, and must not put the zoom back to a
    // default.
    m_document->updateAllViews();
    QCOMPARE(m_view->zoomFactor(), 1.33);
    QCOMPARE(m_view->displaySize().width, 1330);
}

// The second image is opened through the document alone. The view has to take over the new size,
// 70 x 50 at the initial zoom of 1, without being called by the test.
void TiffViewTest::lastImageBecomesCurrent()
{
    setViewportSize({300, 200});
    openImage(40, 30);
    QVERIFY(m_document->openWrittenImage(writeImage(QStringLiteral("second.bmp"), 70, 50), ImageType::Bmp, nullptr));
    QCOMPARE(m_document->image().width(), 70u);
    QCOMPARE(m_view->displaySize().width, 70);
    QCOMPARE(m_view->displaySize().height, 50);
}

// Each row names one of three routes by which the document replaces its image; the test body
// branches on this text.
void TiffViewTest::newImageStartsAtItsUpperLeftCorner_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Open Image File") << "open";
    QTest::newRow("a written output opened") << "written";
    QTest::newRow("opened from a set") << "set";
}

// Regression: a new image opened scrolled where the image before it was.
void TiffViewTest::newImageStartsAtItsUpperLeftCorner()
{
    QFETCH(QString, how);
    setViewportSize({300, 200});
    openImage(2000, 1600);
    // At 2.0 the first image is 4000 x 3200, so its largest scroll position is (3700, 3000) and
    // the requested (3500, 3000) is reached without clamping.
    m_view->setZoom(2.0);
    m_view->scrollToPosition({3500, 3000});
    QVERIFY(m_view->scrollPosition().x() > 1000 && m_view->scrollPosition().y() > 1000);

    // At zoom 2 this image is 3000 x 2400, still larger than the viewport. Clamping an old
    // position would leave it near (2700, 2200), so a result of (0, 0) shows a real reset.
    const std::string next = writeImage(QStringLiteral("next.bmp"), 1500, 1200);
    if (how == "open") {
        m_document->openImageFile(next);
    } else if (how == "written") {
        QVERIFY(m_document->openWrittenImage(next, ImageType::Bmp, nullptr));
    } else {
        // The set needs an image record and a sub-image record, and both name next.bmp in the
        // temporary folder, so viewing the set opens the same file as the other two routes. The
        // set is written to disk and read back, as the document takes it by path.
        ImageSetLists lists;
        auto image = std::make_shared<CSIMLib>();
        image->fileName = "next.bmp";
        image->filePath = m_dir->path().toStdString();
        image->width = 1500;
        image->height = 1200;
        image->pixelSize = 1.0;
        image->subImageCount = 1;
        image->zoomLevels = 6;
        lists.images.push_back(image);
        auto tile = std::make_shared<CIMLib>();
        tile->fileName = "next.bmp";
        tile->filePath = m_dir->path().toStdString();
        tile->pixelSize = tile->basePixelScale = 1.0;
        tile->insertionY = 1200.0;
        tile->width = 1500;
        tile->height = 1200;
        tile->zoomLevels = 6;
        tile->unitCode = 1;
        lists.subImages.push_back(tile);
        const std::string set = m_dir->filePath(QStringLiteral("set.idb")).toStdString();
        QVERIFY(WriteImageSetFile(set, lists));
        QVERIFY(m_document->openImageDatabase(set));
        // Must be installed before onViewImageSet(), since without a handler the dialog counts as
        // rejected. The cast is right only while the dialog run here is an ImageSetViewDialog. The
        // sub-image row is looked up after an image row has been made current, and click() has
        // done its work when result() is read.
        m_interaction->dialogHandler = [](QDialog& d) {
            auto& dialog = static_cast<ImageSetViewDialog&>(d);
            dialog.imageList()->setCurrentIndex(dialog.imageList()->model()->index(0, 0));
            dialog.subImageList()->setCurrentIndex(dialog.subImageList()->model()->index(0, 0));
            dialog.viewButton()->click();
            return dialog.result();
        };
        m_document->onViewImageSet();
    }
    QCOMPARE(QString::fromStdString(m_document->imagePath()), QString::fromStdString(next));
    QCOMPARE(m_view->displaySize().width, 3000);  // the zoom last chosen stays
    QCOMPARE(m_view->scrollPosition(), QPoint(0, 0));
    QCOMPARE(m_view->horizontalScrollBar()->maximum(), 3000 - 300);
}

// Does not use setViewportSize(), because here the viewport becomes smaller than the widget once
// the bars appear.
void TiffViewTest::scrollBarsFollowTheZoomedSize()
{
    // With scroll bars shown as needed, each one that appears narrows the viewport the
    // other one ranges over.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->resize(400, 300);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    openImage(1000, 900);
    QTRY_VERIFY(m_view->verticalScrollBar()->isVisible() && m_view->horizontalScrollBar()->isVisible());
    // Read only after both bars are visible, since each takes space from the viewport; the
    // expected maxima are worked out from this final size.
    QSize client = m_view->viewport()->size();
    QCOMPARE(m_view->horizontalScrollBar()->maximum(), 1000 - client.width());
    QCOMPARE(m_view->verticalScrollBar()->maximum(), 900 - client.height());
    // Moving the mouse up and left raises the scroll position. The distance is far more than the
    // image has, so the view ends exactly at both maxima.
    Drag(m_view->viewport(), {client.width() - 1, client.height() - 1}, {-5000, -5000});
    QCOMPARE(m_view->scrollPosition(), QPoint(1000 - client.width(), 900 - client.height()));

    // 1000 x 900 at 0.25 is 250 x 225, which fits in the widget without bars. Both must go away,
    // and the scroll position left by the drag must fall back to zero with their ranges.
    m_view->setZoom(0.25);
    QTRY_VERIFY(!m_view->horizontalScrollBar()->isVisible() && !m_view->verticalScrollBar()->isVisible());
    QCOMPARE(m_view->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(m_view->verticalScrollBar()->maximum(), 0);
    QCOMPARE(m_view->scrollPosition(), QPoint(0, 0));
}

void TiffViewTest::dragIsClampedToTheImage()
{
    setViewportSize({400, 300});
    openImage(1000, 900);
    QWidget* viewport = m_view->viewport();

    // The image follows the mouse, so the scroll position changes by start minus end: 300 - 100 =
    // 200 and 250 - 150 = 100.
    Drag(viewport, {300, 250}, {100, 150});
    QCOMPARE(m_view->scrollPosition(), QPoint(200, 100));

    // Far beyond the lower right corner: stops where the image's edge meets the window's.
    Drag(viewport, {390, 290}, {-2000, -2000});
    // The limit is image size less viewport size: 1000 - 400 = 600 across and 900 - 300 = 600
    // down.
    QCOMPARE(m_view->scrollPosition(), QPoint(600, 600));

    // Back past the upper left corner: stops at zero.
    Drag(viewport, {0, 0}, {3000, 3000});
    QCOMPARE(m_view->scrollPosition(), QPoint(0, 0));

    // A plain mouse move after the button was released does not drag.
    SendMouse(viewport, QEvent::MouseMove, {10, 10}, Qt::NoButton);
    SendMouse(viewport, QEvent::MouseMove, {200, 200}, Qt::NoButton);
    QCOMPARE(m_view->scrollPosition(), QPoint(0, 0));
}

// Both scroll ranges are 0 when the image fits, so a drag in either direction leaves it in the
// upper left corner.
void TiffViewTest::imageSmallerThanClientCannotBeDragged()
{
    setViewportSize({400, 300});
    openImage(200, 100);
    Drag(m_view->viewport(), {150, 80}, {10, 5});
    QCOMPARE(m_view->scrollPosition(), QPoint(0, 0));
    Drag(m_view->viewport(), {10, 5}, {300, 290});
    QCOMPARE(m_view->scrollPosition(), QPoint(0, 0));
}

void TiffViewTest::statusTextsAtHalfZoomAndWhiteMargins()
{
    setViewportSize({600, 550});
    m_view->setZoom(0.5);
    openImage(1000, 1000);
    QSignalSpy texts(m_view.get(), &TIFFView::positionTextsChanged);

    // At half zoom the image covers view pixels 0 to 499 each way, so this is its last pixel. The
    // first text counts view pixels, not image pixels, and so reads 499x499 although the image is
    // 1000 wide.
    SendMouse(m_view->viewport(), QEvent::MouseMove, {499, 499}, Qt::NoButton);
    QCOMPARE(texts.count(), 1);
    QCOMPARE(texts.last().at(0).toString(), QStringLiteral("499x499"));
    QCOMPARE(texts.last().at(1).toString(), QString());  // no world file, no GeoTIFF keys
    QCOMPARE(texts.last().at(2).toString(), QString());

    // Pixel 500 is the first one past the image on either axis, so a margin that starts one pixel
    // late shows here. The conversion gives a known pixel format to compare with qRgb values.
    const QImage shown = m_view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb white = qRgb(255, 255, 255);
    QCOMPARE(shown.pixel(500, 10), white);  // right of the image
    QCOMPARE(shown.pixel(10, 500), white);  // below it
    QCOMPARE(shown.pixel(599, 549), white);
}

// The first two rows use the same ground position. Southern UTM northings count from 10,000,000 m
// at the equator, so 4499950 lies about 5,500,050 m south of it, near 49.6 degrees S instead of
// 40.6 N.
void TiffViewTest::geographicTextFollowsTheImageRecord_data()
{
    QTest::addColumn<int>("datum");
    QTest::addColumn<bool>("southern");
    QTest::addColumn<QString>("geographic");
    QTest::newRow("UTM zone 17, NAD27") << 1 << false << QStringLiteral("( 40-38-46.5 N, 79-48-58.0 W ) NAD27");
    QTest::newRow("zone 17S") << 1 << true << QStringLiteral("( 49-38-48.0 S, 79-36-48.3 W ) NAD27");
    QTest::newRow("datum code without ellipsoid") << 2 << false << QString();
}

void TiffViewTest::geographicTextFollowsTheImageRecord()
{
    QFETCH(int, datum);
    QFETCH(bool, southern);
    QFETCH(QString, geographic);
    setViewportSize({300, 200});
    m_view->setZoom(0.5);
    openImage(1000, 1000);

    // The record a GeoTIFF with a UTM citation leaves on its image.
    OpenImage& image = m_document->image();
    // The record is changed as a copy, put back with setGeo() and then announced with
    // updateAllViews(), so the view works from the new values before the mouse moves.
    GeoReference geo = image.geo();
    geo.originX = 600000.0;
    geo.originY = 4500000.0;
    geo.pixelSizeX = 0.5;
    geo.pixelSizeY = 0.5;
    geo.utmZone = 17;
    geo.hasUtmZone = 1;
    geo.datumFlag = datum;
    geo.isSouthern = southern ? 1 : 0;
    image.setGeo(geo);
    image.setPlacedByOwnTags(true);
    m_document->updateAllViews();

    // Client (60, 30) scrolled by (40, 20) is view pixel (100, 50), image pixel (200, 100),
    // ground (600100, 4499950).
    m_view->scrollToPosition({40, 20});
    // Created after the scrolling, so that the count of 1 belongs to the mouse move alone.
    QSignalSpy texts(m_view.get(), &TIFFView::positionTextsChanged);
    SendMouse(m_view->viewport(), QEvent::MouseMove, {60, 30}, Qt::NoButton);
    QCOMPARE(texts.count(), 1);
    QCOMPARE(texts.last().at(0).toString(), QStringLiteral("100x50"));
    // Columns add to the easting and rows subtract from the northing, since rows run down: 600000
    // + 200 * 0.5 and 4500000 - 100 * 0.5.
    QCOMPARE(texts.last().at(1).toString(), QStringLiteral("600100.00, 4499950.00"));
    QCOMPARE(texts.last().at(2).toString(), geographic);
}

void TiffViewTest::cropDragGivesTheSameSelectionEitherWay_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // Client points; the view is scrolled by (50, 20), so these are view pixels
    // (200, 300) and (300, 350).
    QTest::newRow("upper left to lower right") << QPoint(150, 280) << QPoint(250, 330);
    QTest::newRow("lower right to upper left") << QPoint(250, 330) << QPoint(150, 280);
}

// Runs the same rectangle from both ends. Left and top must be the smaller coordinates and width
// and height positive, whichever corner was pressed first.
void TiffViewTest::cropDragGivesTheSameSelectionEitherWay()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    setViewportSize({400, 400});
    openImage(1000, 1000);
    GeoReference geo = m_document->image().geo();
    geo.originX = 500000.0;
    geo.originY = 4000000.0;
    geo.pixelSizeX = 0.5;
    geo.pixelSizeY = 0.5;
    m_document->image().setGeo(geo);
    m_document->updateAllViews();
    m_view->scrollToPosition({50, 20});

    QSignalSpy prompts(m_view.get(), &TIFFView::promptChanged);
    QSignalSpy selections(m_view.get(), &TIFFView::cropSelected);
    m_view->armCropMode();
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.last().at(0).toString(),
             QStringLiteral("Left click on first point then drag mouse to second point. Keep mouse button down."));

    QWidget* viewport = m_view->viewport();
    SendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // A move partway makes the selection change while the button is down; only the release may
    // report it.
    SendMouse(viewport, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, to, Qt::LeftButton);
    QCOMPARE(m_view->scrollPosition(), QPoint(50, 20));  // a crop drag does not pan
    SendMouse(viewport, QEvent::MouseButtonRelease, to, Qt::NoButton);

    QCOMPARE(selections.count(), 1);
    const auto selection = selections.last().at(0).value<CropSelection>();
    QCOMPARE(selection.width, 100);
    QCOMPARE(selection.height, 50);
    QCOMPARE(selection.left, 200);
    QCOMPARE(selection.top, 300);
    // The world position is that of the upper left corner: 500000 + 200 * 0.5 = 500100 and 4000000
    // - 300 * 0.5 = 3999850.
    QCOMPARE(selection.worldX, 500100.0);
    QCOMPARE(selection.worldY, 3999850.0);
    QCOMPARE(selection.pixelSizeX, 0.5);
    QCOMPARE(selection.outputPath, m_document->imagePath());

    QVERIFY(!m_view->cropModeOn());
    QCOMPARE(prompts.last().at(0).toString(), QStringLiteral("Ready"));

    // The mode is over: the next drag pans again.
    Drag(viewport, {200, 200}, {190, 195});
    QCOMPARE(m_view->scrollPosition(), QPoint(60, 25));
}

void TiffViewTest::zoomKeepsTheCentre()
{
    // Regression: changing the zoom jumped back to the image's top-left corner.
    setViewportSize({400, 300});
    openImage(3000, 2000);
    // At 4.0 the image is 12000 x 8000, and the centre of the view is view pixel (5200, 3150),
    // which is image point (1300, 787.5).
    m_view->setZoom(4.0);
    m_view->scrollToPosition({5000, 3000});
    // Adds half of the 400 x 300 viewport to the scroll position and divides by the zoom, giving
    // the image point in the middle of the view.
    const auto centreImagePoint = [this] {
        const QPoint scroll = m_view->scrollPosition();
        return QPointF((scroll.x() + 200) / m_view->zoomFactor(), (scroll.y() + 150) / m_view->zoomFactor());
    };
    const QPointF centre = centreImagePoint();
    // Down through every level and back up. At 10% the image fits in the view, which
    // then shows it from its corner, so the walk turns at 20%.
    std::vector<double> walk(kZoomFactors.rbegin(), kZoomFactors.rend() - 1);
    walk.insert(walk.end(), kZoomFactors.begin() + 2, kZoomFactors.end());
    for (double factor : walk) {
        m_view->setZoom(factor);
        QVERIFY(m_view->displaySize().width > 400 && m_view->displaySize().height > 300);
        // Compared with the first centre, not the one a step before, so that small shifts cannot
        // add up unseen. Half a screen pixel lost at 20% is 2.5 image pixels, or 10 screen pixels
        // at 400%, so a centre taken anew from the rounded scroll position at each step could go
        // past the limit.
        const QPointF now = centreImagePoint();
        // Within one screen pixel.
        QVERIFY2(std::abs(now.x() - centre.x()) * factor <= 1.0 && std::abs(now.y() - centre.y()) * factor <= 1.0,
                 qPrintable(QString("at %1: %2,%3").arg(factor).arg(now.x()).arg(now.y())));
    }
}

void TiffViewTest::wheelZoomKeepsThePointUnderThePointer()
{
    setViewportSize({400, 300});
    openImage(3000, 2000);
    m_view->scrollToPosition({1000, 700});
    const QPoint pointer(300, 100);
    const QPointF before((1000 + 300) / 1.0, (700 + 100) / 1.0);
    // An angle of 120 is one notch of an ordinary wheel, and Control makes it zoom. One notch
    // takes the view from 1.0 to 1.25.
    QWheelEvent wheel(QPointF(pointer), m_view->viewport()->mapToGlobal(QPointF(pointer)), {}, {0, 120}, Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view->viewport(), &wheel);
    QCOMPARE(m_view->zoomFactor(), 1.25);
    const QPoint scroll = m_view->scrollPosition();
    // The image point under the pointer is (1300, 800), so the scroll position should come to
    // about 1300 * 1.25 - 300 = 1325 and 800 * 1.25 - 100 = 900. Multiplying the difference by
    // 1.25 turns image pixels into screen pixels, with one allowed for rounding.
    QVERIFY(std::abs((scroll.x() + pointer.x()) / 1.25 - before.x()) * 1.25 <= 1.0);
    QVERIFY(std::abs((scroll.y() + pointer.y()) / 1.25 - before.y()) * 1.25 <= 1.0);
}

void TiffViewTest::positionTextOfADegreeImage()
{
    // Regression: a latitude/longitude image showed "-74.03, 40.78" wherever the mouse
    // was within about a kilometre; now to a tenth of its pixel.
    setViewportSize({300, 200});
    const std::string path = writeImage(QStringLiteral("degrees.bmp"), 100, 100);
    // The world file lies beside the image under the same base name. It has to be written and
    // closed before the image is opened, because its values are taken over at that point.
    QFile world(QString::fromStdString(path).replace(".bmp", ".bpw"));
    QVERIFY(world.open(QIODevice::WriteOnly));
    world.write("0.00002\n0\n0\n-0.00002\n-74.02999\n40.78001\n");
    world.close();
    m_document->openImageFile(path);
    SendMouse(m_view->viewport(), QEvent::MouseMove, {50, 20}, Qt::NoButton);
    // -74.02999 + 50 * 0.00002 = -74.02899 and 40.78001 - 20 * 0.00002 = 40.77961. A tenth of the
    // pixel size is 0.000002, hence six decimals.
    QCOMPARE(QString::fromStdString(m_view->positionTexts().world), QStringLiteral("-74.028990, 40.779610"));
}

void TiffViewTest::positionTextsBlankOffImageAndWithoutReference()
{
    // Regression: "0.00, 0.00" was shown for an image without a world file, and ground
    // values went on beyond the image's edge.
    setViewportSize({300, 200});
    const std::string path = writeImage(QStringLiteral("placed.bmp"), 100, 100);
    QFile world(QString::fromStdString(path).replace(".bmp", ".bpw"));
    QVERIFY(world.open(QIODevice::WriteOnly));
    world.write("2\n0\n0\n-2\n1000\n5000\n");
    world.close();
    m_document->openImageFile(path);
    SendMouse(m_view->viewport(), QEvent::MouseMove, {50, 50}, Qt::NoButton);
    // 1000 + 50 * 2 = 1100 and 5000 - 50 * 2 = 4900.
    QCOMPARE(QString::fromStdString(m_view->positionTexts().world), QStringLiteral("1100.00, 4900.00"));
    SendMouse(m_view->viewport(), QEvent::MouseMove, {150, 50}, Qt::NoButton);  // right of the image
    QCOMPARE(m_view->positionTexts().world, std::string());
    // Past the edge only the ground text goes blank; the view pixel is still given, though the
    // image is just 100 wide.
    QCOMPARE(m_view->positionTexts().viewPixel, std::string("150x50"));

    // The next image has no world file: no ground values, whatever the one before had.
    m_document->openImageFile(writeImage(QStringLiteral("plain.bmp"), 100, 100));
    SendMouse(m_view->viewport(), QEvent::MouseMove, {50, 50}, Qt::NoButton);
    QCOMPARE(m_view->positionTexts().world, std::string());
}

void TiffViewTest::keyboardScrollRefreshesTexts()
{
    setViewportSize({300, 200});
    openImage(1000, 1000);
    // Gives the view a pointer position to remember. The keys below send no mouse event, so the
    // texts have to be worked out again from this point and the new scroll position.
    SendMouse(m_view->viewport(), QEvent::MouseMove, {10, 10}, Qt::NoButton);
    QCOMPARE(m_view->positionTexts().viewPixel, std::string("10x10"));
    m_view->setFocus();
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    // The distance of a page step is not fixed here; the expected text is built from the scroll
    // position the view reports. The check after it makes sure that the view moved at all.
    QCOMPARE(m_view->positionTexts().viewPixel, CFormat("10x%d", 10 + m_view->scrollPosition().y()));
    QVERIFY(m_view->scrollPosition().y() > 0);
    QTest::keyClick(m_view.get(), Qt::Key_Home);
    QCOMPARE(m_view->scrollPosition(), QPoint(0, 0));
    QCOMPARE(m_view->positionTexts().viewPixel, std::string("10x10"));
}

void TiffViewTest::referencePointModeTakesTwoClicks()
{
    setViewportSize({300, 300});
    openImage(800, 800);
    m_view->scrollToPosition({30, 40});
    QSignalSpy clicks(m_view.get(), &TIFFView::referencePointClicked);
    QSignalSpy prompts(m_view.get(), &TIFFView::promptChanged);
    m_view->armReferencePointMode();
    QCOMPARE(prompts.last().at(0).toString(), QStringLiteral("Select first reference point."));

    QWidget* viewport = m_view->viewport();
    // A point is taken where the button goes down, plus the scroll position: (100 + 30, 50 + 40) =
    // (130, 90). The move and the release at (10, 10) must not affect it.
    Drag(viewport, {100, 50}, {10, 10});
    Drag(viewport, {300 - 1, 250}, {20, 20});
    QCOMPARE(m_view->scrollPosition(), QPoint(30, 40));  // no panning while the mode is on
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.at(0).at(0).toPoint(), QPoint(130, 90));
    QCOMPARE(clicks.at(0).at(1).toInt(), 1);
    QCOMPARE(clicks.at(1).at(0).toPoint(), QPoint(329, 290));
    QCOMPARE(clicks.at(1).at(1).toInt(), 2);
    // The mode stays on after the second point; it takes one more press to leave it.
    QVERIFY(m_view->referencePointModeOn());

    // The third click only ends the mode.
    SendMouse(viewport, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    QCOMPARE(clicks.count(), 2);
    QVERIFY(!m_view->referencePointModeOn());
}

void TiffViewTest::cropDragSelectingNothingOpensNothing_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // A 100 x 80 image in a 400 x 400 viewport: client points are image pixels.
    QTest::newRow("a click without a drag") << QPoint(30, 30) << QPoint(30, 30);
    QTest::newRow("zero height") << QPoint(10, 30) << QPoint(60, 30);
    QTest::newRow("wholly right of the image") << QPoint(150, 10) << QPoint(300, 60);
    QTest::newRow("wholly below the image") << QPoint(10, 90) << QPoint(60, 300);
}

void TiffViewTest::cropDragSelectingNothingOpensNothing()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    setViewportSize({400, 400});
    openImage(100, 80);
    QSignalSpy selections(m_view.get(), &TIFFView::cropSelected);
    m_view->armCropMode();
    QWidget* viewport = m_view->viewport();
    SendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, to, Qt::NoButton);
    QCOMPARE(selections.count(), 0);
    // An empty selection ends the mode as well, which is why it has to be armed again for the next
    // drag.
    QVERIFY(!m_view->cropModeOn());

    // A drag past the image's edge is clamped to it.
    m_view->armCropMode();
    SendMouse(viewport, QEvent::MouseButtonPress, {90, 70}, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, {350, 350}, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, {350, 350}, Qt::NoButton);
    QCOMPARE(selections.count(), 1);
    const auto selection = selections.last().at(0).value<CropSelection>();
    // The far corner is cut to (100, 80), the image's size and not its last pixel, so 100 - 90 and
    // 80 - 70 give 10 x 10.
    QCOMPARE(QRect(selection.left, selection.top, selection.width, selection.height), QRect(90, 70, 10, 10));
}

void TiffViewTest::escapeLeavesTheMouseModes_data()
{
    QTest::addColumn<bool>("reference");
    QTest::addColumn<QString>("prompt");
    // The two modes end with different texts, one with a full stop, and the comparison is exact.
    QTest::newRow("reference points") << true << "Ready.";
    QTest::newRow("crop") << false << "Ready";
}

void TiffViewTest::escapeLeavesTheMouseModes()
{
    QFETCH(bool, reference);
    QFETCH(QString, prompt);
    setViewportSize({300, 300});
    openImage(800, 800);
    QSignalSpy prompts(m_view.get(), &TIFFView::promptChanged);
    QSignalSpy clicks(m_view.get(), &TIFFView::referencePointClicked);
    QSignalSpy selections(m_view.get(), &TIFFView::cropSelected);
    if (reference)
        m_view->armReferencePointMode();
    else
        m_view->armCropMode();
    QTest::keyClick(m_view.get(), Qt::Key_Escape);
    QVERIFY(!m_view->referencePointModeOn());
    QVERIFY(!m_view->cropModeOn());
    QCOMPARE(prompts.last().at(0).toString(), prompt);
    // The next drag pans instead of taking a point or a selection.
    Drag(m_view->viewport(), {200, 200}, {190, 195});
    // Starting from (0, 0), the drag moves the view by (10, 5). Had either mode survived, the
    // position would have stayed and a click or a selection would have been counted.
    QCOMPARE(m_view->scrollPosition(), QPoint(10, 5));
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(selections.count(), 0);
}

void TiffViewTest::paintedViewportEqualsFullResample_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("scroll");
    // At 33% the image is about 202 x 151 and fits in the viewport, so the requested scroll has no
    // effect and the white margins are compared too.
    QTest::newRow("33%") << 0.33 << QPoint(27, 23);
    // Far outside the range on purpose: the view stops at (613 - 320, 457 - 240) = (293, 217).
    QTest::newRow("100%, scrolled to the corner") << 1.0 << QPoint(10000, 10000);
    QTest::newRow("167%") << 1.67 << QPoint(211, 97);
    QTest::newRow("400%") << 4.0 << QPoint(1501, 803);
}

void TiffViewTest::paintedViewportEqualsFullResample()
{
    QFETCH(double, zoom);
    QFETCH(QPoint, scroll);
    setViewportSize({320, 240});
    m_view->setZoom(zoom);
    openImage(613, 457);
    m_view->scrollToPosition(scroll);
    m_view->viewport()->repaint();
    // Drag steps in every direction: each shifts what was painted and renders the
    // strips that came into view, which must join up with the rest without a seam.
    QWidget* viewport = m_view->viewport();
    QPoint mouse(160, 120);
    SendMouse(viewport, QEvent::MouseButtonPress, mouse, Qt::LeftButton);
    // Together the steps move the mouse by (-39, -2), so a view with room on all sides ends 39
    // further right and 2 further down. Where the image fits or an edge is near, clamping changes
    // that, so the final position is read from the view.
    for (const QPoint step : {QPoint(13, 7), QPoint(-40, 3), QPoint(5, -21), QPoint(0, 9), QPoint(-17, 0)}) {
        mouse += step;
        SendMouse(viewport, QEvent::MouseMove, mouse, Qt::LeftButton);
    }
    SendMouse(viewport, QEvent::MouseButtonRelease, mouse, Qt::NoButton);
    const QPoint at = m_view->scrollPosition();

    const CRasterImage* image = m_document->image().wholeImage();
    // The comparison needs all of the image in memory, so it cannot go on if the document holds
    // none.
    QVERIFY(image);
    CRasterImage zoomed;
    const PixelSize size = ZoomedImageSize(image->width, image->height, zoom);
    // The reference is made in the simplest way: resample the entire image to the zoomed size,
    // then copy out the part at the view's scroll position. The white fill stands for the area the
    // image does not cover.
    image->ResampleTo(zoomed, size.width, size.height);
    QImage expected(320, 240, QImage::Format_RGB32);
    expected.fill(Qt::white);
    zoomed.BlitTo(expected.bits(), 320, 240, static_cast<int>(expected.bytesPerLine()), 4, at.x(), at.y());

    const QImage shown = m_view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Exact equality, without tolerance: a strip resampled from a slightly different origin than
    // the whole would fail here.
    QCOMPARE(shown, expected);
}

void TiffViewTest::greyscaleCommand()
{
    setViewportSize({100, 100});
    // The command is the document's; the view shows its result.
    QSignalSpy prompts(m_document.get(), &TIFFDoc::promptChanged);
    // Even without an image the command sends both of its prompts, so the status text does not
    // stay on the waiting message.
    m_document->onConvertToGreyscale();  // no image: nothing to convert, no crash
    QCOMPARE(prompts.count(), 2);

    CRasterImage red = PatternImage(20, 10);
    red.SetPixel(3, 4, 0x000000FF);  // pure red
    const std::string redPath = m_dir->filePath(QStringLiteral("red.bmp")).toStdString();
    QVERIFY(WriteBmpFile(redPath, red));
    m_document->openImageFile(redPath);
    // Discards what was counted so far, so that the indexes below refer to this conversion only.
    prompts.clear();
    m_document->onConvertToGreyscale();
    QCOMPARE(prompts.count(), 2);
    QCOMPARE(prompts.at(0).at(0).toString(), QStringLiteral("Coverting Image to GreyScale.. Please Wait"));
    QCOMPARE(prompts.at(1).at(0).toString(), QStringLiteral("Ready"));
    // Each channel becomes the plain mean of the three: 255 / 3 = 85, which is 0x55. A conversion
    // weighted by brightness would give another value.
    QCOMPARE(EditedPixel(*m_document, 3, 4), Colour{0x00555555});
    const QImage shown = m_view->viewport()->grab().toImage();
    // At zoom 1 and scroll (0, 0) a viewport pixel is the image pixel of the same coordinates, so
    // the view must already show the converted image.
    QCOMPARE(shown.pixel(3, 4), qRgb(85, 85, 85));
}

void TiffViewTest::printWritesAPage_data()
{
    QTest::addColumn<bool>("byRegion");
    QTest::newRow("held whole") << false;
    QTest::newRow("read by region") << true;
}

void TiffViewTest::printWritesAPage()
{
    QFETCH(bool, byRegion);
    // Must come before opening, when the document decides how to hold the image. A limit of 1 is
    // below the size of this image and forces reading by region; with 0 it is held whole, as the
    // check below confirms.
    m_document->setWholeImageLimit(byRegion ? 1 : 0);
    openImage(300, 200);
    QCOMPARE(m_document->image().readByRegion(), byRegion);
    QPrinter printer(QPrinter::HighResolution);
    // PDF output to a file needs no printer on the machine.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString path = m_dir->filePath(QStringLiteral("page.pdf"));
    printer.setOutputFileName(path);
    QSignalSpy prompts(m_view.get(), &TIFFView::promptChanged);
    m_view->printImage(&printer);
    // The PDF is completed when painting ends, so this also relies on printImage() having finished
    // the job before it returns.
    QVERIFY(QFileInfo(path).size() > 1000);
    // A print read by region counts its bands in the prompt, then is Ready again.
    if (byRegion) {
        QVERIFY(prompts.count() >= 2);
        QCOMPARE(prompts.first().at(0).toString(), QStringLiteral("Printing... 0%"));
        QCOMPARE(prompts.last().at(0).toString(), QStringLiteral("Ready"));
    }
}

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because a class with Q_OBJECT is defined in this .cpp file and not in a header.
QTEST_MAIN(TiffViewTest)
#include "tiff_view_test.moc"
