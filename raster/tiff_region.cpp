// The TIFF block reader: the strips or tiles of a directory and of its
// reduced-resolution copies, through the block decoder of raster/tiff_row_reader.h, on
// which raster/block_reads builds every read.
//
// A level is the image's own directory or one of its overviews (directories marked as
// reduced images that follow it, or its SubIFDs), and, for JPEG-compressed blocks, the
// same blocks decoded at 1/2, 1/4 or 1/8 of their size in the DCT (each pixel then the
// average of the reduced block that holds it). Uncompressed 8-bit strips are read in
// place, a row at a time, so a rectangle reads only the columns it samples. RGBA blocks
// counted from the picture's bottom (bottom-up orientations) are given as single rows,
// from a copy of the last block decoded.
//
// Threads: libtiff handles are not thread-safe, so each reader has handles of its own,
// one per level, opened when the level is first read; the region read gives each
// thread a reader of its own (clone()).
#include "raster/tiff_region.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "base/c_format.h"
#include "raster/block_reads.h"
#include "raster/tiff_file.h"
#include "raster/tiff_handle.h"
#include "raster/tiff_jpeg_scaled.h"
#include "raster/tiff_row_reader.h"

namespace {

// Reduced-resolution copies looked at, at most.
constexpr size_t kMaxOverviews = 32;

// Where a level's directory lies: a directory number, or a SubIFD of that directory.
struct LevelPlace {
    int directory = 0;
    uint64_t subOffset = 0;  // 0: the directory itself
    uint32_t width = 0;
    uint32_t height = 0;
};

// One open handle and its decoders. The members are destroyed in reverse order: the
// decoders end before the handle closes, and the handle before the buffer it may use.
struct TiffDecoder {
    Status status;  // libtiff's first error since the decoder was lent
    TiffCall call{&status};
    std::vector<uint8_t> rawTile;
    TiffHandle tif;
    TiffRowReader reader;
    TiffJpegScaledReader scaled;  // usable for JPEG-compressed directories
};

std::unique_ptr<TiffDecoder> OpenDecoder(const std::string& path, const LevelPlace& place, Status* status)
{
    auto decoder = std::make_unique<TiffDecoder>();
    uint32_t width = 0;
    uint32_t height = 0;
    decoder->tif = OpenDirectory(decoder->call, path, place.directory, width, height);
    if (decoder->tif && place.subOffset != 0) {
        if (!TIFFSetSubDirectory(decoder->tif.get(), place.subOffset))
            decoder->call.fail(StatusCode::kCorrupt, CFormat("%s: a reduced image cannot be read", path.c_str()));
        TIFFGetField(decoder->tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(decoder->tif.get(), TIFFTAG_IMAGELENGTH, &height);
    }
    if (decoder->tif && decoder->status.ok() && (width != place.width || height != place.height))
        decoder->call.fail(StatusCode::kCorrupt, CFormat("%s has changed since it was opened", path.c_str()));
    if (!decoder->tif || !decoder->status.ok() ||
        !decoder->reader.begin(decoder->tif.get(), decoder->call, path, decoder->rawTile)) {
        Fail(status, decoder->status.ok() ? Status::Corrupt(CFormat("cannot read %s", path.c_str())) : decoder->status);
        return nullptr;
    }
    std::error_code sizeError;
    const uint64_t fileBytes = std::filesystem::file_size(path, sizeError);
    decoder->scaled.begin(decoder->tif.get(), sizeError ? 0 : fileBytes);
    return decoder;
}

bool IsReducedImage(TIFF* tif, bool& mask)
{
    uint32_t type = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
    mask = (type & FILETYPE_MASK) != 0;
    return (type & FILETYPE_REDUCEDIMAGE) != 0;
}

// The reduced-resolution copies of directory `directory` (width x height): its SubIFDs
// when it has them, else the directories marked as reduced images that follow it
// (transparency masks among them passed over). Copies that are not smaller are left.
std::vector<LevelPlace> FindOverviews(const std::string& path, int directory, uint32_t width, uint32_t height)
{
    std::vector<LevelPlace> found;
    Status ignored;  // a copy that cannot be read is simply not used
    TiffCall call(&ignored);
    uint32_t w = 0;
    uint32_t h = 0;
    TiffHandle tif = OpenDirectory(call, path, directory, w, h);
    if (!tif)
        return found;
    const auto add = [&](int number, uint64_t offset) {
        bool mask = false;
        uint32_t levelWidth = 0;
        uint32_t levelHeight = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &levelWidth);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &levelHeight);
        if (IsReducedImage(tif.get(), mask) && !mask && levelWidth > 0 && levelHeight > 0 && levelWidth < width &&
            levelHeight < height)
            found.push_back(LevelPlace{number, offset, levelWidth, levelHeight});
    };
    uint16_t count = 0;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &count, &offsets) == 1 && count > 0 && offsets) {
        const std::vector<uint64_t> list(offsets, offsets + std::min<size_t>(count, kMaxOverviews));
        for (const uint64_t offset : list)
            if (offset != 0 && TIFFSetSubDirectory(tif.get(), offset))
                add(directory, offset);
        return found;
    }
    for (int number = directory + 1; found.size() < kMaxOverviews && TIFFReadDirectory(tif.get()); ++number) {
        bool mask = false;
        if (!IsReducedImage(tif.get(), mask))
            break;
        add(number, 0);
    }
    return found;
}

