// Tile-name clashes and the set check: see set_health.h.
#include "imageset/set_health.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "geo/image_loader.h"
#include "imageset/image_set_file.h"
#include "imageset/set_file_lock.h"
#include "imageset/tile_deletion.h"
#include "raster/image_format.h"

namespace {

std::string SourcePath(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : JoinPath(folder, name);
}

using FileId = std::pair<dev_t, ino_t>;

bool FileIdOf(const std::string& path, FileId& id)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Status CheckTileNameClash(const ImageSetLists& lists, const TileJob& job, const std::string& recordFileName,
                          const std::string& recordFilePath)
{
    for (size_t k = 0; k < lists.images.size(); ++k) {
        const CSIMLib* image = lists.images[k].get();
        if (!image || (image->fileName == recordFileName && image->filePath == recordFilePath))
            continue;
        const SubImageRange range = SubImagesOf(lists, k);
        for (size_t s = range.first; s < range.end; ++s) {
            const CIMLib* tile = lists.subImages[s].get();
            ParsedTileName name;
            if (!tile || tile->filePath != job.outputFolder || !ParseTileFileName(tile->fileName, name) ||
                name.level != 0 || name.baseName != job.baseName || name.extension != job.outputExtension ||
                name.row > job.rowCount || name.column > job.columnCount)
                continue;
            return Status::InvalidArgument(
                CFormat("the tiles of %s would overwrite those of %s, already in the set (both write %s); "
                        "rename one of the two images or use another set",
                        SourcePath(recordFilePath, recordFileName).c_str(),
                        SourcePath(image->filePath, image->fileName).c_str(), tile->fileName.c_str()));
        }
    }
    return Status::Ok();
}

const char* SetProblemKindName(SetProblemKind kind)
{
    switch (kind) {
    case SetProblemKind::MissingTile:
        return "missing-tile";
    case SetProblemKind::MissingLevel:
        return "missing-level";
    case SetProblemKind::SizeMismatch:
        return "size-mismatch";
    case SetProblemKind::UnlistedTile:
        return "unlisted-tile";
    case SetProblemKind::CountMismatch:
        return "count-mismatch";
    case SetProblemKind::SetMoved:
        return "set-moved";
    }
    return "unknown";
}

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The files another set lists, and the base names of its images, in the folders the
// check looks through: such files belong to that set, never to this one.
struct OtherSets {
    std::set<FileId> listed;
    std::set<std::string> baseNames;
};

// Reads every other set file (".idb") in `folder` into `others`. `self` is this set's
// file; a set file that cannot be read still protects nothing of its own, but its
// name is counted so a damaged neighbour is not mistaken for absence.
void ReadOtherSetsIn(const std::string& folder, const FileId& self, OtherSets& others,
                     std::set<std::string>& readFolders)
{
    if (!readFolders.insert(folder).second)
        return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".idb") != 0 || name.front() == '.')
            continue;
        const std::string path = JoinPath(folder, name);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || FileId{info.st_dev, info.st_ino} == self)
            continue;
        ImageSetLists lists;
        ReadImageSetFile(path, lists, nullptr, SetFileReading::Lenient);
        for (const auto& image : lists.images)
            if (image)
                others.baseNames.insert(FileStemOf(image->fileName));
        for (const auto& tile : lists.subImages) {
            if (!tile)
                continue;
            const std::string tileFolder = TileFolder(tile->filePath, folder);
            for (const std::string& fileName : TileFileNames(tile->fileName)) {
                FileId id;
                if (!tileFolder.empty() && FileIdOf(JoinPath(tileFolder, fileName), id))
                    others.listed.insert(id);
            }
        }
    }
}

}  // namespace

