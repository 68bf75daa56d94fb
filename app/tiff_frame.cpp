#include "app/tiff_frame.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QToolBar>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/user_interaction.h"
#include "ui/about_dialog.h"
#include "resources/artwork.h"
#include "ui/open_database_prompt.h"
#include "app/tiff_view.h"
#include "ui/view_math.h"
#include "ui/window_texts.h"

namespace {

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
    connect(&m_document, &TIFFDoc::promptChanged, this, [this](const QString& text) { statusBar()->showMessage(text); });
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
    // Points that give no geo-reference start the mode again at the first point.
    connect(m_view, &TIFFView::referencePointClicked, this, [this](QPoint viewPixel, int clickNumber) {
        if (!m_document.referencePointClicked(viewPixel, m_view->zoomFactor(), clickNumber))
            m_view->armReferencePointMode();
    });
    // The prompt is a modal dialog: it must not run inside the paint that announced it.
    connect(m_view, &TIFFView::firstPaint, this, &TIFFFrame::showStartupPrompt, Qt::QueuedConnection);

    updateTitle();
    updateActions();
    resize(900, 700);
}

QAction* TIFFFrame::addCommand(QMenu* menu, const QString& text, int commandId, const QString& prompt)
{
    QAction* action = menu->addAction(text);
    action->setData(commandId);
    action->setStatusTip(prompt);
    m_actions[commandId] = action;
    return action;
}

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
    connect(addCommand(tools, tr("Image P&roper&ties"), CommandId::kImageProperties, tr("Image Properties")),
            &QAction::triggered, doc, &TIFFDoc::onImageProperties);
    tools->addSeparator();
    connect(addCommand(tools, tr("&Crop Selection"), CommandId::kCropSelection, tr("Trim the Base Image Selection")),
            &QAction::triggered, m_view, &TIFFView::armCropMode);
    tools->addSeparator();
    connect(addCommand(tools, tr("&Geo-reference by User Points"), CommandId::kGeoReferenceByPoints,
                       tr("Use left click to enter points.")),
            &QAction::triggered, m_view, &TIFFView::armReferencePointMode);
    tools->addSeparator();
    connect(addCommand(tools, tr("Change &Resolution"), CommandId::kChangeResolution, {}), &QAction::triggered, doc,
            &TIFFDoc::onChangeResolution);

    QMenu* set = menuBar()->addMenu(tr("&Image Set"));
    QAction* addImage = addCommand(set, tr("&Add Image to Set"), CommandId::kAddImageToSet, {});
    addImage->setToolTip(tr("Add Image to Image Set"));
    connect(addImage, &QAction::triggered, doc, &TIFFDoc::onAddImageToSet);
    connect(addCommand(set, tr("Add &Multiple Images to Set"), CommandId::kAddMultipleImages,
                       tr("Process Multiple Image Files- Batch Processor")),
            &QAction::triggered, doc, &TIFFDoc::onAddMultipleImagesToSet);
    connect(addCommand(set, tr("&View Image Set"), CommandId::kViewImageSet, tr("View Image Database")),
            &QAction::triggered, doc, &TIFFDoc::onViewImageSet);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    connect(addCommand(help, tr("&About Tilvane"), CommandId::kAppAbout,
                       tr("Display program information, version number and copyright")),
            &QAction::triggered, this, &TIFFFrame::about);
    addCommand(help, tr("Help Manual"), CommandId::kHelpManual, tr("Tilvane Help Manual."));

    // Keyboard commands without a menu entry.
    auto addShortcut = [this](int commandId, const QKeySequence& keys) {
        auto* action = new QAction(this);
        action->setData(commandId);
        action->setShortcut(keys);
        addAction(action);
        m_actions[commandId] = action;
        return action;
    };
    connect(addShortcut(CommandId::kFileOpen, QKeySequence::Open), &QAction::triggered, doc, &TIFFDoc::onFileOpen);
    connect(addShortcut(CommandId::kFileSave, QKeySequence::Save), &QAction::triggered, doc,
            &TIFFDoc::onSaveDocument);
    connect(addShortcut(CommandId::kFilePrint, QKeySequence::Print), &QAction::triggered, this, &TIFFFrame::print);
    connect(addShortcut(CommandId::kFilePrintPreview, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)),
            &QAction::triggered, this, &TIFFFrame::printPreview);

    // The enabled states are refreshed whenever a menu opens, as well as on every
    // change the document announces.
    for (QMenu* menu : {file, tools, set, help})
        connect(menu, &QMenu::aboutToShow, this, &TIFFFrame::updateActions);
}

