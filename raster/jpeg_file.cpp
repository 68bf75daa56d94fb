// JPEG reading and writing through libjpeg-turbo's 6b interface. Each direction is an
// outer C++ function that owns the file and composes the status, around one small
// function that talks to the library under setjmp. libjpeg reports fatal errors
// through error_exit, which here saves the library's message and longjmps back to
// that function; warnings are not printed, but the one that says the data ran out is
// noted. Greyscale and three-component files decode without conversion into the
// image's memory rows (libjpeg-turbo's BGR colour space matches the image's byte
// order); CMYK and YCCK files decode to CMYK rows that are turned into blue, green,
// red here. The writer encodes straight from the memory rows; the row sink does the
// same a band at a time, with the same settings.
//
// A file whose data ends early is decoded only as far as its data goes: the decoder
// would otherwise make up every row after the end, touching (and spending time on)
// the whole of an image that a few bytes can declare as gigabytes. Rows past the
// data are never written, so their memory stays untouched and black.
#include "raster/jpeg_file.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/c_format.h"
#include "base/file.h"
#include "raster/block_reads.h"
#include "raster/jpeg_error.h"

namespace {

// A genuine progressive file has about ten scans; every scan of a progressive file
// passes over the whole coefficient buffer, so a small file repeating a scan
// thousands of times would keep the decoder busy for minutes.
constexpr int kMaxScans = 500;
constexpr size_t kStdioBufferBytes = 1 << 20;
constexpr JDIMENSION kRowsPerCall = 16;

// Everything the library touches lives in these plain structs, owned by the outer
// function's frame rather than by the frame that calls setjmp: after a longjmp, locals
// of the setjmp frame that changed since the setjmp are indeterminate unless volatile,
// and the library changes these constantly.
struct ReadContext {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
};

struct WriteContext {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
};

// Source of the compressed data: an open file or a buffer in memory.
struct JpegSource {
    std::FILE* file = nullptr;
    const uint8_t* bytes = nullptr;
    size_t byteCount = 0;
};

// Creates the decompressor on `source` and reads the header. Called under the
// caller's setjmp: a fatal error returns there.
void StartReading(j_decompress_ptr cinfo, const JpegSource& source)
{
    jpeg_create_decompress(cinfo);
    if (source.file)
        jpeg_stdio_src(cinfo, source.file);
    else
        jpeg_mem_src(cinfo, source.bytes, source.byteCount);
    jpeg_read_header(cinfo, TRUE);
}

// Chooses the decoder's output colour space for the file's own: blue, green, red for
// greyscale and three-component files, CMYK (converted afterwards) for CMYK and YCCK
// files. False with a reason for anything else.
bool ChooseOutputColour(j_decompress_ptr cinfo, bool& cmyk, Status* reason)
{
    cmyk = false;
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo->out_color_space = JCS_EXT_BGR;
        return true;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        cmyk = true;
        return true;
    default:
        Fail(reason, StatusCode::kNotSupported,
             CFormat("JPEG with %d components in an unknown colour space is not supported", cinfo->num_components));
        return false;
    }
}

// CMYK rows into blue, green, red. Files with an Adobe marker (Photoshop's, and most
// others) store the values inverted, 255 meaning no ink; plain files store the ink.
void CmykToBgr(const JSAMPLE* cmyk, uint8_t* target, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, target += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        target[0] = Scale255(y, k);
        target[1] = Scale255(m, k);
        target[2] = Scale255(c, k);
    }
}

// Picture rows decoded from real data when the decoder was in `scan` at iMCU row
// `iMCURow`: all of them once the first scan was complete (later scans of a progressive
// file only refine), else those of the iMCU rows (bands of 8 or 16 rows) before it.
JDIMENSION RowsWithData(j_decompress_ptr cinfo, int scan, JDIMENSION iMCURow)
{
    if (scan > 1 || iMCURow >= cinfo->total_iMCU_rows)
        return cinfo->output_height;
    const uint64_t rows = static_cast<uint64_t>(iMCURow) * cinfo->max_v_samp_factor * DCTSIZE;
    return rows < cinfo->output_height ? static_cast<JDIMENSION>(rows) : cinfo->output_height;
}

// The same at the decoder's position now, for data that ended between iMCU rows.
JDIMENSION RowsWithData(j_decompress_ptr cinfo)
{
    return RowsWithData(cinfo, cinfo->input_scan_number, cinfo->input_iMCU_row);
}

