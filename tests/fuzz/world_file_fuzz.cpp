// Fuzzes the world-file reader with arbitrary file content: every line length, line
// ending and number form must be read without a fault.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geo/world_file.h"

namespace {

const std::string& ScratchPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/tilvane-world-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
            unlink(pattern);  // only the unique name is wanted
        }
        return std::string(pattern) + ".tif";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string imagePath = ScratchPath();
    const std::string worldPath = WorldFileName(imagePath, ImageType::Tiff);
    std::FILE* file = std::fopen(worldPath.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::array<double, 6> values{};
    Status status;
    if (ReadWorldFileValues(worldPath, values, &status) && CheckWorldFileValues(values))
        (void)WorldFileText(values);
    GeoReference geo;
    LookUpWorldFile(imagePath, ImageType::Tiff, geo);
    std::remove(worldPath.c_str());
    return 0;
}
