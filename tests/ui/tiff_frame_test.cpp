// The main window: menu entries with their ids and prompts, the zoom bar, the status
// bar panes, command enabling as the document changes, the start-up prompt shown
// once, the About box, the window title, the Image Brightness dialog, and the
// Convert to Greyscale entry reaching the document.
#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <cmath>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/tiff_frame.h"
#include "raster/bmp_file.h"
#include "edited_pixel.h"
#include "scripted_interaction.h"
#include "ui/brightness_dialog.h"
#include "ui/point_coordinates_dialog.h"
#include "app/tiff_view.h"

namespace {

// Makes a 10 x 10, 24-bit bitmap at the path. The default redX is never below the width, so no red
// pixel is set unless a caller asks for one. Only redX is checked against the image, so a caller
// who passes it must also keep redY below 10. Returns false when the image cannot be created or
// written.
bool WriteBmp(const std::string& path, uint32_t redX = UINT32_MAX, uint32_t redY = 0)
{
    CRasterImage image;
    if (!image.Create(10, 10, 24))
        return false;
    if (redX < image.width)
        image.SetPixel(redX, redY, 0x000000FF);  // pure red
    return WriteBmpFile(path, image) != 0;
}

/// The title of the menu that holds `action`, and the entry's position in it.
QString MenuOf(QMenuBar* bar, QAction* action)
{
    // Looks only at the direct entries of each top menu, and skips titles that have no menu. An
    // action found nowhere gives an empty string, which then fails the caller's comparison with a
    // menu title.
    for (QAction* top : bar->actions())
        if (top->menu() && top->menu()->actions().contains(action))
            return top->text();
    return {};
}

/// A shown main window (without the start-up prompt) with a grey image of
/// width x height opened.
struct WindowWithImage {
    // The member order matters: doc is built from ui, and frame from both, so each has to come
    // after what it uses. Destruction runs the other way round, so the window goes first and the
    // temporary folder last.
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc{ui};
    TIFFFrame frame{doc, ui};
    // Stays false when the constructor gives up early. A failed check inside a constructor would
    // not end the test function, so each test must verify this flag before it uses the window.
    bool shown = false;

    WindowWithImage(uint32_t width, uint32_t height)
    {
        // Has to come before show(), because the prompt follows the first showing of the window.
        frame.setStartupPromptEnabled(false);
        frame.show();
        const std::string bmp = dir.filePath("grey.bmp").toStdString();
        CRasterImage image;
        if (!image.Create(width, height, 24))
            return;
        // Grey has three equal channels, so no pixel of the image itself can be taken for one of
        // the yellow marks that the reference point tests look for.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                image.SetPixel(x, y, 0x808080);
        if (!WriteBmpFile(bmp, image))
            return;
        doc.openImageFile(bmp);
        // Waiting for exposure runs the event loop, so the window has been laid out before a test
        // reads its viewport size or clicks in it.
        shown = QTest::qWaitForWindowExposed(&frame) && doc.image().isOpen();
    }
};

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order they are
// declared here, so moving a declaration changes the run order. The tests share no fixture: each
// builds its own document and window.
class TiffFrameTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. Test mode points the standard settings and
    // data folders at separate locations, so a run leaves the user's own ones alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // First, because the view announces its first paint once per process.
    void startupPromptShownOnce();
    // A slot whose name ends in _data is not a test: Qt Test calls it first to fill a table, then
    // runs the slot of the same name without the suffix once per row.
    void menuEntries_data();
    void menuEntries();
    void menuLayout();
    void accessibleNamesAreTheVisibleTexts();
    void zoomBar();
    void zoomKeysFitAndFocus();
    void zoomKeysFromFitGoToTheNeighbouringLevels_data();
    void zoomKeysFromFitGoToTheNeighbouringLevels();
    void cancellingAReferencePointEndsTheTool_data();
    void cancellingAReferencePointEndsTheTool();
    void referencePointsStayMarkedUntilTheToolEnds();
    void statusBar();
    void enablingFollowsDocument();
    void greyscaleMenuEntryRunsOnTheDocument();
    void unsavedEditsAreNeverDroppedSilently_data();
    void unsavedEditsAreNeverDroppedSilently();
    void nothingIsAskedWhenNothingIsUnsaved();
    void titleAndAbout();
    void brightnessEditMovesSlider_data();
    void brightnessEditMovesSlider();
    void brightnessSliderWritesEdit_data();
    void brightnessSliderWritesEdit();
};

void TiffFrameTest::startupPromptShownOnce()
{
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    // Installed before show(), since the prompt appears while events are processed afterwards. It
    // accepts whichever dialog comes up.
    ui.dialogHandler = [](QDialog&) { return int(QDialog::Accepted); };
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Retries while events run, because the prompt need not be there as soon as the window is
    // exposed. Comparing the whole list also proves that no other dialog came before it.
    QTRY_COMPARE(ui.dialogTitles, QStringList{"Open Image Database"});
    // Accepting runs Open Image Database, whose chooser the script cancels.
    QCOMPARE(ui.openFilters.size(), 1);
    QVERIFY(ui.openFilters[0].startsWith("Image Set Files (*.idb)"));

    // Tries both ways to get a second prompt, another paint and a direct call. The short wait lets
    // anything they might have queued run before the dialogs are counted again.
    frame.view()->viewport()->repaint();
    frame.showStartupPrompt();
    QTest::qWait(50);
    QCOMPARE(ui.dialogTitles.size(), 1);
    QVERIFY(frame.startupPromptShown());
}

