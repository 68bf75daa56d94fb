// Tile-name clashes and the set check: see set_health.h.
#include "imageset/set_health.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/c_format.h"
#include "base/file.h"
#include "base/path.h"
#include "geo/image_loader.h"
#include "imageset/addition_journal.h"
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

// The folder at `path`, reached through links.
bool FolderIdOf(const std::string& path, FileId& id)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Where an image record says its file is: its folder taken from `setFolder` when relative.
std::string ImageFilePath(const CSIMLib& image, const std::string& setFolder)
{
    const std::string folder = TileFolder(image.filePath, setFolder);
    return folder.empty() ? JoinPath(setFolder, image.fileName) : JoinPath(folder, image.fileName);
}

// The set files in `folder` (".idb" names, hidden ones aside) other than the file
// `skip`, each read as far as it goes, in the order of their names.
std::vector<std::pair<std::string, ImageSetLists>> SetFilesIn(const std::string& folder, const FileId* skip = nullptr)
{
    std::vector<std::pair<std::string, ImageSetLists>> sets;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".idb") != 0 || name.front() == '.')
            continue;
        const std::string path = JoinPath(folder, name);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            (skip && FileId{info.st_dev, info.st_ino} == *skip))
            continue;
        ImageSetLists lists;
        ReadImageSetFile(path, lists, nullptr, SetFileReading::Lenient);
        sets.emplace_back(name, std::move(lists));
    }
    std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return sets;
}

// Whether a record of `lists` names the file `id` as an image.
bool NamesAsImage(const ImageSetLists& lists, const FileId& id, const std::string& setFolder)
{
    FileId other;
    return std::any_of(lists.images.begin(), lists.images.end(), [&](const auto& image) {
        return image && FileIdOf(ImageFilePath(*image, setFolder), other) && other == id;
    });
}

// Whether a record of `lists` names the file `id` as a tile or level file.
bool ListsAsTile(const ImageSetLists& lists, const FileId& id, const std::string& setFolder)
{
    FileId other;
    for (const auto& tile : lists.subImages) {
        const std::string folder = tile ? TileFolder(tile->filePath, setFolder) : std::string();
        if (folder.empty())
            continue;
        for (const std::string& name : TileFileNames(tile->fileName))
            if (FileIdOf(JoinPath(folder, name), other) && other == id)
                return true;
    }
    return false;
}

// The files of the sub-images that the set lists for the image `recordFileName` in
// `recordFilePath`: what an earlier addition of that very image wrote.
std::set<FileId> OwnTileFiles(const ImageSetLists& lists, const std::string& recordFileName,
                              const std::string& recordFilePath, const std::string& setFolder)
{
    std::set<FileId> own;
    FileId id;
    for (size_t k = 0; k < lists.images.size(); ++k) {
        const CSIMLib* image = lists.images[k].get();
        if (!image || image->fileName != recordFileName || image->filePath != recordFilePath)
            continue;
        const SubImageRange range = SubImagesOf(lists, k);
        for (size_t s = range.first; s < range.end; ++s) {
            const CIMLib* tile = lists.subImages[s].get();
            const std::string folder = tile ? TileFolder(tile->filePath, setFolder) : std::string();
            if (folder.empty())
                continue;
            for (const std::string& name : TileFileNames(tile->fileName))
                if (FileIdOf(JoinPath(folder, name), id))
                    own.insert(id);
        }
    }
    return own;
}

// Why the file `id` may not be replaced: the record that names it, in words.
std::string WhyInTheWay(const FileId& id, const ImageSetLists& lists, const std::string& folder,
                        const std::vector<std::pair<std::string, ImageSetLists>>& setFiles)
{
    if (NamesAsImage(lists, id, folder))
        return "the set lists it as an image";
    for (const auto& [name, other] : setFiles)
        if (NamesAsImage(other, id, folder))
            return name + " lists it as an image";
    for (const auto& [name, other] : setFiles)
        if (ListsAsTile(other, id, folder))
            return name + " lists it as a tile";
    return "the set does not list it as a tile of that image";
}

