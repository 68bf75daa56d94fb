#include "ui/image_job_runner.h"

#include <system_error>
#include <utility>

ImageJobRunner::ImageJobRunner(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &ImageJobRunner::pollRows);
}

ImageJobRunner::~ImageJobRunner()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool ImageJobRunner::start(Job job)
{
    if (m_busy)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_cancel = false;
    m_rowsDone = 0;
    m_rowsShown = 0;
    try {
        m_thread = std::thread([this, job = std::move(job)] {
            RowProgress progress;
            progress.rowsDone = [this](uint32_t rows) { m_rowsDone.store(rows, std::memory_order_relaxed); };
            progress.cancel = [this] { return m_cancel.load(); };
            ConvertImageResult result = job(progress);
            // Delivered only while the runner lives: Qt drops calls posted to a deleted object.
            QMetaObject::invokeMethod(
                this, [this, result = std::move(result)] { ended(result); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_busy = true;
    m_poll.start();
    return true;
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
    if (m_thread.joinable())
        m_thread.join();
    m_poll.stop();
    pollRows();
    m_busy = false;
    emit finished(result);
}
