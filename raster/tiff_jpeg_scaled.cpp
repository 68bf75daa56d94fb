// The scaled decoder of JPEG-compressed TIFF blocks (see raster/tiff_jpeg_scaled.h).
//
// A TIFF's JPEG blocks are abbreviated streams: the quantisation and Huffman tables
// are in the directory's JPEGTables, read once into the decompressor, which keeps
// them for every block it decodes after. The colour space is the directory's, not the
// stream's guess: Photometric YCbCr blocks are converted to RGB as libtiff's RGBA
// reader converts them, RGB blocks are taken as they are. Damaged data fails the
// block rather than giving the made-up pixels libjpeg would.
#include "raster/tiff_jpeg_scaled.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/c_format.h"
#include "raster/jpeg_error.h"
#include "raster/raster_image.h"

namespace {

// Larger reduced blocks (strips of enormous width) are left to the full decode.
constexpr uint64_t kMaxScaledBlockBytes = 64ull << 20;
constexpr JDIMENSION kRowsPerCall = 4;

uint32_t Reduced(uint32_t extent, uint32_t scale)
{
    return static_cast<uint32_t>((uint64_t{extent} + scale - 1) / scale);
}

// What one block's decode needs, as plain data for the setjmp frame.
struct ScaledJob {
    const uint8_t* bytes;
    size_t byteCount;
    J_COLOR_SPACE colour;
    unsigned scale;
    JDIMENSION width;  // the stream's width
    JDIMENSION minHeight;  // its rows inside the image
    JDIMENSION maxHeight;  // the block height
    JDIMENSION columns;  // reduced columns and rows wanted
    JDIMENSION rows;
    uint8_t* scratch;  // kRowsPerCall rows of the reduced stream width
    uint8_t* pixels;
};

}  // namespace

// Everything the library touches, apart from the frames that call setjmp (see
// raster/jpeg_file.cpp).
struct TiffJpegScaledReader::Context {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    bool created;
};

namespace {

using Context = TiffJpegScaledReader::Context;

// Creates the decompressor and loads the tables stream. 1 on success, else 0 with the
// library's words in the error manager. Plain C data only in this frame: a longjmp
// skips destructors.
int StartDecompressor(Context& context, const uint8_t* tables, size_t tableBytes)
{
    j_decompress_ptr cinfo = &context.cinfo;
    cinfo->err = &context.error.pub;
    InstallJpegErrorManager(context.error);
    if (setjmp(context.error.returnPoint))
        return 0;
    context.created = true;  // a failed creation leaves nothing that destroying harms
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = static_cast<long>(ImageAllocationLimit());
    if (tableBytes == 0)
        return 1;
    jpeg_mem_src(cinfo, tables, static_cast<unsigned long>(tableBytes));
    if (jpeg_read_header(cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) {
        std::snprintf(context.error.message, sizeof context.error.message, "JPEGTables holds an image");
        return 0;
    }
    return 1;
}

// Decodes one block's stream as `job` says. 1 on success, else 0 with the reason in
// the error manager's message; the decompressor is left ready for the next block,
// tables kept, either way. Plain C data only in this frame.
int DecodeScaled(Context& context, const ScaledJob& job)
{
    j_decompress_ptr cinfo = &context.cinfo;
    JSAMPROW rows[kRowsPerCall];
    InstallJpegErrorManager(context.error);
    if (setjmp(context.error.returnPoint)) {
        jpeg_abort_decompress(cinfo);
        return 0;
    }
    jpeg_mem_src(cinfo, job.bytes, static_cast<unsigned long>(job.byteCount));
    jpeg_read_header(cinfo, TRUE);
    const int components = job.colour == JCS_GRAYSCALE ? 1 : 3;
    if (cinfo->num_components != components || cinfo->image_width != job.width || cinfo->image_height < job.minHeight ||
        cinfo->image_height > job.maxHeight) {
        std::snprintf(context.error.message, sizeof context.error.message,
                      "a block of %u x %u with %d components, expected %u x %u with %d", cinfo->image_width,
                      cinfo->image_height, cinfo->num_components, job.width, job.maxHeight, components);
        jpeg_abort_decompress(cinfo);
        return 0;
    }
    cinfo->jpeg_color_space = job.colour;
    cinfo->out_color_space = JCS_EXT_BGR;
    cinfo->scale_num = 1;
    cinfo->scale_denom = job.scale;
    jpeg_start_decompress(cinfo);
    const size_t scratchRowBytes = static_cast<size_t>(cinfo->output_width) * 3;
    const size_t rowBytes = static_cast<size_t>(job.columns) * 3;
    while (cinfo->output_scanline < job.rows) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, job.rows - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = job.scratch + i * scratchRowBytes;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
        // Bits the decoder had to make up mean the data is damaged or cut short.
        if (got == 0 || context.error.dataShort) {
            std::snprintf(context.error.message, sizeof context.error.message, "JPEG data ends early");
            jpeg_abort_decompress(cinfo);
            return 0;
        }
        for (JDIMENSION i = 0; i < got; ++i)
            std::memcpy(job.pixels + (first + i) * rowBytes, rows[i], rowBytes);
    }
    // Rows past the image's edge are not wanted.
    jpeg_abort_decompress(cinfo);
    return 1;
}

}  // namespace

