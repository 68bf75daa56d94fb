// Temporary names for files written, then renamed into place, the rename itself, and the
// removal of such files once the process that wrote them is gone.
#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/c_format.h"
#include "base/path.h"

std::string TemporaryPathBeside(std::string_view path)
{
    static std::atomic<unsigned> counter{0};
    return JoinPath(DirectoryOf(path), CFormat(".tv%d-%u.tmp", static_cast<int>(::getpid()), counter.fetch_add(1)));
}

namespace {

// The file a replacement lands on: a link is followed, so the link stays and its
// target gets the new content.
std::string ResolvedTarget(const std::string& path)
{
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            return resolved;
    }
    return path;
}

bool IsReplaceableByRename(const std::string& path)
{
    struct stat existing {};
    return ::stat(path.c_str(), &existing) != 0 || S_ISREG(existing.st_mode);
}

}  // namespace

std::string ReplacementPathFor(const std::string& path)
{
    const std::string target = ResolvedTarget(path);
    return IsReplaceableByRename(target) ? TemporaryPathBeside(target) : path;
}

bool CommitReplacement(const std::string& written, const std::string& path, Status* status)
{
    if (written == path)
        return true;
    const std::string target = ResolvedTarget(path);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::chmod(written.c_str(), existing.st_mode & 07777);
    if (::rename(written.c_str(), target.c_str()) != 0) {
        Fail(status, PosixError(CFormat("cannot replace %s", path.c_str()), errno));
        ::unlink(written.c_str());
        return false;
    }
    return true;
}

void DiscardReplacement(const std::string& written, const std::string& path)
{
    if (written != path)
        ::unlink(written.c_str());
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes, Status* status)
{
    const std::string written = ReplacementPathFor(path);
    FilePtr file(std::fopen(written.c_str(), "wb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot create %s", path.c_str()), errno));
        return false;
    }
    const bool complete = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (!complete || !closed) {
        Fail(status, PosixError(CFormat("cannot write %s", path.c_str()), complete ? errno : writeError));
        DiscardReplacement(written, path);
        return false;
    }
    return CommitReplacement(written, path, status);
}

long TemporaryNameOwner(std::string_view name)
{
    constexpr std::string_view kPrefix = ".tv";
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return 0;
    const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size() || dash > 9)
        return 0;
    long pid = 0;
    for (size_t i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        if (i == dash)
            continue;
        if (c < '0' || c > '9')
            return 0;
        if (i < dash)
            pid = pid * 10 + (c - '0');
    }
    return pid;
}

size_t RemoveAbandonedTemporaryFiles(const std::string& folder)
{
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory)
        return 0;
    // The names are gathered first: removing entries while reading the folder may make
    // readdir skip or repeat some.
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(directory)) {
        const long pid = TemporaryNameOwner(entry->d_name);
        if (pid <= 0 || pid == static_cast<long>(::getpid()))
            continue;
        // A process that exists but belongs to someone else answers EPERM: it lives.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            abandoned.emplace_back(entry->d_name);
    }
    const int fd = ::dirfd(directory);
    size_t removed = 0;
    for (const std::string& name : abandoned) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            ::unlinkat(fd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(directory);
    return removed;
}
