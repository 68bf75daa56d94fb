// Removing images from a set: the records leave the lists, then their tile files leave
// the disk. Deletion is deliberately narrow: exactly the sub-image file and its five
// zoom-level files, in the record's own folder, regular files only, and never a file
// that a sub-image still in the set uses. Any thread, on its own lists.
#pragma once

#include <string>
#include <vector>

#include "imageset/records.h"
#include "base/status.h"

/// Removes image `imageIndex` and its sub-images from the lists; the removed
/// sub-image records are appended to `removedSubImages` when given. False when the
/// index is outside the image list.
bool RemoveImageRecords(ImageSetLists& lists, size_t imageIndex, std::vector<CIMLib>* removedSubImages = nullptr);

/// The files of one sub-image: the tile and its "_B" to "_F" levels, as names within
/// its folder. Empty when the name is not of the tile form (empty, a separator, "..",
/// a leading ".", or no extension).
std::vector<std::string> TileFileNames(const std::string& subImageFileName);

struct TileDeletionResult {
    std::vector<std::string> deleted;  // full paths removed from disk
    std::vector<std::string> kept;     // full paths left because a remaining sub-image uses them
    std::vector<std::string> refused;  // names or folders that do not qualify, with the reason
};

/// Deletes the tile files of `removed` sub-images that `remaining` does not use.
/// Files that do not exist are passed over; symbolic links and other non-regular
/// files are never deleted or followed. Failures other than "not there" go to
/// `status` (the first one) and the remaining deletions go on.
TileDeletionResult DeleteTileFiles(const std::vector<CIMLib>& removed, const ImageSetLists& remaining,
                                   Status* status = nullptr);
