// How a long operation asks whether the user wants it stopped: the one form in which a
// cancel request reaches the core, from the caller down to the worker.
#pragma once

#include <atomic>
#include <functional>

/// Asked now and then while a long operation runs (before each image, band and tile,
/// while a lock is waited for, about every 50 ms while an external decoder runs);
/// returning true stops it. An empty check never stops. It is asked on the thread that
/// runs the operation. The window answers from its Cancel button, the command line
/// from Ctrl+C.
using CancelCheck = std::function<bool()>;

/// The check of a flag the caller owns and raises from any thread or a signal handler.
/// The flag must outlive every use of the check.
inline CancelCheck CancelOn(const std::atomic<bool>& flag)
{
    return [&flag] { return flag.load(std::memory_order_relaxed); };
}

/// Whether `cancel` says stop; an empty check never does.
inline bool CancelAsked(const CancelCheck& cancel) { return cancel && cancel(); }