void TiffFrameTest::menuEntries_data()
{
    using namespace CommandId;
    // Each row must supply its values in this column order and with these types. The texts keep
    // their "&" markers, so a moved mnemonic letter fails the test as well as a changed word.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("open database") << kOpenImageDatabase << "&File"
                                   << "Open Image Database"
                                   << "Open Image Directory";
    QTest::newRow("import") << kImportImageDatabase << "&File"
                            << "I&mport Image Database"
                            << "Import Image Set into existing Image Set.";
    QTest::newRow("save image") << kSaveImageFile << "&File"
                                << "&Save Image File"
                                << "Save as Image File";
    QTest::newRow("open image") << kOpenImageFile << "&File"
                                << "Open &Image File"
                                << "Open Image File";
    QTest::newRow("exit") << kAppExit << "&File"
                          << "E&xit"
                          << "Quit the application; prompts to save documents";
    QTest::newRow("undo") << kUndo << "&Edit"
                          << "&Undo"
                          << "Undo the last change to the image";
    QTest::newRow("redo") << kRedo << "&Edit"
                          << "&Redo"
                          << "Redo the change last undone";
    // An empty prompt is an expectation too: the entry must have no status tip.
    QTest::newRow("brightness") << kImageBrightness << "&Tools"
                                << "&Image Brightness"
                                << "";
    QTest::newRow("greyscale") << kConvertToGreyscale << "&Tools"
                               << "Convert to &Greyscale"
                               << "Convert to Grey Scale";
    QTest::newRow("world file") << kWorldFileEditor << "&Tools"
                                << "World File &Editor"
                                << "World File Editor";
    QTest::newRow("properties") << kImageProperties << "&Tools"
                                << "Image Proper&ties"
                                << "Image Properties";
    QTest::newRow("crop") << kCropSelection << "&Tools"
                          << "&Crop Selection"
                          << "Trim the Base Image Selection";
    // Regression: the prompt asked for right clicks while points are taken from the left button.
    QTest::newRow("points") << kGeoReferenceByPoints << "&Tools"
                            << "&Geo-reference by User Points"
                            << "Use left click to enter points.";
    QTest::newRow("control points")
        << kGeoReferenceByControlPoints << "&Tools"
        << "Geo-reference by C&ontrol Points"
        << "Click points on the image and type where they are; fit, residuals and world file.";
    QTest::newRow("measure") << kMeasure << "&Tools"
                             << "&Measure"
                             << "Click points on the image for a distance, or close a polygon for its area.";
    QTest::newRow("go to") << kGoToCoordinate << "&Tools"
                           << "Go to Coor&dinate"
                           << "Centre the view on a ground or latitude/longitude position.";
    QTest::newRow("resolution") << kChangeResolution << "&Tools"
                                << "Change &Resolution"
                                << "";
    QTest::newRow("add image") << kAddImageToSet << "&Image Set"
                               << "&Add Image to Set"
                               << "";
    QTest::newRow("add multiple") << kAddMultipleImages << "&Image Set"
                                  << "Add &Multiple Images to Set"
                                  << "Process Multiple Image Files- Batch Processor";
    QTest::newRow("view set") << kViewImageSet << "&Image Set"
                              << "&View Image Set"
                              << "View Image Database";
    QTest::newRow("about") << kAppAbout << "&Help"
                           << "&About Tilvane"
                           << "Display program information, version number and copyright";
    QTest::newRow("manual") << kHelpManual << "&Help"
                            << "Help Manual"
                            << "Tilvane Help Manual.";
}

void TiffFrameTest::menuEntries()
{
    QFETCH(int, id);
    QFETCH(QString, menu);
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    // A fresh window for each row keeps the rows independent. It is never shown, as the menus
    // exist once the frame is constructed.
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    QAction* action = frame.action(id);
    // Ends the row here if the id has no action, because the lines below dereference the pointer.
    QVERIFY(action);
    // The action carries its own command id as data, so looking up by id and reading the id back
    // must agree.
    QCOMPARE(action->data().toInt(), id);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->statusTip(), prompt);
    QCOMPARE(MenuOf(frame.menuBar(), action), menu);
}

