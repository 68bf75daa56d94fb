// The life cycle the window's two runners of core jobs share (TileWorkerAdapter for the
// image-set jobs, ImageJobRunner for the image writes): one std::thread per run,
// started on the owner's thread, reading the caller's cancel flag; the run's body posts
// its end to the owner as its last act, and the owner then joins the thread. The owner
// sets the flag and waits for the thread, without a time limit, before it goes.
//
// Threads: every member is used on the owner's thread only; the body runs on the
// worker thread and must touch nothing of the owner but through posted calls.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class CoreJobThread {
public:
    CoreJobThread() = default;
    /// Sets the cancel flag of a run still going and waits for its thread to end.
    ~CoreJobThread() { stop(); }
    CoreJobThread(const CoreJobThread&) = delete;
    CoreJobThread& operator=(const CoreJobThread&) = delete;

    /// Runs `body` on a new thread; `cancel` is the flag the run reads and must outlive
    /// it. False while a run has not ended, or when no thread could be started.
    bool start(std::atomic<bool>& cancel, std::function<void()> body);
    /// Asks the run to stop (sets its cancel flag); nothing when none runs.
    void requestCancel();
    /// Blocks until the thread has returned; at once when none runs.
    void wait();
    /// Sets the cancel flag and waits.
    void stop();
    /// Called by the owner when the run's posted end arrives: joins the thread (which
    /// has nothing left to do) and makes the runner free for the next run.
    void ended();
    /// A run was started and its end has not yet been taken.
    bool isBusy() const { return m_busy; }

private:
    std::atomic<bool>* m_cancel = nullptr;  // the current run's flag
    std::thread m_thread;
    bool m_busy = false;
};
