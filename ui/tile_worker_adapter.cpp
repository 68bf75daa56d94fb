// TileWorkerAdapter: see tile_worker_adapter.h. Every post goes to the adapter's own
// event queue, so the order of the worker's reports is the order of the signals, and
// posts still queued when the adapter goes are dropped with it.
#include "ui/tile_worker_adapter.h"

#include <QMetaObject>

#include <utility>

namespace {

/// The coded result of a run: the operation's own failure first, then what the
/// worker's last report says.
Status RunStatus(const Status& operationStatus, const FinishedReport& report)
{
    if (!operationStatus.ok())
        return operationStatus;
    if (report.cancelled)
        return Status::Cancelled("the tiling was cancelled");
    if (!report.allWritesSucceeded)
        return Status::IoError(report.error);
    return Status::Ok();
}

}  // namespace

TileWorkerAdapter::TileWorkerAdapter(QObject* parent) : QObject(parent)
{
    // Receivers on other threads, or connected queued themselves, need the types known.
    qRegisterMetaType<TileStartedReport>();
    qRegisterMetaType<TileWrittenReport>();
    qRegisterMetaType<FinishedReport>();
    qRegisterMetaType<Status>();
}

TileWorkerAdapter::~TileWorkerAdapter() { m_thread.stop(); }

bool TileWorkerAdapter::start(std::atomic<bool>& cancel, Operation operation)
{
    if (m_thread.isBusy() || !operation)
        return false;
    m_forwarder.m_last = FinishedReport();
    return m_thread.start(cancel, [this, operation = std::move(operation)] {
        const Status status = operation(m_forwarder);
        const FinishedReport report = m_forwarder.m_last;
        const Status result = RunStatus(status, report);
        // The worker's last act: nothing of the adapter is touched after this post.
        QMetaObject::invokeMethod(
            this, [this, report, result] { ended(report, result); }, Qt::QueuedConnection);
    });
}

bool TileWorkerAdapter::startTiling(TileJob& job)
{
    return start(job.cancelRequested, [&job](TileListener& listener) {
        TileWorker(job, listener);
        return Status::Ok();
    });
}

void TileWorkerAdapter::requestCancel() { m_thread.requestCancel(); }

void TileWorkerAdapter::wait() { m_thread.wait(); }

void TileWorkerAdapter::ended(const FinishedReport& report, const Status& status)
{
    // The worker has posted its last call; the join only waits for its thread to return.
    m_thread.ended();
    emit finished(report, status);
}

void TileWorkerAdapter::Forwarder::tileStarted(const TileStartedReport& report)
{
    TileWorkerAdapter* owner = &m_owner;
    QMetaObject::invokeMethod(
        owner, [owner, report] { emit owner->tileStarted(report); }, Qt::QueuedConnection);
}

void TileWorkerAdapter::Forwarder::tileWritten(const TileWrittenReport& report)
{
    TileWorkerAdapter* owner = &m_owner;
    QMetaObject::invokeMethod(
        owner, [owner, report] { emit owner->tileWritten(report); }, Qt::QueuedConnection);
}

AddImagesRelay::AddImagesRelay(TileListener& tiles, QObject* receiver,
                               std::function<void(const ImageStartedReport&)> started,
                               std::function<void(const ImageAddition&)> finished)
    : m_tiles(tiles), m_receiver(receiver), m_started(std::move(started)), m_finished(std::move(finished))
{}

void AddImagesRelay::imageStarted(const ImageStartedReport& report)
{
    if (m_started)
        QMetaObject::invokeMethod(
            m_receiver, [started = m_started, report] { started(report); }, Qt::QueuedConnection);
}

void AddImagesRelay::imageFinished(const ImageAddition& addition)
{
    if (m_finished)
        QMetaObject::invokeMethod(
            m_receiver, [finished = m_finished, addition] { finished(addition); }, Qt::QueuedConnection);
}
