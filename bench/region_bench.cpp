// How long the view takes to fill its picture of a whole image at one step: the image
// is read through its region reader in the view's blocks (256 x 256 pixels sampled
// every step-th pixel) on a few threads, as the view's workers read them at zoom to
// fit. Prints the time and the blocks that failed; with an output path, also writes
// the picture as a BMP to look at.
//   region_bench IMAGE [STEP=64] [THREADS=2] [OUTPUT.bmp]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "raster/bmp_file.h"
#include "raster/image_format.h"
#include "raster/region_source.h"

namespace {

constexpr uint32_t kBlockSide = 256;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: region_bench IMAGE [STEP=64] [THREADS=2] [OUTPUT.bmp]\n");
        return 2;
    }
    const std::string path = argv[1];
    const uint32_t step = argc > 2 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[2]))) : 64;
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const auto start = std::chrono::steady_clock::now();
    Status status;
    std::unique_ptr<RegionSource> source = OpenRegionSource(path, ClassifyImageFile(path), 0, &status);
    if (!source) {
        std::fprintf(stderr, "%s\n", status.message().c_str());
        return 1;
    }
    const uint32_t span = kBlockSide * step;
    const uint32_t across = (source->width() + span - 1) / span;
    const uint32_t down = (source->height() + span - 1) / span;
    CRasterImage picture;
    const bool keep = argc > 4 && picture.Create(SampledExtent(source->width(), step),
                                                 SampledExtent(source->height(), step), 24, &status);
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> failed{0};
    const auto work = [&] {
        CRasterImage block;
        for (uint32_t i = next++; i < across * down; i = next++) {
            const PixelRect rect{i % across * span, i / across * span,
                                 std::min(span, source->width() - i % across * span),
                                 std::min(span, source->height() - i / across * span)};
            Status reason;
            if (!source->readRegion(rect, step, block, &reason))
                ++failed;
            if (keep)
                for (uint32_t y = 0; y < block.height; ++y)
                    std::memcpy(picture.pictureRow(i / across * kBlockSide + y) + 3 * (i % across * kBlockSide),
                                block.pictureRow(y), 3 * static_cast<size_t>(block.width));
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %u x %u at step %u, %u blocks on %d threads: %.2f s, %u failed, approximate steps: %s\n",
                path.c_str(), source->width(), source->height(), step, across * down, threads, seconds, failed.load(),
                source->exactSteps() ? "no" : "yes");
    if (keep && WriteBmpFile(argv[4], picture, &status) != 1)
        std::fprintf(stderr, "%s\n", status.message().c_str());
    return failed.load() == 0 ? 0 : 1;
}
