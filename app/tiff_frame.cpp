/*
 * Builds the main window around the image view and joins it to the document: menu entries and keys
 * send commands to the document, the view or the window itself, while signals from the document
 * and the view bring titles, enabled states, zoom, map and pointer changes back. Commands are kept
 * in m_actions by identifier, so one pass sets their enabled states from the document. The control
 * point and measuring docks share the view's single point tool, so opening one hides the other.
 * The view has to exist before the actions, zoom bar and status bar are made, because these
 * connect to it.
 */
#include "app/tiff_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/user_interaction.h"
#include "geo/world_file.h"
#include "raster/image_format.h"
#include "ui/about_dialog.h"
#include "ui/control_points_panel.h"
#include "ui/go_to_dialog.h"
#include "ui/measure_panel.h"
#include "ui/overview_navigator.h"
#include "ui/help_window.h"
#include "resources/artwork.h"
#include "ui/open_database_prompt.h"
#include "app/tiff_view.h"
#include "ui/view_math.h"
#include "ui/window_texts.h"

namespace {

// The order is that of the zoom levels: zoomChosen passes an entry's position to
// ZoomFactorForIndex, and showZoom selects an entry by its index in kZoomFactors. An entry added,
// dropped or moved here needs the same change there, or the list names a zoom the view does not
// have. QT_TRANSLATE_NOOP marks the texts for translation; createZoomBar translates them with
// tr().
const char* const kZoomEntries[] = {QT_TRANSLATE_NOOP("TIFFFrame", "10%"),  QT_TRANSLATE_NOOP("TIFFFrame", "20%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "25%"),  QT_TRANSLATE_NOOP("TIFFFrame", "33%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "50%"),  QT_TRANSLATE_NOOP("TIFFFrame", "67%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "75%"),  QT_TRANSLATE_NOOP("TIFFFrame", "90%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "100%"), QT_TRANSLATE_NOOP("TIFFFrame", "125%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "133%"), QT_TRANSLATE_NOOP("TIFFFrame", "150%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "167%"), QT_TRANSLATE_NOOP("TIFFFrame", "175%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "200%"), QT_TRANSLATE_NOOP("TIFFFrame", "300%"),
                                    QT_TRANSLATE_NOOP("TIFFFrame", "400%")};

}  // namespace

// The document and the interaction are borrowed and have to outlive the window. The widgets made
// here are children of the window, which deletes them, so the class keeps plain pointers to them.
TIFFFrame::TIFFFrame(TIFFDoc& document, UserInteraction& interaction, QWidget* parent)
    : QMainWindow(parent), m_document(document), m_interaction(interaction)
{
    setWindowIcon(ApplicationIcon());
    m_view = new TIFFView(&m_document, this);
    setCentralWidget(m_view);

    createActions();
    createZoomBar();
    createStatusBar();

    connect(&m_document, &TIFFDoc::commandStateChanged, this, &TIFFFrame::updateActions);
    connect(&m_document, &TIFFDoc::titleChanged, this, &TIFFFrame::updateTitle);
    connect(&m_document, &TIFFDoc::promptChanged, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    // Exit is a request: the window closes once the command has returned.
    connect(&m_document, &TIFFDoc::closeRequested, this, &QWidget::close, Qt::QueuedConnection);

    connect(m_view, &TIFFView::promptChanged, this, [this](const QString& text) { statusBar()->showMessage(text); });
    connect(m_view, &TIFFView::positionTextsChanged, this,
            [this](const QString& viewPixel, const QString& world, const QString& geographic) {
                m_panes[0]->setText(viewPixel);
                m_panes[1]->setText(world);
                m_panes[2]->setText(geographic);
            });
    connect(m_view, &TIFFView::cropSelected, this,
            [this](const CropSelection& selection) { m_document.cropSelectionMade(selection); });
    // A cancelled point ends the mode; points that give no geo-reference start it again
    // at the first point.
    connect(m_view, &TIFFView::referencePointClicked, this, [this](QPoint viewPixel, int clickNumber) {
        // The zoom goes along because the document turns the view pixel into an image pixel
        // itself. Say click 1 is accepted (Taken) and click 2 falls in the same image column: no
        // geo-reference can be solved, PickAgain comes back, the mode is armed anew, and the next
        // click 1 clears both stored points.
        switch (m_document.referencePointClicked(viewPixel, m_view->zoomFactor(), clickNumber)) {
        case TIFFDoc::ReferencePointOutcome::Taken:
            break;
        case TIFFDoc::ReferencePointOutcome::Cancelled:
            m_view->endReferencePointMode();
            break;
        case TIFFDoc::ReferencePointOutcome::PickAgain:
            m_view->armReferencePointMode();
            break;
        }
    });
    // Points placed on the image before mean nothing on another.
    connect(m_view, &TIFFView::imageReplaced, this, [this] {
        // The dock is null until Measure is first chosen. Hiding it is enough to end measuring,
        // since its visibilityChanged handler takes the tool from the view.
        if (m_measureDock)
            m_measureDock->hide();
    });
    connect(&m_document, &TIFFDoc::documentUpdated, this, &TIFFFrame::followDocument);

    // The overview navigator, closed at first; the Tools entry opens and closes it.
    m_navigator = new OverviewNavigator(this);
    m_navigatorDock = makeToolDock(tr("Overview Navigator"), QStringLiteral("navigatorDock"), m_navigator);
    // A dock not hidden explicitly would appear together with the window. It is hidden before the
    // connections below exist, so this first change reaches neither the menu entry nor
    // followNavigator.
    m_navigatorDock->hide();
    // createActions has to have run by now: operator[] on an identifier not yet registered would
    // insert a null action, which updateActions would later call through.
    QAction* navigatorEntry = m_actions[CommandId::kOverviewNavigator];
    // The entry and the dock drive each other: checking the entry shows the dock, and closing the
    // dock by its own button unchecks the entry. The circle ends because setChecked with the state
    // already held emits no toggled.
    connect(navigatorEntry, &QAction::toggled, m_navigatorDock, &QDockWidget::setVisible);
    connect(m_navigatorDock, &QDockWidget::visibilityChanged, this, [this, navigatorEntry] {
        // Qt also emits visibilityChanged when the dock's tab is selected or unselected, so the
        // check mark follows isVisible() and not the signal's argument.
        navigatorEntry->setChecked(m_navigatorDock->isVisible());
        followNavigator();
    });
    connect(m_navigator, &OverviewNavigator::centreRequested, m_view, &TIFFView::centreOn);
    connect(m_view, &TIFFView::visibleAreaChanged, this,
            [this] { m_navigator->setVisibleRect(m_view->visibleImageRect()); });
    connect(m_view, &TIFFView::zoomChanged, this, [this] { m_navigator->setVisibleRect(m_view->visibleImageRect()); });
    // The map is laid out anew, or the image's file went: the navigator stops reading it.
    connect(&m_document, &TIFFDoc::mapReloading, m_navigator, &OverviewNavigator::dropSource);
    connect(&m_document, &TIFFDoc::imageFileFrozen, m_navigator, &OverviewNavigator::dropSource);
    // The prompt is a modal dialog: it must not run inside the paint that announced it.
    connect(m_view, &TIFFView::firstPaint, this, &TIFFFrame::showStartupPrompt, Qt::QueuedConnection);

    // The signals connected above report later changes only; the title and the enabled states the
    // document has at the start are fetched here.
    updateTitle();
    updateActions();
    resize(900, 700);
}

TIFFFrame::~TIFFFrame()
{
    // The docks are hidden as the window goes, when nothing of it is left to tell, and
    // the view is left holding no tool of theirs.
    for (QDockWidget* dock : {m_controlDock, m_measureDock, m_navigatorDock})
        if (dock)
            dock->disconnect(this);
    // Child widgets are deleted by the base class destructor, after the members of this class are
    // gone. A lambda of the window called at that stage would work on a half-destroyed object, so
    // the view's connections to the window are cut here, as the docks' are above.
    m_view->disconnect(this);
    // The tools are panels inside the docks, and a dock may be deleted before the view. Clearing
    // the pointer now keeps the view from reaching a panel that no longer exists.
    m_view->setPointTool(nullptr);
}

// Adds a menu entry and registers it under commandId, which is what lets updateActions and
// action() find it. An identifier must be used once: a second registration replaces the first in
// m_actions, and the first entry would no longer be enabled or disabled. The caller connects the
// returned action.
QAction* TIFFFrame::addCommand(QMenu* menu, const QString& text, int commandId, const QString& prompt)
{
    QAction* action = menu->addAction(text);
    action->setData(commandId);
    action->setStatusTip(prompt);
    m_actions[commandId] = action;
    return action;
}

// Menu commands go to one of three receivers: the document for work on the image or the set, the
// view for tools that start with input on the image, and the window for docks and dialogs of its
// own. The document and view connections are direct, so those slots run without passing through
// the window.
void TIFFFrame::createActions()
{
    TIFFDoc* doc = &m_document;

    QMenu* file = menuBar()->addMenu(tr("&File"));
    connect(addCommand(file, WindowText(WindowTexts::kOpenImageDatabase), CommandId::kOpenImageDatabase,
                       tr("Open Image Directory")),
            &QAction::triggered, doc, &TIFFDoc::onOpenImageDatabase);
    connect(addCommand(file, tr("I&mport Image Database"), CommandId::kImportImageDatabase,
                       tr("Import Image Set into existing Image Set.")),
            &QAction::triggered, doc, &TIFFDoc::onImportImageDatabase);
    file->addSeparator();
    connect(addCommand(file, tr("&Save Image File"), CommandId::kSaveImageFile, tr("Save as Image File")),
            &QAction::triggered, doc, &TIFFDoc::onSaveImageFile);
    connect(addCommand(file, tr("Open &Image File"), CommandId::kOpenImageFile, tr("Open Image File")),
            &QAction::triggered, doc, &TIFFDoc::onOpenImageFile);
    file->addSeparator();
    connect(addCommand(file, tr("E&xit"), CommandId::kAppExit, tr("Quit the application; prompts to save documents")),
            &QAction::triggered, doc, &TIFFDoc::onExit);

    // Undo and Redo take back and make again the image's edits, one at a time.
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* undo = addCommand(edit, tr("&Undo"), CommandId::kUndo, tr("Undo the last change to the image"));
    undo->setShortcut(QKeySequence::Undo);
    connect(undo, &QAction::triggered, doc, &TIFFDoc::onUndo);
    QAction* redo = addCommand(edit, tr("&Redo"), CommandId::kRedo, tr("Redo the change last undone"));
    // Given as a fixed key because the standard Redo sequence differs between platforms.
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    connect(redo, &QAction::triggered, doc, &TIFFDoc::onRedo);

    // The image-set commands other than open and import come with their own features;
    // their entries are in place and follow the enabling rules meanwhile.
    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    QAction* brightness = addCommand(tools, tr("&Image Brightness"), CommandId::kImageBrightness, {});
    brightness->setToolTip(WindowText(WindowTexts::kImageBrightness));
    connect(brightness, &QAction::triggered, doc, &TIFFDoc::onImageBrightness);
    tools->addSeparator();
    connect(addCommand(tools, tr("Convert to &Greyscale"), CommandId::kConvertToGreyscale, tr("Convert to Grey Scale")),
            &QAction::triggered, doc, &TIFFDoc::onConvertToGreyscale);
    tools->addSeparator();
    connect(addCommand(tools, tr("World File &Editor"), CommandId::kWorldFileEditor, tr("World File Editor")),
            &QAction::triggered, doc, &TIFFDoc::onWorldFileEditor);
    tools->addSeparator();
    // One mnemonic: a second "&" would stay in the name screen readers read out. "t" is
    // the letter no other Tools entry uses.
    connect(addCommand(tools, tr("Image Proper&ties"), CommandId::kImageProperties, tr("Image Properties")),
            &QAction::triggered, doc, &TIFFDoc::onImageProperties);
    tools->addSeparator();
    // The view gathers the selection and hands it back through cropSelected; the constructor
    // passes it on to the document. The two-point tool below works the same way through
    // referencePointClicked.
    connect(addCommand(tools, tr("&Crop Selection"), CommandId::kCropSelection, tr("Trim the Base Image Selection")),
            &QAction::triggered, m_view, &TIFFView::armCropMode);
    tools->addSeparator();
    connect(addCommand(tools, tr("&Geo-reference by User Points"), CommandId::kGeoReferenceByPoints,
                       tr("Use left click to enter points.")),
            &QAction::triggered, m_view, &TIFFView::armReferencePointMode);
    tools->addSeparator();
    // Beside the two-point tool, which stays as it is: its shift-scale case for two points.
    connect(addCommand(tools, tr("Geo-reference by C&ontrol Points"), CommandId::kGeoReferenceByControlPoints,
                       tr("Click points on the image and type where they are; fit, residuals and world file.")),
            &QAction::triggered, this, &TIFFFrame::showControlPoints);
    tools->addSeparator();
    connect(addCommand(tools, tr("&Measure"), CommandId::kMeasure,
                       tr("Click points on the image for a distance, or close a polygon for its area.")),
            &QAction::triggered, this, &TIFFFrame::showMeasure);
    tools->addSeparator();
    QAction* goTo = addCommand(tools, tr("Go to Coor&dinate"), CommandId::kGoToCoordinate,
                               tr("Centre the view on a ground or latitude/longitude position."));
    goTo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    connect(goTo, &QAction::triggered, this, &TIFFFrame::goToCoordinate);
    tools->addSeparator();
    connect(addCommand(tools, tr("Change &Resolution"), CommandId::kChangeResolution, {}), &QAction::triggered, doc,
            &TIFFDoc::onChangeResolution);
    tools->addSeparator();
    // No slot is connected here because the navigator dock does not exist yet. The constructor
    // connects toggled, not triggered, once the dock is made, so that a change of the check mark
    // from either side is followed.
    addCommand(tools, tr("Overview &Navigator"), CommandId::kOverviewNavigator,
               tr("Show or hide the whole image with the part in the view; click or drag in it to move the view."))
        ->setCheckable(true);

    QMenu* set = menuBar()->addMenu(tr("&Image Set"));
    QAction* addImage = addCommand(set, tr("&Add Image to Set"), CommandId::kAddImageToSet, {});
    addImage->setToolTip(tr("Add Image to Image Set"));
    connect(addImage, &QAction::triggered, doc, &TIFFDoc::onAddImageToSet);
    connect(addCommand(set, tr("Add &Multiple Images to Set"), CommandId::kAddMultipleImages,
                       tr("Process Multiple Image Files- Batch Processor")),
            &QAction::triggered, doc, &TIFFDoc::onAddMultipleImagesToSet);
    connect(addCommand(set, tr("&View Image Set"), CommandId::kViewImageSet, tr("View Image Database")),
            &QAction::triggered, doc, &TIFFDoc::onViewImageSet);
    connect(addCommand(set, tr("View Image Set as &Map"), CommandId::kViewImageSetAsMap,
                       tr("Show every image of the set at its place, as one picture")),
            &QAction::triggered, doc, &TIFFDoc::onViewImageSetAsMap);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    connect(addCommand(help, tr("&About Tilvane"), CommandId::kAppAbout,
                       tr("Display program information, version number and copyright")),
            &QAction::triggered, this, &TIFFFrame::about);
    QAction* manual = addCommand(help, tr("Help Manual"), CommandId::kHelpManual, tr("Tilvane Help Manual."));
    manual->setShortcut(QKeySequence::HelpContents);
    connect(manual, &QAction::triggered, this, &TIFFFrame::showManual);

    // Keyboard commands without a menu entry.
    auto addShortcut = [this](int commandId, const QKeySequence& keys) {
        auto* action = new QAction(this);
        action->setData(commandId);
        action->setShortcut(keys);
        // A shortcut works only when its action belongs to a widget. These actions are in no menu,
        // so they are added to the window itself.
        addAction(action);
        // Registered like a menu entry, so updateActions covers it too: a disabled action does not
        // answer to its key, which keeps Ctrl+S or Ctrl+P from running while the command is not
        // available.
        m_actions[commandId] = action;
        return action;
    };
    connect(addShortcut(CommandId::kFileOpen, QKeySequence::Open), &QAction::triggered, doc, &TIFFDoc::onFileOpen);
    connect(addShortcut(CommandId::kFileSave, QKeySequence::Save), &QAction::triggered, doc, &TIFFDoc::onSaveDocument);
    connect(addShortcut(CommandId::kFilePrint, QKeySequence::Print), &QAction::triggered, this, &TIFFFrame::print);
    connect(addShortcut(CommandId::kFilePrintPreview, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)),
            &QAction::triggered, this, &TIFFFrame::printPreview);
    // Ctrl+O opens an image as Open Image File does, so that entry shows the key. The
    // key belongs to the window's action above alone: the entry carries it only while
    // its menu is open, to show it. A second owner outside the menu makes the key
    // ambiguous once the menu bar holds the focus, and then neither runs.
    QAction* openImage = m_actions[CommandId::kOpenImageFile];
    connect(file, &QMenu::aboutToShow, openImage, [openImage] { openImage->setShortcut(QKeySequence::Open); });
    connect(file, &QMenu::aboutToHide, openImage, [openImage] { openImage->setShortcut(QKeySequence()); });

    // The enabled states are refreshed whenever a menu opens, as well as on every
    // change the document announces.
    for (QMenu* menu : {file, edit, tools, set, help})
        connect(menu, &QMenu::aboutToShow, this, &TIFFFrame::updateActions);
}

void TIFFFrame::createZoomBar()
{
    m_zoomBar = new QToolBar(tr("Zoom"), this);
    m_zoomBar->setObjectName(QStringLiteral("zoomBar"));
    m_zoomBar->setAllowedAreas(Qt::TopToolBarArea);
    m_zoomBar->setFloatable(false);
    m_zoomBar->setMovable(false);
    // The bar is the only way to the zoom levels: it offers no way to hide it.
    m_zoomBar->toggleViewAction()->setVisible(false);
    m_zoomBar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* label = new QLabel(tr("Zoom Level:"), m_zoomBar);
    label->setContentsMargins(4, 0, 4, 0);
    m_zoomList = new QComboBox(m_zoomBar);
    m_zoomList->setObjectName(QStringLiteral("zoomList"));
    for (const char* entry : kZoomEntries)
        m_zoomList->addItem(tr(entry));
    // Set before anything is connected to the list, so the preselected level sends no zoom to the
    // view.
    m_zoomList->setCurrentIndex(kDefaultZoomIndex);
    label->setBuddy(m_zoomList);
    m_fitButton = new QToolButton(m_zoomBar);
    m_fitButton->setText(tr("Fit"));
    m_fitButton->setToolTip(tr("Show the whole image (Ctrl+0)"));
    m_zoomPercent = new QLabel(m_zoomBar);
    m_zoomPercent->setObjectName(QStringLiteral("zoomPercent"));
    m_zoomPercent->setContentsMargins(6, 0, 4, 0);
    m_zoomBar->addWidget(label);
    m_zoomBar->addWidget(m_zoomList);
    m_zoomBar->addWidget(m_fitButton);
    m_zoomBar->addWidget(m_zoomPercent);
    addToolBar(Qt::TopToolBarArea, m_zoomBar);

    // Qt emits activated for a choice made by the user, not for setCurrentIndex. That is why
    // showZoom can move the list to follow the view without calling zoomChosen again.
    connect(m_zoomList, &QComboBox::activated, this, &TIFFFrame::zoomChosen);
    connect(m_fitButton, &QToolButton::clicked, this, &TIFFFrame::zoomToFit);
    // The list and the percentage follow every zoom change, whoever made it.
    connect(m_view, &TIFFView::zoomChanged, this, &TIFFFrame::showZoom);

    // The three zoom actions stay out of m_actions, so updateActions does not touch them and their
    // keys work whatever state the document is in.
    auto* zoomIn = new QAction(tr("Zoom In"), this);
    zoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(zoomIn, &QAction::triggered, this, [this] { stepZoom(1); });
    auto* zoomOut = new QAction(tr("Zoom Out"), this);
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    connect(zoomOut, &QAction::triggered, this, [this] { stepZoom(-1); });
    auto* fit = new QAction(tr("Fit"), this);
    fit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(fit, &QAction::triggered, this, &TIFFFrame::zoomToFit);
    // The actions are in no menu or tool bar; adding them to the window is what makes their keys
    // work.
    addActions({zoomIn, zoomOut, fit});
}

void TIFFFrame::zoomChosen(int index)
{
    // An index of -1 means that no entry is selected, which is how showZoom leaves the list for a
    // factor that is not a level.
    if (index < 0)
        return;
    m_view->setZoom(ZoomFactorForIndex(index));
    // Reads the factor back from the view instead of trusting the index, so the list shows the
    // zoom really in force, even if the view did not take the one chosen.
    showZoom(m_view->zoomFactor());
    // Back to the view, so the arrows, PgUp/PgDn and Home scroll the image again.
    m_view->setFocus(Qt::OtherFocusReason);
}

// Steps the zoom from the keyboard, with 1 for in and -1 for out. There is no pointer position to
// go by, so the middle of the viewport is handed over as the point of the step: a viewport of 801
// x 601 gives (400, 300).
void TIFFFrame::stepZoom(int steps)
{
    const QSize client = m_view->viewport()->size();
    m_view->stepZoom(steps, QPoint(client.width() / 2, client.height() / 2));
    m_view->setFocus(Qt::OtherFocusReason);
}

void TIFFFrame::zoomToFit()
{
    const double factor = m_view->fitZoomFactor();
    // A factor of zero or less cannot be used as a zoom. Zoom and scroll position then stay as
    // they are, while the display and the focus are still brought up to date below.
    if (factor > 0) {
        m_view->setZoom(factor);
        // Scrolls after the zoom change, so the view ends at its origin whatever position the new
        // zoom left it at.
        m_view->scrollToPosition({0, 0});
    }
    showZoom(m_view->zoomFactor());
    m_view->setFocus(Qt::OtherFocusReason);
}

void TIFFFrame::showZoom(double factor)
{
    // A list level is shown in the list; any other factor (Fit) as a percentage beside it.
    int level = -1;
    // A factor is matched to a level within half a percentage point, so rounding does not keep it
    // from being recognised: for a level of 0.5, a factor of 0.496 counts as that level and 0.494
    // does not. If no level is that close, level stays -1.
    for (int i = 0; i < static_cast<int>(kZoomFactors.size()); ++i)
        if (std::abs(kZoomFactors[static_cast<size_t>(i)] - factor) < 0.005)
            level = i;
    // The list is showing a zoom already made, so its own change signals are held back until this
    // function returns.
    const QSignalBlocker blocker(m_zoomList);
    if (level >= 0) {
        m_zoomList->setCurrentIndex(level);
        m_zoomPercent->clear();
    } else {
        // Clears the selection, so the list does not name a level that is not in force beside the
        // percentage. Below 10% one decimal is kept: 0.0734 reads "7.3%", while 0.427 reads "43%".
        m_zoomList->setCurrentIndex(-1);
        m_zoomPercent->setText(tr("%1%").arg(factor * 100.0, 0, 'f', factor < 0.1 ? 1 : 0));
    }
}

// Fills the status bar with, from left to right, the unsaved marker, the missing files, the image
// under the pointer and the three position panes. The last two groups are made in the opposite
// order, so the map's panes are inserted by index, and those indexes count on the marker being in
// place first.
void TIFFFrame::createStatusBar()
{
    QStatusBar* bar = statusBar();
    // At least the usual widths, and wide enough in this font for the longest values:
    // the view pixel of a 100000-pixel image at 400%, ground coordinates of the whole
    // UTM range, and a position near the poles and the date line with its datum.
    const char* const longest[3] = {"400000x400000", "-99999999.99, -99999999.99",
                                    "( 89-59-59.9 N, 179-59-59.9 W ) NAD83(HARN)"};
    const int minimum[3] = {60, 160, 160};
    for (int i = 0; i < 3; ++i) {
        m_panes[i] = new QLabel(bar);
        m_panes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Room for the frame on both sides plus 8 pixels of padding; with a frame width of 1 this
        // is 10.
        const int frame = 2 * m_panes[i]->frameWidth() + 8;
        // The width is fixed, so the panes do not shift as the pointer moves and the texts change
        // length. If the longest text of pane 1 measures 230 pixels and the frame takes 10, the
        // pane gets 240 instead of 160; a text of 120 leaves it at 160.
        m_panes[i]->setFixedWidth(
            std::max(minimum[i], m_panes[i]->fontMetrics().horizontalAdvance(QString::fromLatin1(longest[i])) + frame));
        bar->addPermanentWidget(m_panes[i]);
    }
    // Before the panes: shown only while the image has edits not yet saved.
    m_unsavedMarker = new QLabel(tr("Unsaved edits"), bar);
    m_unsavedMarker->setObjectName(QStringLiteral("unsavedMarker"));
    m_unsavedMarker->setToolTip(tr("The image has changes that have not been saved. Save Image File keeps them."));
    m_unsavedMarker->setContentsMargins(4, 0, 4, 0);
    // Takes the present state once; unsavedEditsChanged reports just the changes from here on.
    m_unsavedMarker->setVisible(m_document.hasUnsavedEdits());
    bar->insertPermanentWidget(0, m_unsavedMarker);
    connect(&m_document, &TIFFDoc::unsavedEditsChanged, m_unsavedMarker, &QLabel::setVisible);
    // Pane 0 reads "Ready" whenever no prompt is shown.
    connect(bar, &QStatusBar::messageChanged, this, [bar](const QString& text) {
        // showMessage emits messageChanged again from inside this handler. That second call
        // carries the "Ready" text, fails the test and ends the recursion.
        if (text.isEmpty())
            bar->showMessage(WindowText(WindowTexts::kReady));
    });
    bar->showMessage(WindowText(WindowTexts::kReady));

    // The map's panes, before the position panes.
    m_mapImagePane = new QLabel(bar);
    m_mapImagePane->setObjectName(QStringLiteral("mapImagePane"));
    m_mapImagePane->setAccessibleName(tr("Image under the pointer"));
    m_mapImagePane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_mapImagePane->setMinimumWidth(120);
    m_mapMissingPane = new QLabel(bar);
    m_mapMissingPane->setObjectName(QStringLiteral("mapMissingPane"));
    m_mapMissingPane->setAccessibleName(tr("Missing files of the set"));
    m_mapMissingPane->setToolTip(
        tr("Tile and level files the set names that are not on disk; they are drawn "
           "hatched. Image Set, View Image Set lists the images."));
    m_mapMissingPane->setContentsMargins(4, 0, 4, 0);
    // With the marker at 0, the indexes 1 and 2 push the three position panes to places 3 to 5.
    bar->insertPermanentWidget(1, m_mapMissingPane);
    bar->insertPermanentWidget(2, m_mapImagePane);
    connect(&m_document, &TIFFDoc::mapChanged, this, &TIFFFrame::followMap);
    connect(&m_document, &TIFFDoc::mapCentreRequested, this, [this](double column, double row) {
        m_view->centreOn(ImagePosition{column, row});
    });
    connect(m_view, &TIFFView::pointerMoved, this, [this](QPoint pixel, bool onImage) {
        if (!m_document.mapShown())
            return;
        // The signs are tested before the casts: a coordinate of -1 would become 4294967295 as
        // uint32_t and ask for a column or row far outside the map. Off the image the pane is
        // emptied, so no stale name stays.
        m_mapImagePane->setText(
            onImage && pixel.x() >= 0 && pixel.y() >= 0
                ? m_document.mapImageNameAt(static_cast<uint32_t>(pixel.x()), static_cast<uint32_t>(pixel.y()))
                : QString());
    });
    // Sets the first visibility of both map panes; later calls come from mapChanged and
    // followDocument.
    followMap();
}

// Brings the two map panes in line with the document. The image pane is visible as long as a map
// is shown, even with no name in it, while the missing pane also needs a text to show.
void TIFFFrame::followMap()
{
    const bool shown = m_document.mapShown();
    m_mapImagePane->setVisible(shown);
    // Without this the name last pointed at would reappear when the next map is shown.
    if (!shown)
        m_mapImagePane->clear();
    const QString missing = m_document.mapMissingText();
    m_mapMissingPane->setText(missing);
    m_mapMissingPane->setVisible(shown && !missing.isEmpty());
}

// Returns null for an identifier that was never registered. It looks up with find, because
// operator[] would add a null entry that updateActions would then call through.
QAction* TIFFFrame::action(int commandId) const
{
    const auto it = m_actions.find(commandId);
    return it == m_actions.end() ? nullptr : it->second;
}

// Panes are counted from 1 here and from 0 in m_panes: 1 gives the view pixel, 2 the world and 3
// the geographic position. Any other index gives null.
QLabel* TIFFFrame::statusPane(int index) const { return index >= 1 && index <= 3 ? m_panes[index - 1] : nullptr; }

// Asks the document about each registered command, keyboard commands included. It runs on
// commandStateChanged and whenever a menu opens, so a state that changed without a signal is right
// by the time the entry is seen.
void TIFFFrame::updateActions()
{
    for (const auto& [commandId, action] : m_actions)
        action->setEnabled(m_document.isCommandEnabled(commandId));
}

// Wraps a panel in a dock at the right edge. setWidget makes the dock the parent of the panel, and
// the window is the parent of the dock, so a panel may be created without a parent and is deleted
// with the window.
QDockWidget* TIFFFrame::makeToolDock(const QString& title, const QString& name, QWidget* panel)
{
    auto* dock = new QDockWidget(title, this);
    // QMainWindow identifies docks by object name when it saves and restores its layout, so each
    // name has to be unique and stay the same.
    dock->setObjectName(name);
    dock->setWidget(panel);
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // The dock's own view action would add an entry to the context menu: the Tools
    // menu is the way in.
    dock->toggleViewAction()->setVisible(false);
    return dock;
}

// Takes a tool from the view, but only if it is the one in use. A dock that is hidden while the
// other dock's tool is active therefore changes neither that tool nor the prompt that belongs to
// it.
void TIFFFrame::endPointTool(ViewPointTool* tool)
{
    if (m_view->pointTool() == tool) {
        m_view->setPointTool(nullptr);
        statusBar()->showMessage(WindowText(WindowTexts::kReady));
    }
}

// Opens the control point dock and makes its panel the view's point tool. Panel and dock are made
// at the first use and kept, so hiding the dock does not discard the points.
void TIFFFrame::showControlPoints()
{
    if (!m_document.isCommandEnabled(CommandId::kGeoReferenceByControlPoints))
        return;
    if (!m_controlPanel) {
        auto chooseSave = [this](const QString& title, const QString& filter, QString& selectedFilter) {
            // The path is read when the chooser is opened, not when the panel is made, so the
            // proposal follows the image open at that moment. Only the last extension is dropped:
            // "map.v2.tif" proposes "map.v2.points" in the same folder.
            const QFileInfo image(QString::fromStdString(m_document.imagePath()));
            const QString proposed = image.dir().filePath(image.completeBaseName() + QStringLiteral(".points"));
            return m_interaction.saveFileName(title, ShownPath(proposed), filter, selectedFilter);
        };
        m_controlPanel = new ControlPointsPanel(m_interaction, chooseSave);
        m_controlDock = makeToolDock(WindowText(WindowTexts::kGeoReferenceByControlPoints),
                                     QStringLiteral("controlPointsDock"), m_controlPanel);
        connect(m_controlPanel, &ControlPointsPanel::marksChanged, m_view, &TIFFView::refreshMarks);
        // The panel has already written the world file when this arrives. The document takes over
        // its path and values, ignoring the result if no image is open or the path is empty, and
        // then updates the views.
        connect(m_controlPanel, &ControlPointsPanel::geoReferenceWritten, this,
                [this](const GeoReferenceResult& written) { m_document.applyWrittenGeoReference(written); });
        // Ending the tool hangs on the dock's visibility, so closing the dock, hiding it for
        // Measure and hiding it from followDocument share this one path. Qt also reports false
        // when the dock's tab goes behind another.
        connect(m_controlDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
            if (!visible)
                endPointTool(m_controlPanel);
        });
        // Wide enough for the table's residuals where the window allows.
        m_controlDock->show();
        // Done at the first opening only, so a width the user sets later is kept. With a size hint
        // of 300, a window 900 wide gives min(450, 560) = 450, and one 1400 wide gives min(700,
        // 560) = 560.
        resizeDocks({m_controlDock}, {std::min(width() / 2, m_controlPanel->sizeHint().width() + 260)}, Qt::Horizontal);
    }
    // followDocument leaves a hidden panel alone, so an image opened while the dock was closed is
    // taken up here.
    controlPointsFollowImage();
    // Has to come before the tool and the prompt are set below: hiding the dock ends measuring,
    // which clears the view's tool and writes "Ready" in the status bar.
    if (m_measureDock)
        m_measureDock->hide();
    m_controlDock->show();
    m_controlDock->raise();
    m_view->setPointTool(m_controlPanel);
    statusBar()->showMessage(tr("Click the image to place a control point; drag a mark to move it."));
}