// Rows decoded from real data when the decoder ran short of it.
JDIMENSION RowsBeforeShortData(j_decompress_ptr cinfo, const JpegErrorManager& error)
{
    return RowsWithData(cinfo, error.shortScan, error.shortIMCURow);
}

// No object with a destructor may be alive in this frame while a library call can
// longjmp out of it (its destructor would be skipped), so only plain C data lives
// here; messages are built in temporaries that end before the next library call.
int ReadJpegDimensions(ReadContext& context, const JpegSource& source, ImageDimensions& dimensions, Status* reason)
{
    j_decompress_ptr cinfo = &context.cinfo;
    cinfo->err = &context.error.pub;
    InstallJpegErrorManager(context.error);
    if (setjmp(context.error.returnPoint)) {
        Fail(reason, StatusCode::kCorrupt, CFormat("JPEG error: %s", context.error.message));
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    StartReading(cinfo, source);
    bool cmyk = false;
    const bool accepted = ChooseOutputColour(cinfo, cmyk, reason);
    if (accepted) {
        dimensions.width = cinfo->image_width;
        dimensions.height = cinfo->image_height;
    }
    jpeg_destroy_decompress(cinfo);
    return accepted ? 1 : 0;
}

// Absorbs the scans of a multi-scan file, started in buffered-image mode, until its
// data ends, so a file cut short stops there instead of running through the whole
// image. 0 (the reason in `reason`) for a file of more scans than any genuine one has.
// Otherwise 1, with `inPart` set when the data ended before the picture was whole and
// `rowsWithData` then the rows it holds. Runs inside the caller's setjmp frame and
// keeps no state of its own that a longjmp could leave half set.
int AbsorbScans(ReadContext& context, bool& inPart, JDIMENSION& rowsWithData, Status* reason)
{
    j_decompress_ptr cinfo = &context.cinfo;
    for (;;) {
        if (cinfo->input_scan_number > kMaxScans) {
            Fail(reason, StatusCode::kTooLarge, CFormat("JPEG has more than %d scans", kMaxScans));
            return 0;
        }
        const int state = jpeg_consume_input(cinfo);
        if (context.error.dataEnded) {
            // A file that ends where a scan ends only lacks its end marker, unless the
            // decoder had to make up bits for that scan.
            inPart = !context.error.fileEnded || context.error.dataShort ||
                     (state != JPEG_SCAN_COMPLETED && state != JPEG_REACHED_EOI);
            if (inPart)
                rowsWithData = context.error.dataShort ? RowsBeforeShortData(cinfo, context.error)
                                                       : RowsWithData(cinfo);
            return 1;
        }
        if (state == JPEG_REACHED_EOI || state == JPEG_SUSPENDED)
            return 1;
    }
}

// Starts a baseline compression into `file`: blue, green, red rows in, the library's
// defaults at `quality`. 1 when started, 0 on failure (the compressor destroyed).
// Plain C data only in this frame, as in DecodeJpeg.
int StartEncode(WriteContext& context, std::FILE* file, JDIMENSION width, JDIMENSION height, int quality,
                Status* reason)
{
    j_compress_ptr cinfo = &context.cinfo;
    cinfo->err = &context.error.pub;
    InstallJpegErrorManager(context.error);
    if (setjmp(context.error.returnPoint)) {
        Fail(reason, StatusCode::kCorrupt, CFormat("JPEG error: %s", context.error.message));
        jpeg_destroy_compress(cinfo);
        return 0;
    }
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    return 1;
}

// Compresses picture rows [first, first + rows) of `band`, then finishes the file when
// `last`. 0 on failure (the compressor destroyed). Plain C data only in this frame.
int EncodeBand(WriteContext& context, const CRasterImage& band, uint32_t first, uint32_t rows, bool last,
               Status* reason)
{
    j_compress_ptr cinfo = &context.cinfo;
    JSAMPROW targets[kRowsPerCall];
    if (setjmp(context.error.returnPoint)) {
        Fail(reason, StatusCode::kCorrupt, CFormat("JPEG error: %s", context.error.message));
        jpeg_destroy_compress(cinfo);
        return 0;
    }
    for (uint32_t done = 0; done < rows;) {
        const uint32_t count = rows - done < kRowsPerCall ? rows - done : kRowsPerCall;
        // The library only reads the rows.
        for (uint32_t i = 0; i < count; ++i)
            targets[i] = const_cast<JSAMPROW>(band.pictureRow(first + done + i));
        const JDIMENSION taken = jpeg_write_scanlines(cinfo, targets, count);
        if (taken == 0) {
            Fail(reason, StatusCode::kIoError, "JPEG encoder took no rows");
            jpeg_destroy_compress(cinfo);
            return 0;
        }
        done += taken;
    }
    if (last) {
        jpeg_finish_compress(cinfo);
        jpeg_destroy_compress(cinfo);
    }
    return 1;
}

// The whole image as one band.
int EncodeJpeg(WriteContext& context, std::FILE* file, const CRasterImage& image, int quality, Status* reason)
{
    return StartEncode(context, file, image.width, image.height, quality, reason) &&
           EncodeBand(context, image, 0, image.height, true, reason);
}

// Opens `path` (with a stdio buffer of `bufferBytes`, none when 0) and runs `read` on
// it; a failure's reason is given with the file name.
template <typename Read>
int ReadFromFile(const std::string& path, size_t bufferBytes, Status* status, Read read)
{
    // The stdio buffer must outlive the stream, so it is declared first.
    std::unique_ptr<char[]> buffer(bufferBytes ? new (std::nothrow) char[bufferBytes] : nullptr);
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot open \"%s\"", path.c_str()), errno));
        return 0;
    }
    if (buffer)
        std::setvbuf(file.get(), buffer.get(), _IOFBF, bufferBytes);
    JpegSource source;
    source.file = file.get();
    ReadContext context;
    Status reason;
    const int result = read(context, source, &reason);
    if (!result)
        Fail(status, Status::Error(reason.code(), CFormat("\"%s\": %s", path.c_str(), reason.message().c_str())));
    return result;
}