void TiffFrameTest::menuLayout()
{
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    QStringList tops;
    for (QAction* top : frame.menuBar()->actions())
        tops << top->text();
    QCOMPARE(tops, QStringList({"&File", "&Edit", "&Tools", "&Image Set", "&Help"}));

    // Every Tools entry but the last is followed by a separator; File has two.
    auto shape = [&](int index) {
        // Draws a menu as a string, "x" for an entry and "-" for a separator, so that one
        // comparison checks both the number of entries and the grouping.
        QString s;
        for (QAction* a : frame.menuBar()->actions()[index]->menu()->actions())
            s += a->isSeparator() ? QLatin1Char('-') : QLatin1Char('x');
        return s;
    };
    // Five entries in groups of two, two and one. Adding an entry to a menu means changing its
    // pattern here.
    QCOMPARE(shape(0), QStringLiteral("xx-xx-x"));
    QCOMPARE(shape(1), QStringLiteral("xx"));
    QCOMPARE(shape(2), QStringLiteral("x-x-x-x-x-x-x-x-x-x-x"));
    QCOMPARE(frame.action(CommandId::kGoToCoordinate)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    QCOMPARE(shape(3), QStringLiteral("xxxx"));
    QCOMPARE(frame.action(CommandId::kUndo)->shortcut(), QKeySequence(QKeySequence::Undo));
    QCOMPARE(frame.action(CommandId::kRedo)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    QCOMPARE(frame.action(CommandId::kImageBrightness)->toolTip(), QStringLiteral("Image Brightness"));
    QCOMPARE(frame.action(CommandId::kAddImageToSet)->toolTip(), QStringLiteral("Add Image to Image Set"));
    QVERIFY(frame.action(CommandId::kHelpManual)->isEnabled());
    // The window's own Open, Save and Print actions are separate from the menu entries and hold
    // the standard keys all the time. Open Image File must therefore not hold Ctrl+O while the
    // menus are closed.
    QCOMPARE(frame.action(CommandId::kFileOpen)->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(frame.action(CommandId::kFileSave)->shortcut(), QKeySequence(QKeySequence::Save));
    QCOMPARE(frame.action(CommandId::kFilePrint)->shortcut(), QKeySequence(QKeySequence::Print));

    // Regression: no menu entry showed a key. Open Image File shows Ctrl+O in its open
    // menu, and the key still reaches the window's Open, whose chooser also offers image
    // databases.
    QCOMPARE(frame.action(CommandId::kOpenImageFile)->text(), QStringLiteral("Open &Image File"));
    frame.show();
    // Qt delivers window shortcuts only in the active window, so being exposed is not enough
    // before the key press.
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    QTest::keyClick(&frame, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(ui.openFilters.size(), 1);
    QVERIFY(ui.openFilters[0].contains("Image Directory Files"));

    // Regression: once a menu had been opened and closed with Escape, Ctrl+O had two
    // owners and did nothing.
    QMenu* file = frame.menuBar()->actions().front()->menu();
    // Opens the menu with a real click on its title, so that whatever the window does when a menu
    // is shown or hidden really runs. Popping the menu up from code could take another path.
    QTest::mouseClick(frame.menuBar(), Qt::LeftButton, {},
                      frame.menuBar()->actionGeometry(frame.menuBar()->actions().front()).center());
    QTRY_VERIFY(file->isVisible());
    QCOMPARE(frame.action(CommandId::kOpenImageFile)->shortcut(), QKeySequence(QKeySequence::Open));
    // Sent to the menu, not the window, because an open popup receives the keyboard.
    QTest::keyClick(file, Qt::Key_Escape);
    QTRY_VERIFY(!file->isVisible());
    // The entry has to give its key back when the menu hides. Qt treats a key held by two enabled
    // actions as ambiguous and triggers neither of them.
    QVERIFY(frame.action(CommandId::kOpenImageFile)->shortcut().isEmpty());
    // Goes to the widget that holds the focus, as a typed key would, and to the window when
    // nothing has it. The count of two below means this press opened exactly one more chooser.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &frame, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(ui.openFilters.size(), 2);
    QVERIFY(ui.openFilters[1].contains("Image Directory Files"));

    // With the menus closed every key has one action.
    QMap<QString, QString> owners;
    // The search covers every action below the window at any depth, not just the menu entries. One
    // action may own several keys, so all its shortcuts are entered; a clash reports the key and
    // both owners.
    for (QAction* action : frame.findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts()) {
            QVERIFY2(!owners.contains(key.toString()),
                     qPrintable(key.toString() + ": " + owners.value(key.toString()) + ", " + action->text()));
            owners[key.toString()] = action->text();
        }
}

void TiffFrameTest::accessibleNamesAreTheVisibleTexts()
{
    // Regression: "Image P&roper&ties" was read out with its second "&".
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // The text a menu draws: each "&" marks the next letter, "&&" draws one "&".
    auto visible = [](const QString& text) {
        // For "Image Proper&ties" this gives "Image Properties", and "A&&B" gives "A&B": at an "&"
        // the index steps on and the next character is added whatever it is. An "&" at the very
        // end has nothing to mark and is kept.
        QString shown;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('&') && i + 1 < text.size())
                ++i;
            shown += text[i];
        }
        return shown;
    };
    // The bar itself is checked along with the menus, since its actions are the top-level titles.
    QList<QWidget*> menus{frame.menuBar()};
    for (QAction* top : frame.menuBar()->actions())
        menus << top->menu();
    int entries = 0;
    for (QWidget* menu : menus) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(iface);
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            // The child index is the position among all actions of the menu, separators included.
            // Counting only the entries would shift every name after the first separator.
            QAccessibleInterface* child = iface->child(menu->actions().indexOf(action));
            QVERIFY(child);
            QCOMPARE(child->text(QAccessible::Name), visible(action->text()));
            ++entries;
        }
    }
    // Guards against a loop that passes because it found next to nothing to compare.
    QVERIFY(entries > 20);
}