// Gives the panel the current image when another one has been opened since the last call. The
// count of openings is compared, not the path, so opening the same file again also counts as a new
// image. The panel must exist already; both callers see to that.
void TIFFFrame::controlPointsFollowImage()
{
    // The points stay while the same image is open, so closing the tool loses nothing;
    // the world file is named beside the file the image was decoded to, as the
    // document looks it up.
    if (m_controlImageOpening == m_document.imageOpenings())
        return;
    m_controlImageOpening = m_document.imageOpenings();
    m_controlPanel->setImage(DecodedFilePath(m_document.imagePath(), m_document.imageTypeCode()),
                             m_document.image().geo().crs);
}

// Opens the measuring dock and makes its panel the view's point tool, with the same order of steps
// as showControlPoints: hide the other dock first, then set the tool, then the prompt.
void TIFFFrame::showMeasure()
{
    if (!m_document.isCommandEnabled(CommandId::kMeasure))
        return;
    if (!m_measurePanel) {
        m_measurePanel = new MeasurePanel;
        m_measureDock = makeToolDock(WindowText(WindowTexts::kMeasure), QStringLiteral("measureDock"), m_measurePanel);
        connect(m_measurePanel, &MeasurePanel::marksChanged, m_view, &TIFFView::refreshMarks);
        // The panel just hides its dock; the visibility handler below then takes the tool from the
        // view, as it does when the user closes the dock.
        connect(m_measurePanel, &MeasurePanel::finished, m_measureDock, &QWidget::hide);
        connect(m_measureDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
            if (!visible)
                endPointTool(m_measurePanel);
        });
    }
    // Handed over at each opening, because followDocument compares geo-references only while the
    // dock is visible.
    m_measurePanel->setGeoReference(m_document.image().geo());
    if (m_controlDock)
        m_controlDock->hide();
    m_measureDock->show();
    m_measureDock->raise();
    m_view->setPointTool(m_measurePanel);
    m_view->setFocus(Qt::OtherFocusReason);
    statusBar()->showMessage(tr("Click points to measure; double-click to close a polygon; Escape ends."));
}

