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
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "base/c_format.h"
#include "base/path.h"

namespace {

// Files untouched this long are taken for abandoned whoever wrote them: a live writer
// changes its file every few moments.
constexpr time_t kAbandonedAgeSeconds = 48 * 60 * 60;

uint32_t Fnv1a(uint32_t hash, std::string_view bytes)
{
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string FirstLineOf(const char* path)
{
    std::string line;
    if (FilePtr file{std::fopen(path, "rb")}) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, file.get()))
            line = buffer;
    }
    return line;
}

// Eight hex digits that tell apart the places where process ids are comparable: the
// machine's boot, its host name and the process-id namespace (containers on one
// machine share the boot, not the namespace). Process ids are looked up only for
// temporary files that carry this process's own mark.
std::string MakeHostMark()
{
    uint32_t hash = 2166136261u;
    hash = Fnv1a(hash, FirstLineOf("/proc/sys/kernel/random/boot_id"));
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) == 0)
        hash = Fnv1a(hash, host);
    struct stat ns {};
    if (::stat("/proc/self/ns/pid", &ns) == 0)
        hash = Fnv1a(hash, CFormat("%llu", static_cast<unsigned long long>(ns.st_ino)));
    return CFormat("%08x", hash);
}

}  // namespace

const std::string& TemporaryHostMark()
{
    static const std::string mark = MakeHostMark();
    return mark;
}

std::string TemporaryFileName(long pid, unsigned counter)
{
    return CFormat(".tv%s-%ld-%u.tmp", TemporaryHostMark().c_str(), pid, counter);
}

std::string TemporaryPathIn(std::string_view folder)
{
    static std::atomic<unsigned> counter{0};
    return JoinPath(folder, TemporaryFileName(static_cast<long>(::getpid()), counter.fetch_add(1)));
}

std::string TemporaryPathBeside(std::string_view path) { return TemporaryPathIn(DirectoryOf(path)); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        reset(other.m_fd);
        other.m_fd = -1;
    }
    return *this;
}

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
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

std::string NamedAsReplaced(std::string message, const std::string& written, const std::string& path)
{
    if (written == path || written.empty())
        return message;
    for (size_t at = message.find(written); at != std::string::npos; at = message.find(written, at + path.size()))
        message.replace(at, written.size(), path);
    return message;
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

bool ParseTemporaryName(std::string_view name, TemporaryNameParts& parts)
{
    constexpr std::string_view kPrefix = ".tv";
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // "<host mark>-<pid>-<counter>", or "<pid>-<counter>" as earlier versions named them.
    parts.hostMark.clear();
    const size_t firstDash = middle.find('-');
    if (firstDash == 8 && middle.find('-', firstDash + 1) != std::string_view::npos) {
        for (const char c : middle.substr(0, 8))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        parts.hostMark = std::string(middle.substr(0, 8));
        middle.remove_prefix(9);
    }
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size() || dash > 9)
        return false;
    long pid = 0;
    for (size_t i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        if (i == dash)
            continue;
        if (c < '0' || c > '9')
            return false;
        if (i < dash)
            pid = pid * 10 + (c - '0');
    }
    parts.pid = pid;
    return pid > 0;
}

TemporaryNameParts ThisWriter()
{
    TemporaryNameParts writer;
    writer.hostMark = TemporaryHostMark();
    writer.pid = static_cast<long>(::getpid());
    return writer;
}

bool WriterIsGone(const TemporaryNameParts& writer, long long modifiedSeconds)
{
    if (writer.hostMark == TemporaryHostMark()) {
        if (writer.pid == static_cast<long>(::getpid()))
            return false;
        // A process that exists but belongs to someone else answers EPERM: it lives.
        return ::kill(static_cast<pid_t>(writer.pid), 0) != 0 && errno == ESRCH;
    }
    // Another machine's or container's writer (or a name made before names carried the
    // mark): its process cannot be asked, so only the age tells.
    return static_cast<long long>(std::time(nullptr)) - modifiedSeconds > kAbandonedAgeSeconds;
}

namespace {

enum class TemporaryKind { File, Folder };

bool IsKind(const struct stat& info, TemporaryKind kind)
{
    return kind == TemporaryKind::File ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
}

// Removes the entries of `folder` under a temporary name, of the given kind, whose
// writer is gone. Entries are looked at without following links, so a link under such
// a name is never taken for the file or folder it points to.
size_t RemoveAbandonedTemporaries(const std::string& folder, TemporaryKind kind)
{
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory)
        return 0;
    // The names are gathered first: removing entries while reading the folder may make
    // readdir skip or repeat some.
    std::vector<std::string> abandoned;
    const int fd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        TemporaryNameParts parts;
        if (!ParseTemporaryName(entry->d_name, parts))
            continue;
        // Only an entry of another mark needs its age; a process of this one is asked.
        struct stat info {};
        const bool ours = parts.hostMark == TemporaryHostMark();
        if (!ours && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (WriterIsGone(parts, ours ? 0 : static_cast<long long>(info.st_mtime)))
            abandoned.emplace_back(entry->d_name);
    }
    size_t removed = 0;
    for (const std::string& name : abandoned) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !IsKind(info, kind))
            continue;
        if (kind == TemporaryKind::File) {
            if (::unlinkat(fd, name.c_str(), 0) == 0)
                ++removed;
            continue;
        }
        // remove_all takes links inside the folder away without following them.
        std::error_code error;
        std::filesystem::remove_all(JoinPath(folder, name), error);
        if (!error)
            ++removed;
    }
    ::closedir(directory);
    return removed;
}

}  // namespace

size_t RemoveAbandonedTemporaryFiles(const std::string& folder)
{
    return RemoveAbandonedTemporaries(folder, TemporaryKind::File);
}

size_t RemoveAbandonedTemporaryFolders(const std::string& folder)
{
    return RemoveAbandonedTemporaries(folder, TemporaryKind::Folder);
}

FileStamp StampOfFile(const std::string& path)
{
    FileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = static_cast<unsigned long long>(info.st_dev);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    stamp.size = static_cast<long long>(info.st_size);
    stamp.modifiedNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return stamp;
}
