// Fuzz target: world-file naming from arbitrary image names. Property: a name is either
// refused (empty) or lies in the image's own folder, keeps the image's stem, ends in a
// world-file extension, and is never the image file itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/path.h"
#include "geo/world_file.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string imagePath(reinterpret_cast<const char*>(data), size);
    const ImageType classified = ClassifyImageFile(imagePath);
    for (int code = 0; code <= static_cast<int>(ImageType::None); ++code) {
        const ImageType type = static_cast<ImageType>(code);
        const std::string world = WorldFileName(imagePath, type);
        if (world.empty())
            continue;
        Require(world != imagePath);
        Require(DirectoryOf(world) == DirectoryOf(imagePath));
        const std::string imageName = FileNameOf(imagePath);
        const std::string worldName = FileNameOf(world);
        const size_t dot = imageName.rfind('.');
        Require(dot != std::string::npos);
        Require(worldName.size() == dot + 4 && worldName.compare(0, dot, imageName, 0, dot) == 0);
        const std::string_view extension = std::string_view(worldName).substr(dot);
        Require(extension == ".jgw" || extension == ".bpw" || extension == ".tfw" || extension == ".j2w");
    }
    (void)classified;
    return 0;
}