// The files the job would write, tile by tile, each tile followed by the levels it has
// pixels for: `visit` gets each path and stops the walk by returning false.
void ForEachTileFile(const TileJob& job, const std::function<bool(const std::string&)>& visit)
{
    for (int32_t row = 0; row < job.rowCount; ++row) {
        const int32_t height = job.tileHeight + (row + 1 == job.rowCount ? job.rowRemainder : 0);
        for (int32_t column = 0; column < job.columnCount; ++column) {
            const int32_t width = job.tileWidth + (column + 1 == job.columnCount ? job.columnRemainder : 0);
            const std::string name = TileName(job.baseName, row, column);
            if (!visit(JoinPath(job.outputFolder, name + job.outputExtension)))
                return;
            for (int level = 1; level <= 5 && (width >> level) > 0 && (height >> level) > 0; ++level)
                if (!visit(JoinPath(job.outputFolder, name + kZoomSuffixes[level - 1] + job.outputExtension)))
                    return;
        }
    }
}

// Refuses a job whose files would replace anything but the image's own tiles from an
// earlier addition that the set lists: a source image (of this set, of another set in
// the folder, or not yet added) or any other file would be lost without a word.
bool CheckFilesInTheWay(const ImageSetLists& lists, const TileJob& job, const std::string& recordFileName,
                        const std::string& recordFilePath, Status* status)
{
    std::set<FileId> own;
    bool ownRead = false;
    std::vector<std::pair<std::string, ImageSetLists>> setFiles;
    bool setFilesRead = false;
    std::string firstPath;
    FileId firstId{};
    size_t inTheWay = 0;
    ForEachTileFile(job, [&](const std::string& path) {
        FileId id;
        if (!FileIdOf(path, id))
            return true;
        if (!ownRead) {
            own = OwnTileFiles(lists, recordFileName, recordFilePath, job.outputFolder);
            ownRead = true;
        }
        if (own.count(id)) {
            // Its own tile, unless a record names that file as an image as well.
            if (!setFilesRead) {
                setFiles = SetFilesIn(job.outputFolder);
                setFilesRead = true;
            }
            const bool image = NamesAsImage(lists, id, job.outputFolder) ||
                               std::any_of(setFiles.begin(), setFiles.end(), [&](const auto& set) {
                                   return NamesAsImage(set.second, id, job.outputFolder);
                               });
            if (!image)
                return true;
        }
        if (inTheWay++ == 0) {
            firstPath = path;
            firstId = id;
        }
        return true;
    });
    if (inTheWay == 0)
        return true;
    if (!setFilesRead)
        setFiles = SetFilesIn(job.outputFolder);
    const std::string more = inTheWay > 1 ? CFormat(" (%zu files are in the way)", inTheWay) : std::string();
    Fail(status, StatusCode::kInvalidArgument,
         CFormat("%s is in the way of a tile of %s: %s, and tiling would replace it%s; choose another output folder "
                 "or rename the image",
                 firstPath.c_str(), recordFileName.c_str(),
                 WhyInTheWay(firstId, lists, job.outputFolder, setFiles).c_str(), more.c_str()));
    return false;
}

}  // namespace

bool CheckTileNameClash(const ImageSetLists& lists, const TileJob& job, const std::string& recordFileName,
                        const std::string& recordFilePath, Status* status)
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
                name.zoomFile != 0 || name.baseName != job.baseName || name.extension != job.outputExtension ||
                name.row > job.rowCount || name.column > job.columnCount)
                continue;
            Fail(status, StatusCode::kInvalidArgument,
                 CFormat("the tiles of %s would overwrite those of %s, already in the set (both write %s); "
                         "rename one of the two images or use another set",
                         SourcePath(recordFilePath, recordFileName).c_str(),
                         SourcePath(image->filePath, image->fileName).c_str(), tile->fileName.c_str()));
            return false;
        }
    }
    return CheckFilesInTheWay(lists, job, recordFileName, recordFilePath, status);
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
    case SetProblemKind::Unfinished:
        return "unfinished";
    }
    return "unknown";
}

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The files another set lists (its tiles and its images), and the base names of its
// images and of the images being added to it, in the folders the check looks through:
// such files belong to that set, never to this one.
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
    for (const auto& [name, lists] : SetFilesIn(folder, &self)) {
        FileId id;
        for (const auto& image : lists.images) {
            if (!image)
                continue;
            others.baseNames.insert(FileStemOf(image->fileName));
            if (FileIdOf(ImageFilePath(*image, folder), id))
                others.listed.insert(id);
        }
        for (const AdditionEntry& entry : ReadAdditionJournal(JoinPath(folder, name)))
            others.baseNames.insert(entry.baseName);
        for (const auto& tile : lists.subImages) {
            if (!tile)
                continue;
            const std::string tileFolder = TileFolder(tile->filePath, folder);
            for (const std::string& fileName : TileFileNames(tile->fileName))
                if (!tileFolder.empty() && FileIdOf(JoinPath(tileFolder, fileName), id))
                    others.listed.insert(id);
        }
    }
}

