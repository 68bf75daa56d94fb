// Fuzz target: the BMP decoder on arbitrary bytes, as a file read from disk would
// hand them over. Every header field, mask, palette length, pixel offset and
// run-length code is hostile. The same bytes also go through the file readers: the
// header-only reader never refuses what the decoder read whole, and the band reader,
// when it takes the file, gives the decoded image byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raster/bmp_file.h"
#include "scratch_folder.h"

namespace {

/// Aborts unless the band reader gives `image` (decoded from the file at `path`, with
/// the reason `status` when that failed) in bands of 3 rows. Only the image-size limit,
/// which applies to bands and not to the file, may refuse what the band reader takes.
void CheckBands(const std::string& path, int decoded, const Status& status, const CRasterImage& image)
{
    const std::unique_ptr<BandSource> source = OpenBmpBandSource(path);
    if (!source || (!decoded && status.code() == StatusCode::kTooLarge))
        return;
    if (!decoded || source->width() != image.width || source->height() != image.height)
        std::abort();
    CRasterImage band;
    for (uint32_t top = 0; top < image.height; top += 3) {
        const uint32_t rows = image.height - top < 3 ? image.height - top : 3;
        Status status;
        if (!source->readBand(top, rows, band, &status))
            std::abort();
        for (uint32_t k = 0; k < rows; ++k)
            if (std::memcmp(band.memoryRow(k), image.memoryRow(image.height - top - rows + k), image.rowBytes()) != 0)
                std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small images only: a header asking for more is refused by the size check, which
    // is what the fuzzer should see, instead of many megabytes zeroed per input.
    static const bool limited = (SetImageAllocationLimit(16u << 20), true);
    (void)limited;

    CRasterImage image;
    Status status;
    const int decoded = DecodeBmpBuffer(size, data, image, &status);

    if (FuzzScratchFolder("bmp").empty())
        return 0;
    const std::string path = FuzzScratchFolder("bmp") + "/input.bmp";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    ImageDimensions dimensions;
    if (decoded &&
        (!ReadBmpHeader(path, dimensions) || dimensions.width != image.width || dimensions.height != image.height))
        std::abort();
    CheckBands(path, decoded, status, image);
    std::remove(path.c_str());
    return 0;
}
