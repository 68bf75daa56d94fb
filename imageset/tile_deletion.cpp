// Image removal and the safe deletion of tile files.
#include "imageset/tile_deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "base/c_format.h"
#include "base/path.h"
#include "imageset/tile_name.h"

namespace {

// Closes a directory descriptor.
class DirectoryHandle {
public:
    // Takes ownership of the descriptor, including the -1 of a failed open, which the destructor
    // skips; callers test fd() before using it.
    explicit DirectoryHandle(int fd) : m_fd(fd) {}
    ~DirectoryHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, the second time perhaps one that had since
    // been reused.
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
    // The range must be taken while the image is still in its list, because the image index is
    // what locates its sub-images.
    const SubImageRange range = SubImagesOf(lists, imageIndex);
    const auto first = lists.subImages.begin() + static_cast<std::ptrdiff_t>(range.first);
    const auto end = lists.subImages.begin() + static_cast<std::ptrdiff_t>(range.end);
    // Copied out before the erase destroys them. An empty slot becomes a default record, so the
    // caller receives one record for each slot removed.
    if (removedSubImages)
        for (auto it = first; it != end; ++it)
            removedSubImages->push_back(*it ? **it : CIMLib{});
    lists.subImages.erase(first, end);
    lists.images.erase(lists.images.begin() + static_cast<std::ptrdiff_t>(imageIndex));
    return true;
}

TileDeletionResult DropNewRecords(ImageSetLists& lists, size_t imagesBefore, size_t subImagesBefore,
                                  const std::string& setFolder)
{
    // The new records are copied first because the resize below discards them. Empty slots have no
    // file and are skipped.
    std::vector<CIMLib> tiles;
    for (size_t k = subImagesBefore; k < lists.subImages.size(); ++k)
        if (lists.subImages[k])
            tiles.push_back(*lists.subImages[k]);
    // The minimum keeps resize from growing a list: with 3 images and an imagesBefore of 5, the
    // list stays at 3 instead of gaining two blank images. The lists must shrink before the
    // deletion, or the dropped records would count as still in use and protect their own files.
    lists.images.resize(std::min(imagesBefore, lists.images.size()));
    lists.subImages.resize(std::min(subImagesBefore, lists.subImages.size()));
    return DeleteTileFiles(tiles, lists, setFolder);
}

std::string TileFolder(const std::string& recordFolder, const std::string& setFolder)
{
    if (recordFolder.empty())
        return {};
    const std::string joined = recordFolder.front() == kPathSeparator ? recordFolder
                                                                      : JoinPath(setFolder, recordFolder);
    // A NUL would end the path early for the system calls that use it.
    if (joined.find('\0') != std::string::npos)
        return {};
    // Rebuilds the path component by component. For example "/a/./b//" splits into "", "a", ".",
    // "b", "" and "", and only "a" and "b" are appended, giving "/a/b".
    std::string folder;
    size_t start = 0;
    // The bound includes the size itself, so a trailing separator yields one last empty part;
    // start then becomes size + 1 and the loop ends.
    while (start <= joined.size()) {
        size_t end = joined.find(kPathSeparator, start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string_view part(joined.data() + start, end - start);
        if (!part.empty() && part != ".") {
            // The first component gets a separator only when the path is absolute, so a relative
            // path stays relative.
            if (!folder.empty() || joined.front() == kPathSeparator)
                folder += kPathSeparator;
            folder.append(part);
        }
        start = end + 1;
    }
    // No component was left: "/" or "//" stays the root, and a path of only "." parts becomes ".".
    // An empty result is kept for records that name no folder.
    if (folder.empty())
        folder = joined.front() == kPathSeparator ? std::string(1, kPathSeparator) : std::string(".");
    return folder;
}

TileDeletionPlan PlanTileDeletion(const std::vector<CIMLib>& removed, const std::string& setFolder)
{
    TileDeletionPlan plan;
    for (const CIMLib& record : removed) {
        // The names are checked before the folder, so a record that fails both is refused once,
        // for its name.
        std::vector<std::string> names = TileFileNames(record.fileName);
        if (names.empty()) {
            plan.refused.push_back(CFormat("\"%s\": not a tile file name", record.fileName.c_str()));
            continue;
        }
        std::string folder = TileFolder(record.filePath, setFolder);
        if (folder.empty()) {
            plan.refused.push_back(CFormat("\"%s\": no folder recorded", record.fileName.c_str()));
            continue;
        }
        plan.candidates.push_back({std::move(folder), std::move(names)});
    }
    return plan;
}

void DeleteFilesIn(const std::string& folderPath, const std::vector<std::string>& names,
                   const std::set<std::pair<dev_t, ino_t>>& inUse, TileDeletionResult& result)
{
    // The folder is followed through links like any path the user types; the names are
    // then resolved within that one folder only.
    DirectoryHandle folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd() < 0) {
        // errno still belongs to the open here, since the handle only stores the descriptor. A
        // folder that does not exist holds nothing to delete and is no failure; other errors, such
        // as a path that is not a directory, are reported once for the whole folder.
        if (errno != ENOENT)
            result.notDeleted.push_back(CFormat("%s: %s", folderPath.c_str(), std::strerror(errno)));
        return;
    }
    for (const std::string& name : names) {
        const std::string path = JoinPath(folderPath, name);
        struct stat info {};
        // Looks at the entry itself and not at a link's target, so the type test below can
        // recognise a symbolic link.
        if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // not there: nothing to delete
        // Tested before the file type and by identity, so a second hard link to a file in use is
        // kept too, although its path differs.
        if (inUse.count({info.st_dev, info.st_ino})) {
            result.kept.push_back(path);
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            result.notDeleted.push_back(
                CFormat("%s: %s", path.c_str(),
                        S_ISLNK(info.st_mode) ? "a symbolic link, not a tile file" : "not a regular file"));
            continue;
        }
        // Works from the same open directory as the check above, so renaming the folder in between
        // cannot redirect the deletion. A file that vanished since the check gives ENOENT and is
        // not counted as a failure.
        if (::unlinkat(folder.fd(), name.c_str(), 0) == 0)
            result.deleted.push_back(path);
        else if (errno != ENOENT)
            result.notDeleted.push_back(CFormat("%s: %s", path.c_str(), std::strerror(errno)));
    }
}

void CountNotDeleted(const TileDeletionResult& result, Status* status)
{
    // The status is left alone when the list is empty. Records refused for their name or folder
    // are in the list too, so each adds one to the count.
    if (!result.notDeleted.empty())
        Fail(status, StatusCode::kIoError,
             result.notDeleted.size() == 1 ? "1 tile file could not be deleted"
                                           : CFormat("%zu tile files could not be deleted", result.notDeleted.size()));
}

TileDeletionResult DeleteTileFiles(const std::vector<CIMLib>& removed, const ImageSetLists& remaining,
                                   const std::string& setFolder, Status* status)
{
    TileDeletionResult result;
    // Files still used are known by device and inode, not by path text: the same folder
    // may be recorded as "/a/./sets", "/a/sets", relative to the set, or through a link.
    std::set<std::pair<dev_t, ino_t>> inUse;
    for (const auto& record : remaining.subImages) {
        if (!record)
            continue;
        const std::string folder = TileFolder(record->filePath, setFolder);
        if (folder.empty())
            continue;
        for (const std::string& name : TileFileNames(record->fileName)) {
            struct stat info {};
            // Follows links, unlike the check before deletion: when a remaining record reaches its
            // tile through a link, the real file behind it is the one protected.
            if (::stat(JoinPath(folder, name).c_str(), &info) == 0)
                inUse.insert({info.st_dev, info.st_ino});
        }
    }

    TileDeletionPlan plan = PlanTileDeletion(removed, setFolder);
    // The refusals are moved in first because DeleteFilesIn appends to the same list; assigning
    // them later would wipe out its entries.
    result.notDeleted = std::move(plan.refused);
    // A record listed twice does no harm: the second time its files are already gone and are
    // passed over.
    for (const TileDeletionCandidates& candidates : plan.candidates)
        DeleteFilesIn(candidates.folder, candidates.names, inUse, result);
    CountNotDeleted(result, status);
    return result;
}
