// Image removal and the safe deletion of tile files.
#include "imageset/tile_deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/c_format.h"
#include "imageset/tile_worker.h"
#include "base/path.h"

namespace {

// Closes a directory descriptor.
class DirectoryHandle {
public:
    explicit DirectoryHandle(int fd) : m_fd(fd) {}
    ~DirectoryHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

bool RemoveImageRecords(ImageSetLists& lists, size_t imageIndex, std::vector<CIMLib>* removedSubImages)
{
    if (imageIndex >= lists.images.size())
        return false;
    const SubImageRange range = SubImagesOf(lists, imageIndex);
    const auto first = lists.subImages.begin() + static_cast<std::ptrdiff_t>(range.first);
    const auto end = lists.subImages.begin() + static_cast<std::ptrdiff_t>(range.end);
    if (removedSubImages)
        for (auto it = first; it != end; ++it)
            removedSubImages->push_back(*it ? **it : CIMLib{});
    lists.subImages.erase(first, end);
    lists.images.erase(lists.images.begin() + static_cast<std::ptrdiff_t>(imageIndex));
    return true;
}

std::vector<std::string> TileFileNames(const std::string& subImageFileName)
{
    const std::string& name = subImageFileName;
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot);
    std::vector<std::string> names{name};
    for (const char* suffix : kZoomSuffixes)
        names.push_back(stem + suffix + extension);
    return names;
}

TileDeletionResult DeleteTileFiles(const std::vector<CIMLib>& removed, const ImageSetLists& remaining, Status* status)
{
    TileDeletionResult result;
    // Files still used are known by device and inode, not by path text: the same folder
    // may be recorded as "/a/./sets", "/a/sets" or through a link.
    std::set<std::pair<dev_t, ino_t>> inUse;
    for (const auto& record : remaining.subImages) {
        if (!record)
            continue;
        for (const std::string& name : TileFileNames(record->fileName)) {
            struct stat info {};
            if (::stat(JoinPath(record->filePath, name).c_str(), &info) == 0)
                inUse.insert({info.st_dev, info.st_ino});
        }
    }

    for (const CIMLib& record : removed) {
        const std::vector<std::string> names = TileFileNames(record.fileName);
        if (names.empty()) {
            result.refused.push_back(CFormat("\"%s\": not a tile file name", record.fileName.c_str()));
            continue;
        }
        if (record.filePath.empty()) {
            result.refused.push_back(CFormat("\"%s\": no folder recorded", record.fileName.c_str()));
            continue;
        }
        // The folder itself must not be a symbolic link; names are then resolved
        // within it only.
        DirectoryHandle folder(::open(record.filePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd() < 0) {
            if (errno != ENOENT)
                result.refused.push_back(CFormat("%s: %s", record.filePath.c_str(), std::strerror(errno)));
            continue;
        }
        for (const std::string& name : names) {
            const std::string path = JoinPath(record.filePath, name);
            struct stat info {};
            if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // not there: nothing to delete
            if (inUse.count({info.st_dev, info.st_ino})) {
                result.kept.push_back(path);
                continue;
            }
            if (!S_ISREG(info.st_mode)) {
                result.refused.push_back(CFormat("%s: not a regular file", path.c_str()));
                continue;
            }
            if (::unlinkat(folder.fd(), name.c_str(), 0) == 0)
                result.deleted.push_back(path);
            else if (errno != ENOENT)
                Fail(status, PosixError(CFormat("cannot delete %s", path.c_str()), errno));
        }
    }
    return result;
}
