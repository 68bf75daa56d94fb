// Feeds arbitrary text to the image-set file reader, then checks that every consumer
// of the sub-image counts stays inside the lists and that the records write back.
#include <cstdint>
#include <string_view>

#include "imageset/image_set_file.h"
#include "imageset/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageSetLists lists;
    ParseImageSetText(std::string_view(reinterpret_cast<const char*>(data), size), lists);
    for (size_t k = 0; k <= lists.images.size(); ++k) {
        const SubImageRange range = SubImagesOf(lists, k);
        if (range.first > range.end || range.end > lists.subImages.size())
            __builtin_trap();
        for (size_t s = range.first; s < range.end; ++s)
            (void)lists.subImages[s]->fileName.size();
    }
    if (CheckImageSetFields(lists)) {
        // What was read and can be written reads back to the same number of records.
        ImageSetLists again;
        ParseImageSetText(FormatImageSetText(lists), again);
        if (again.images.size() != lists.images.size() || again.subImages.size() != lists.subImages.size())
            __builtin_trap();
    }
    return 0;
}
