/*
 * Lets the user choose how an image is cut into tiles, then adds it to an image set while showing
 * progress. The option widget drives a preview of the grid until a run starts; the run is a job
 * handed to m_adapter, whose reports update the labels and whose end decides how the dialog
 * closes. m_state ties this together: Idle becomes Running, which leads to Ending or Failed, by
 * way of Cancelling if the user stops it. It never returns to Idle, so a dialog makes at most one
 * run.
 */
#include "ui/add_image_to_set_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "raster/raster_image.h"
#include "resources/artwork.h"
#include "ui/processing_text.h"
#include "ui/tiling_options.h"
#include "ui/window_texts.h"

AddImageToSetDialog::AddImageToSetDialog(ImagePixels image, const std::string& imagePath, OpenImageSet& set,
                                         QWidget* parent)
    : QDialog(parent), m_image(std::move(image)), m_imagePath(imagePath), m_set(set)
{
    setWindowTitle(tr("Add Image to Image Set"));
    setWindowIcon(ApplicationIcon());

    m_width = new QLabel(tr("Width: %1 pixels").arg(m_image.width()), this);
    m_height = new QLabel(tr("Height: %1 pixels").arg(m_image.height()), this);
    m_rows = new QLabel(tr("Rows: 0"), this);
    m_columns = new QLabel(tr("Columns: 0"), this);
    m_tiles = new QLabel(tr("Number of Images"), this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setAccessibleName(tr("Tiles done"));
    m_status = new QLabel(tr("Complete"), this);
    m_status->setWordWrap(true);
    m_status->hide();
    m_options = new TilingOptions(false, this);
    m_process = new QPushButton(tr("&Process Image"), this);
    m_exit = new QPushButton(tr("E&xit"), this);
    m_process->setDefault(true);

    auto* sizes = new QGridLayout;
    sizes->addWidget(m_width, 0, 0);
    sizes->addWidget(m_height, 0, 1);
    sizes->addWidget(m_rows, 1, 0);
    sizes->addWidget(m_columns, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_process);
    buttons->addWidget(m_exit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sizes);
    layout->addWidget(m_tiles);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(m_options);
    layout->addLayout(buttons);

    // The animation writes to the status label, so the label must exist first.
    m_animation = new ProcessingText(m_status, 30, this);
    connect(m_options, &TilingOptions::changed, this, &AddImageToSetDialog::showGridPreview);
    connect(m_process, &QPushButton::clicked, this, &AddImageToSetDialog::processImage);
    // Escape and the window's close button also arrive at reject() through QDialog, so all ways
    // out follow the same state rules.
    connect(m_exit, &QPushButton::clicked, this, &AddImageToSetDialog::reject);
    connect(&m_adapter, &TileWorkerAdapter::tileStarted, this, &AddImageToSetDialog::tileStarted);
    connect(&m_adapter, &TileWorkerAdapter::tileWritten, this, &AddImageToSetDialog::tileWritten);
    connect(&m_adapter, &TileWorkerAdapter::finished, this, &AddImageToSetDialog::runFinished);
    // Called last because it reads m_options and writes the row and column labels; it fills in the
    // figures for the initial options, before any change is signalled.
    showGridPreview();
}

AddImageToSetDialog::~AddImageToSetDialog() = default;

void AddImageToSetDialog::showGridPreview()
{
    const int32_t maxDimension = m_options->maxDimension();
    const int32_t height = static_cast<int32_t>(m_image.height());
    const int32_t width = static_cast<int32_t>(m_image.width());
    // A side without a grid is shown as one tile.
    m_rows->setText(tr("Rows: %1").arg(std::max(ComputeTileGrid(maxDimension, height).count, 1)));
    m_columns->setText(tr("Columns: %1").arg(std::max(ComputeTileGrid(maxDimension, width).count, 1)));
}

AddImageSettings AddImageToSetDialog::settings() const
{
    AddImageSettings settings;
    settings.layout = m_options->layout();
    settings.maxDimension = m_options->maxDimension();
    settings.format = m_options->format();
    settings.output = m_options->output();
    return settings;
}

// Works only from Idle. The set checks the image first, and a refusal changes neither the state
// nor the controls, so the user can alter the options and try again. After that the options are
// locked and the job is started.
void AddImageToSetDialog::processImage()
{
    if (m_state != State::Idle)
        return;
    // Refusals come before the run: the same checks the set's addition makes.
    const AddImageSettings chosen = settings();
    const OpenImageSet::AddImageCheck check = m_set.checkImage(*m_image.openBands(), m_image.geo, m_imagePath, chosen);
    if (!check.status.ok()) {
        refuse(tr("The image cannot be added: %1").arg(QString::fromStdString(check.status.message())));
        return;
    }
    m_rowCount = check.rowCount;
    m_columnCount = check.columnCount;
    m_exit->setText(tr("&Cancel"));
    const int tiles = m_rowCount * m_columnCount;
    m_rows->setText(tr("Rows: 1 of %1 ").arg(m_rowCount));
    m_columns->setText(tr("Columns: 1 of %1 ").arg(m_columnCount));
    m_tiles->setText(tr("Total Images: 1 of %1 ").arg(tiles));
    m_progress->setRange(0, tiles);
    m_progress->setValue(0);
    m_options->setLocked(true);
    m_process->setEnabled(false);
    // Set before the start, so that a report or a cancel request finds the run under way.
    m_state = State::Running;
    m_animation->start(tr("Processing"));
    // The choices are captured by value because this method returns while the job may still need
    // them. The bands are opened anew inside the job, as the source used for the check was a
    // temporary, and they live until addImage returns.
    const bool started = m_adapter.start(m_cancel, [this, chosen](TileListener& tiles) {
        AddImagesRelay relay(tiles, this, [this](const ImageStartedReport& report) { imageStarted(report); });
        const std::unique_ptr<BandSource> bands = m_image.openBands();
        return m_set.addImage(*bands, m_image.geo, m_imagePath, chosen, CancelOn(m_cancel), &relay).status;
    });
    // Without this the state would stay Running, and reject() would wait for the end of a run that
    // never began.
    if (!started)
        fail(tr("The tiling could not be started."));
}

// The run's own counts replace those of the check, and later tile texts use them.
void AddImageToSetDialog::imageStarted(const ImageStartedReport& report)
{
    m_rowCount = report.rowCount;
    m_columnCount = report.columnCount;
}

// Rows and columns are reported from zero, hence the + 1. The count of started tiles includes the
// current one, so the bar shows one less: at the fourth of six tiles the text says 4 of 6 and the
// bar stands at 3.
void AddImageToSetDialog::tileStarted(const TileStartedReport& report)
{
    const int tiles = m_rowCount * m_columnCount;
    m_rows->setText(tr("Row: %1 of %2").arg(report.row + 1).arg(m_rowCount));
    m_columns->setText(tr("Column: %1 of %2").arg(report.column + 1).arg(m_columnCount));
    m_tiles->setText(tr("Processing Image: %1 of %2").arg(report.tilesStarted).arg(tiles));
    m_progress->setValue(report.tilesStarted - 1);
}

void AddImageToSetDialog::tileWritten(const TileWrittenReport& report)
{
    // Keeps the first write error that has a text; later ones do not replace it. runFinished
    // prefers it to the run's general status message.
    if (!report.succeeded && m_firstWriteError.isEmpty())
        m_firstWriteError = QString::fromStdString(report.error);
}

void AddImageToSetDialog::runFinished(const FinishedReport& report, const Status& status)
{
    m_progress->setValue(report.tilesStarted);
    // Cancellation is tested before failure, because a cancelled run can also end with a status
    // that is not ok and would then be shown as an error.
    if (report.cancelled || m_state == State::Cancelling || status.isCancelled()) {
        m_state = State::Ending;
        m_animation->finish(tr("Cancelled!"));
        // Calls done() directly, since reject() does nothing in the Ending state. The pause leaves
        // the final text readable, and passing this as context drops the call if the dialog is
        // destroyed first.
        QTimer::singleShot(m_endPauseMs, this, [this] { done(QDialog::Rejected); });
        return;
    }
    if (!status.ok()) {
        // The set does not list the image, and none of its tiles stayed.
        const QString reason = m_firstWriteError.isEmpty() ? QString::fromStdString(status.message())
                                                           : m_firstWriteError;
        fail(tr("Failed: the image was not added to the set. %1").arg(reason));
        return;
    }
    m_state = State::Ending;
    m_animation->finish(tr("Complete!"));
    QTimer::singleShot(m_endPauseMs, this, [this] { done(QDialog::Accepted); });
}

// Leaves the dialog open so the reason can be read. The options stay locked and Process stays
// disabled; closing is all that remains.
void AddImageToSetDialog::fail(const QString& text)
{
    m_state = State::Failed;
    m_animation->finish(text);
    m_exit->setText(tr("E&xit"));
}

void AddImageToSetDialog::refuse(const QString& text)
{
    m_status->setText(text);
    m_status->show();
}

// While a job runs, this only requests a cancel and keeps the dialog open, because the job uses
// the dialog's members. runFinished closes it later. A second press finds Cancelling and has no
// effect.
void AddImageToSetDialog::reject()
{
    switch (m_state) {
    case State::Running:
        m_state = State::Cancelling;
        m_adapter.requestCancel();
        m_animation->stop();
        return;
    case State::Cancelling:
    case State::Ending:
        return;  // the run's end closes the dialog
    case State::Idle:
    case State::Failed:
        QDialog::reject();
        return;
    }
}
