// The records of an image set: one CSIMLib per source image added to the set and one
// CIMLib per sub-image (tile) cut from it. The sub-images of image k are the
// subImageCount records that follow those of images 0..k-1; nothing else links them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// One sub-image (tile) of the set.
struct CIMLib {
    std::string fileName;  // tile file name with extension, no directory
    std::string filePath;  // directory of the tile file, no trailing separator
    std::string extraText;  // always empty; kept for the archive form
    double insertionX = 0.0;
    double insertionY = 0.0;
    double pixelSize = 0.0;
    double basePixelScale = 0.0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t zoomLevels = 0;
    int32_t unitCode = 0;  // 0 US feet, 1 meters, 2 international feet

    bool operator==(const CIMLib&) const = default;
};

/// One source image of the set.
struct CSIMLib {
    std::string fileName;  // source file name with extension, no directory
    std::string filePath;  // directory of the source image, no trailing separator
    std::string extraText;
    int32_t width = 0;
    int32_t height = 0;
    double pixelSize = 0.0;
    double insertionX = 0.0;
    double insertionY = 0.0;
    int32_t subImageCount = 0;
    int32_t zoomLevels = 0;

    bool operator==(const CSIMLib&) const = default;
};

/// The two ordered lists of a set. Records are shared (the working copies of the
/// processor dialogs hold the document's own record objects), hence shared_ptr.
struct ImageSetLists {
    std::vector<std::shared_ptr<CIMLib>> subImages;
    std::vector<std::shared_ptr<CSIMLib>> images;
};

/// Zoom levels of every tile and image this system writes: the tile and its five
/// reduced copies.
inline constexpr int32_t kZoomLevels = 6;
/// Ground unit stored in the sub-image records the tiling engine makes: meters.
inline constexpr int32_t kUnitMeters = 1;

/// Half-open range [first, end) of sub-image positions that belong to one image.
struct SubImageRange {
    size_t first = 0;
    size_t end = 0;
    size_t size() const { return end - first; }
    bool empty() const { return end == first; }
};

/// The sub-images of image `imageIndex`: the subImageCount records that follow those
/// of the images before it. Negative counts count as 0 and the range is clamped to
/// the sub-image list, so counts that do not add up never lead outside the lists.
/// An index past the image list gives an empty range at the end.
SubImageRange SubImagesOf(const ImageSetLists& lists, size_t imageIndex);

/// SubImagesOf of every image, in one pass over the list.
std::vector<SubImageRange> SubImageRanges(const ImageSetLists& lists);

/// A processor's working copy: the document's own record objects, in order.
ImageSetLists MakeWorkingCopy(const ImageSetLists& document);

/// A copy whose records are new objects, so later changes to `lists` leave it as it is.
ImageSetLists DeepCopyOfLists(const ImageSetLists& lists);

/// Keeps what another program appended to a set file while this one held the set in
/// memory. `lastSeen` is the file as this program last read or wrote it, `onDisk` the
/// file now, `ours` this program's changed lists. When `lastSeen` is the start of
/// `onDisk` (record by record), the images and sub-images beyond it are appended to
/// `ours` and true is returned. False, with `ours` unchanged, when the file was changed
/// in another way.
bool TakeOverAppendedRecords(const ImageSetLists& lastSeen, const ImageSetLists& onDisk, ImageSetLists& ours);
