// Fuzz target: the band readers against the whole-image read of the same file. The
// first byte picks the name's type (BMP, JPEG, TIFF), the second the band height; the
// rest is the file. Whenever both reads succeed their pixels must agree byte for byte,
// and a file the whole read takes complete must be read whole band by band (and the
// other way round). The scratch folder goes when the fuzzer ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geo/image_loader.h"
#include "raster/band_source.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Images and bands beyond this are refused by the size checks.
    static const bool limited = (SetImageAllocationLimit(64u << 20), true);
    (void)limited;
    if (size < 2 || FuzzScratchFolder("bands").empty())
        return 0;
    static const char* const kNames[] = {"input.bmp", "input.jpg", "input.tif"};
    const std::string path = FuzzScratchFolder("bands") + "/" + kNames[data[0] % 3];
    const uint32_t askedRows = 1u + data[1] % 40;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data + 2, 1, size - 2, file);
    std::fclose(file);

    const LoadedImage whole = LoadImageFile(path);
    LoadImageOptions options;
    options.bands = true;
    LoadedImage banded = LoadImageFile(path, options);
    // The file stays until its bands are read: a band reader refuses a file that is
    // removed or changed under it.
    struct Remove {
        const std::string& path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{path};
    std::unique_ptr<BandSource> reader = banded.source && !banded.source->wholeImage() ? banded.source->openBandReader()
                                                                                       : nullptr;
    if (!reader)
        return 0;  // read whole as without bands: nothing to compare
    BandSource& source = *reader;
    // A tiny run-length file may declare millions of rows: a few thousand bands are
    // enough to cover it, whatever the band height the input asked for.
    const uint32_t bandRows = std::max(askedRows, source.height() / 4096);
    // Reading bands costs what the picture holds, whatever the file's size: past a few
    // hundred megabytes of pixels an input of a few bytes has shown what it can.
    constexpr uint64_t kMaxBandBytes = uint64_t{256} << 20;
    uint64_t bandBytes = 0;
    CRasterImage band;
    bool allRead = true;
    for (uint32_t top = 0; top < source.height(); top += bandRows) {
        const uint32_t rows = source.height() - top < bandRows ? source.height() - top : bandRows;
        Status status;
        if (!source.readBand(top, rows, band, &status)) {
            allRead = false;
            break;
        }
        bandBytes += uint64_t{rows} * source.width() * 3;
        if (bandBytes > kMaxBandBytes && !whole.complete())
            return 0;  // the rest is not compared: nothing to conclude
        if (!whole.complete())
            continue;
        const CRasterImage& image = *whole.source->wholeImage();
        if (image.width != source.width() || image.height != source.height())
            std::abort();
        for (uint32_t y = 0; y < rows; ++y)
            if (std::memcmp(band.pictureRow(y), image.pictureRow(top + y), size_t{source.width()} * 3) != 0)
                std::abort();
    }
    // A band read that fails on a file the whole read takes (or the reverse) would tile
    // or convert the file differently from the window's load. A band over the size limit
    // is the one allowed difference, and the whole image is then over it too.
    if (whole.complete() && !allRead)
        std::abort();
    if (allRead && !whole.complete() && whole.status.code() != StatusCode::kTooLarge)
        std::abort();
    return 0;
}