// A check with what the deletion needs beside it: the journal's entries and, for each
// unfinished problem, the entry it comes from.
struct SetSurvey {
    SetCheckResult result;
    std::vector<AdditionEntry> entries;  // the set's journal
    std::vector<bool> abandoned;  // per entry: its program is gone
    std::vector<size_t> problemEntry;  // per problem: its entry, or entries.size()
};

// Which entries of the set's journal belong to additions that were stopped. Every
// addition holds the set's lock while its entries are there: with the lock held by the
// caller (`lockHeld`) or free, another program's entry can only be a stopped one, even
// one a reboot or another machine left; otherwise its program is asked after.
std::vector<bool> AbandonedEntries(const std::string& setPath, const std::vector<AdditionEntry>& entries,
                                   long long journalModified, bool lockHeld)
{
    const bool nobodyAdding = !entries.empty() && (lockHeld || SetFileLockIsFree(setPath));
    const TemporaryNameParts self = ThisWriter();
    std::vector<bool> abandoned;
    for (const AdditionEntry& entry : entries) {
        const bool ours = entry.writer.hostMark == self.hostMark && entry.writer.pid == self.pid;
        abandoned.push_back((nobodyAdding && !ours) || AdditionAbandoned(entry, journalModified));
    }
    return abandoned;
}