void TiffFrameTest::zoomBar()
{
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    frame.show();
    QComboBox* list = frame.zoomList();
    QCOMPARE(frame.toolBarArea(frame.zoomBar()), Qt::TopToolBarArea);
    QVERIFY(frame.zoomBar()->findChild<QLabel*>()->text() == QStringLiteral("Zoom Level:"));
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    // The order matters as well as the texts, because other tests and the window choose a level by
    // its index: 4 is 50%, 8 is 100% and 14 is 200%.
    QCOMPARE(entries, QStringList({"10%", "20%", "25%", "33%", "50%", "67%", "75%", "90%", "100%", "125%", "133%",
                                   "150%", "167%", "175%", "200%", "300%", "400%"}));
    QCOMPARE(list->currentIndex(), 8);

    const struct {
        int index;
        double factor;
    } choices[] = {{3, 0.33}, {5, 0.67}, {8, 1.0}, {16, 4.0}};
    for (const auto& choice : choices) {
        // Changing the index from code does not emit activated, which Qt keeps for a choice made
        // by the user, so the test emits it to stand for that choice.
        list->setCurrentIndex(choice.index);
        emit list->activated(choice.index);
        QCOMPARE(frame.view()->zoomFactor(), choice.factor);
    }

    // Regression: the bar could be hidden for good through its context menu.
    QVERIFY(!frame.zoomBar()->toggleViewAction()->isVisible());
    // A main window offers a tool bar's toggle action in its context menu. Hiding that action and
    // suppressing the bar's own context menu closes both ways to it.
    QCOMPARE(frame.zoomBar()->contextMenuPolicy(), Qt::PreventContextMenu);
    QVERIFY(!frame.zoomBar()->isMovable());
}

void TiffFrameTest::zoomKeysFitAndFocus()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const std::string bmp = dir.filePath("a.bmp").toStdString();
    CRasterImage image;
    // Twice as wide as high, and larger than the window is expected to be, so Fit has to shrink
    // it.
    QVERIFY(image.Create(2000, 1000, 24));
    QVERIFY(WriteBmpFile(bmp, image));
    doc.openImageFile(bmp);
    QComboBox* list = frame.zoomList();

    // Regression: after a zoom level was chosen the keys went to the list, not the view.
    list->setFocus();
    // Index 4 is 50%. The list holds the focus at this point, so the check below proves that the
    // choice itself hands the focus to the view.
    list->setCurrentIndex(4);
    emit list->activated(4);
    QCOMPARE(frame.view()->zoomFactor(), 0.5);
    QTRY_VERIFY(frame.view()->hasFocus());

    // Each key press moves one level along the list: 50% goes up to 67%, then two steps down pass
    // 50% and end at 33%. The list has to follow the keys, not just the view.
    QTest::keyClick(&frame, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(frame.view()->zoomFactor(), 0.67);
    QCOMPARE(list->currentIndex(), 5);
    QTest::keyClick(&frame, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(&frame, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(frame.view()->zoomFactor(), 0.33);

    // Fit shows the whole image and its factor as a percentage beside the list.
    QTest::keyClick(&frame, Qt::Key_0, Qt::ControlModifier);
    // This is the viewport size without scroll bars, which Fit must use because a fitted image
    // needs none. The smaller ratio wins: an area of 820 x 600 gives 0.41 and 0.6, so the factor
    // is 0.41 and the label reads "41%".
    const QSize area = frame.view()->maximumViewportSize();
    const double fit = std::min(area.width() / 2000.0, area.height() / 1000.0);
    QCOMPARE(frame.view()->zoomFactor(), fit);
    QCOMPARE(frame.view()->displaySize().width <= area.width(), true);
    QCOMPARE(frame.zoomPercent()->text(), QString::number(qRound(fit * 100)) + "%");
    // The fitted factor is not one of the listed levels, so no entry may stay selected.
    QCOMPARE(list->currentIndex(), -1);
}

void TiffFrameTest::zoomKeysFromFitGoToTheNeighbouringLevels_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("in");
    // Zooming in has two keys, because on many keyboards "+" is the shifted "=" and people press
    // it without Shift.
    QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << true;
    QTest::newRow("Ctrl++") << int(Qt::Key_Plus) << true;
    QTest::newRow("Ctrl+-") << int(Qt::Key_Minus) << false;
}

// Regression: from Fit at 41 % Ctrl+= went to 33 % and Ctrl+- skipped 33 % for 25 %.
void TiffFrameTest::zoomKeysFromFitGoToTheNeighbouringLevels()
{
    QFETCH(int, key);
    QFETCH(bool, in);
    WindowWithImage window(2000, 1000);
    QVERIFY(window.shown);
    TIFFFrame& frame = window.frame;

    QTest::keyClick(&frame, Qt::Key_0, Qt::ControlModifier);
    const double fit = frame.view()->zoomFactor();
    // The listed levels on either side of Fit, which is none of them.
    const auto above = std::upper_bound(kZoomFactors.begin(), kZoomFactors.end(), fit);
    // Must come before the lines below: the first half makes the level before it readable, the
    // second half the level itself. The search relies on the factors being in ascending order.
    // With Fit at 0.41 it finds 0.5, and the entry before it is 0.33.
    QVERIFY(above != kZoomFactors.begin() && above != kZoomFactors.end());
    // A fitted factor that almost equals a level would leave it unclear which neighbour is next,
    // so the test demands a clear gap on both sides. The gap depends on the window size.
    QVERIFY(std::abs(*above - fit) > 0.01 && std::abs(*(above - 1) - fit) > 0.01);
    const double expected = in ? *above : *(above - 1);

    QTest::keyClick(&frame, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(frame.view()->zoomFactor(), expected);
    // Exact comparison of doubles is fine here, because the expected value was copied out of the
    // same array.
    QCOMPARE(frame.zoomList()->currentIndex(),
             int(std::find(kZoomFactors.begin(), kZoomFactors.end(), expected) - kZoomFactors.begin()));
}

void TiffFrameTest::cancellingAReferencePointEndsTheTool_data()
{
    // Counts from 1: the points before this one are accepted, and this one is cancelled.
    QTest::addColumn<int>("cancelledPoint");
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape on the first point") << 1 << true;
    QTest::newRow("Cancel on the first point") << 1 << false;
    QTest::newRow("Escape on the second point") << 2 << true;
    QTest::newRow("Cancel on the second point") << 2 << false;
}

// Regression: Escape on the first point's dialog left the tool on, and the next click
// asked for the second point.
void TiffFrameTest::cancellingAReferencePointEndsTheTool()
{
    QFETCH(int, cancelledPoint);
    QFETCH(bool, escape);
    WindowWithImage window(2000, 2000);
    QVERIFY(window.shown);
    ScriptedInteraction& ui = window.ui;
    TIFFFrame& frame = window.frame;
    // Counts the coordinate dialogs, so a dialog opened by a later click would show up as an extra
    // one.
    int points = 0;
    ui.dialogHandler = [&](QDialog& d) {
        auto* point = qobject_cast<PointCoordinatesDialog*>(&d);
        // A dialog of another kind is rejected without being counted here, though its title is
        // still recorded and shows in the last check.
        if (!point)
            return int(QDialog::Rejected);
        // With cancelledPoint 2 the first dialog makes the count 1 and is accepted; the second
        // makes it 2 and is cancelled in the way the row asks for.
        if (++points < cancelledPoint) {
            point->accept();
        } else if (escape) {
            QTest::keyClick(point, Qt::Key_Escape);
        } else {
            point->cancelButton()->click();
        }
        // Returns what the accept, Escape or Cancel above left in the dialog, so the real button
        // and key handling decides the outcome.
        return point->result();
    };
    frame.action(CommandId::kGeoReferenceByPoints)->trigger();
    TIFFView* view = frame.view();
    // One click per expected dialog, at (100, 100) and then (150, 150), so that the two points
    // differ.
    for (int i = 0; i < cancelledPoint; ++i)
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(100 + 50 * i, 100 + 50 * i));
    QCOMPARE(points, cancelledPoint);
    // Cancelling has to undo all of the tool's state: the mode, the marks already placed,
    // including that of an accepted first point, and the prompt in the status bar.
    QVERIFY(!view->referencePointModeOn());
    QVERIFY(view->referenceMarks().empty());
    QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("Ready."));

    // The next click asks for nothing: it is an ordinary click (a drag pans).
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(300, 300));
    QCOMPARE(points, cancelledPoint);
    // The titles cover dialogs of every kind, so this also proves that no further dialog followed
    // the cancelled one.
    QCOMPARE(ui.dialogTitles.size(), cancelledPoint);
}

