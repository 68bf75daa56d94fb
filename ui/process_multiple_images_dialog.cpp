/*
 * Collects image paths and hands them to the open set in one worker run, then closes itself or
 * stays open with a log. m_state steers it: Collecting until processImages(), then Running, then
 * Cancelling if the user cancels, and finally Ending, or Done when files were skipped. During the
 * run imageStarted(), tileStarted() and imageFinished() update the display and the counters, and
 * runFinished() comes last. endRun() decides from those counters how the dialog ends.
 */
#include "ui/process_multiple_images_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "resources/artwork.h"
#include "ui/buddy_label.h"
#include "ui/processing_text.h"
#include "ui/tiling_options.h"
#include "ui/wait_cursor.h"
#include "ui/window_texts.h"

namespace {

// Descriptions and patterns alternate, separated by bars; the lone bar at the end closes the list
// with an empty entry.
const char* kBatchFilter =
    "BMP, JPEG, TIFF, and MrSid Files|*.bmp;*.jpg;*.jpeg;*.tif;*.tiff;*.sid|"
    "BMP Files (*.bmp)|*.bmp|"
    "JPEG Files (*.jpg)|*.jpg;*.jpeg|"
    "TIFF Files (*.tif)|*.tif;*.tiff|"
    "SID Files (*.sid) |*.sid;*.sid|"
    "|";

// Passes the core's progress on: tile reports to the adapter, the start of an image
// posted to the dialog. Lives on the worker's thread for one file.
}  // namespace

ProcessMultipleImagesDialog::ProcessMultipleImagesDialog(FileChooser chooseFiles, OpenImageSet& set, QWidget* parent)
    : ExpandingDialog(tr("&Advanced  >>"), tr("Advanced <<"), true, parent),
      m_chooseFiles(std::move(chooseFiles)),
      m_set(set)
{
    setWindowTitle(tr("Process Multiple Image Files"));
    setWindowIcon(ApplicationIcon());
    // The widgets are made as children of this part, so Qt deletes them with it and the raw
    // pointers need no clean-up.
    QWidget* part = basicPart();

    m_selectFiles = new QPushButton(tr("Select &Files"), part);
    m_files = new QListWidget(part);
    m_fileNumber = new QLabel(tr("Processing File:"), part);
    m_fileName = new QLabel(tr("File Name:"), part);
    m_filesProgress = new QProgressBar(part);
    m_filesProgress->setAccessibleName(tr("Files done"));
    m_status = new QLabel(tr("Complete"), part);
    m_status->hide();
    auto* currentLabel = new QLabel(tr("Currently Processing File:"), part);
    m_currentFile = new QLabel(tr("File Name:"), part);
    m_rows = new QLabel(tr("Rows:"), part);
    m_columns = new QLabel(tr("Columns:"), part);
    m_tiles = new QLabel(tr("Number of Images"), part);
    m_tilesProgress = new QProgressBar(part);
    m_tilesProgress->setAccessibleName(tr("Tiles done"));
    // Each reason is read whole, without scrolling sideways: long lines wrap, inside a
    // long file name too.
    m_log = new QPlainTextEdit(part);
    m_log->setReadOnly(true);
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_summary = new QLabel(part);
    m_options = new TilingOptions(true, part);
    m_process = new QPushButton(tr("&Process Images"), part);
    m_close = new QPushButton(tr("&Close"), part);
    m_exit = new QPushButton(tr("E&xit"), part);
    m_close->setDefault(true);
    for (QProgressBar* bar : {m_filesProgress, m_tilesProgress}) {
        // A placeholder range until processImages() and imageStarted() set real counts. A range of
        // 0 to 0 would make Qt show a busy bar.
        bar->setRange(0, 100);
        bar->setValue(0);
    }

    auto* left = new QVBoxLayout;
    left->addWidget(m_selectFiles, 0, Qt::AlignLeft);
    left->addWidget(BuddyLabel(tr("&Image Files:"), m_files, part));
    left->addWidget(m_files, 1);
    left->addWidget(m_fileNumber);
    left->addWidget(m_fileName);
    left->addWidget(m_filesProgress);
    left->addWidget(m_status);
    left->addWidget(BuddyLabel(tr("S&kipped Files:"), m_log, part));
    left->addWidget(m_log);
    left->addWidget(m_summary);
    auto* right = new QVBoxLayout;
    right->addWidget(currentLabel);
    right->addWidget(m_currentFile);
    right->addWidget(m_rows);
    right->addWidget(m_columns);
    right->addWidget(m_tiles);
    right->addWidget(m_tilesProgress);
    right->addWidget(m_options);
    right->addStretch();
    right->addWidget(m_process);
    right->addWidget(m_close);
    right->addWidget(m_exit);
    auto* columns = new QHBoxLayout(part);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->addLayout(left, 2);
    columns->addLayout(right, 1);

    m_animation = new ProcessingText(m_status, 45, this);
    connect(m_selectFiles, &QPushButton::clicked, this, &ProcessMultipleImagesDialog::selectFiles);
    connect(m_process, &QPushButton::clicked, this, &ProcessMultipleImagesDialog::processImages);
    // Close and Exit go through the overridden accept() and reject(), where m_state decides what a
    // press does. That lets the Exit button serve as Cancel during a run.
    connect(m_close, &QPushButton::clicked, this, &ProcessMultipleImagesDialog::accept);
    connect(m_exit, &QPushButton::clicked, this, &ProcessMultipleImagesDialog::reject);
    connect(&m_adapter, &TileWorkerAdapter::tileStarted, this, &ProcessMultipleImagesDialog::tileStarted);
    connect(&m_adapter, &TileWorkerAdapter::finished, this, &ProcessMultipleImagesDialog::runFinished);

    // Everything lies in the basic part: the dialog stays collapsed, its toggle hidden.
    collapse();
    toggleButton()->hide();
}