void TIFFFrame::createZoomBar()
{
    m_zoomBar = new QToolBar(tr("Zoom"), this);
    m_zoomBar->setObjectName(QStringLiteral("zoomBar"));
    m_zoomBar->setAllowedAreas(Qt::TopToolBarArea);
    m_zoomBar->setFloatable(false);
    auto* label = new QLabel(tr("Zoom Level:"), m_zoomBar);
    label->setContentsMargins(4, 0, 4, 0);
    m_zoomList = new QComboBox(m_zoomBar);
    m_zoomList->setObjectName(QStringLiteral("zoomList"));
    for (const char* entry : kZoomEntries)
        m_zoomList->addItem(tr(entry));
    m_zoomList->setCurrentIndex(kDefaultZoomIndex);
    m_zoomBar->addWidget(label);
    m_zoomBar->addWidget(m_zoomList);
    addToolBar(Qt::TopToolBarArea, m_zoomBar);

    connect(m_zoomList, &QComboBox::activated, this, &TIFFFrame::zoomChosen);
    // Whenever the bar is shown or hidden it shows 100% again, without touching the
    // view's zoom.
    connect(m_zoomBar, &QToolBar::visibilityChanged, this, [this] {
        const QSignalBlocker blocker(m_zoomList);
        m_zoomList->setCurrentIndex(kDefaultZoomIndex);
    });
}

void TIFFFrame::zoomChosen(int index)
{
    if (index < 0)
        return;
    m_view->setZoom(ZoomFactorForIndex(index));
}

void TIFFFrame::createStatusBar()
{
    QStatusBar* bar = statusBar();
    const int widths[3] = {60, 160, 160};
    for (int i = 0; i < 3; ++i) {
        m_panes[i] = new QLabel(bar);
        m_panes[i]->setFixedWidth(widths[i]);
        m_panes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(m_panes[i]);
    }
    // Pane 0 reads "Ready" whenever no prompt is shown.
    connect(bar, &QStatusBar::messageChanged, this, [bar](const QString& text) {
        if (text.isEmpty())
            bar->showMessage(WindowText(WindowTexts::kReady));
    });
    bar->showMessage(WindowText(WindowTexts::kReady));
}

QAction* TIFFFrame::action(int commandId) const
{
    const auto it = m_actions.find(commandId);
    return it == m_actions.end() ? nullptr : it->second;
}

QLabel* TIFFFrame::statusPane(int index) const
{
    return index >= 1 && index <= 3 ? m_panes[index - 1] : nullptr;
}

void TIFFFrame::updateActions()
{
    for (const auto& [commandId, action] : m_actions)
        action->setEnabled(m_document.isCommandEnabled(commandId));
}

void TIFFFrame::updateTitle()
{
    setWindowTitle(tr("%1 - %2").arg(m_document.title(), WindowText(WindowTexts::kApplicationTitle)));
}

void TIFFFrame::showStartupPrompt()
{
    if (m_promptShown || !m_promptEnabled)
        return;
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

void TIFFFrame::print()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (m_interaction.runDialog(dialog) == QDialog::Accepted)
        m_view->printImage(&printer);
}

void TIFFFrame::printPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, m_view, &TIFFView::printImage);
    m_interaction.runDialog(preview);
}
