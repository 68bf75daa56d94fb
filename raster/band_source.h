// Pixels handed out a horizontal band at a time. The tiling worker and the converter
// read their source through this interface, so a file can be cut into tiles while only
// one band of it is in memory. Implementations: an image already in memory, and the
// band read of raster/block_reads over each format's block reader (OpenTiffBandSource
// and its kin).
#pragma once

#include <cstdint>
#include <memory>

#include "base/file.h"
#include "base/status.h"
#include "raster/raster_image.h"

class BandSource {
public:
    virtual ~BandSource() = default;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    /// Fills `band` with the picture rows [top, top + rows) of the source, as a 24-bit
    /// image `rows` high (its picture row 0 is the source's row `top`). Bands must be
    /// asked for from the top down, each starting at or below the start of the one
    /// before; a file reader decodes only what the band needs. False, with the reason
    /// in `status`, when the band cannot be read whole: the source is then spent. `band`
    /// may come in holding an earlier band of the same size, whose memory is reused;
    /// on success every pixel of it has been written.
    virtual bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) = 0;

    /// An image in memory serves its rows without a copy; null for a file reader.
    virtual const CRasterImage* wholeImage() const { return nullptr; }

protected:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

/// The rows of an image in memory. The image must outlive the source and stay unchanged.
class MemoryBandSource : public BandSource {
public:
    explicit MemoryBandSource(const CRasterImage& image);
    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override;
    const CRasterImage* wholeImage() const override { return &m_image; }

private:
    const CRasterImage& m_image;
};

/// Checks a band request against the source and the image-size limit (which applies
/// to the band, not to the file) and creates `band` for it. A `band` that already has
/// the band's size is kept as it is, without clearing: a reader that succeeds writes
/// every pixel of it.
bool CreateBand(const BandSource& source, uint32_t top, uint32_t rows, CRasterImage& band, Status* status);

/// The bands of `source`, which reads the file `path` whose stamp was `stamp` when it
/// was opened. A band asked for after the file changed fails, and so does the last
/// band when the file changed while it was read, so nothing is written from a file
/// that is not the one opened: the reason names the file and says it changed.
std::unique_ptr<BandSource> StampCheckedBands(std::unique_ptr<BandSource> source, std::string path, FileStamp stamp);
