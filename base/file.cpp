// Temporary names for files written, then renamed into place, and the rename itself.
#include "base/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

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
