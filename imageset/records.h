// The records of an image set: one CSIMLib per source image added to the set and one
// CIMLib per sub-image (tile) cut from it. The sub-images of image k are the
// subImageCount records that follow those of images 0..k-1; nothing else links them.
#pragma once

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
