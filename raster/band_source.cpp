// The in-memory band source and the band checks shared by every band reader.
#include "raster/band_source.h"

#include <cstring>

#include "base/c_format.h"

MemoryBandSource::MemoryBandSource(const CRasterImage& image) : m_image(image)
{
    m_width = image.bits ? image.width : 0;
    m_height = image.bits ? image.height : 0;
}

bool MemoryBandSource::readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status)
{
    if (m_image.bitsPerPixel != 24) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no 24-bit pixels");
        return false;
    }
    if (!CreateBand(*this, top, rows, band, status))
        return false;
    const size_t span = static_cast<size_t>(m_width) * 3;
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(band.pictureRow(y), m_image.pictureRow(top + y), span);
    return true;
}

bool CreateBand(const BandSource& source, uint32_t top, uint32_t rows, CRasterImage& band, Status* status)
{
    if (rows == 0 || top > source.height() || rows > source.height() - top) {
        Fail(status, StatusCode::kInvalidArgument,
             CFormat("rows %u to %u lie outside the image of %u rows", top, top + rows, source.height()));
        return false;
    }
    const uint64_t bytes = static_cast<uint64_t>(StrideForWidth(source.width())) * 3 * rows;
    if (bytes > ImageAllocationLimit()) {
        Fail(status, StatusCode::kTooLarge,
             CFormat("a band of %u x %u pixels needs %llu MB, more than the limit of %llu MB", source.width(), rows,
                     static_cast<unsigned long long>(bytes >> 20),
                     static_cast<unsigned long long>(ImageAllocationLimit() >> 20)));
        return false;
    }
    // A band of this shape from an earlier call is filled again as it stands: a reader
    // that succeeds writes every pixel of the band, and the buffer is spared being
    // mapped, faulted in and cleared once per band.
    if (band.bits && band.width == source.width() && band.height == rows && band.bitsPerPixel == 24)
        return true;
    return band.Create(source.width(), rows, 24, status);
}

namespace {

class StampCheckedBandSource : public BandSource {
public:
    StampCheckedBandSource(std::unique_ptr<BandSource> source, std::string path, FileStamp stamp)
        : m_source(std::move(source)), m_path(std::move(path)), m_stamp(stamp)
    {
        m_width = m_source->width();
        m_height = m_source->height();
    }

    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        // Before the read, so no band of a changed file is decoded; after the last one,
        // so a change during the read is not missed either.
        if (!unchanged(status))
            return false;
        Status reason;
        if (!m_source->readBand(top, rows, band, &reason)) {
            // A file cut short under the reader fails its read: the change is the reason.
            if (unchanged(status))
                Fail(status, reason);
            return false;
        }
        return top + rows < m_height || unchanged(status);
    }

    const CRasterImage* wholeImage() const override { return m_source->wholeImage(); }

private:
    bool unchanged(Status* status) const
    {
        if (StampOfFile(m_path) == m_stamp)
            return true;
        Fail(status, StatusCode::kIoError,
             "\"" + m_path + "\" was changed or removed by another program while it was being read");
        return false;
    }

    std::unique_ptr<BandSource> m_source;
    std::string m_path;
    FileStamp m_stamp;
};

}  // namespace

std::unique_ptr<BandSource> StampCheckedBands(std::unique_ptr<BandSource> source, std::string path, FileStamp stamp)
{
    if (!source)
        return nullptr;
    return std::make_unique<StampCheckedBandSource>(std::move(source), std::move(path), stamp);
}