// Compares the set with the disk. Without `readHeaders` the tile files' sizes are not
// read (the look again before a deletion, which only needs what is unlisted).
SetSurvey SurveyImageSet(const std::string& setPath, bool readHeaders, bool lockHeld)
{
    SetSurvey survey;
    SetCheckResult& result = survey.result;
    long long journalModified = 0;
    survey.entries = ReadAdditionJournal(setPath, &journalModified);
    survey.abandoned = AbandonedEntries(setPath, survey.entries, journalModified, lockHeld);
    ImageSetLists lists;
    if (!ReadImageSetFile(setPath, lists, &result.status)) {
        // A first addition killed before its image was listed leaves no set file, only
        // its journal: the set is empty, and what was left is still its own.
        if (!result.status.isNotFound() || survey.entries.empty())
            return survey;
        result.status = Status::Ok();
    }
    result.images = lists.images.size();
    result.subImages = lists.subImages.size();
    const std::string setFolder = DirectoryOf(AbsolutePath(setPath));
    auto addProblem = [&survey](SetProblemKind kind, std::string path, std::string detail, size_t entry = SIZE_MAX) {
        survey.result.problems.push_back({kind, std::move(path), std::move(detail)});
        survey.problemEntry.push_back(entry == SIZE_MAX ? survey.entries.size() : entry);
    };

    // What this set would have written: tiles of its images' base names, with the
    // extension of their tiles, in the folders its records name. An image's tiles are
    // named from its file name up to the last "." (images added together) or the first
    // "." (an image added on its own); its tile records give the name it was cut under.
    std::map<std::string, std::set<std::string>> ownExtensions;
    for (size_t k = 0; k < lists.images.size(); ++k) {
        const CSIMLib& image = *lists.images[k];
        const SubImageRange range = SubImagesOf(lists, k);
        std::set<std::string> names{FileStemOf(image.fileName), image.fileName.substr(0, image.fileName.find('.'))};
        std::set<std::string> extensions;
        for (size_t s = range.first; s < range.end; ++s) {
            ParsedTileName name;
            if (ParseTileFileName(lists.subImages[s]->fileName, name)) {
                names.insert(name.baseName);
                extensions.insert(name.extension);
            }
        }
        for (const std::string& name : names)
            ownExtensions[name].insert(extensions.begin(), extensions.end());
    }
    ownExtensions.erase(std::string());  // "r1c1.jpg" is nobody's tile
    std::vector<std::string> folders;  // the folders the records name, in the order of the set

    std::set<FileId> listed;  // the set's tiles and its images' own files
    FileId id;
    for (const auto& image : lists.images)
        if (FileIdOf(ImageFilePath(*image, setFolder), id))
            listed.insert(id);
    size_t owned = 0;
    for (size_t k = 0; k < lists.images.size(); ++k) {
        const CSIMLib& image = *lists.images[k];
        const SubImageRange range = SubImagesOf(lists, k);
        owned = range.end;
        if (static_cast<int64_t>(range.size()) != image.subImageCount)
            addProblem(SetProblemKind::CountMismatch, image.fileName,
                       CFormat("%d sub-images recorded, %zu follow it", image.subImageCount, range.size()));
        for (size_t s = range.first; s < range.end; ++s) {
            const CIMLib& tile = *lists.subImages[s];
            const SubImageFiles files = SubImageFilesOf(tile, setFolder);
            const std::string& basePath = files.tilePath;
            if (!files.named) {
                addProblem(SetProblemKind::MissingTile, basePath, "not a tile file name");
                continue;
            }
            const std::string& folder = files.folder;
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
            const bool found = FileIdOf(basePath, id);
            if (!found)
                addProblem(SetProblemKind::MissingTile, basePath, "no such file");
            else
                listed.insert(id);
            if (readHeaders && found) {
                // Headers only: a set may hold tens of thousands of tiles.
                const ImageFileInfo info = ReadImageFileInfo(basePath);
                if (!info.found)
                    addProblem(SetProblemKind::SizeMismatch, basePath, "cannot be read: " + info.status.message());
                else if (static_cast<int64_t>(info.width) != tile.width ||
                         static_cast<int64_t>(info.height) != tile.height)
                    addProblem(SetProblemKind::SizeMismatch, basePath,
                               CFormat("recorded %d x %d, the file holds %u x %u", tile.width, tile.height, info.width,
                                       info.height));
            }
            for (const std::string& levelPath : files.levelPaths) {
                if (FileIdOf(levelPath, id))
                    listed.insert(id);
                else
                    addProblem(SetProblemKind::MissingLevel, levelPath, "no such file");
            }
        }
    }
    if (owned < lists.subImages.size())
        addProblem(SetProblemKind::CountMismatch, FileNameOf(setPath),
                   CFormat("%zu sub-images belong to no image", lists.subImages.size() - owned));

    // A set whose records name only folders that are not there was moved (records hold
    // absolute folders): every tile would look missing, and nothing in the new place
    // may be taken for this set's leftovers.
    std::vector<std::string> present;
    for (const std::string& folder : folders)
        if (IsDirectory(folder))
            present.push_back(folder);
    if (!folders.empty() && present.empty()) {
        result.moved = true;
        addProblem(SetProblemKind::SetMoved, folders.front(),
                   CFormat("no folder the set's records name exists (%zu named, the first being this one): the set "
                           "was probably moved or renamed. Move the set file and its tiles back to that folder, or "
                           "correct the folder column of the sub-image records in %s; nothing is deleted until then",
                           folders.size(), setPath.c_str()));
    }

    // The journal's entries are trusted only for the set's own folder and the folders
    // its records name: a damaged journal cannot point the deletion anywhere else.
    std::set<FileId> trustedFolders;
    if (FolderIdOf(setFolder, id))
        trustedFolders.insert(id);
    for (const std::string& folder : present)
        if (FolderIdOf(folder, id))
            trustedFolders.insert(id);
    std::vector<FileId> entryFolders(survey.entries.size());
    std::vector<std::string> scanned = present;
    for (size_t e = 0; e < survey.entries.size(); ++e) {
        const std::string& folder = survey.entries[e].tileFolder;
        if (!result.moved && FolderIdOf(folder, id) && trustedFolders.count(id)) {
            entryFolders[e] = id;
            if (std::find(scanned.begin(), scanned.end(), folder) == scanned.end())
                scanned.push_back(folder);
        }
    }

    // Unlisted files in those folders. A file another set in that folder (or in this
    // set's folder) lists, or a tile of one of its images, is that set's; the tiles and
    // temporary files of an image whose addition was stopped are this set's unfinished
    // work; of the rest, only tiles of this set's own images, with their tiles'
    // extension, are its orphans. Other tile-like files are reported and left alone.
    FileId self{};
    FileIdOf(setPath, self);
    OtherSets others;
    std::set<std::string> readFolders;
    ReadOtherSetsIn(setFolder, self, others, readFolders);
    struct Found {
        std::string path;
        size_t entry;
    };
    std::vector<Found> orphans;
    std::vector<Found> unfinished;
    std::vector<std::string> unowned;
    std::set<FileId> seenFolders;
    for (const std::string& folder : scanned) {
        FileId folderId;
        if (!FolderIdOf(folder, folderId) || !seenFolders.insert(folderId).second)
            continue;
        ReadOtherSetsIn(folder, self, others, readFolders);
        // The entry whose image this file would be part of, if any.
        auto entryOf = [&](auto matches) {
            for (size_t e = 0; e < survey.entries.size(); ++e)
                if (entryFolders[e] == folderId && matches(survey.entries[e]))
                    return e;
            return survey.entries.size();
        };
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            const std::string path = JoinPath(folder, name);
            if (!IsRegularFile(path) || !FileIdOf(path, id) || listed.count(id) || others.listed.count(id))
                continue;
            TemporaryNameParts writer;
            if (ParseTemporaryName(name, writer)) {
                // A temporary tile of a program that was adding an image here.
                const size_t e = entryOf([&writer](const AdditionEntry& entry) {
                    return entry.writer.hostMark == writer.hostMark && entry.writer.pid == writer.pid;
                });
                if (e < survey.entries.size() && survey.abandoned[e])
                    unfinished.push_back({path, e});
                continue;
            }
            ParsedTileName tileName;
            if (!ParseTileFileName(name, tileName))
                continue;
            const size_t e = entryOf([&tileName](const AdditionEntry& entry) {
                return entry.baseName == tileName.baseName && entry.extension == tileName.extension;
            });
            if (e < survey.entries.size()) {
                if (survey.abandoned[e])
                    unfinished.push_back({path, e});
                continue;  // otherwise being written now
            }
            if (others.baseNames.count(tileName.baseName))
                continue;
            const auto own = ownExtensions.find(tileName.baseName);
            if (own != ownExtensions.end() && own->second.count(tileName.extension))
                orphans.push_back({path, survey.entries.size()});
            else
                unowned.push_back(path);
        }
    }
    auto byPath = [](const Found& a, const Found& b) { return a.path < b.path; };
    std::sort(orphans.begin(), orphans.end(), byPath);
    std::sort(unfinished.begin(), unfinished.end(), byPath);
    std::sort(unowned.begin(), unowned.end());
    for (Found& found : orphans)
        addProblem(SetProblemKind::UnlistedTile, std::move(found.path), "no record lists it");
    for (Found& found : unfinished)
        addProblem(SetProblemKind::Unfinished, std::move(found.path),
                   "left by the addition of " + survey.entries[found.entry].imagePath +
                       ", which stopped before the set listed the image",
                   found.entry);
    result.unowned = std::move(unowned);
    return survey;
}