// The dialog gets the geo-reference and the image size and returns a position that includes an
// image pixel. Centring and marker both use that pixel, so the mark is placed on the spot the view
// is moved to.
void TIFFFrame::goToCoordinate()
{
    if (!m_document.isCommandEnabled(CommandId::kGoToCoordinate))
        return;
    const OpenImage& image = m_document.image();
    GoToDialog dialog(image.geo(), image.width(), image.height(), this);
    if (m_interaction.runDialog(dialog) != QDialog::Accepted)
        return;
    m_view->centreOn(dialog.position().pixel);
    m_view->showMarker(dialog.position().pixel);
    m_view->setFocus(Qt::OtherFocusReason);
}

void TIFFFrame::followNavigator()
{
    // A hidden navigator holds no source, so it does not read the image while nobody sees it. The
    // same goes for an image whose file has changed, which must not be read any further.
    if (!m_navigatorDock->isVisible() || m_document.imageFileChanged()) {
        m_navigator->dropSource();
        return;
    }
    // The edits go along with the source, since the source alone does not carry them. The visible
    // rectangle follows, because the one set before may belong to another image.
    m_navigator->setSource(m_document.image().source(), m_document.image().edits());
    m_navigator->setVisibleRect(m_view->visibleImageRect());
}

// Brings the map panes, the navigator and the two tool docks in line after the document has
// changed. The docks may not have been made yet, so each is tested for null first.
void TIFFFrame::followDocument()
{
    followMap();
    followNavigator();
    if (m_controlDock && m_controlDock->isVisible() &&
        !m_document.isCommandEnabled(CommandId::kGeoReferenceByControlPoints))
        m_controlDock->hide();
    // Tested anew after the step above: a dock just hidden because its command is no longer
    // available must not be given the image.
    if (m_controlDock && m_controlDock->isVisible())
        controlPointsFollowImage();
    if (m_measureDock && m_measureDock->isVisible()) {
        if (!m_document.isCommandEnabled(CommandId::kMeasure)) {
            m_measureDock->hide();
        } else {
            // A geo-reference applied meanwhile (World File Editor, control points)
            // measures from then on; the positions placed under the old one go.
            const GeoReference& geo = m_document.image().geo();
            const GeoReference& measured = m_measurePanel->geoReference();
            // Set only when the six world file values or the coordinate system differ.
            // documentUpdated also arrives for changes that leave the geo-reference alone, and the
            // points being measured have to survive those.
            if (WorldFileValues(geo) != WorldFileValues(measured) || geo.crs != measured.crs)
                m_measurePanel->setGeoReference(geo);
        }
    }
}