// Why a directory could not be read whole, in the same words whether it was read whole
// or a band at a time: libtiff's own ("Read error at scanline 4294967295") tell a user
// nothing. `rowsRead` is the number of rows above the first damaged one.
Status RowsReadStatus(uint32_t rowsRead, uint32_t height)
{
    if (rowsRead == 0)
        return Status::Corrupt(CFormat("none of the %u rows could be read", height));
    return Status::Corrupt(CFormat("only the first %u of %u rows could be read", rowsRead, height));
}

// One level: a directory, whole (scale 1) or its JPEG blocks reduced by `scale`.
struct LevelPlan {
    uint32_t place = 0;  // in TiffPlan::places
    uint32_t scale = 1;
};

// What opening found out, fixed from then on and shared by the clones of a reader.
struct TiffPlan {
    std::string path;
    std::vector<LevelPlace> places;  // the image first, then its overviews
    std::vector<bool> fromBottom;  // per place: RGBA blocks counted from the bottom
    std::vector<LevelPlan> levels;  // as the reader's levels
    BlockOrder order = BlockOrder::Any;  // top down only for one compressed strip too large to buffer
};

class TiffBlockReader : public BlockReader {
public:
    TiffBlockReader(std::shared_ptr<const TiffPlan> plan, std::vector<BlockLevel> levels,
                    std::vector<std::unique_ptr<TiffDecoder>> decoders)
        : m_plan(std::move(plan)), m_decoders(std::move(decoders))
    {
        m_levels = std::move(levels);
        m_decoders.resize(m_plan->places.size());
        m_blocks.resize(m_plan->places.size());
    }

    BlockOrder order() const override { return m_plan->order; }

    bool readBlock(uint32_t level, uint32_t column, uint32_t row, const BlockTarget& target, Status* status) override
    {
        const LevelPlan& plan = m_plan->levels[level];
        const BlockLevel& shape = m_levels[level];
        const uint32_t columns = target.columns ? target.columns : shape.blockWidthAt(column);
        const uint32_t rows = shape.blockHeightAt(row);
        Status reason;
        TiffDecoder* decoder = decoderFor(plan.place, &reason);
        bool decoded = false;
        if (decoder) {
            decoder->status = Status();
            if (plan.scale > 1)
                decoded = readScaled(*decoder, plan.scale, column, row, target);
            else if (m_plan->fromBottom[plan.place])
                decoded = copyFromBottomBlock(plan.place, *decoder, row, target);
            else if (shape.inPlace)
                decoded = readInPlace(*decoder, row, target.columns ? target.left : 0, columns, target);
            else
                decoded = decodeCell(*decoder, shape, column, row, target);
            if (!decoded) {
                reason = decoder->status.ok()
                             ? Status::Corrupt(CFormat("the data of row %u cannot be decoded", row * shape.blockHeight))
                             : decoder->status;
                if (level == 0)
                    noteFailedRow(*decoder, row);
            }
        }
        if (decoded)
            return true;
        if (!target.cleared)
            for (uint32_t y = 0; y < rows; ++y)
                std::memset(target.row(y), 0, size_t{columns} * 3);
        Fail(status, reason);
        return false;
    }

    Status readDamage(const Status&) const override
    {
        const uint32_t counted = m_decoders[0] ? m_decoders[0]->reader.firstFailedRow() : UINT32_MAX;
        return RowsReadStatus(std::min(m_firstFailedRow, counted), m_levels[0].height);
    }

    std::unique_ptr<BlockReader> clone(Status*) const override
    {
        return std::make_unique<TiffBlockReader>(m_plan, m_levels, std::vector<std::unique_ptr<TiffDecoder>>{});
    }

private:
    TiffDecoder* decoderFor(uint32_t place, Status* status)
    {
        if (!m_decoders[place])
            m_decoders[place] = OpenDecoder(m_plan->path, m_plan->places[place], status);
        return m_decoders[place].get();
    }

