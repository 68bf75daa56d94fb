// Fuzz target: the region readers against the whole-image read of the same file. The
// first byte picks the name's type (BMP, TIFF, JPEG 2000), the second where the
// rectangles lie; the rest is the file. A few rectangles are read at steps 1, 2, 3 and
// a large one; whenever the whole read takes the file complete, every region read at
// step 1, and at every step when the source's steps are exact, must succeed with the
// whole image's sampled pixels (larger steps of a source with reduced copies or
// reduced JPEG decoding only have to end cleanly).
// The scratch folder goes when the fuzzer ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "raster/image_format.h"
#include "raster/region_source.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Images and regions beyond this are refused by the size checks.
    static const bool limited = (SetImageAllocationLimit(64u << 20), true);
    (void)limited;
    if (size < 2 || FuzzScratchFolder("regions").empty())
        return 0;
    static const char* const kNames[] = {"input.bmp", "input.tif", "input.jp2"};
    const std::string path = FuzzScratchFolder("regions") + "/" + kNames[data[0] % 3];
    const uint32_t seed = data[1];
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data + 2, 1, size - 2, file);
    std::fclose(file);

    const ImageType type = ClassifyImageFile(path);
    Status status;
    std::unique_ptr<RegionSource> source = OpenRegionSource(path, type, 0, &status);
    if (!source) {
        std::remove(path.c_str());
        return 0;
    }
    // Decoding time grows with the image, whatever the file's size (strips may share
    // their data): larger images are only opened.
    if (uint64_t{source->width()} * source->height() > (16u << 20)) {
        std::remove(path.c_str());
        return 0;
    }
    CRasterImage whole;
    const bool complete = FindImageFormat(type)->reader(path, whole, nullptr) == 1;
    if (complete && (whole.width != source->width() || whole.height != source->height()))
        std::abort();
    const uint32_t width = source->width();
    const uint32_t height = source->height();
    const PixelRect rects[] = {
        {0, 0, width, height},
        {seed % width, (seed / 16) % height, width - seed % width, 1 + (height - 1 - (seed / 16) % height) / 2},
        {width - 1, height - 1, 1, 1},
    };
    CRasterImage region;
    CRasterImage expected;
    for (const uint32_t step : {1u, 2u, 3u, 1u + seed % 61})
        for (const PixelRect& rect : rects) {
            const bool read = source->readRegion(rect, step, region, &status);
            if (!complete || (step != 1 && !source->exactSteps()))
                continue;
            if (!read)
                std::abort();
            MemoryRegionSource reference(whole);
            if (!reference.readRegion(rect, step, expected, nullptr))
                std::abort();
            for (uint32_t y = 0; y < region.height; ++y)
                if (std::memcmp(region.pictureRow(y), expected.pictureRow(y), size_t{region.width} * 3) != 0)
                    std::abort();
        }
    std::remove(path.c_str());
    return 0;
}
