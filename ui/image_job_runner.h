// ImageJobRunner: runs one image-writing operation of the core (a reduction or a crop
// written to a file) on a worker thread for the Change Resolution and Clip Selection
// dialogs, so the window keeps repainting and their Close/Cancel buttons answer.
//
// Threads: the runner belongs to the window's thread. start() runs the job on one
// std::thread. The worker writes only m_rowsDone (atomic) and reads only m_cancel
// (atomic); a 50 ms timer on the window's thread turns the row count into rowsDone
// signals, so a job of many thousand rows posts no flood of events. The job's result
// is copied into one call posted to the runner (Qt::QueuedConnection); `finished` is
// emitted there after the thread has been joined. The thread's life cycle (cancel and
// wait on destruction) is the one both runners share (ui/core_job_thread.h).
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "geo/image_operations.h"
#include "ui/core_job_thread.h"

class ImageJobRunner : public QObject {
    Q_OBJECT

public:
    /// The core call run on the worker thread; it reports rows and asks for cancel
    /// through `progress`.
    using Job = std::function<ConvertImageResult(const RowProgress& progress)>;

    explicit ImageJobRunner(QObject* parent = nullptr);
    ~ImageJobRunner() override;

    ImageJobRunner(const ImageJobRunner&) = delete;
    ImageJobRunner& operator=(const ImageJobRunner&) = delete;

    /// Runs `job` on a new worker thread. False while a run is going, or when no thread
    /// could be started.
    bool start(Job job);
    /// Asks the running job to stop after the row in hand (or before renaming its file).
    void requestCancel() { m_thread.requestCancel(); }
    /// A run was started and has not yet announced `finished`.
    bool isBusy() const { return m_thread.isBusy(); }

signals:
    /// Rows of the result made so far; at most every 50 ms and once at the end.
    void rowsDone(int rows);
    /// The job has returned and its thread has ended.
    void finished(const ConvertImageResult& result);

private:
    void pollRows();
    void ended(const ConvertImageResult& result);

    std::atomic<bool> m_cancel{false};
    std::atomic<uint32_t> m_rowsDone{0};
    uint32_t m_rowsShown = 0;
    QTimer m_poll;
    CoreJobThread m_thread;  // last: stopped first, before the members its run uses
};
