/*
 * Carries a job through one run: start() launches the worker and the poll timer, the worker stores
 * its row count in an atomic, and the posted result brings ended() onto the runner's thread.
 */
#include "ui/image_job_runner.h"

#include <utility>

ImageJobRunner::ImageJobRunner(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &ImageJobRunner::pollRows);
}

ImageJobRunner::~ImageJobRunner() { m_thread.stop(); }

bool ImageJobRunner::start(Job job)
{
    // Tested before the resets, since clearing m_cancel during a run would undo a cancel already
    // asked for.
    if (m_thread.isBusy())
        return false;
    m_cancel = false;
    m_rowsDone = 0;
    m_rowsShown = 0;
    const bool started = m_thread.start(m_cancel, [this, job = std::move(job)] {
        RowProgress progress;
        progress.rowsDone = [this](uint32_t rows) { m_rowsDone.store(rows, std::memory_order_relaxed); };
        progress.cancel = CancelOn(m_cancel);
        ConvertImageResult result = job(progress);
        // Delivered only while the runner lives: Qt drops calls posted to a deleted object.
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)] { ended(result); }, Qt::QueuedConnection);
    });
    if (started)
        m_poll.start();
    return started;
}

void ImageJobRunner::pollRows()
{
    const uint32_t rows = m_rowsDone.load(std::memory_order_relaxed);
    if (rows != m_rowsShown) {
        m_rowsShown = rows;
        emit rowsDone(static_cast<int>(rows));
    }
}

void ImageJobRunner::ended(const ConvertImageResult& result)
{
    // Frees the runner first, so a slot on finished may start the next job.
    m_thread.ended();
    m_poll.stop();
    // Shows the rows counted since the last tick before finished goes out.
    pollRows();
    emit finished(result);
}
