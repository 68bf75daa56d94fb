// Feeds arbitrary bytes to the document archive reader; what it accepts must write
// back to the same bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "imageset/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageSetLists lists;
    Status status;
    if (!DeserializeImageSet(data, size, lists, &status))
        return 0;
    const std::vector<uint8_t> again = SerializeImageSet(lists);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        __builtin_trap();
    return 0;
}
