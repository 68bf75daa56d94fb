// Owned stdio files and descriptors, the hidden temporary names under which files are
// written before they are renamed into place (and under which a process keeps its cache
// folders), the replace-by-rename steps built on them, and the sweeps that remove those
// a killed process left.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
/// A stdio file closed when it goes out of scope. Writers that must know whether the
/// close succeeded call std::fclose(file.release()) themselves.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/// An owned POSIX file descriptor, closed when it goes out of scope.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

/// A fresh hidden name ".tv<pid>-<n>.tmp" in the folder of `path`, unique within the
/// process; short, so a name near the file system's limit still has room beside it.
std::string TemporaryPathBeside(std::string_view path);
/// The same name inside `folder`: for a file or a folder of the process's own there.
std::string TemporaryPathIn(std::string_view folder);

/// Where to write a file that is to replace `path` in one step: a fresh temporary name
/// beside the file a link at `path` points to, or `path` itself when it names something
/// other than a regular file (a device, a pipe), which a rename would replace.
std::string ReplacementPathFor(const std::string& path);
/// Moves a file written under ReplacementPathFor(path) onto `path`, keeping the
/// permissions of the file it replaces; the written file is removed when that fails.
[[nodiscard]] bool CommitReplacement(const std::string& written, const std::string& path, Status* status = nullptr);
/// A writer's message names the file it was given: `written`, the hidden temporary name,
/// becomes `path` wherever it appears, since the user knows the file by that name only.
std::string NamedAsReplaced(std::string message, const std::string& written, const std::string& path);
/// Removes a replacement that is not to be kept (nothing when it is `path` itself).
void DiscardReplacement(const std::string& written, const std::string& path);
/// Writes `bytes` as the whole new content of `path`, replacing an existing file in one
/// step: readers see the old file or the new one, never a part of it.
[[nodiscard]] bool WriteFileReplacing(const std::string& path, std::string_view bytes, Status* status = nullptr);

/// Eight hex digits naming where this process's id means something: the machine's
/// boot, host name and process-id namespace. Part of every temporary name.
const std::string& TemporaryHostMark();

/// The name TemporaryPathBeside gives: ".tv<host mark>-<pid>-<counter>.tmp".
std::string TemporaryFileName(long pid, unsigned counter);

struct TemporaryNameParts {
    std::string hostMark;  // empty for names made before they carried one (".tv<pid>-<n>.tmp")
    long pid = 0;
};

/// Splits a temporary name; false when `name` is not of that form.
bool ParseTemporaryName(std::string_view name, TemporaryNameParts& parts);

/// The writer of this process: this host mark and this process's id.
TemporaryNameParts ThisWriter();

/// Whether the process that `writer` names writes no more, by the rules of the sweeps
/// below: one of this host mark is gone when no process has its id (this process is
/// never gone); one of another mark (another machine or container sharing the folder,
/// whose processes cannot be asked) when what it wrote was last modified, at
/// `modifiedSeconds` (seconds since the epoch), two days ago or more.
bool WriterIsGone(const TemporaryNameParts& writer, long long modifiedSeconds);

/// Removes from `folder` the regular files named by TemporaryPathBeside that no live
/// process writes any more: those of this host mark whose process is gone, and those
/// of another mark (another machine or container sharing the folder, whose processes
/// cannot be asked) untouched for two days. Files of running processes (this one
/// included) stay. Returns how many were removed.
size_t RemoveAbandonedTemporaryFiles(const std::string& folder);

/// What tells whether a file is still the one seen before without reading it: which
/// file it is (device and inode), its size and when it was last modified.
struct FileStamp {
    bool exists = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNs = 0;
    bool operator==(const FileStamp& other) const = default;
};
/// The stamp of `path` as it is now; `exists` false when nothing is there.
FileStamp StampOfFile(const std::string& path);

/// The same for folders under a temporary name (a cache a process keeps while it runs):
/// those abandoned by the same rules are removed with everything in them. Links under
/// such a name are left alone. Returns how many folders were removed.
size_t RemoveAbandonedTemporaryFolders(const std::string& folder);