namespace {

// The marks are yellow on a black band; the test image is grey.
bool IsMarkColour(QRgb pixel) { return pixel == qRgb(255, 255, 0); }

// Counts over a square of 33 x 33 pixels, 16 to each side of the centre. Positions outside the
// picture are skipped, so a centre near the edge is allowed. The colour has to match exactly, so
// blended edge pixels do not count.
int MarkPixelsAround(const QImage& shot, QPoint centre)
{
    int count = 0;
    for (int y = centre.y() - 16; y <= centre.y() + 16; ++y)
        for (int x = centre.x() - 16; x <= centre.x() + 16; ++x)
            if (shot.valid(x, y) && IsMarkColour(shot.pixel(x, y)))
                ++count;
    return count;
}

}  // namespace

// Regression: the picked points were not marked on the view.
void TiffFrameTest::referencePointsStayMarkedUntilTheToolEnds()
{
    WindowWithImage window(1000, 800);
    QVERIFY(window.shown);
    ScriptedInteraction& ui = window.ui;
    TIFFFrame& frame = window.frame;
    TIFFView* view = frame.view();
    QWidget* viewport = view->viewport();
    // Grabbing paints the viewport afresh. The conversion gives every pixel full alpha, as qRgb
    // does, so that the colours can be compared directly. Reading the picture at viewport
    // coordinates needs a device pixel ratio of 1.
    const auto shot = [viewport] { return viewport->grab().toImage().convertToFormat(QImage::Format_RGB32); };

    // Below zero means no coordinate dialog has come up yet, which is also how the handler knows
    // the first point. Zero would mean the dialog came but nothing was marked, so the check after
    // the click demands more than zero.
    int markPixelsDuringDialog = -1;
    ui.dialogHandler = [&](QDialog& d) {
        if (auto* point = qobject_cast<PointCoordinatesDialog*>(&d)) {
            // The point being asked for is marked while its dialog is open.
            const bool first = markPixelsDuringDialog < 0;
            if (first)
                markPixelsDuringDialog = MarkPixelsAround(shot(), QPoint(100, 80));
            // The ground values fit the two clicks at one unit per pixel. The second point lies 75
            // pixels right of the first and 90 below it, so x rises from 1000 to 1075 and y falls
            // from 5000 to 4910.
            point->xEdit()->setText(first ? QStringLiteral("1000") : QStringLiteral("1075"));
            point->yEdit()->setText(first ? QStringLiteral("5000") : QStringLiteral("4910"));
            point->accept();
        }
        return d.result();  // the World File Editor is cancelled
    };
    frame.action(CommandId::kGeoReferenceByPoints)->trigger();
    // At 100% and without scrolling, viewport position and image pixel are the same, so this picks
    // pixel (100, 80).
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(100, 80));
    QVERIFY(markPixelsDuringDialog > 0);
    QCOMPARE(view->referenceMarks().size(), size_t(1));
    QImage picture = shot();
    QVERIFY(IsMarkColour(picture.pixel(100, 80)));

    // The mark stays on its image pixel (100, 80) through a zoom and a scroll.
    frame.zoomChosen(14);  // 200%
    // At 200% the pixel lies at (200, 160), and the scroll takes off (50, 40), which puts the mark
    // at (150, 120). The old place must be empty, or the mark would be tied to the viewport and
    // not to the image.
    view->scrollToPosition({50, 40});
    picture = shot();
    QVERIFY(IsMarkColour(picture.pixel(200 - 50, 160 - 40)));
    QCOMPARE(MarkPixelsAround(picture, QPoint(100, 80)), 0);

    // Under the zoom and scroll this is image pixel ((300 + 50) / 2, (300 + 40) / 2) = (175, 170).
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(300, 300));
    QCOMPARE(view->referenceMarks().size(), size_t(2));
    // The second point alone does not end the tool. With the World File Editor cancelled, both
    // marks stay and the mode remains on.
    QVERIFY(view->referencePointModeOn());
    picture = shot();
    QVERIFY(IsMarkColour(picture.pixel(150, 120)));
    QVERIFY(IsMarkColour(picture.pixel(300, 300)));
    // Pictures of the marks for a look, when a folder is named.
    const QString pictures = qEnvironmentVariable("TILVANE_DIALOG_PICTURES");
    // Without the environment variable nothing is written. When it is set, the folder must already
    // exist, or saving fails and the test with it.
    if (!pictures.isEmpty())
        QVERIFY(frame.grab().save(pictures + "/reference_marks.png"));

    // Escape ends the tool and takes the marks away.
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!view->referencePointModeOn());
    picture = shot();
    QCOMPARE(MarkPixelsAround(picture, QPoint(150, 120)), 0);
    QCOMPARE(MarkPixelsAround(picture, QPoint(300, 300)), 0);
}

