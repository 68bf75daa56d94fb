// Removing images from a set: the records leave the lists, then their tile files leave
// the disk. Deletion is deliberately narrow: exactly the sub-image file and its five
// zoom-level files, in the record's own folder, regular files only, and never a file
// that a sub-image still in the set uses. The folder is reached as the user's shell
// would reach it (links followed); a relative folder is taken from the set file's
// folder, so the same set deletes the same files wherever the program runs. Any
// thread, on its own lists.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imageset/records.h"
#include "imageset/tile_name.h"
#include "base/status.h"

/// Removes image `imageIndex` and its sub-images from the lists; the removed
/// sub-image records are appended to `removedSubImages` when given. False when the
/// index is outside the image list.
bool RemoveImageRecords(ImageSetLists& lists, size_t imageIndex, std::vector<CIMLib>* removedSubImages = nullptr);

/// The folder a record's files lie in, in one spelling: a relative `recordFolder` is
/// taken within `setFolder` (the set file's folder, absolute); repeated separators, "." components and a trailing
/// separator are dropped (".." is left to the file system, which knows the links).
/// Empty when the record names no folder (or one holding a NUL).
std::string TileFolder(const std::string& recordFolder, const std::string& setFolder);

/// The files one removed sub-image may take with it.
struct TileDeletionCandidates {
    std::string folder;  // TileFolder of the record
    std::vector<std::string> names;  // TileFileNames of the record
};

struct TileDeletionPlan {
    std::vector<TileDeletionCandidates> candidates;
    std::vector<std::string> refused;  // records whose files cannot be sought, with the reason
};

/// Which files the removal of `removed` may delete, before the disk is looked at:
/// only the record's own tile-form names, only in its own folder.
TileDeletionPlan PlanTileDeletion(const std::vector<CIMLib>& removed, const std::string& setFolder);

struct TileDeletionResult {
    std::vector<std::string> deleted;  // full paths removed from disk
    std::vector<std::string> kept;  // full paths left because a remaining sub-image uses them
    std::vector<std::string> notDeleted;  // files (or records) that could not be deleted, with the reason
};

/// Deletes the tile files of `removed` sub-images that `remaining` does not use;
/// relative record folders are taken within `setFolder`. Files that do not exist are
/// passed over; a tile file that is a symbolic link or not a regular file is never
/// deleted. Every file that could not be deleted is listed in `notDeleted`, and then
/// `status` holds a kIoError that counts them; the remaining deletions go on.
TileDeletionResult DeleteTileFiles(const std::vector<CIMLib>& removed, const ImageSetLists& remaining,
                                   const std::string& setFolder, Status* status = nullptr);

/// Deletes the files `names` of `folder`, resolved within that one folder (the folder
/// itself reached through links): regular files only, never one whose device and
/// inode are in `inUse` (listed in `kept`). Adds to `result` what it deleted and what
/// it could not; a name that is not there is passed over.
void DeleteFilesIn(const std::string& folder, const std::vector<std::string>& names,
                   const std::set<std::pair<dev_t, ino_t>>& inUse, TileDeletionResult& result);

/// Puts a kIoError that counts the files of `result.notDeleted` into `status`, if any.
void CountNotDeleted(const TileDeletionResult& result, Status* status);

/// Drops the image records from `imagesBefore` on and the sub-image records from
/// `subImagesBefore` on (images just tiled that the set file does not list) and
/// deletes their tile files, as DeleteTileFiles does, keeping any a remaining record uses.
TileDeletionResult DropNewRecords(ImageSetLists& lists, size_t imagesBefore, size_t subImagesBefore,
                                  const std::string& setFolder);