TiffJpegScaledReader::TiffJpegScaledReader() = default;

TiffJpegScaledReader::~TiffJpegScaledReader()
{
    if (m_context && m_context->created)
        jpeg_destroy_decompress(&m_context->cinfo);
}

bool TiffJpegScaledReader::begin(TIFF* tif, uint64_t fileBytes)
{
    uint16_t compression = COMPRESSION_NONE;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (compression != COMPRESSION_JPEG || bits != 8 || planar != PLANARCONFIG_CONTIG ||
        orientation != ORIENTATION_TOPLEFT || TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
        fileBytes == 0)
        return false;
    const bool colour = samples == 3 && (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR);
    const bool grey = samples == 1 && photometric == PHOTOMETRIC_MINISBLACK;
    if (!colour && !grey)
        return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &m_width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &m_height);
    m_tiled = TIFFIsTiled(tif) != 0;
    if (m_tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_blockWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &m_blockHeight);
    } else {
        m_blockWidth = m_width;
        m_blockHeight = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &m_blockHeight);
        m_blockHeight = std::min(m_blockHeight, m_height);
    }
    // A JPEG stream is at most JPEG_MAX_DIMENSION on a side, so larger blocks cannot be
    // decoded whatever their data.
    if (m_width == 0 || m_height == 0 || m_blockWidth == 0 || m_blockHeight == 0 || m_blockWidth > JPEG_MAX_DIMENSION ||
        m_blockHeight > JPEG_MAX_DIMENSION ||
        uint64_t{Reduced(m_blockWidth, 2)} * Reduced(m_blockHeight, 2) * 3 > kMaxScaledBlockBytes)
        return false;
    m_colour = grey ? JCS_GRAYSCALE : photometric == PHOTOMETRIC_YCBCR ? JCS_YCbCr : JCS_RGB;
    m_fileBytes = fileBytes;

    uint32_t tableBytes = 0;
    const void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tableBytes, &tables) != 1 || !tables)
        tableBytes = 0;
    m_context = std::make_unique<Context>();
    std::memset(static_cast<void*>(m_context.get()), 0, sizeof(Context));
    if (!StartDecompressor(*m_context, static_cast<const uint8_t*>(tables), tableBytes))
        return false;  // the full decode gives the reason
    m_tif = tif;
    return true;
}

void TiffJpegScaledReader::scaledSize(uint32_t block, uint32_t cell, uint32_t scale, uint32_t& columns,
                                      uint32_t& rows) const
{
    columns = Reduced(std::min(m_blockWidth, m_width - cell * m_blockWidth), scale);
    rows = Reduced(std::min(m_blockHeight, m_height - block * m_blockHeight), scale);
}

bool TiffJpegScaledReader::decode(uint32_t block, uint32_t cell, uint32_t scale, uint8_t* pixels, std::string& reason)
{
    if (!m_tif) {
        reason = "the JPEG tables cannot be read";  // on this handle, though another read them
        return false;
    }
    const uint32_t top = block * m_blockHeight;
    const uint32_t left = cell * m_blockWidth;
    const uint32_t rowsInImage = std::min(m_blockHeight, m_height - top);
    const uint32_t strile = m_tiled ? TIFFComputeTile(m_tif, left, top, 0, 0) : TIFFComputeStrip(m_tif, top, 0);
    const char* const kind = m_tiled ? "tile" : "strip";
    const uint64_t offset = TIFFGetStrileOffset(m_tif, strile);
    uint64_t bytes = TIFFGetStrileByteCount(m_tif, strile);
    if (offset == 0 || bytes == 0 || offset >= m_fileBytes) {
        reason = CFormat("TIFF %s %u (rows %u to %u) is not in the file", kind, strile, top, top + rowsInImage - 1);
        return false;
    }
    // A count past the end of the file claims data it cannot hold.
    bytes = std::min(bytes, m_fileBytes - offset);
    m_raw.resize(static_cast<size_t>(bytes));
    const tmsize_t got = m_tiled ? TIFFReadRawTile(m_tif, strile, m_raw.data(), static_cast<tmsize_t>(bytes))
                                 : TIFFReadRawStrip(m_tif, strile, m_raw.data(), static_cast<tmsize_t>(bytes));
    if (got <= 0) {
        reason = CFormat("TIFF %s %u (rows %u to %u) cannot be read", kind, strile, top, top + rowsInImage - 1);
        return false;
    }
    ScaledJob job{};
    job.bytes = m_raw.data();
    job.byteCount = static_cast<size_t>(got);
    job.colour = static_cast<J_COLOR_SPACE>(m_colour);
    job.scale = scale;
    job.width = m_blockWidth;
    job.minHeight = rowsInImage;
    job.maxHeight = m_blockHeight;
    scaledSize(block, cell, scale, job.columns, job.rows);
    m_scratch.resize(static_cast<size_t>(Reduced(m_blockWidth, scale)) * 3 * kRowsPerCall);
    job.scratch = m_scratch.data();
    job.pixels = pixels;
    if (!DecodeScaled(*m_context, job)) {
        reason = CFormat("TIFF %s %u (rows %u to %u): %s", kind, strile, top, top + rowsInImage - 1,
                         m_context->error.message);
        return false;
    }
    return true;
}