// Starts a decode that gives the rows from the top down: header, colour space, output
// rows. A multi-scan (progressive) file is first read whole into the decoder's
// coefficient buffer, which its later scans refine, and is then given out from there
// like any other; `rowsWithData` and `inPart` say how far its data went. Returns 1
// when started, 0 on failure (the decompressor destroyed; a colour space or scan count
// refused before any pixel). Plain C data only in this frame: no object with a
// destructor may be alive while a library call can longjmp out of it.
int StartRowDecode(ReadContext& context, const JpegSource& source, bool& cmyk, JSAMPARRAY& cmykRows,
                   JDIMENSION& rowsWithData, bool& inPart, Status* reason)
{
    j_decompress_ptr cinfo = &context.cinfo;
    cinfo->err = &context.error.pub;
    InstallJpegErrorManager(context.error);
    if (setjmp(context.error.returnPoint)) {
        Fail(reason, StatusCode::kCorrupt, CFormat("JPEG error: %s", context.error.message));
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    StartReading(cinfo, source);
    if (!ChooseOutputColour(cinfo, cmyk, reason)) {
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    // The library's own buffers (a whole-image coefficient buffer for progressive
    // files) obey the same budget as images; beyond it the decode fails.
    cinfo->mem->max_memory_to_use = static_cast<long>(ImageAllocationLimit());
    // Multi-scan files are taken in buffered-image mode, so that absorbing their scans
    // can stop where the data ends instead of running through the whole image.
    const bool multiScan = jpeg_has_multiple_scans(cinfo);
    cinfo->buffered_image = multiScan ? TRUE : FALSE;
    jpeg_start_decompress(cinfo);
    rowsWithData = cinfo->output_height;
    inPart = false;
    if (multiScan) {
        if (!AbsorbScans(context, inPart, rowsWithData, reason)) {
            jpeg_destroy_decompress(cinfo);
            return 0;
        }
        jpeg_start_output(cinfo, cinfo->input_scan_number);
    }
    cmykRows = nullptr;
    if (cmyk)
        cmykRows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * 4, kRowsPerCall);
    return 1;
}

// Decodes the next `rows` scanlines, top first, into the rows of `target`: straight for
// blue, green, red output, through the CMYK rows otherwise. A single-scan file decodes
// as it reads: once the decoder has made up bits, the rows from there on are not the
// file's, so they go back to black, `rowsWithData` is lowered to where the data went and
// the result is 2. 1 when every row was decoded, and the decode is finished once the
// last row is; 0 on failure (the decompressor destroyed). Plain C data only in this
// frame, as in StartRowDecode.
int DecodeRows(ReadContext& context, bool cmyk, JSAMPARRAY cmykRows, const BlockTarget& target, JDIMENSION rows,
               JDIMENSION& rowsWithData, Status* reason)
{
    j_decompress_ptr cinfo = &context.cinfo;
    JSAMPROW targets[kRowsPerCall];
    if (setjmp(context.error.returnPoint)) {
        Fail(reason, StatusCode::kCorrupt, CFormat("JPEG error: %s", context.error.message));
        jpeg_destroy_decompress(cinfo);
        return 0;
    }
    const JDIMENSION width = cinfo->output_width;
    const JDIMENSION top = cinfo->output_scanline;
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < top + rows) {
        const JDIMENSION first = cinfo->output_scanline - top;
        const JDIMENSION count = rows - first < kRowsPerCall ? rows - first : kRowsPerCall;
        for (JDIMENSION i = 0; i < count; ++i)
            targets[i] = cmyk ? cmykRows[i] : target.row(first + i);
        const JDIMENSION got = jpeg_read_scanlines(cinfo, targets, count);
        if (got == 0) {
            Fail(reason, StatusCode::kCorrupt, "JPEG decoder returned no rows");
            jpeg_destroy_decompress(cinfo);
            return 0;
        }
        if (cmyk)
            for (JDIMENSION i = 0; i < got; ++i)
                CmykToBgr(cmykRows[i], target.row(first + i), width, inverted);
        // A file that only lacks its end marker reaches its end while its last rows are
        // decoded, and is complete.
        if (!cinfo->buffered_image && context.error.dataShort) {
            rowsWithData = RowsBeforeShortData(cinfo, context.error);
            for (JDIMENSION y = rowsWithData > top ? rowsWithData - top : 0; y < first + got; ++y)
                std::memset(target.row(y), 0, static_cast<size_t>(width) * 3);
            return 2;
        }
    }
    if (cinfo->output_scanline == cinfo->output_height) {
        // Every row is in place: an error while finishing no longer costs the image.
        if (setjmp(context.error.returnPoint) == 0) {
            if (cinfo->buffered_image)
                jpeg_finish_output(cinfo);
            jpeg_finish_decompress(cinfo);
        }
        jpeg_destroy_decompress(cinfo);
    }
    return 1;
}

