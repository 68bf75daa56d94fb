// TIFF files through libtiff: the directory listing, the header-only reader, the
// reader and the 24-bit RGB PackBits writer, which takes the whole image or a band of
// rows at a time. Any thread; each call owns its handles (the writer encodes on one
// helper thread of its own).
//
// The reader never holds a whole-image RGBA raster: it is a block reader (one strip or
// tile, or a bounded block of rows, through the block decoder of
// raster/tiff_row_reader.h) on which the whole and band reads are built in
// raster/block_reads.
#include "raster/tiff_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/c_format.h"
#include "raster/block_reads.h"
#include "raster/packbits.h"
#include "raster/tiff_handle.h"
#include "raster/tiff_row_reader.h"

int ListTiffImages(const std::string& path, std::vector<TiffImageEntry>& list, Status* status)
{
    TiffCall call(status);
    TiffHandle tif = call.open(path, "rm");
    if (!tif)
        return 0;
    // Directories are visited in file order by reading each next one; libtiff stops at
    // the end of the chain and refuses loops.
    int appended = 0;
    int index = 0;
    do {
        TiffImageEntry entry;
        uint16_t bitsPerSample = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &entry.width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &entry.height);
        if (TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) == 1)
            entry.bitsPerSample = bitsPerSample;
        uint32_t subfileType = 0;
        if (TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &subfileType) == 1)
            entry.isReducedOrMask = (subfileType & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0;
        entry.directoryIndex = index;
        entry.name = CFormat("image%d", index);
        if (entry.width != 0 && entry.height != 0) {
            list.push_back(std::move(entry));
            ++appended;
        }
        ++index;
    } while (TIFFReadDirectory(tif.get()));
    return appended;
}

int ReadTiffHeader(const std::string& path, int directory, ImageDimensions& dimensions, Status* status)
{
    TiffCall call(status);
    std::vector<uint8_t> rawTile;  // outlives the handle, which may use it
    uint32_t width = 0;
    uint32_t height = 0;
    TiffHandle tif = OpenDirectory(call, path, directory, width, height);
    if (!tif)
        return 0;
    // The pixel reader's own set-up decides which layouts are read, so the headers never
    // promise an image the read refuses, nor refuse one it reads; it decodes nothing.
    TiffRowReader reader;
    if (!reader.begin(tif.get(), call, path, rawTile))
        return 0;
    dimensions.width = width;
    dimensions.height = height;
    return 1;
}

int ReadTiffFile(const std::string& path, CRasterImage& image, int directory, Status* status)
{
    ImageDimensions size;
    Status reason;
    std::unique_ptr<BlockReader> reader = OpenTiffBlockReader(path, directory, &size, &reason);
    if (!reader) {
        // A size too large to hold is the reason before the layout's.
        if (size.width == 0 || CheckImageSize(size.width, size.height, 24, status))
            Fail(status, reason);
        return 0;
    }
    // The reasons are the file's own words, without its name: the callers name it.
    return ReadWholeImage(std::move(reader), {}, {}, "", image, status);
}

std::unique_ptr<BandSource> OpenTiffBandSource(const std::string& path, int directory, Status* status)
{
    std::unique_ptr<BlockReader> reader = OpenTiffBlockReader(path, directory, nullptr, status);
    return reader ? OpenBlockBands(std::move(reader), "", status) : nullptr;
}

namespace {

// Sets the caller's extra fields. A tag libtiff does not know (the GeoTIFF tags) is
// first made known to this handle, with a 32-bit count, so no global tag extender is
// needed.
bool SetExtraFields(TIFF* tif, const TiffFields& fields)
{
    for (const TiffField& field : fields) {
        const bool text = !field.text.empty();
        const TIFFDataType type = text ? TIFF_ASCII : !field.doubles.empty() ? TIFF_DOUBLE : TIFF_SHORT;
        if (!TIFFFindField(tif, field.tag, TIFF_ANY)) {
            static const char* const kName = "extra field";
            // Text is passed without a count; values with a 32-bit one.
            const short count = text ? TIFF_VARIABLE : TIFF_VARIABLE2;
            const TIFFFieldInfo info = {field.tag,    count, count, type,
                                        FIELD_CUSTOM, 1,     !text, const_cast<char*>(kName)};
            if (TIFFMergeFieldInfo(tif, &info, 1) != 0)
                return false;
        }
        int set = 0;
        if (text)
            set = TIFFSetField(tif, field.tag, field.text.c_str());
        else if (!field.doubles.empty())
            set = TIFFSetField(tif, field.tag, static_cast<uint32_t>(field.doubles.size()), field.doubles.data());
        else
            set = TIFFSetField(tif, field.tag, static_cast<uint32_t>(field.shorts.size()), field.shorts.data());
        if (set != 1)
            return false;
    }
    return true;
}

// A 24-bit RGB PackBits TIFF written a band at a time. Strip n is the picture's row n
// (top first) with blue and red swapped, PackBits-encoded by us and handed to libtiff
// as a raw strip; libtiff writes the directory when the file is finished. Rows are
// encoded a batch at a time, half of each batch on a helper thread.
class TiffRowSink : public RowSink {
public:
    TiffRowSink(const std::string& path, uint32_t width, uint32_t height, const TiffFields& fields)
        : m_path(path), m_width(width), m_height(height), m_fields(fields)
    {}

