// The set file's advisory lock and the read-only check made before a set is changed.
#include "imageset/set_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/c_format.h"
#include "base/path.h"

namespace {

// The lock is polled, not waited for in flock itself, so a cancel (a Ctrl+C, the
// window's Cancel button) ends the wait within this time.
constexpr auto kLockPollInterval = std::chrono::milliseconds(100);

std::atomic<bool> g_notLockedTold{false};

std::string LockPathFor(const std::string& setTarget)
{
    std::string name = FileNameOf(setTarget);
    name.insert(0, 1, '.');
    name += ".lock";
    return JoinPath(DirectoryOf(setTarget), name);
}

void TellNotLocked(SetFileLockListener* listener, const std::string& setPath, int error)
{
    if (g_notLockedTold.exchange(true))
        return;
    if (listener)
        listener->setFileNotLocked(PosixError(CFormat("the image set file %s cannot be locked against other "
                                                      "programs; going on without the lock",
                                                      setPath.c_str()),
                                              error)
                                       .message());
}

}  // namespace

std::string SetFileTarget(const std::string& setPath)
{
    struct stat link {};
    if (::lstat(setPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(setPath.c_str(), resolved))
            return resolved;
    }
    return setPath;
}

SetFileLock::~SetFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing the only descriptor releases the flock
}

bool SetFileLock::acquire(const std::string& setPath, SetFileLockListener* listener, const CancelCheck& cancel,
                          Status* status)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    const std::string lockPath = LockPathFor(SetFileTarget(setPath));
    m_lockPath = lockPath;
retry:
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        // No folder: nothing to lock, and the set's own read or write says so. No lock
        // file (a read-only folder, a file system that refuses it): the set file's own
        // write reports what stops it.
        if (errno != ENOENT)
            TellNotLocked(listener, setPath, errno);
        return true;
    }
    bool told = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder before may have removed the lock file (releaseAndRemove): a
            // lock on a file no longer at the path guards nothing.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd, &held) == 0 &&
                (::stat(lockPath.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)) {
                ::close(fd);
                goto retry;
            }
            m_fd = fd;
            return true;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            TellNotLocked(listener, setPath, error);
            return true;
        }
        if (CancelAsked(cancel)) {
            ::close(fd);
            Fail(status, StatusCode::kCancelled, setPath + ": cancelled while another program held the image set file");
            return false;
        }
        if (!told && listener)
            listener->waitingForSetFile("waiting for another program to finish with the image set file " + setPath);
        told = true;
        std::this_thread::sleep_for(kLockPollInterval);
    }
}

void SetFileLock::releaseAndRemove()
{
    if (m_fd < 0)
        return;
    ::unlink(m_lockPath.c_str());
    ::close(m_fd);
    m_fd = -1;
}

void SetFileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SetFileLockIsFree(const std::string& setPath)
{
    const int fd = ::open(LockPathFor(SetFileTarget(setPath)).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // releases the lock, if it was taken
    return free;
}

bool CheckSetFileWritable(const std::string& setPath, Status* status)
{
    const std::string target = SetFileTarget(setPath);
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return true;  // nothing there yet, or not a file: the read or write says so
    // Write bits, not access(): a user with every right (root) must still find the file
    // that was made read-only left alone.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        (::access(target.c_str(), W_OK) != 0 && errno != ENOENT)) {
        Fail(status, StatusCode::kInvalidArgument, setPath + ": " + kSetFileReadOnlyMessage);
        return false;
    }
    return true;
}