    bool decodeCell(TiffDecoder& decoder, const BlockLevel& shape, uint32_t column, uint32_t row,
                    const BlockTarget& target)
    {
        const uint32_t top = row * shape.blockHeight;
        const uint32_t rows = shape.blockHeightAt(row);
        // Only the block's own rows: a failed scanline would clear its strip's earlier
        // rows, which belong to blocks given out already.
        const RowTarget rowTarget = [&target, top, rows](uint32_t y) -> uint8_t* {
            return y >= top && y - top < rows ? target.row(y - top) : nullptr;
        };
        return decoder.reader.decodeCell(row, column, rowTarget);
    }

    // Columns [left, left + columns) of picture row `y` of a directory whose rows lie in
    // the file as their samples.
    bool readInPlace(TiffDecoder& decoder, uint32_t y, uint32_t left, uint32_t columns, const BlockTarget& target)
    {
        const size_t bytes = size_t{columns} * decoder.reader.samples();
        if (m_samples.size() < bytes)
            m_samples.resize(bytes);
        if (!decoder.reader.readRowSamples(y, left, columns, m_samples.data()))
            return false;
        ConvertSamples(m_samples.data(), decoder.reader.samples(), columns, target.top);
        return true;
    }

    bool readScaled(TiffDecoder& decoder, uint32_t scale, uint32_t column, uint32_t row, const BlockTarget& target)
    {
        uint32_t columns = 0;
        uint32_t rows = 0;
        decoder.scaled.scaledSize(row, column, scale, columns, rows);
        const size_t span = size_t{columns} * 3;
        if (m_scaled.size() < span * rows)
            m_scaled.resize(span * rows);
        std::string why;
        if (!decoder.scaled.decode(row, column, scale, m_scaled.data(), why)) {
            decoder.call.fail(StatusCode::kCorrupt, why);
            return false;
        }
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(target.row(y), m_scaled.data() + y * span, span);
        return true;
    }

    // Picture row `y` of a directory whose blocks are counted from the bottom, from the
    // block that holds it (decoded once into the place's copy).
    bool copyFromBottomBlock(uint32_t place, TiffDecoder& decoder, uint32_t y, const BlockTarget& target)
    {
        BottomBlock& copy = m_blocks[place];
        const uint32_t width = m_plan->places[place].width;
        const uint32_t k = decoder.reader.blockOf(y);
        uint32_t top = 0;
        uint32_t rows = 0;
        decoder.reader.blockRows(k, top, rows);
        if (k != copy.index) {
            if (k == copy.failed)
                return false;
            copy.index = UINT32_MAX;
            if (!copy.image.bits && !copy.image.Create(width, decoder.reader.maxBlockRows(), 24, &decoder.status))
                return false;
            if (!decoder.reader.decodeBlock(k, ImageRowsTarget(copy.image, top))) {
                copy.failed = k;
                return false;
            }
            copy.index = k;
        }
        std::memcpy(target.row(0), copy.image.pictureRow(y - top), size_t{width} * 3);
        return true;
    }

    // The first row of the picture's blocks that failed, as the block decoder counts
    // them: a strip read in place fails from its first row.
    void noteFailedRow(TiffDecoder& decoder, uint32_t row)
    {
        if (!m_levels[0].inPlace)
            return;  // the block decoder keeps count itself
        uint32_t top = 0;
        uint32_t rows = 0;
        decoder.reader.blockRows(decoder.reader.blockOf(row), top, rows);
        m_firstFailedRow = std::min(m_firstFailedRow, top);
    }

    struct BottomBlock {
        CRasterImage image;
        uint32_t index = UINT32_MAX;
        uint32_t failed = UINT32_MAX;
    };

    std::shared_ptr<const TiffPlan> m_plan;
    std::vector<std::unique_ptr<TiffDecoder>> m_decoders;  // per place, opened when first read
    std::vector<BottomBlock> m_blocks;  // per place
    std::vector<uint8_t> m_samples;  // one row part read in place
    std::vector<uint8_t> m_scaled;  // one reduced JPEG block
    uint32_t m_firstFailedRow = UINT32_MAX;
};

// The block grid of a directory's level as its decoder gives it, and whether its RGBA
// blocks are counted from the bottom.
BlockLevel DirectoryLevel(const TiffDecoder& decoder, const LevelPlace& place, uint32_t reduction, bool& fromBottom)
{
    BlockLevel level;
    level.width = place.width;
    level.height = place.height;
    level.reduction = reduction;
    level.exact = reduction == 1;
    uint32_t firstTop = 0;
    uint32_t firstRows = 0;
    decoder.reader.blockRows(0, firstTop, firstRows);
    fromBottom = firstTop != 0;
    level.inPlace = decoder.reader.readsRowSamples();
    level.blockWidth = level.inPlace ? place.width : std::min(place.width, decoder.reader.cellWidth());
    level.blockHeight = fromBottom || level.inPlace ? 1 : decoder.reader.maxBlockRows();
    return level;
}

