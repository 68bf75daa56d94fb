// Fuzzes the TIFF reader, the directory listing and the GeoTIFF key reader with
// arbitrary file content. Images are limited to a small allocation so that a header
// claiming a huge size is refused rather than allocated.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "geo/geotiff_keys.h"
#include "raster/raster_image.h"
#include "raster/tiff_file.h"

namespace {

const std::string& ScratchPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/tilvane-tiff-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
            unlink(pattern);  // only the unique name is wanted
        }
        return std::string(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetImageAllocationLimit(16u << 20);
    const std::string& path = ScratchPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::vector<TiffImageEntry> list;
    const int count = ListTiffImages(path, list);
    CRasterImage image;
    Status status;
    ReadTiffFile(path, image, 0, &status);
    if (count > 1)
        ReadTiffFile(path, image, list.back().directoryIndex, &status);
    GeoReference geo;
    ReadGeoTiffReference(path, geo);
    return 0;
}
