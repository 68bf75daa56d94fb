// Image-set records: the sub-image ranges, the working copy and the copy-back.
#include "imageset/records.h"

#include <algorithm>

namespace {

// The end of image `k`'s sub-images, which start at `first`. Sums in 64 bits with every
// step clamped, so hostile counts can neither overflow nor point past the list.
size_t EndOfImage(const ImageSetLists& lists, size_t k, size_t first)
{
    const int32_t count = lists.images[k] ? lists.images[k]->subImageCount : 0;
    return std::min(lists.subImages.size(), first + static_cast<size_t>(std::max<int32_t>(count, 0)));
}

}  // namespace

SubImageRange SubImagesOf(const ImageSetLists& lists, size_t imageIndex)
{
    const size_t images = std::min(imageIndex, lists.images.size());
    size_t first = 0;
    for (size_t k = 0; k < images; ++k)
        first = EndOfImage(lists, k, first);
    SubImageRange range{first, first};
    if (imageIndex < lists.images.size())
        range.end = EndOfImage(lists, imageIndex, first);
    return range;
}

std::vector<SubImageRange> SubImageRanges(const ImageSetLists& lists)
{
    std::vector<SubImageRange> ranges;
    ranges.reserve(lists.images.size());
    size_t first = 0;
    for (size_t k = 0; k < lists.images.size(); ++k) {
        ranges.push_back({first, EndOfImage(lists, k, first)});
        first = ranges.back().end;
    }
    return ranges;
}

ImageSetLists MakeWorkingCopy(const ImageSetLists& document) { return document; }

namespace {

template <typename Record>
std::vector<std::shared_ptr<Record>> DeepCopy(const std::vector<std::shared_ptr<Record>>& list)
{
    std::vector<std::shared_ptr<Record>> copy;
    copy.reserve(list.size());
    for (const auto& record : list)
        copy.push_back(std::make_shared<Record>(record ? *record : Record{}));
    return copy;
}

template <typename Record>
bool StartsWith(const std::vector<std::shared_ptr<Record>>& list, const std::vector<std::shared_ptr<Record>>& start)
{
    if (start.size() > list.size())
        return false;
    for (size_t i = 0; i < start.size(); ++i) {
        // A null entry compares equal to an empty record, matching what DeepCopy makes of it.
        const Record none{};
        if (!(list[i] ? *list[i] : none).operator==(start[i] ? *start[i] : none))
            return false;
    }
    return true;
}

}  // namespace

ImageSetLists DeepCopyOfLists(const ImageSetLists& lists)
{
    return {DeepCopy(lists.subImages), DeepCopy(lists.images)};
}

bool TakeOverAppendedRecords(const ImageSetLists& lastSeen, const ImageSetLists& onDisk, ImageSetLists& ours)
{
    // Both lists are checked before `ours` is touched, so a mismatch in either leaves it
    // unchanged.
    if (!StartsWith(onDisk.images, lastSeen.images) || !StartsWith(onDisk.subImages, lastSeen.subImages))
        return false;
    const ImageSetLists appended = DeepCopyOfLists(onDisk);
    // With two images last seen and three on disk, only the third is appended, whatever the length
    // of `ours`.
    ours.images.insert(ours.images.end(), appended.images.begin() + lastSeen.images.size(), appended.images.end());
    ours.subImages.insert(ours.subImages.end(), appended.subImages.begin() + lastSeen.subImages.size(),
                          appended.subImages.end());
    return true;
}