bool IsDeletable(SetProblemKind kind)
{
    return kind == SetProblemKind::UnlistedTile || kind == SetProblemKind::Unfinished;
}

// Deletes the files of `paths` that the look at the set under its lock, `fresh`, still
// finds deletable, each exactly (never a file derived from its name), then drops the
// journal entries of stopped additions none of whose files is left.
TileDeletionResult DeleteSurveyed(const std::string& setPath, const std::set<std::string>& paths,
                                  const SetSurvey& fresh, Status* status)
{
    TileDeletionResult result;
    std::map<std::string, std::vector<std::string>> byFolder;
    std::vector<bool> entryDone = fresh.abandoned;
    for (const SetProblem& problem : fresh.result.problems) {
        if (IsDeletable(problem.kind) && paths.count(problem.path))
            byFolder[DirectoryOf(problem.path)].push_back(FileNameOf(problem.path));
    }
    for (const auto& [folder, names] : byFolder)
        DeleteFilesIn(folder, names, {}, result);
    // An entry stays while a file of its image could not be deleted.
    for (size_t p = 0; p < fresh.result.problems.size(); ++p) {
        struct stat info {};
        if (fresh.problemEntry[p] < entryDone.size() && ::lstat(fresh.result.problems[p].path.c_str(), &info) == 0)
            entryDone[fresh.problemEntry[p]] = false;
    }
    std::vector<AdditionEntry> done;
    for (size_t e = 0; e < fresh.entries.size(); ++e)
        if (entryDone[e])
            done.push_back(fresh.entries[e]);
    Status dropped;
    DropAdditionEntries(setPath, done, &dropped);
    CountNotDeleted(result, status);
    if (status && status->ok() && !dropped.ok())
        *status = dropped;
    return result;
}

}  // namespace