void TiffFrameTest::statusBar()
{
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    // At least the usual widths, and wide enough for the longest values in this font.
    const char* const longest[3] = {"400000x400000", "-99999999.99, -99999999.99",
                                    "( 89-59-59.9 N, 179-59-59.9 W ) NAD83(HARN)"};
    // Widths in pixels for panes 1 to 3. Pane 0 is the status bar's message area, which is why the
    // loop adds one to its index.
    const int minimum[3] = {60, 160, 160};
    for (int i = 0; i < 3; ++i) {
        QLabel* pane = frame.statusPane(i + 1);
        QVERIFY(pane->width() >= minimum[i]);
        // The label's frame takes room on both sides of the text, hence twice the frame width.
        // Measuring with the pane's own font keeps the check valid whatever font the system uses.
        QVERIFY(pane->width() >= pane->fontMetrics().horizontalAdvance(longest[i]) + 2 * pane->frameWidth());
    }
    QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("Ready"));

    // A command prompt shows in pane 0; when it is cleared "Ready" comes back.
    emit frame.view()->promptChanged(QStringLiteral("Select first reference point."));
    QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("Select first reference point."));
    frame.statusBar()->clearMessage();
    QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("Ready"));

    // Emitting the view's signal directly tests the connection to the panes without depending on
    // mouse positions or an open image.
    emit frame.view()->positionTextsChanged("499x499", "1000.00, 5000.00", "");
    QCOMPARE(frame.statusPane(1)->text(), QStringLiteral("499x499"));
    QCOMPARE(frame.statusPane(2)->text(), QStringLiteral("1000.00, 5000.00"));
}

void TiffFrameTest::enablingFollowsDocument()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    const QList<int> imageCommands = {CommandId::kImageBrightness, CommandId::kConvertToGreyscale,
                                      CommandId::kGeoReferenceByControlPoints};
    // Nothing is open yet, so the commands that work on an image start out disabled.
    for (int id : imageCommands)
        QVERIFY(!frame.action(id)->isEnabled());
    QVERIFY(!frame.action(CommandId::kSaveImageFile)->isEnabled());

    const std::string bmp = dir.filePath("a.bmp").toStdString();
    QVERIFY(WriteBmp(bmp));
    doc.openImageFile(bmp);
    for (int id : imageCommands)
        QVERIFY(frame.action(id)->isEnabled());
    QVERIFY(frame.action(CommandId::kSaveImageFile)->isEnabled());

    // No such file exists. The failed open must also put an end to the image opened before it, so
    // the commands go back to disabled.
    doc.openImageFile(dir.filePath("gone.bmp").toStdString());
    for (int id : imageCommands)
        QVERIFY(!frame.action(id)->isEnabled());

    QVERIFY(!frame.action(CommandId::kImportImageDatabase)->isEnabled());
    // The test writes no site.idb beforehand, so naming a new database is enough to enable the
    // commands that need one.
    doc.openImageDatabase(dir.filePath("site.idb").toStdString());
    QVERIFY(frame.action(CommandId::kImportImageDatabase)->isEnabled());
    QVERIFY(frame.action(CommandId::kViewImageSet)->isEnabled());
}

void TiffFrameTest::greyscaleMenuEntryRunsOnTheDocument()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    const std::string bmp = dir.filePath("a.bmp").toStdString();
    // The red pixel makes the conversion visible: its channels differ, so turning it grey must
    // change it.
    QVERIFY(WriteBmp(bmp, 2, 3));
    doc.openImageFile(bmp);

    // Attached before the command is triggered, because the conversion runs inside trigger() and
    // its first message would otherwise be missed.
    QSignalSpy shown(frame.statusBar(), &QStatusBar::messageChanged);
    frame.action(CommandId::kConvertToGreyscale)->trigger();
    // Pure red has one channel at 255 and two at 0. Their mean is 85, or 0x55, and it appears in
    // all three channels.
    QCOMPARE(EditedPixel(doc, 2, 3), Colour{0x00555555});
    // At least two changes: the wait text, and whatever replaces it. The checks below pin the
    // first message and the one left at the end.
    QVERIFY(shown.count() >= 2);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Coverting Image to GreyScale.. Please Wait"));
    QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("Ready"));
}

