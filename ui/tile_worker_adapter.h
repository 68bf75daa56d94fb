// TileWorkerAdapter: runs a long tiling operation of the core on a worker thread and
// hands its reports to the window as Qt signals. The Add Image to Set and batch
// dialogs own one each; the core's TileListener contract is unchanged.
//
// Threads: the adapter belongs to the thread that made it (the window's thread). start()
// runs the operation on one std::thread. The operation reports to the adapter's
// TileListener side on that thread; each report is copied into a call posted to the
// adapter (Qt::QueuedConnection), so the signals are emitted on the adapter's thread,
// one at a time and in the order the worker reported. Only values cross threads: the
// worker reads the caller's atomic cancel flag and writes only the forwarder's last
// report, which it alone touches during a run. The thread's life cycle is the one both
// runners share (ui/core_job_thread.h).
//
// Cancel: the flag belongs to the caller (for a tiling job, the job's own
// `cancelRequested`) and must outlive the run, so declare it before the adapter.
// requestCancel() sets it; the worker reads it before each tile. The destructor sets it
// and waits for the worker to end, without a time limit, like any owner that must not
// leave a thread behind; reports still queued then are dropped with the adapter.
#pragma once

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

#include "base/status.h"
#include "imageset/set_operations.h"
#include "ui/core_job_thread.h"
#include "imageset/tile_worker.h"

Q_DECLARE_METATYPE(TileStartedReport)
Q_DECLARE_METATYPE(TileWrittenReport)
Q_DECLARE_METATYPE(FinishedReport)
Q_DECLARE_METATYPE(Status)

class TileWorkerAdapter : public QObject {
    Q_OBJECT

public:
    /// The core call run on the worker thread. It reports to `listener` (the adapter's
    /// listener(), or a record builder that passes the reports on to it) and returns its
    /// coded result; for one image: [&job](TileListener& l) { TileWorker(job, l); return Status(); }.
    using Operation = std::function<Status(TileListener& listener)>;

    explicit TileWorkerAdapter(QObject* parent = nullptr);
    /// Sets the cancel flag of a run still going and waits for its thread to end.
    ~TileWorkerAdapter() override;

    TileWorkerAdapter(const TileWorkerAdapter&) = delete;
    TileWorkerAdapter& operator=(const TileWorkerAdapter&) = delete;

    /// Runs `operation` on a new worker thread; `cancel` is the flag it reads. False
    /// when a run has not yet announced `finished`, or no thread could be started.
    bool start(std::atomic<bool>& cancel, Operation operation);
    /// Runs TileWorker(job, listener()), with the job's `cancelRequested` as the cancel
    /// flag. The job and its source image must outlive the run.
    bool startTiling(TileJob& job);
    /// Asks the running operation to stop after the tile in hand.
    void requestCancel();
    /// Blocks until the worker thread has ended; at once when none runs. Reports it
    /// posted are still delivered by the event loop while the adapter lives.
    void wait();
    /// A run was started and has not yet announced `finished`.
    bool isBusy() const { return m_thread.isBusy(); }

    /// The listener that turns reports into signals, for the operation's thread only:
    /// the `progress` listener of a record builder that wraps the worker.
    TileListener& listener() { return m_forwarder; }

signals:
    void tileStarted(const TileStartedReport& report);
    void tileWritten(const TileWrittenReport& report);
    /// The operation has returned and its thread has ended. `report` is the worker's
    /// last "finished" report (empty when the operation refused before tiling);
    /// `status` the coded result: the operation's own failure, else kCancelled when a
    /// cancel skipped tiles, kIoError when a tile file could not be written, else ok.
    void finished(const FinishedReport& report, const Status& status);

private:
    // Posts each report, copied, to the adapter's thread. Lives on the worker thread
    // while a run goes: m_last is written there only, and read there at the run's end.
    class Forwarder : public TileListener {
    public:
        explicit Forwarder(TileWorkerAdapter& owner) : m_owner(owner) {}
        void tileStarted(const TileStartedReport& report) override;
        void tileWritten(const TileWrittenReport& report) override;
        void finished(const FinishedReport& report) override { m_last = report; }

        FinishedReport m_last;

    private:
        TileWorkerAdapter& m_owner;
    };

    /// On the adapter's thread, after the worker's last post: joins, then emits finished.
    void ended(const FinishedReport& report, const Status& status);

    Forwarder m_forwarder{*this};
    CoreJobThread m_thread;
};

/// The listener an image-set change reports to on the worker thread: tile reports go
/// to the adapter's listener, and the image reports, copied, are posted to `receiver`'s
/// thread, where `started` and `finished` run.
class AddImagesRelay : public AddImagesListener {
public:
    AddImagesRelay(TileListener& tiles, QObject* receiver, std::function<void(const ImageStartedReport&)> started,
                   std::function<void(const ImageAddition&)> finished = {});
    void imageStarted(const ImageStartedReport& report) override;
    void imageFinished(const ImageAddition& addition) override;
    void tileStarted(const TileStartedReport& report) override { m_tiles.tileStarted(report); }
    void tileWritten(const TileWrittenReport& report) override { m_tiles.tileWritten(report); }
    void finished(const FinishedReport& report) override { m_tiles.finished(report); }

private:
    TileListener& m_tiles;
    QObject* m_receiver;
    std::function<void(const ImageStartedReport&)> m_started;
    std::function<void(const ImageAddition&)> m_finished;
};
