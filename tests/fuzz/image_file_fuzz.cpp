// Fuzz target: the loaders behind a file path, through the entries the command line
// uses: ReadImageFileInfo, the header-only path of info, and LoadImageFile, the full
// load of convert (type from the name, the reader, the world-file look-up). The first
// byte picks the name's type (BMP, JPEG, TIFF); the rest is the file. The scratch
// folder goes when the fuzzer ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geo/image_loader.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Images whose headers declare more than this are refused by the size check.
    static const bool limited = (SetImageAllocationLimit(64u << 20), true);
    (void)limited;
    if (size == 0 || FuzzScratchFolder("load").empty())
        return 0;
    static const char* const kNames[] = {"input.bmp", "input.jpg", "input.tif"};
    const std::string path = FuzzScratchFolder("load") + "/" + kNames[data[0] % 3];
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    const ImageFileInfo info = ReadImageFileInfo(path);
    const LoadedImage loaded = LoadImageFile(path);
    // The header-only answer never promises an image the full load cannot give.
    if (loaded.complete() &&
        (!info.found || info.width != loaded.source->width() || info.height != loaded.source->height()))
        std::abort();
    std::remove(path.c_str());
    return 0;
}