SubImageFiles SubImageFilesOf(const CIMLib& tile, const std::string& setFolder)
{
    SubImageFiles files;
    const std::vector<std::string> names = TileFileNames(tile.fileName);
    const std::string folder = TileFolder(tile.filePath, setFolder);
    files.tilePath = JoinPath(folder.empty() ? tile.filePath : folder, tile.fileName);
    if (names.empty() || folder.empty())
        return files;
    files.named = true;
    files.folder = folder;
    // Level n halves the tile n times; a level with no pixels left is not written.
    for (size_t level = 1; level < names.size(); ++level) {
        if ((tile.width >> level) == 0 || (tile.height >> level) == 0)
            break;
        files.levelPaths.push_back(JoinPath(folder, names[level]));
    }
    return files;
}

SetCheckResult CheckImageSet(const std::string& setPath) { return SurveyImageSet(setPath, true, false).result; }

TileDeletionResult DeleteUnlistedTiles(const std::string& setPath, const SetCheckResult& check, Status* status)
{
    // A tiling run writes its tiles before their records, so its tiles look unlisted
    // until it has finished. The set file's lock waits for such a run; the set looked at
    // again under it then lists the run's tiles, and only files both looks found
    // unlisted are deleted.
    if (check.moved) {
        Fail(status, Status::InvalidArgument("the image set seems to have been moved; nothing was deleted"));
        return {};
    }
    SetFileLock lock;
    if (!lock.acquire(setPath, nullptr, {}, status))
        return {};
    const SetSurvey fresh = SurveyImageSet(setPath, false, lock.held());
    if (!fresh.result.status.ok()) {
        Fail(status, fresh.result.status);
        return {};
    }
    if (fresh.result.moved) {
        Fail(status, Status::InvalidArgument("the image set seems to have been moved; nothing was deleted"));
        return {};
    }
    std::set<std::string> paths;
    for (const SetProblem& problem : check.problems)
        if (IsDeletable(problem.kind))
            paths.insert(problem.path);
    return DeleteSurveyed(setPath, paths, fresh, status);
}

TileDeletionResult RemoveAbandonedAdditions(const std::string& setPath, bool lockHeld, Status* status)
{
    long long modified = 0;
    const std::vector<AdditionEntry> entries = ReadAdditionJournal(setPath, &modified);
    const std::vector<bool> abandoned = AbandonedEntries(setPath, entries, modified, lockHeld);
    if (std::find(abandoned.begin(), abandoned.end(), true) == abandoned.end())
        return {};
    const SetSurvey survey = SurveyImageSet(setPath, false, lockHeld);
    if (!survey.result.status.ok() || survey.result.moved)
        return {};
    std::set<std::string> paths;
    for (const SetProblem& problem : survey.result.problems)
        if (problem.kind == SetProblemKind::Unfinished)
            paths.insert(problem.path);
    return DeleteSurveyed(setPath, paths, survey, status);
}
