// The band copy: reads ahead one band, cuts the rows the output takes and hands them
// to the sink.
#include "raster/band_copy.h"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>

#include "raster/pixel_ops.h"

namespace {

constexpr uint64_t kBandBytes = 16ull << 20;
// Bands of at least this many rows start at multiples of it, so that they split none of
// the common strip and tile heights of TIFF files.
constexpr uint32_t kAlignedRows = 256;

struct ReadResult {
    std::unique_ptr<CRasterImage> band;  // null when the band could not be read
    Status status;
};

// Reads a band into `memory`, a band already written (its buffer is filled again where
// it has the band's size), or a new image when null.
ReadResult ReadRows(BandSource& source, uint32_t top, uint32_t rows, std::unique_ptr<CRasterImage> memory)
{
    ReadResult result;
    result.band = memory ? std::move(memory) : std::make_unique<CRasterImage>();
    if (!source.readBand(top, rows, *result.band, &result.status)) {
        result.band.reset();
        result.status.fail(StatusCode::kCorrupt, "the image could not be read");
    }
    return result;
}

// The read of the band at `top` on a helper thread, or on the caller's thread when it
// asks for the result and no thread could be started.
std::future<ReadResult> StartRead(BandSource& source, uint32_t top, uint32_t rows, std::unique_ptr<CRasterImage> memory)
{
    try {
        return std::async(std::launch::async, ReadRows, std::ref(source), top, rows, std::move(memory));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, ReadRows, std::ref(source), top, rows, std::move(memory));
    }
}

}  // namespace

BandCopyOutcome CopyBands(BandSource& source, const BandCut& cut, uint32_t bandRows, RowSink& sink,
                          const RowProgress& progress, Status* status)
{
    const uint32_t height = source.height();
    const uint32_t step = std::max<uint32_t>(cut.step, 1);
    bandRows = std::max(bandRows / step * step, step);
    // The whole source goes to the sink as its bands, bytes past the pixels of a row
    // included, as a whole image is written; a cut is copied into rows of its own,
    // whose bytes past the pixels stay zero, as in a cut made in memory.
    const bool whole = step == 1 && cut.left == 0 && cut.top == 0 && cut.width == source.width() &&
                       cut.height == height;
    CRasterImage cutRows;  // the cut's rows of one band
    // Gives the sink the rows of the cut that lie in `band`, the source's rows from `top`.
    const auto writeCut = [&](const CRasterImage& band, uint32_t top) {
        // Output rows [first, last) come from this band: source rows cut.top + k * step.
        const uint32_t end = top + band.height;
        const uint32_t first = top <= cut.top ? 0 : (top - cut.top + step - 1) / step;
        const uint32_t last = end <= cut.top ? 0 : std::min(cut.height, (end - cut.top + step - 1) / step);
        if (first >= last)
            return true;
        if (whole)
            return sink.writeRows(band, 0, band.height, status);
        if (!cutRows.bits && !cutRows.Create(cut.width, bandRows / step + 1, 24, status))
            return false;
        const size_t left = static_cast<size_t>(cut.left) * 3;
        for (uint32_t k = first; k < last; ++k) {
            const uint32_t y = cut.top + k * step - top;
            if (cut.average && step > 1 && step <= kMaxReduceDivisor) {
                // Bands hold a multiple of the step, so a block's rows share a band.
                const uint8_t* rows[kMaxReduceDivisor];
                for (uint32_t r = 0; r < step; ++r)
                    rows[r] = band.pictureRow(y + r) + left;
                AverageBlocks(rows, step, cut.width * step, step, cutRows.pictureRow(k - first), cut.width);
            } else {
                CopyEveryNthPixel(band.pictureRow(y) + left, cutRows.pictureRow(k - first), cut.width, step);
            }
        }
        return sink.writeRows(cutRows, 0, last - first, status);
    };
    // Two band buffers take turns: one is written out while the next band is read into
    // the other, so the memory of a band is mapped and touched only once.
    std::unique_ptr<CRasterImage> spare;
    std::future<ReadResult> next = StartRead(source, 0, std::min(bandRows, height), nullptr);
    for (uint32_t top = 0; top < height; top += bandRows) {
        const uint32_t rows = std::min(bandRows, height - top);
        ReadResult current = next.get();
        if (!current.band) {
            Fail(status, current.status);
            return BandCopyOutcome::ReadFailed;
        }
        if (top + rows < height)
            next = StartRead(source, top + rows, std::min(bandRows, height - top - rows), std::move(spare));
        // A read still running is waited for when `next` goes.
        if (progress.cancel && progress.cancel()) {
            Fail(status, StatusCode::kCancelled, "stopped by the user");
            return BandCopyOutcome::Cancelled;
        }
        if (!writeCut(*current.band, top))
            return BandCopyOutcome::WriteFailed;
        if (progress.rowsDone) {
            const uint32_t end = top + rows;
            progress.rowsDone(end <= cut.top ? 0 : std::min(cut.height, (end - cut.top + step - 1) / step));
        }
        spare = std::move(current.band);
    }
    if (!sink.finish(status))
        return BandCopyOutcome::WriteFailed;
    return BandCopyOutcome::Copied;
}

uint32_t BandRowsFor(uint32_t width, uint32_t step)
{
    step = std::max<uint32_t>(step, 1);
    const uint64_t rowBytes = std::max<uint64_t>(static_cast<uint64_t>(StrideForWidth(width)) * 3, 1);
    const uint64_t rows = std::min(kBandBytes, ImageAllocationLimit()) / rowBytes;
    const uint64_t unit =
        rows >= static_cast<uint64_t>(kAlignedRows) * step ? static_cast<uint64_t>(kAlignedRows) * step : step;
    return static_cast<uint32_t>(std::max<uint64_t>(rows / unit * unit, step));
}
