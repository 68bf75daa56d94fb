// The advisory lock that keeps two programs from rewriting one image-set file at once.
// Every read-modify-write of a set file (adding images, removing one, importing) holds
// it from the read to the last write, so a second writer waits and then reads what the
// first one wrote, and no image is lost. The lock is a flock on a hidden lock file
// beside the set file (".<name>.lock"): the set file itself is replaced by a rename on
// every write, so a lock on it would stay with the replaced file. A set file reached
// through a link is locked beside the file it leads to.
//
// Threads: a lock belongs to the thread that took it; the listener is called on that
// thread. The cancel flag may be raised from any thread or a signal handler.
#pragma once

#include <atomic>
#include <string>

#include "base/cancel.h"
#include "base/status.h"

/// The text of a set file the user made read-only.
inline constexpr const char* kSetFileReadOnlyMessage = "the image set file is read-only";

/// Told when taking the lock does not go at once. Both calls have empty defaults.
class SetFileLockListener {
public:
    virtual ~SetFileLockListener() = default;
    /// Another program holds the set file; this one waits until it has finished.
    virtual void waitingForSetFile(const std::string& /*message*/) {}
    /// The set file's file system does not lock; the operation goes on without the
    /// lock. Said once per process.
    virtual void setFileNotLocked(const std::string& /*message*/) {}
};

/// Holds the lock of one set file while it lives.
class SetFileLock {
public:
    SetFileLock() = default;
    ~SetFileLock();
    SetFileLock(const SetFileLock&) = delete;
    SetFileLock& operator=(const SetFileLock&) = delete;

    /// Takes the lock of the set file at `setPath` (which need not exist yet), waiting
    /// while another program holds it. True once held, or when the file system cannot
    /// lock (the listener is told once); false, kCancelled in `status`, when `cancel`
    /// was raised while waiting.
    bool acquire(const std::string& setPath, SetFileLockListener* listener = nullptr, const CancelCheck& cancel = {},
                 Status* status = nullptr);
    /// The lock is held (false after a refusal or on a file system without locks).
    bool held() const { return m_fd >= 0; }
    /// Removes the lock file, then releases the lock: for a set file that was never
    /// written, so nothing is left beside it. A program waiting for the lock finds the
    /// file gone once it gets it, and takes the lock anew.
    void releaseAndRemove();
    /// Releases the lock (the lock file stays).
    void release();

private:
    int m_fd = -1;
    std::string m_lockPath;
};

/// True when the lock of the set file at `setPath` is there and free at this moment: no
/// program is changing the set (every change holds the lock from start to end). False
/// when it is held, when there is no lock file, or when the file system does not lock.
/// Nothing is created or waited for.
bool SetFileLockIsFree(const std::string& setPath);

/// The file a set path leads to: the target of a link, otherwise the path itself.
std::string SetFileTarget(const std::string& setPath);

/// True when the set file at `setPath` may be rewritten: it does not exist yet, or it is
/// a file its owner has not made read-only. False otherwise, with kInvalidArgument and
/// kSetFileReadOnlyMessage in `status`, before anything is changed.
bool CheckSetFileWritable(const std::string& setPath, Status* status = nullptr);