// Rows decoded a block at a time.
constexpr uint32_t kBlockRows = kRowsPerCall;

// The block reader: blocks of rows as wide as the image, from the top down, the
// decoder's own order. A progressive file is held as the decoder's coefficient buffer.
class JpegBlockReader : public BlockReader {
public:
    JpegBlockReader(std::string path) : m_path(std::move(path)), m_context(std::make_unique<ReadContext>()) {}
    ~JpegBlockReader() override
    {
        if (m_live)
            jpeg_destroy_decompress(&m_context->cinfo);
    }
    JpegBlockReader(const JpegBlockReader&) = delete;
    JpegBlockReader& operator=(const JpegBlockReader&) = delete;

    /// Opens the file (or takes `bytes` when given) and starts the decode; false with
    /// the reason, naming the file when there is one.
    bool open(const uint8_t* bytes, size_t byteCount, Status* status)
    {
        JpegSource source;
        if (bytes) {
            source.bytes = bytes;
            source.byteCount = byteCount;
        } else {
            m_buffer.reset(new (std::nothrow) char[kStdioBufferBytes]);
            m_file.reset(std::fopen(m_path.c_str(), "rb"));
            if (!m_file) {
                Fail(status, PosixError(CFormat("cannot open \"%s\"", m_path.c_str()), errno));
                return false;
            }
            if (m_buffer)
                std::setvbuf(m_file.get(), m_buffer.get(), _IOFBF, kStdioBufferBytes);
            source.file = m_file.get();
        }
        Status reason;
        bool inPart = false;
        if (!StartRowDecode(*m_context, source, m_cmyk, m_cmykRows, m_rowsWithData, inPart, &reason)) {
            Fail(status, m_path.empty() ? reason
                                        : Status::Error(reason.code(), CFormat("\"%s\": %s", m_path.c_str(),
                                                                               reason.message().c_str())));
            return false;
        }
        m_live = true;
        const jpeg_decompress_struct& cinfo = m_context->cinfo;
        BlockLevel level;
        level.width = cinfo.output_width;
        level.height = cinfo.output_height;
        level.blockWidth = level.width;
        level.blockHeight = kBlockRows;
        m_levels.push_back(level);
        // A progressive file may hold every row in coarse form while its later scans
        // are missing; the picture is still not the file's.
        if (inPart)
            m_knownDamage = dataEnds(cinfo.input_scan_number);
        return true;
    }

    BlockOrder order() const override { return BlockOrder::TopDown; }