    bool open(Status* status)
    {
        m_tif = m_call.open(m_path, TiffNeedsBigTiff(m_width, m_height) ? "w8" : "w");
        if (!m_tif)
            return fail(status);
        TIFF* t = m_tif.get();
        const bool fieldsSet =
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, m_width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, m_height) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1) && TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) && SetExtraFields(t, m_fields);
        if (!fieldsSet) {
            m_call.fail(StatusCode::kIoError, "cannot set the TIFF fields of " + m_path);
            return fail(status);
        }
        m_rowBytes = static_cast<size_t>(m_width) * 3;
        m_bound = PackBitsBound(m_rowBytes);
        m_encoded.reset(new (std::nothrow) uint8_t[m_bound * kBatchRows]);
        m_rows.reset(new (std::nothrow) uint8_t[m_rowBytes * 2]);
        if (!m_encoded || !m_rows) {
            m_call.fail(StatusCode::kTooLarge, "out of memory writing " + m_path);
            return fail(status);
        }
        return true;
    }

    bool writeRows(const CRasterImage& band, uint32_t first, uint32_t rows, Status* status) override
    {
        if (!m_tif || !band.bits || band.bitsPerPixel != 24 || band.width != m_width || first > band.height ||
            rows > band.height - first || rows > m_height - m_written) {
            m_call.fail(StatusCode::kInvalidArgument, "the rows given do not fit the image " + m_path);
            return fail(status);
        }
        for (uint32_t done = 0; done < rows;) {
            const uint32_t batch = std::min(kBatchRows, rows - done);
            if (!writeBatch(band, first + done, batch))
                return fail(status);
            done += batch;
        }
        return true;
    }

    bool finish(Status* status) override
    {
        if (!m_tif || m_written != m_height) {
            m_call.fail(StatusCode::kInvalidArgument,
                        CFormat("%u of %u rows of %s were given", m_written, m_height, m_path.c_str()));
            return fail(status);
        }
        if (TIFFFlush(m_tif.get()) != 1) {
            m_call.fail(StatusCode::kIoError, "cannot write the TIFF directory of " + m_path);
            return fail(status);
        }
        m_tif.reset();
        if (m_call.errorCount() > 0)
            return fail(status);
        return true;
    }

private:
    static constexpr uint32_t kBatchRows = 128;

    // Encodes picture rows [first, first + count) of `band` and writes them as the next strips.
    bool writeBatch(const CRasterImage& band, uint32_t first, uint32_t count)
    {
        auto encodeRows = [&](uint32_t from, uint32_t to, uint8_t* row) {
            for (uint32_t slot = from; slot < to; ++slot) {
                // Blue, green, red to red, green, blue: the same swap as reading.
                ConvertSamples(band.pictureRow(first + slot), 3, m_width, row);
                m_lengths[slot] = PackBitsEncode(row, m_rowBytes, m_encoded.get() + slot * m_bound);
            }
        };
        const uint32_t middle = count / 2;
        std::thread helper;
        try {
            if (middle > 0)
                helper = std::thread(encodeRows, 0, middle, m_rows.get() + m_rowBytes);
        } catch (const std::system_error&) {
            encodeRows(0, middle, m_rows.get() + m_rowBytes);  // no thread: do it here
        }
        encodeRows(middle, count, m_rows.get());
        if (helper.joinable())
            helper.join();
        for (uint32_t slot = 0; slot < count; ++slot, ++m_written) {
            if (TIFFWriteRawStrip(m_tif.get(), m_written, m_encoded.get() + slot * m_bound,
                                  static_cast<tmsize_t>(m_lengths[slot])) < 0) {
                m_call.fail(StatusCode::kIoError, CFormat("cannot write row %u of %s", m_written, m_path.c_str()));
                return false;
            }
        }
        return true;
    }

    bool fail(Status* status)
    {
        m_tif.reset();
        if (m_status.ok())
            m_status = Status::IoError("cannot write " + m_path);
        Fail(status, m_status);
        return false;
    }

    std::string m_path;
    uint32_t m_width;
    uint32_t m_height;
    TiffFields m_fields;
    uint32_t m_written = 0;  // strips written so far
    Status m_status;  // the first reason, ours or libtiff's
    TiffCall m_call{&m_status};
    TiffHandle m_tif;  // closed before the call goes
    size_t m_rowBytes = 0;
    size_t m_bound = 0;  // most bytes one encoded row takes
    std::unique_ptr<uint8_t[]> m_encoded;  // kBatchRows slots of m_bound bytes
    std::unique_ptr<uint8_t[]> m_rows;  // one row in file order for each thread
    size_t m_lengths[kBatchRows] = {};
};

}  // namespace

bool TiffNeedsBigTiff(uint32_t width, uint32_t height)
{
    // The most the file can take: every row PackBits-encoded at its worst, a strip offset
    // and count per row, and room for the directory and the GeoTIFF tags.
    const uint64_t mostBytes = uint64_t{PackBitsBound(size_t{width} * 3)} * height + uint64_t{height} * 8 + (1u << 20);
    return mostBytes > 0xFFFFFFFFull;
}

std::unique_ptr<RowSink> OpenTiffRowSink(const std::string& path, uint32_t width, uint32_t height, Status* status,
                                         const TiffFields& fields)
{
    if (width == 0 || height == 0) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
        return nullptr;
    }
    auto sink = std::make_unique<TiffRowSink>(path, width, height, fields);
    if (!sink->open(status))
        return nullptr;
    return sink;
}

uint64_t WriteTiffFile(const std::string& path, const CRasterImage& image, Status* status, const TiffFields& fields)
{
    if (!image.bits || image.width == 0 || image.height == 0) {
        Fail(status, StatusCode::kInvalidArgument, "the image holds no pixels");
        return 0;
    }
    std::unique_ptr<RowSink> sink = OpenTiffRowSink(path, image.width, image.height, status, fields);
    if (!sink || !sink->writeRows(image, 0, image.height, status) || !sink->finish(status))
        return 0;
    return static_cast<uint64_t>(image.width) * image.height;
}
