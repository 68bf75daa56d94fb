// Recorded pixel edits: consecutive brightness changes are folded into one change per
// run (the composition of the limited additions, exactly as applying them one by one),
// greyscale in between is applied where it was made.
#include "raster/pixel_edits.h"

#include <utility>

void PixelEdits::addBrightness(int offset) { m_edits.push_back(PixelEdit{PixelEdit::Kind::Brightness, offset}); }

void PixelEdits::addGreyscale() { m_edits.push_back(PixelEdit{PixelEdit::Kind::Greyscale, 0}); }

void PixelEdits::applyToPixels(uint8_t* pixels, uint32_t count, size_t bytesPerPixel) const
{
    size_t i = 0;
    while (i < m_edits.size()) {
        if (m_edits[i].kind == PixelEdit::Kind::Greyscale) {
            GreyPixels(pixels, count, bytesPerPixel);
            ++i;
            continue;
        }
        ChannelShift change;
        for (; i < m_edits.size() && m_edits[i].kind == PixelEdit::Kind::Brightness; ++i)
            change.then(m_edits[i].offset);
        ShiftChannels(pixels, count, bytesPerPixel, change);
    }
}

void PixelEdits::applyToImage(CRasterImage& image) const
{
    if (!image.bits || image.bitsPerPixel != 24 || m_edits.empty())
        return;
    // Row by row: the padding at the end of each row is written to BMP files as it
    // stands, and must stay as the in-memory operations leave it.
    for (uint32_t row = 0; row < image.height; ++row)
        applyToPixels(image.memoryRow(row), image.width);
}

EditedBandSource::EditedBandSource(BandSource& source, const PixelEdits& edits) : m_source(source), m_edits(edits)
{
    m_width = source.width();
    m_height = source.height();
}

bool EditedBandSource::readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status)
{
    if (!m_source.readBand(top, rows, band, status))
        return false;
    m_edits.applyToImage(band);
    return true;
}

namespace {

// The fastest reader of a source's rows from the top down.
std::unique_ptr<BandSource> RowsOf(RegionSource& source)
{
    if (std::unique_ptr<BandSource> bands = source.openBandReader())
        if (bands->width() == source.width() && bands->height() == source.height())
            return bands;
    return std::make_unique<RegionBandSource>(source);
}

}  // namespace

EditedRegionBands::EditedRegionBands(std::shared_ptr<RegionSource> source, const PixelEdits& edits)
    : m_source(std::move(source)), m_rows(RowsOf(*m_source)), m_edited(*m_rows, edits)
{
    m_width = m_edited.width();
    m_height = m_edited.height();
}

bool EditedRegionBands::readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status)
{
    return m_edited.readBand(top, rows, band, status);
}