/// The reduced JPEG decodings of a level: block grids divided by the scale, offered
/// only where the blocks divide evenly so the grid covers the level exactly.
void AddScaledLevels(const TiffDecoder& decoder, const LevelPlace& place, uint32_t placeIndex, uint32_t reduction,
                     std::vector<BlockLevel>& levels, std::vector<LevelPlan>& plans)
{
    const TiffJpegScaledReader& scaled = decoder.scaled;
    if (!scaled.usable())
        return;
    for (const uint32_t scale : {2u, 4u, 8u}) {
        const bool columnsFit = scaled.blockWidth() % scale == 0 || scaled.blockWidth() >= place.width;
        const bool rowsFit = scaled.blockHeight() % scale == 0 || scaled.blockHeight() >= place.height;
        if (!columnsFit || !rowsFit)
            continue;
        BlockLevel level;
        level.width = (place.width + scale - 1) / scale;
        level.height = (place.height + scale - 1) / scale;
        level.reduction = reduction * scale;
        level.exact = false;
        level.blockWidth = std::min(level.width, (scaled.blockWidth() + scale - 1) / scale);
        level.blockHeight = std::min(level.height, (scaled.blockHeight() + scale - 1) / scale);
        levels.push_back(level);
        plans.push_back(LevelPlan{placeIndex, scale});
    }
}

}  // namespace

std::unique_ptr<BlockReader> OpenTiffBlockReader(const std::string& path, int directory, ImageDimensions* headerSize,
                                                 Status* status)
{
    Status reason;
    uint32_t width = 0;
    uint32_t height = 0;
    {
        TiffCall call(&reason);
        if (!OpenDirectory(call, path, directory, width, height)) {
            Fail(status, reason);
            return nullptr;
        }
    }
    if (headerSize)
        *headerSize = ImageDimensions{width, height};
    const LevelPlace image{directory, 0, width, height};
    std::unique_ptr<TiffDecoder> first = OpenDecoder(path, image, status);
    if (!first)
        return nullptr;
    auto plan = std::make_shared<TiffPlan>();
    plan->path = path;
    std::vector<std::unique_ptr<TiffDecoder>> decoders;
    plan->order = first->reader.randomRowAccess() ? BlockOrder::Any : BlockOrder::TopDown;
    plan->places.push_back(image);
    decoders.push_back(std::move(first));
    // Overviews serve reads by rectangle, which a file read from the top down has not.
    if (decoders[0]->reader.randomRowAccess())
        for (const LevelPlace& place : FindOverviews(path, directory, width, height)) {
            Status ignored;  // a copy whose layout is refused is not used
            if (std::unique_ptr<TiffDecoder> decoder = OpenDecoder(path, place, &ignored)) {
                plan->places.push_back(place);
                decoders.push_back(std::move(decoder));
            }
        }
    // Every level with its plan, by growing reduction; of equal ones, the overview first.
    std::vector<std::pair<BlockLevel, LevelPlan>> found;
    plan->fromBottom.assign(plan->places.size(), false);
    for (uint32_t p = 0; p < plan->places.size(); ++p) {
        const LevelPlace& place = plan->places[p];
        const uint32_t reduction = p == 0 ? 1 : std::max(1u, (width + place.width / 2) / place.width);
        if (p > 0 && reduction < 2)
            continue;
        bool fromBottom = false;
        found.emplace_back(DirectoryLevel(*decoders[p], place, reduction, fromBottom), LevelPlan{p, 1});
        plan->fromBottom[p] = fromBottom;
        std::vector<BlockLevel> scaledLevels;
        std::vector<LevelPlan> scaledPlans;
        AddScaledLevels(*decoders[p], place, p, reduction, scaledLevels, scaledPlans);
        for (size_t i = 0; i < scaledLevels.size(); ++i)
            found.emplace_back(scaledLevels[i], scaledPlans[i]);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.reduction != b.first.reduction ? a.first.reduction < b.first.reduction
                                                      : a.second.scale < b.second.scale;
    });
    std::vector<BlockLevel> levels;
    for (const auto& [level, levelPlan] : found) {
        levels.push_back(level);
        plan->levels.push_back(levelPlan);
    }
    return std::make_unique<TiffBlockReader>(std::move(plan), std::move(levels), std::move(decoders));
}

std::unique_ptr<RegionSource> OpenTiffRegionSource(const std::string& path, int directory, Status* status)
{
    return RegionsWith<OpenTiffBlockReader>(path, directory, status);
}
