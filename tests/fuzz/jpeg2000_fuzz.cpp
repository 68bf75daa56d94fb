// Feeds arbitrary bytes as a ".jp2" file to the JPEG 2000 decoder. The scratch folder
// is removed when the fuzzer ends.
#include <cstdint>
#include <cstdio>
#include <string>

#include "raster/jpeg2000_file.h"
#include "raster/raster_image.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzScratchFolder("jp2").empty())
        return 0;
    // Keep the decoder from allocating more than a fuzzing process can hold.
    SetImageAllocationLimit(256u << 20);
    const std::string source = FuzzScratchFolder("jp2") + "/input.jp2";
    FILE* file = std::fopen(source.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CRasterImage image;
    Status status;
    ReadJpeg2000File(source, image, &status);
    std::remove(source.c_str());
    return 0;
}
