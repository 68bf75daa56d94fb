// The image-set jobs of one call: each opens the set for that call alone (imageset/
// open_set), holding its file's lock throughout, and runs the set's change.
#include "imageset/set_operations.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/path.h"
#include "imageset/open_set.h"

int DefaultTilingJobs()
{
    // hardware_concurrency() may report 0 when the count is unknown, and one core halves to 0 as
    // well, so the lower bound keeps at least one job; 8 cores give 4.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1, static_cast<int>(cores / 2));
}

AddImagesResult AddImagesToSet(const AddImagesRequest& request, const CancelCheck& cancel, AddImagesListener* listener)
{
    OpenImageSet set;
    AddImagesResult result;
    // Filled in before the open, so a refused set is still reported by its absolute path.
    result.setPath = AbsolutePath(request.setPath);
    // A missing set opens as an empty one, and its file appears only with the first write: a run
    // cancelled before its first image leaves no file behind.
    if (!set.open(request.setPath, MissingSetFile::CreateWhenWritten, true, listener, cancel, &result.status)) {
        result.cancelled = result.status.isCancelled();
        return result;
    }
    return set.addImages(request, cancel, listener);
}

RemoveImageResult RemoveImageFromSet(const std::string& givenSetPath, const std::string& imageName,
                                     SetFileLockListener* listener)
{
    RemoveImageResult result;
    OpenImageSet set;
    if (!set.open(givenSetPath, MissingSetFile::Refuse, true, listener, {}, &result.status))
        return result;
    const ImageSetLists& lists = set.lists();
    size_t index = 0;
    // An exact, case-sensitive match; with duplicate names the first one wins, and index equal to
    // the size means not found.
    while (index < lists.images.size() && lists.images[index]->fileName != imageName)
        ++index;
    if (index == lists.images.size()) {
        result.status = Status::NotFound(set.path() + ": no image named " + imageName);
        return result;
    }
    // The index still fits, since the same open set is used under one lock.
    return set.removeImages({index}, listener);
}

ImportImageSetResult ImportImageSet(const std::string& setPath, const std::string& otherPath,
                                    SetFileLockListener* listener)
{
    ImportImageSetResult result;
    OpenImageSet set;
    if (!set.open(setPath, MissingSetFile::Refuse, true, listener, {}, &result.status))
        return result;
    return set.importSet(otherPath, listener);
}