    bool readBlock(uint32_t, uint32_t, uint32_t row, const BlockTarget& target, Status* status) override
    {
        const BlockLevel& level = m_levels[0];
        const uint32_t first = row * kBlockRows;
        const uint32_t rows = level.blockHeightAt(row);
        const auto black = [&](uint32_t from) {
            if (!target.cleared)
                for (uint32_t y = from; y < rows; ++y)
                    std::memset(target.row(y), 0, size_t{level.width} * 3);
        };
        if (m_live && first < m_rowsWithData) {
            if (m_context->cinfo.output_scanline != first) {
                black(0);
                Fail(status, StatusCode::kInvalidArgument, "JPEG rows are read from the top down, each once");
                return false;
            }
            const JDIMENSION wanted = std::min<JDIMENSION>(rows, m_rowsWithData - first);
            Status reason;
            const int decoded = DecodeRows(*m_context, m_cmyk, m_cmykRows, target, wanted, m_rowsWithData, &reason);
            // Destroyed by the decode when it failed or finished; data that ran out in
            // the last rows leaves it to the destructor.
            if (decoded == 0 || (decoded == 1 && m_context->cinfo.output_scanline == level.height))
                m_live = false;
            if (decoded == 0) {
                m_failure = reason;
                black(0);
                Fail(status, reason);
                return false;
            }
            if (decoded == 1 && wanted == rows)
                return true;
            if (m_knownDamage.ok())
                m_knownDamage = dataEnds(0);
        }
        // Rows past the file's data, or past a failure, stay black.
        black(m_rowsWithData > first ? std::min(m_rowsWithData - first, rows) : 0);
        Fail(status, !m_failure.ok() ? m_failure : m_knownDamage.ok() ? dataEnds(0) : m_knownDamage);
        return false;
    }

    /// Another decode of the file from its start (none for bytes in memory).
    std::unique_ptr<BlockReader> clone(Status* status) const override
    {
        if (m_path.empty())
            return nullptr;
        auto reader = std::make_unique<JpegBlockReader>(m_path);
        return reader->open(nullptr, 0, status) ? std::move(reader) : nullptr;
    }

private:
    // Why the picture is not the file's: its data ends before the rows do, or in scan
    // `scan` (a progressive file whose every row has data from its first scans).
    Status dataEnds(int scan) const
    {
        const uint32_t height = m_levels[0].height;
        if (m_rowsWithData < height || scan == 0)
            return Status::Corrupt(CFormat("JPEG data ends after %u of %u rows", m_rowsWithData, height));
        return Status::Corrupt(CFormat("JPEG data ends in scan %d", scan));
    }

    std::string m_path;  // empty for bytes in memory
    std::unique_ptr<char[]> m_buffer;  // the stdio buffer outlives the stream
    FilePtr m_file;
    std::unique_ptr<ReadContext> m_context;
    bool m_live = false;  // the decompressor exists
    bool m_cmyk = false;
    JSAMPARRAY m_cmykRows = nullptr;
    JDIMENSION m_rowsWithData = 0;  // the rows the file's data holds, as far as is known
    Status m_failure;  // the decoder's error that ended the decode
};

}  // namespace

std::unique_ptr<BlockReader> OpenJpegBlockReader(const std::string& path, int, ImageDimensions*, Status* status)
{
    auto reader = std::make_unique<JpegBlockReader>(path);
    if (!reader->open(nullptr, 0, status))
        return nullptr;
    return reader;
}

int ReadJpegFile(const std::string& path, CRasterImage& image, Status* status)
{
    return ReadWholeWith<OpenJpegBlockReader>(path, image, status);
}

int ReadJpegHeader(const std::string& path, ImageDimensions& dimensions, Status* status)
{
    // The header is near the start: the library's own small reads are enough.
    return ReadFromFile(path, 0, status, [&dimensions](ReadContext& context, const JpegSource& source, Status* reason) {
        return ReadJpegDimensions(context, source, dimensions, reason);
    });
}

int DecodeJpegBuffer(size_t byteCount, const uint8_t* bytes, CRasterImage& image, Status* status)
{
    auto reader = std::make_unique<JpegBlockReader>("");
    Status reason;
    if (!reader->open(bytes ? bytes : reinterpret_cast<const uint8_t*>(""), bytes ? byteCount : 0, &reason))
        reader.reset();
    return ReadWholeImage(std::move(reader), {}, reason, "", image, status);
}

std::unique_ptr<BandSource> OpenJpegBandSource(const std::string& path)
{
    return BandsWith<OpenJpegBlockReader>(path, 0);
}