void TiffFrameTest::unsavedEditsAreNeverDroppedSilently_data()
{
    QTest::addColumn<QString>("how");  // what would drop the edits
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saveChosen");  // Save's chooser gets a name
    QTest::addColumn<bool>("goesOn");
    // Three ways of leaving the image times four answers gives twelve rows. Save with no file name
    // chosen must behave like Cancel: nothing is written and the action does not go on.
    for (const char* how : {"exit", "close", "open"}) {
        QTest::addRow("%s, Save", how) << how << int(QMessageBox::Save) << true << true;
        QTest::addRow("%s, Save then cancelled", how) << how << int(QMessageBox::Save) << false << false;
        QTest::addRow("%s, Discard", how) << how << int(QMessageBox::Discard) << false << true;
        QTest::addRow("%s, Cancel", how) << how << int(QMessageBox::Cancel) << false << false;
    }
}

// Exit, closing the window and opening another image ask about unsaved edits: Save
// writes them first, Discard drops them, Cancel (or a Save not made) keeps them.
void TiffFrameTest::unsavedEditsAreNeverDroppedSilently()
{
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(bool, saveChosen);
    QFETCH(bool, goesOn);
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    frame.setStartupPromptEnabled(false);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const QString first = dir.filePath("a.bmp");
    const QString second = dir.filePath("b.bmp");
    // Only the first image needs the red pixel, as it is the one that gets edited and whose grey
    // value is read back later.
    QVERIFY(WriteBmp(first.toStdString(), 2, 3));
    QVERIFY(WriteBmp(second.toStdString()));
    doc.openImageFile(first.toStdString());
    QVERIFY(!frame.unsavedMarker()->isVisible());
    frame.action(CommandId::kConvertToGreyscale)->trigger();
    QVERIFY(frame.unsavedMarker()->isVisible());
    QCOMPARE(frame.unsavedMarker()->text(), QStringLiteral("Unsaved edits"));

    // Drops whatever was shown during the set-up, so that the first message recorded from here on
    // is the question about the edits.
    ui.messages.clear();
    // The answer is queued before the action, because the question comes up and is answered inside
    // the calls below.
    ui.messageAnswers.enqueue(QMessageBox::StandardButton(answer));
    const QString kept = dir.filePath("kept.bmp");
    // When nothing is queued, the save chooser returns without a name, which is the case of a Save
    // then cancelled.
    if (saveChosen)
        ui.saveAnswers.enqueue({kept, {}});
    if (how == "exit") {
        frame.action(CommandId::kAppExit)->trigger();
        // Lets any event that Exit has queued run before the window's visibility is checked.
        QCoreApplication::processEvents();
    } else if (how == "close") {
        frame.close();
    } else {
        doc.openImageFile(second.toStdString());
    }

    QVERIFY(!ui.messages.isEmpty());
    QCOMPARE(ui.messages[0].text,
             "The changes made to " + first + " have not been saved. Save the image before it is closed?");
    QCOMPARE(ui.messages[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    // Asked once, however the window then closes.
    QCOMPARE(std::count_if(ui.messages.begin(), ui.messages.end(),
                           [](const ScriptedInteraction::Message& m) { return m.text.startsWith("The changes"); }),
             1);
    // What going on means depends on the way out: for "open" the document changes to the second
    // image, for the other two the window disappears. A refusal must leave the first image, or the
    // visible window, in place.
    if (how == "open")
        QCOMPARE(QString::fromStdString(doc.imagePath()), goesOn ? second : first);
    else
        QCOMPARE(frame.isVisible(), !goesOn);
    QCOMPARE(QFileInfo::exists(kept), saveChosen);
    if (saveChosen) {
        CRasterImage written;
        // Reads the file back to prove that Save wrote the edited pixels and not the image as it
        // was opened.
        QVERIFY(ReadBmpFile(kept.toStdString(), written));
        QCOMPARE(written.GetPixel(2, 3), Colour{0x00555555});
    }
    // Kept: still unsaved, still marked, still undoable.
    if (!goesOn) {
        // The edit has to survive in all three places: the document's state, the marker and the
        // pixels themselves.
        QVERIFY(doc.hasUnsavedEdits());
        QVERIFY(frame.unsavedMarker()->isVisible());
        QCOMPARE(EditedPixel(doc, 2, 3), Colour{0x00555555});
    } else if (how == "open") {
        // Checked for "open" only. After exit or close the window is hidden, and a child of a
        // hidden window is never visible, so the check would prove nothing.
        QVERIFY(!frame.unsavedMarker()->isVisible());
    }
}

void TiffFrameTest::nothingIsAskedWhenNothingIsUnsaved()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    frame.setStartupPromptEnabled(false);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const QString bmp = dir.filePath("a.bmp");
    QVERIFY(WriteBmp(bmp.toStdString(), 2, 3));
    doc.openImageFile(bmp.toStdString());
    ui.messages.clear();

    // An edit undone leaves nothing unsaved; one saved neither.
    frame.action(CommandId::kConvertToGreyscale)->trigger();
    // Undoing the only edit brings the image back to the state it was opened in, so the marker
    // must go.
    frame.action(CommandId::kUndo)->trigger();
    QVERIFY(!frame.unsavedMarker()->isVisible());
    doc.openImageFile(bmp.toStdString());
    frame.action(CommandId::kConvertToGreyscale)->trigger();
    // The chooser's answer has to be in the queue before Save is triggered.
    ui.saveAnswers.enqueue({dir.filePath("grey.bmp"), {}});
    frame.action(CommandId::kSaveImageFile)->trigger();
    QVERIFY(!frame.unsavedMarker()->isVisible());
    // Undone past the save, it is unsaved again; made again, it is saved once more.
    frame.action(CommandId::kUndo)->trigger();
    // Being saved belongs to one position in the undo history, not to the fact that a save took
    // place: stepping back from that position marks the image again, and Redo returns to it
    // without another save.
    QVERIFY(frame.unsavedMarker()->isVisible());
    frame.action(CommandId::kRedo)->trigger();
    QVERIFY(!frame.unsavedMarker()->isVisible());
    // Cleared again so that the empty list at the end speaks for Exit alone.
    ui.messages.clear();
    frame.action(CommandId::kAppExit)->trigger();
    QCoreApplication::processEvents();
    QVERIFY(ui.messages.isEmpty());
    QVERIFY(!frame.isVisible());
}

void TiffFrameTest::titleAndAbout()
{
    QTemporaryDir dir;
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    QCOMPARE(frame.windowTitle(), QStringLiteral("Untitled - Tilvane"));
    const QString bmp = dir.filePath("a.bmp");
    QVERIFY(WriteBmp(bmp.toStdString()));
    doc.openImageFile(bmp.toStdString());
    // With an image open the title is built from its full path, with a leading space and
    // parentheses.
    QCOMPARE(frame.windowTitle(), " (" + bmp + ") - Tilvane");

    QString version;
    // Keeps the text of the last label that is not empty, so the version line has to be the last
    // such label among the dialog's children. The dialog is accepted without waiting for a user.
    ui.dialogHandler = [&version](QDialog& dialog) {
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (!label->text().isEmpty())
                version = label->text();
        return int(QDialog::Accepted);
    };
    frame.action(CommandId::kAppAbout)->trigger();
    QCOMPARE(ui.dialogTitles.last(), QStringLiteral("About Tilvane"));
    QCOMPARE(version, QStringLiteral("Tilvane Version 2.5"));
}

void TiffFrameTest::brightnessEditMovesSlider_data()
{
    // The slider runs from 0 to 200 with 100 as no change, so its position is the value plus 100:
    // -40 gives 60 and +25 gives 125.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("value");
    QTest::newRow("negative") << "-40" << 60 << -40;
    QTest::newRow("signed positive") << "+25" << 125 << 25;
    // Text without a leading number counts as 0, so the slider stands in the middle.
    QTest::newRow("letters") << "abc" << 100 << 0;
    // Blanks in front are skipped and reading stops at the first character that is not a digit,
    // which leaves 7.
    QTest::newRow("leading blanks, trailing text") << "  7x" << 107 << 7;
    // The slider stops at its right end, as 500 + 100 lies beyond 200, but the brightness keeps
    // the full 500. The value must therefore come from the edit and not from the slider.
    QTest::newRow("beyond the range") << "500" << 200 << 500;
}

void TiffFrameTest::brightnessEditMovesSlider()
{
    QFETCH(QString, typed);
    QFETCH(int, position);
    QFETCH(int, value);
    BrightnessDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Image Brightness"));
    QCOMPARE(dialog.edit()->text(), QStringLiteral("0"));
    QCOMPARE(dialog.slider()->value(), 100);
    QCOMPARE(dialog.slider()->tickInterval(), 25);
    QCOMPARE(dialog.slider()->tickPosition(), QSlider::TicksBothSides);

    // The edit starts with "0", which would otherwise become part of the typed text.
    dialog.edit()->clear();
    QTest::keyClicks(dialog.edit(), typed);
    QCOMPARE(dialog.slider()->value(), position);
    QCOMPARE(dialog.brightness(), value);
    QCOMPARE(dialog.edit()->text(), typed);  // the edit is not rewritten while typing
}

void TiffFrameTest::brightnessSliderWritesEdit_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("shown");
    // The opposite direction: the text is the position minus 100, with a "+" in front of positive
    // values and a plain "0" in the middle.
    QTest::newRow("right end") << 200 << "+100";
    QTest::newRow("left end") << 0 << "-100";
    QTest::newRow("middle") << 100 << "0";
    QTest::newRow("lighter") << 125 << "+25";
    QTest::newRow("darker") << 60 << "-40";
}

void TiffFrameTest::brightnessSliderWritesEdit()
{
    QFETCH(int, position);
    QFETCH(QString, shown);
    BrightnessDialog dialog;
    // A slider reports only real changes, and this one starts at 100. The row for 100 therefore
    // moves to 101 first, so that the step back to the middle is a change that writes the edit.
    dialog.slider()->setValue(position == 100 ? 101 : 100);
    dialog.slider()->setValue(position);
    QCOMPARE(dialog.edit()->text(), shown);
    QCOMPARE(dialog.brightness(), position - 100);
}

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is defined
// in a .cpp file, so its generated moc code has to be included below for the slots to be found.
QTEST_MAIN(TiffFrameTest)
#include "tiff_frame_test.moc"
