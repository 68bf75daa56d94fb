// Feeds arbitrary bytes as a ".jp2" file to the JPEG 2000 decoder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "raster/jpeg2000_file.h"
#include "raster/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/tilvane-fuzz-jp2-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    // Keep the decoder from allocating more than a fuzzing process can hold.
    SetImageAllocationLimit(256u << 20);
    const std::string source = dir + "/input.jp2";
    FILE* file = std::fopen(source.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string path = source;
    Status status;
    RunJpeg2000Converter(path, true, {}, &status);
    std::remove(path.c_str());
    return 0;
}
