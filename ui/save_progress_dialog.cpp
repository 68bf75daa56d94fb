/*
 * Runs one image write in a modal window that starts and ends itself. The first show event queues
 * startSaving(), which hands the write and the progress bar to startWriting(). A write that cannot
 * start goes through written() like a finished one, so the caller learns of failure from the
 * stored status, not from the dialog code.
 */
#include "ui/save_progress_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "base/status.h"
#include "ui/window_texts.h"

SaveProgressDialog::SaveProgressDialog(DialogPrompts& interaction, ImagePixels pixels, ImageOutput output,
                                       QWidget* parent)
    : ImageWriteDialog(interaction, parent), m_pixels(std::move(pixels)), m_output(std::move(output))
{
    setWindowTitle(tr("Saving Image"));
    setAccessibleName(tr("Saving Image"));
    setModal(true);

    auto* file = new QLabel(tr("Saving %1").arg(ShownPath(m_output.path)), this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress = new QProgressBar(this);
    m_progress->setAccessibleName(tr("Rows written"));
    m_progress->setMinimumWidth(300);
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator instead of a
    // count.
    m_progress->setRange(0, std::max(1, static_cast<int>(m_pixels.height())));
    m_progress->setValue(0);
    m_cancel = new QPushButton(WindowText(WindowTexts::kCancel), this);
    // Push buttons in a dialog are auto-default, so without this Enter could press Cancel and stop
    // the write.
    m_cancel->setAutoDefault(false);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_cancel);
    buttonRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file);
    layout->addWidget(m_progress);
    layout->addLayout(buttonRow);

    connect(m_cancel, &QPushButton::clicked, this, &SaveProgressDialog::reject);
}

void SaveProgressDialog::showEvent(QShowEvent* event)
{
    ImageWriteDialog::showEvent(event);
    // Started from the event loop rather than here: a write that cannot start ends the
    // window at once, which exec() would miss while it is still showing it.
    if (!m_startAsked) {
        // A window can be shown more than once; the flag keeps a later show event from queuing a
        // second write.
        m_startAsked = true;
        QMetaObject::invokeMethod(this, &SaveProgressDialog::startSaving, Qt::QueuedConnection);
    }
}

void SaveProgressDialog::startSaving()
{
    // Closed before the write began: nothing is written.
    if (!isVisible())
        return;
    // The closure holds its own copies of pixels and output, so the write does not read the
    // dialog's members.
    const bool started = startWriting(
        [pixels = m_pixels, output = m_output](const RowProgress& progress) {
            return WriteImagePixels(pixels, output.writeWorldFile, output, progress);
        },
        static_cast<int>(m_pixels.height()), m_progress);
    if (!started) {
        ConvertImageResult failed;
        failed.status = Status::IoError(tr("The write could not be started.").toStdString());
        written(failed);
    }
}

void SaveProgressDialog::written(const ConvertImageResult& result)
{
    // Stored before accept(), so outcome() is already set when exec() returns.
    m_outcome = result;
    accept();
}

void SaveProgressDialog::setBusy(bool busy)
{
    // Only Cancel is offered, and it answers throughout.
    (void)busy;
}