ProcessMultipleImagesDialog::~ProcessMultipleImagesDialog() = default;

void ProcessMultipleImagesDialog::selectFiles()
{
    // Calling an empty std::function would throw, so a dialog without a chooser does nothing here.
    // A cancelled choice returns no paths and adds none.
    if (m_chooseFiles)
        addFiles(m_chooseFiles(tr("Open Image File(s)"), QString::fromLatin1(kBatchFilter)));
}

void ProcessMultipleImagesDialog::addFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        auto* item = new QListWidgetItem(ShownPath(path), m_files);
        // The path itself is kept beside the text, so showFile() and processImages() do not depend
        // on what ShownPath() makes of it. A path added twice is listed, and later requested,
        // twice.
        item->setData(Qt::UserRole, path);
    }
}

QStringList ProcessMultipleImagesDialog::logLines() const
{
    QStringList lines;
    // Even an empty text document has one block, which would otherwise be returned as one empty
    // line.
    if (!m_log->document()->isEmpty())
        for (QTextBlock block = m_log->document()->begin(); block.isValid(); block = block.next())
            lines << block.text();
    return lines;
}

void ProcessMultipleImagesDialog::log(const QString& line) { m_log->appendPlainText(line); }

void ProcessMultipleImagesDialog::processImages()
{
    // No step leads back to Collecting, so a dialog runs at most once and the counters need no
    // reset.
    if (m_state != State::Collecting)
        return;
    m_filesProgress->setRange(0, m_files->count());
    m_filesProgress->setValue(0);
    m_options->setLocked(true);
    m_process->setEnabled(false);
    m_close->setEnabled(false);
    m_exit->setText(tr("Cancel"));
    m_state = State::Running;
    m_animation->start(tr("Processing"));

    // Options and paths are copied out of the widgets here, on the window's thread. The worker
    // gets the copy captured by its lambda and so reads no widget.
    AddImagesRequest request;
    request.layout = m_options->layout();
    request.maxDimension = m_options->maxDimension();
    request.format = m_options->format();
    request.output = m_options->output();
    for (int i = 0; i < m_files->count(); ++i)
        request.imagePaths.push_back(m_files->item(i)->data(Qt::UserRole).toString().toStdString());
    showFile(0);
    // The lambda runs on the worker. Its relay lives on that thread's stack for the whole
    // addImages() call, and the set is given the same m_cancel flag that reject() raises.
    const bool started = m_adapter.start(m_cancel, [this, request](TileListener& tiles) {
        AddImagesRelay relay(
            tiles, this, [this](const ImageStartedReport& report) { imageStarted(report); },
            [this](const ImageAddition& addition) { imageFinished(addition); });
        return m_set.addImages(request, CancelOn(m_cancel), &relay).status;
    });
    if (!started) {
        // No run took place, so the listed files all count as skipped. That count makes endRun()
        // leave the dialog open with this line in the log, and m_writeFailed picks its closing
        // text.
        log(tr("The worker could not be started."));
        m_skipped = m_files->count();
        m_writeFailed = true;
        endRun();
    }
}

void ProcessMultipleImagesDialog::showFile(int index)
{
    // An index just past the end is normal: after the last file imageFinished() asks for the next
    // one, and the last file's name then stays on show.
    if (index >= m_files->count())
        return;
    m_files->setCurrentRow(index);
    const QString path = m_files->item(index)->data(Qt::UserRole).toString();
    m_fileName->setText(ShownPath(path));
    m_currentFile->setText(ShownPath(path));
    m_fileNumber->setText(tr("Processing File: %1 of %2").arg(index + 1).arg(m_files->count()));
}

void ProcessMultipleImagesDialog::imageStarted(const ImageStartedReport& report)
{
    // Reports number files from 1, list rows from 0.
    showFile(report.fileNumber - 1);
    // Kept for tileStarted(), which words its rows and columns against this grid.
    m_rowCount = report.rowCount;
    m_columnCount = report.columnCount;
    m_rows->setText(tr("Rows: 1 of %1 ").arg(report.rowCount));
    m_columns->setText(tr("Columns: 1 of %1 ").arg(report.columnCount));
    m_tiles->setText(tr("Total Images: 1 of %1 ").arg(report.tileCount));
    m_tilesProgress->setRange(0, report.tileCount);
    m_tilesProgress->setValue(0);
}