SetCheckResult CheckImageSet(const std::string& setPath)
{
    SetCheckResult result;
    ImageSetLists lists;
    if (!ReadImageSetFile(setPath, lists, &result.status))
        return result;
    result.images = lists.images.size();
    result.subImages = lists.subImages.size();
    const std::string setFolder = DirectoryOf(AbsolutePath(setPath));

    // What this set would have written: tiles of its images' base names, in the folders
    // its records name.
    // An image's tiles are named from its file name up to the last "." (images added
    // together) or the first "." (an image added on its own); its tile records give the
    // name it was cut under.
    std::set<std::string> ownBaseNames;
    for (const auto& image : lists.images) {
        ownBaseNames.insert(FileStemOf(image->fileName));
        ownBaseNames.insert(image->fileName.substr(0, image->fileName.find('.')));
    }
    for (const auto& tile : lists.subImages) {
        ParsedTileName name;
        if (ParseTileFileName(tile->fileName, name))
            ownBaseNames.insert(name.baseName);
    }
    ownBaseNames.erase(std::string());  // "r1c1.jpg" is nobody's tile
    std::vector<std::string> folders;  // the folders the records name, in the order of the set

    std::set<FileId> listed;
    size_t owned = 0;
    for (size_t k = 0; k < lists.images.size(); ++k) {
        const CSIMLib& image = *lists.images[k];
        const SubImageRange range = SubImagesOf(lists, k);
        owned = range.end;
        if (static_cast<int64_t>(range.size()) != image.subImageCount)
            result.problems.push_back(
                {SetProblemKind::CountMismatch, image.fileName,
                 CFormat("%d sub-images recorded, %zu follow it", image.subImageCount, range.size())});
        for (size_t s = range.first; s < range.end; ++s) {
            const CIMLib& tile = *lists.subImages[s];
            const std::vector<std::string> names = TileFileNames(tile.fileName);
            const std::string folder = TileFolder(tile.filePath, setFolder);
            const std::string basePath = JoinPath(folder.empty() ? tile.filePath : folder, tile.fileName);
            if (names.empty() || folder.empty()) {
                result.problems.push_back({SetProblemKind::MissingTile, basePath, "not a tile file name"});
                continue;
            }
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
            FileId id;
            if (!FileIdOf(basePath, id)) {
                result.problems.push_back({SetProblemKind::MissingTile, basePath, "no such file"});
            } else {
                listed.insert(id);
                // Headers only: a set may hold tens of thousands of tiles.
                const ImageFileInfo info = ReadImageFileInfo(basePath);
                if (!info.found)
                    result.problems.push_back(
                        {SetProblemKind::SizeMismatch, basePath, "cannot be read: " + info.status.message()});
                else if (static_cast<int64_t>(info.width) != tile.width ||
                         static_cast<int64_t>(info.height) != tile.height)
                    result.problems.push_back({SetProblemKind::SizeMismatch, basePath,
                                               CFormat("recorded %d x %d, the file holds %u x %u", tile.width,
                                                       tile.height, info.width, info.height)});
            }
            // Level n halves the tile n times; a level with no pixels left is not written.
            for (size_t level = 1; level < names.size(); ++level) {
                if ((tile.width >> level) == 0 || (tile.height >> level) == 0)
                    break;
                const std::string levelPath = JoinPath(folder, names[level]);
                if (FileIdOf(levelPath, id))
                    listed.insert(id);
                else
                    result.problems.push_back({SetProblemKind::MissingLevel, levelPath, "no such file"});
            }
        }
    }
    if (owned < lists.subImages.size())
        result.problems.push_back({SetProblemKind::CountMismatch, FileNameOf(setPath),
                                   CFormat("%zu sub-images belong to no image", lists.subImages.size() - owned)});

    // A set whose records name only folders that are not there was moved (records hold
    // absolute folders): every tile would look missing, and nothing in the new place
    // may be taken for this set's leftovers.
    std::vector<std::string> present;
    for (const std::string& folder : folders)
        if (IsDirectory(folder))
            present.push_back(folder);
    if (!folders.empty() && present.empty()) {
        result.moved = true;
        result.problems.push_back(
            {SetProblemKind::SetMoved, folders.front(),
             CFormat("no folder the set's records name exists (%zu named, the first being this one): the set "
                     "was probably moved or renamed. Move the set file and its tiles back to that folder, or "
                     "correct the folder column of the sub-image records in %s; nothing is deleted until then",
                     folders.size(), setPath.c_str())});
    }

    // Unlisted files in the folders the records name. A file another set in that
    // folder (or in this set's folder) lists, or a tile of one of its images, is that
    // set's; of the rest, only tiles of this set's own images are its orphans. Other
    // tile-like files are reported and left alone.
    FileId self{};
    FileIdOf(setPath, self);
    OtherSets others;
    std::set<std::string> readFolders;
    ReadOtherSetsIn(setFolder, self, others, readFolders);
    std::vector<std::string> orphans;
    std::vector<std::string> unowned;
    for (const std::string& folder : present) {
        ReadOtherSetsIn(folder, self, others, readFolders);
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            const std::string path = JoinPath(folder, name);
            ParsedTileName tileName;
            FileId id;
            if (!ParseTileFileName(name, tileName) || !IsRegularFile(path) || !FileIdOf(path, id) || listed.count(id) ||
                others.listed.count(id) || others.baseNames.count(tileName.baseName))
                continue;
            (ownBaseNames.count(tileName.baseName) ? orphans : unowned).push_back(path);
        }
    }
    std::sort(orphans.begin(), orphans.end());
    std::sort(unowned.begin(), unowned.end());
    for (std::string& path : orphans)
        result.problems.push_back({SetProblemKind::UnlistedTile, std::move(path), "no record lists it"});
    result.unowned = std::move(unowned);
    return result;
}

TileDeletionResult DeleteUnlistedTiles(const std::string& setPath, const SetCheckResult& check, Status* status)
{
    // A tiling run writes its tiles before their records, so its tiles look unlisted
    // until it has finished. The set file's lock waits for such a run; the set read
    // under it then lists the run's tiles, and the deletion keeps every listed file.
    if (check.moved) {
        Fail(status, Status::InvalidArgument("the image set seems to have been moved; nothing was deleted"));
        return {};
    }
    SetFileLock lock;
    const Status locked = lock.acquire(setPath);
    if (!locked.ok()) {
        Fail(status, locked);
        return {};
    }
    ImageSetLists remaining;
    if (!ReadImageSetFile(setPath, remaining, status))
        return {};
    std::vector<CIMLib> removed;
    std::set<std::string> seen;
    for (const SetProblem& problem : check.problems) {
        if (problem.kind != SetProblemKind::UnlistedTile)
            continue;
        CIMLib record;
        record.filePath = DirectoryOf(problem.path);
        record.fileName = LevelToTileName(FileNameOf(problem.path));
        if (seen.insert(JoinPath(record.filePath, record.fileName)).second)
            removed.push_back(std::move(record));
    }
    return DeleteTileFiles(removed, remaining, DirectoryOf(AbsolutePath(setPath)), status);
}