// Both the window's close button and the Exit command, through the queued closeRequested, end up
// here. If queryClose returns false the event is ignored and the window stays open.
void TIFFFrame::closeEvent(QCloseEvent* event)
{
    if (!m_document.queryClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TIFFFrame::updateTitle()
{
    // Both texts go into one arg() call, which fills the places in a single pass. With chained
    // calls, a title such as "a%2.tif" would have its own "%2" replaced by the application title.
    setWindowTitle(tr("%1 - %2").arg(m_document.title(), WindowText(WindowTexts::kApplicationTitle)));
}

void TIFFFrame::showStartupPrompt()
{
    if (m_promptShown || !m_promptEnabled)
        return;
    // Set before the dialog runs: its event loop may deliver another queued firstPaint, which
    // would open a second prompt on top of the first.
    m_promptShown = true;
    OpenDatabasePrompt prompt(this);
    if (m_interaction.runDialog(prompt) == QDialog::Accepted)
        m_document.onOpenImageDatabase();
}

void TIFFFrame::about()
{
    AboutDialog dialog(this);
    m_interaction.runDialog(dialog);
}

void TIFFFrame::showManual()
{
    // One manual window, kept when closed so that it reopens where the reader left it.
    // It is not modal: the manual stays open beside the image.
    if (!m_help)
        m_help = new HelpWindow(this);
    // show() does nothing for a manual that is already open behind other windows; raising and
    // activating bring it to the front.
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void TIFFFrame::print()
{
    // The dialog writes the user's choices into this printer and printImage draws with them, so
    // the same object serves both and has to outlive the dialog.
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (m_interaction.runDialog(dialog) == QDialog::Accepted)
        m_view->printImage(&printer);
}

void TIFFFrame::printPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    // The preview has no content of its own: it asks for the pages through paintRequested and does
    // so again when the page settings change, so printImage may run several times for one preview.
    // The connection has to be made before the dialog runs.
    connect(&preview, &QPrintPreviewDialog::paintRequested, m_view, &TIFFView::printImage);
    m_interaction.runDialog(preview);
}