int WriteJpegFile(const std::string& path, const CRasterImage& image, int quality, Status* status)
{
    if (!image.bits || image.width == 0 || image.height == 0) {
        Fail(status, StatusCode::kInvalidArgument, CFormat("no image to write to \"%s\"", path.c_str()));
        return 0;
    }
    if (image.bitsPerPixel != 24) {
        Fail(status, StatusCode::kNotSupported, CFormat("cannot write a %u-bit image as JPEG", image.bitsPerPixel));
        return 0;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kStdioBufferBytes]);
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot create \"%s\"", path.c_str()), errno));
        return 0;
    }
    if (buffer)
        std::setvbuf(file.get(), buffer.get(), _IOFBF, kStdioBufferBytes);

    WriteContext context;
    Status reason;
    int result = EncodeJpeg(context, file.get(), image, quality, &reason);
    // A partly written file is closed and left where it is.
    if (std::fclose(file.release()) != 0 && result) {
        Fail(&reason, PosixError("cannot write", errno));
        result = 0;
    }
    if (!result)
        Fail(status, Status::Error(reason.code(), CFormat("\"%s\": %s", path.c_str(), reason.message().c_str())));
    return result;
}

namespace {

// A JPEG file compressed a band at a time, straight from the bands' rows.
class JpegRowSink : public RowSink {
public:
    JpegRowSink(const std::string& path, uint32_t width, uint32_t height)
        : m_path(path), m_width(width), m_height(height)
    {}
    ~JpegRowSink() override
    {
        if (m_live)
            jpeg_destroy_compress(&m_context.cinfo);
    }
    JpegRowSink(const JpegRowSink&) = delete;
    JpegRowSink& operator=(const JpegRowSink&) = delete;

    bool open(int quality, Status* status)
    {
        if (m_width == 0 || m_height == 0)
            return fail(status, Status::InvalidArgument("no image to write"));
        m_buffer.reset(new (std::nothrow) char[kStdioBufferBytes]);
        m_file.reset(std::fopen(m_path.c_str(), "wb"));
        if (!m_file) {
            Fail(status, PosixError(CFormat("cannot create \"%s\"", m_path.c_str()), errno));
            return false;
        }
        if (m_buffer)
            std::setvbuf(m_file.get(), m_buffer.get(), _IOFBF, kStdioBufferBytes);
        Status reason;
        if (!StartEncode(m_context, m_file.get(), m_width, m_height, quality, &reason))
            return fail(status, reason);
        m_live = true;
        return true;
    }

    bool writeRows(const CRasterImage& band, uint32_t first, uint32_t rows, Status* status) override
    {
        if (!m_live || !band.bits || band.bitsPerPixel != 24 || band.width != m_width || first > band.height ||
            rows > band.height - first || rows > m_height - m_written)
            return fail(status, Status::InvalidArgument("the rows given do not fit the image"));
        Status reason;
        const bool last = m_written + rows == m_height;
        if (!EncodeBand(m_context, band, first, rows, last, &reason)) {
            m_live = false;
            return fail(status, reason);
        }
        m_written += rows;
        if (last)
            m_live = false;  // finished and destroyed by the encode
        return true;
    }

    bool finish(Status* status) override
    {
        if (m_written != m_height || !m_file)
            return fail(status, Status::InvalidArgument(CFormat("%u of %u rows were given", m_written, m_height)));
        if (std::fclose(m_file.release()) != 0)
            return fail(status, PosixError("cannot write", errno));
        return true;
    }

private:
    bool fail(Status* status, const Status& reason)
    {
        if (m_live) {
            jpeg_destroy_compress(&m_context.cinfo);
            m_live = false;
        }
        m_file.reset();
        Fail(status, Status::Error(reason.code(), CFormat("\"%s\": %s", m_path.c_str(), reason.message().c_str())));
        return false;
    }

    std::string m_path;
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_written = 0;  // rows compressed so far
    std::unique_ptr<char[]> m_buffer;  // the stdio buffer outlives the stream
    FilePtr m_file;
    WriteContext m_context;
    bool m_live = false;  // the compressor exists
};

}  // namespace

std::unique_ptr<RowSink> OpenJpegRowSink(const std::string& path, uint32_t width, uint32_t height, int quality,
                                         Status* status)
{
    auto sink = std::make_unique<JpegRowSink>(path, width, height);
    if (!sink->open(quality, status))
        return nullptr;
    return sink;
}