void ProcessMultipleImagesDialog::tileStarted(const TileStartedReport& report)
{
    // The bar's maximum is the tile count that imageStarted() set, so an image's start must be
    // handled before its tiles. Rows and columns count from 0: row 0, column 2 of a 4 by 5 grid
    // reads "Row: 1 of 4" and "Column: 3 of 5".
    const int tiles = m_tilesProgress->maximum();
    m_rows->setText(tr("Row: %1 of %2").arg(report.row + 1).arg(m_rowCount));
    m_columns->setText(tr("Column: %1 of %2").arg(report.column + 1).arg(m_columnCount));
    m_tiles->setText(tr("Processing Image: %1 of %2").arg(report.tilesStarted).arg(tiles));
    // Counts tiles started, not finished, so the bar is full once the last tile begins.
    m_tilesProgress->setValue(report.tilesStarted);
}

void ProcessMultipleImagesDialog::imageFinished(const ImageAddition& addition)
{
    m_index = addition.fileNumber;
    // Held to the maximum because QProgressBar ignores a value outside its range.
    m_filesProgress->setValue(std::min(m_index, m_filesProgress->maximum()));
    if (addition.stage == ImageAdditionStage::Added) {
        ++m_added;
    } else if (!addition.status.isCancelled()) {
        // A cancelled image counts neither as added nor as skipped, and writes no log line.
        ++m_skipped;
        log(QString::fromStdString(addition.status.message()));
        // Failing at the set file, or with an I/O error while tiling, marks the run as one that
        // could not write. Other reasons, such as a refused file, are logged but leave the closing
        // text at "Complete!".
        if (addition.stage == ImageAdditionStage::SetFile ||
            (addition.stage == ImageAdditionStage::Tiling && addition.status.isIoError()))
            m_writeFailed = true;
    }
    // The number of the file just done, counted from 1, is also the row of the next: after file 1
    // of 3 this shows row 1, "Processing File: 2 of 3".
    showFile(m_index);
}

void ProcessMultipleImagesDialog::runFinished(const FinishedReport&, const Status& status)
{
    // The state is tested too, so a cancel that came too late to stop the worker still ends as
    // cancelled, even with an ok status.
    if (status.isCancelled() || m_state == State::Cancelling) {
        m_state = State::Ending;
        m_animation->finish(tr("Cancelled!"));
        // done() is called directly because reject() ignores the Ending state. With the dialog as
        // the timer's context, the call is dropped if the dialog is destroyed during the pause.
        QTimer::singleShot(m_endPauseMs, this, [this] { done(QDialog::Rejected); });
        return;
    }
    // The set could not be changed at all (its file made read-only, a lock wait
    // cancelled): every file counts as skipped, with the reason.
    if (m_added + m_skipped == 0 && !status.ok() && m_files->count() > 0) {
        // Reached only when no image was counted, so reasons already logged per file are not
        // followed by a second, general one.
        log(QString::fromStdString(status.message()));
        m_skipped = m_files->count();
        m_writeFailed = true;
    }
    endRun();
}

void ProcessMultipleImagesDialog::endRun()
{
    m_summary->setText(tr("%1 images added, %2 skipped").arg(m_added).arg(m_skipped));
    // A run over an empty list skips nothing and so ends here as well. Ending makes accept() and
    // reject() do nothing, which leaves closing to the timer.
    if (m_skipped == 0) {
        m_state = State::Ending;
        m_animation->finish(tr("Complete!"));
        QTimer::singleShot(m_endPauseMs, this, [this] { done(QDialog::Accepted); });
        return;
    }
    // Something was skipped: the dialog stays open so that the log can be read.
    m_state = State::Done;
    m_animation->finish(m_writeFailed ? tr("Finished: some files could not be written.") : tr("Complete!"));
    // Close works again, but Process Images stays disabled, since a second run is not possible.
    m_close->setEnabled(true);
    m_exit->setText(tr("E&xit"));
}

void ProcessMultipleImagesDialog::accept()
{
    // Ignored while a run is going or the closing pause is shown, so the dialog cannot be accepted
    // under a working thread.
    if (m_state == State::Collecting || m_state == State::Done)
        QDialog::accept();
}

void ProcessMultipleImagesDialog::reject()
{
    switch (m_state) {
    case State::Collecting:
    case State::Done:
        QDialog::reject();
        return;
    case State::Running:
        // The dialog stays open after the request: the worker still uses it and the set, and
        // runFinished() closes it once the worker has ended. A second press finds Cancelling and
        // does nothing.
        m_state = State::Cancelling;
        m_cancel.store(true);
        m_animation->restyle(tr("Cancelled"), QLatin1Char('!'));
        return;
    case State::Cancelling:
    case State::Ending:
        return;
    }
}
