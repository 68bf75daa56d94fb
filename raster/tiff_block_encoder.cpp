// The block encoders: PackBits row by row, LZW as TIFF codes it (most significant bit
// first, 9 to 12 bits, the code width growing one code early, as libtiff writes it),
// Deflate through libdeflate (a zlib stream), and JPEG through libjpeg into a buffer
// of the encoder's own, its tables suppressed.
#include "raster/tiff_block_encoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <libdeflate.h>

#include "raster/jpeg_error.h"
// After jpeglib.h, which jpeg_error.h includes: the error codes need its types.
#include <jerror.h>
#include "raster/packbits.h"

namespace {

// TIFF compression and predictor codes.
constexpr uint16_t kCompressionLzw = 5;
constexpr uint16_t kCompressionJpeg = 7;
constexpr uint16_t kCompressionDeflate = 8;
constexpr uint16_t kCompressionPackBits = 32773;

// Each sample minus the same sample of the pixel to its left, row by row (Predictor 2).
void ApplyHorizontalPredictor(uint8_t* pixels, uint32_t width, uint32_t rows)
{
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = pixels + y * rowBytes;
        for (size_t i = rowBytes; i-- > 3;)
            row[i] = static_cast<uint8_t>(row[i] - row[i - 3]);
    }
}

class PackBitsEncoder : public TiffBlockEncoder {
public:
    bool encode(uint8_t* pixels, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, Status*) override
    {
        // Each row is packed on its own: a TIFF reader unpacks row by row.
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        out.resize(PackBitsBound(rowBytes) * rows);
        size_t length = 0;
        for (uint32_t y = 0; y < rows; ++y)
            length += PackBitsEncode(pixels + y * rowBytes, rowBytes, out.data() + length);
        out.resize(length);
        return true;
    }
};

class LzwEncoder : public TiffBlockEncoder {
public:
    bool encode(uint8_t* pixels, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, Status*) override
    {
        ApplyHorizontalPredictor(pixels, width, rows);
        const size_t size = static_cast<size_t>(width) * 3 * rows;
        // At worst a code of 12 bits a byte, a clear code every 3836 codes, and the end.
        out.resize(size * 3 / 2 + size / 1024 + 64);
        m_out = out.data();
        m_bits = 0;
        m_bitCount = 0;
        reset();
        put(kClear);
        int32_t prefix = size > 0 ? pixels[0] : -1;
        for (size_t i = 1; i < size; ++i) {
            const uint8_t c = pixels[i];
            const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | c;
            uint32_t slot = Hash(key);
            while (m_keys[slot] != kEmpty && m_keys[slot] != key)
                slot = (slot + 1) & (kTableSize - 1);
            if (m_keys[slot] == key) {
                prefix = m_codes[slot];
                continue;
            }
            put(static_cast<uint32_t>(prefix));
            prefix = c;
            m_keys[slot] = key;
            m_codes[slot] = static_cast<uint16_t>(m_next++);
            if (m_next == kMaxCode - 1) {
                put(kClear);
                reset();
            } else if (m_next > MaxCodeFor(m_width)) {
                ++m_width;
            }
        }
        if (prefix >= 0) {
            put(static_cast<uint32_t>(prefix));
            ++m_next;
            if (m_next == kMaxCode - 1) {
                put(kClear);
                m_width = kMinBits;
            } else if (m_next > MaxCodeFor(m_width)) {
                ++m_width;
            }
        }
        put(kEndOfInformation);
        if (m_bitCount > 0)
            *m_out++ = static_cast<uint8_t>(m_bits << (8 - m_bitCount));
        out.resize(static_cast<size_t>(m_out - out.data()));
        return true;
    }

private:
    static constexpr uint32_t kClear = 256;
    static constexpr uint32_t kEndOfInformation = 257;
    static constexpr uint32_t kFirstCode = 258;
    static constexpr uint32_t kMinBits = 9;
    static constexpr uint32_t kMaxCode = 4095;
    static constexpr uint32_t kTableSize = 8192;  // twice the codes: short probes
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    static uint32_t MaxCodeFor(uint32_t bits) { return (1u << bits) - 1; }
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 19; }

    void reset()
    {
        std::fill(std::begin(m_keys), std::end(m_keys), kEmpty);
        m_next = kFirstCode;
        m_width = kMinBits;
    }

    void put(uint32_t code)
    {
        m_bits = (m_bits << m_width) | code;
        m_bitCount += m_width;
        while (m_bitCount >= 8) {
            m_bitCount -= 8;
            *m_out++ = static_cast<uint8_t>(m_bits >> m_bitCount);
        }
        m_bits &= (1u << m_bitCount) - 1;
    }

    uint32_t m_keys[kTableSize];
    uint16_t m_codes[kTableSize];
    uint32_t m_next = kFirstCode;
    uint32_t m_width = kMinBits;
    uint8_t* m_out = nullptr;
    uint32_t m_bits = 0;
    uint32_t m_bitCount = 0;
};

struct DeflateCompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

class DeflateEncoder : public TiffBlockEncoder {
public:
    // Level 6: zlib's default, the usual balance of size and time.
    DeflateEncoder() : m_compressor(libdeflate_alloc_compressor(6)) {}
    bool ready() const { return m_compressor != nullptr; }

    bool encode(uint8_t* pixels, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, Status* status) override
    {
        ApplyHorizontalPredictor(pixels, width, rows);
        const size_t size = static_cast<size_t>(width) * 3 * rows;
        out.resize(libdeflate_zlib_compress_bound(m_compressor.get(), size));
        const size_t length = libdeflate_zlib_compress(m_compressor.get(), pixels, size, out.data(), out.size());
        if (length == 0) {
            Fail(status, StatusCode::kIoError, "the Deflate encoder failed");
            return false;
        }
        out.resize(length);
        return true;
    }

private:
    std::unique_ptr<libdeflate_compressor, DeflateCompressorFree> m_compressor;
};

// A libjpeg destination into a buffer that grows by realloc; the buffer belongs to the
// encoder and outlives every compression.
constexpr size_t kFirstDestinationBytes = 256 * 1024;

struct GrowingDestination {
    jpeg_destination_mgr pub;  // first, so the library's pointer is also ours
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

// The library writes a byte before it asks for room, so the buffer is never empty.
void StartDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    if (!dest->data) {
        dest->data = static_cast<uint8_t*>(std::malloc(kFirstDestinationBytes));
        if (!dest->data)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        dest->capacity = kFirstDestinationBytes;
    }
    dest->pub.next_output_byte = dest->data;
    dest->pub.free_in_buffer = dest->capacity;
}

boolean GrowDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    const size_t used = dest->capacity;
    const size_t capacity = used * 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(dest->data, capacity));
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->data = grown;
    dest->capacity = capacity;
    dest->pub.next_output_byte = grown + used;
    dest->pub.free_in_buffer = capacity - used;
    return TRUE;
}

void EndDestination(j_compress_ptr) {}

struct JpegBlockContext {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    GrowingDestination dest;
    bool live = false;
};

// Sets the compressor up: RGB in, YCbCr 4:2:0 out at `quality`, baseline tables.
// Runs under its own setjmp; nothing with a destructor lives in this frame.
bool StartJpegBlocks(JpegBlockContext& context, int quality)
{
    context.cinfo.err = &context.error.pub;
    InstallJpegErrorManager(context.error);
    if (setjmp(context.error.returnPoint)) {
        if (context.live)
            jpeg_destroy_compress(&context.cinfo);
        context.live = false;
        return false;
    }
    jpeg_create_compress(&context.cinfo);
    context.live = true;
    context.dest.pub.init_destination = StartDestination;
    context.dest.pub.empty_output_buffer = GrowDestination;
    context.dest.pub.term_destination = EndDestination;
    context.cinfo.dest = &context.dest.pub;
    context.cinfo.image_width = 16;
    context.cinfo.image_height = 16;
    context.cinfo.input_components = 3;
    context.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&context.cinfo);
    jpeg_set_colorspace(&context.cinfo, JCS_YCbCr);
    context.cinfo.comp_info[0].h_samp_factor = 2;
    context.cinfo.comp_info[0].v_samp_factor = 2;
    jpeg_set_quality(&context.cinfo, quality, TRUE);
    // No JFIF marker: a TIFF block carries no file header of its own. Huffman tables
    // fitted to each block make it about a tenth smaller.
    context.cinfo.write_JFIF_header = FALSE;
    context.cinfo.optimize_coding = TRUE;
    return true;
}

// The quantisation tables alone, as a stream of SOI, DQT, EOI. The Huffman tables are
// made for each block from its own data, and the block carries them.
bool WriteJpegTables(JpegBlockContext& context, size_t& length)
{
    if (setjmp(context.error.returnPoint))
        return false;
    for (JHUFF_TBL* table : context.cinfo.dc_huff_tbl_ptrs)
        if (table)
            table->sent_table = TRUE;
    for (JHUFF_TBL* table : context.cinfo.ac_huff_tbl_ptrs)
        if (table)
            table->sent_table = TRUE;
    jpeg_write_tables(&context.cinfo);
    length = context.dest.capacity - context.dest.pub.free_in_buffer;
    return true;
}

// One block with its own Huffman tables and without the quantisation tables, which
// jpeg_suppress_tables marks as written; `pixels` are packed RGB rows.
bool CompressJpegBlock(JpegBlockContext& context, uint8_t* pixels, uint32_t width, uint32_t rows, size_t& length)
{
    if (setjmp(context.error.returnPoint))
        return false;
    context.cinfo.image_width = width;
    context.cinfo.image_height = rows;
    jpeg_suppress_tables(&context.cinfo, TRUE);
    jpeg_start_compress(&context.cinfo, FALSE);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    while (context.cinfo.next_scanline < context.cinfo.image_height) {
        JSAMPROW row = pixels + context.cinfo.next_scanline * rowBytes;
        jpeg_write_scanlines(&context.cinfo, &row, 1);
    }
    jpeg_finish_compress(&context.cinfo);
    length = context.dest.capacity - context.dest.pub.free_in_buffer;
    return true;
}

class JpegEncoder : public TiffBlockEncoder {
public:
    ~JpegEncoder() override
    {
        if (m_context.live)
            jpeg_destroy_compress(&m_context.cinfo);
        std::free(m_context.dest.data);
    }

    bool start(int quality, Status* status)
    {
        if (StartJpegBlocks(m_context, quality))
            return true;
        Fail(status, StatusCode::kIoError, std::string("the JPEG encoder failed: ") + m_context.error.message);
        return false;
    }

    // The tables, written once from a fresh encoder.
    std::vector<uint8_t> tables()
    {
        size_t length = 0;
        if (!WriteJpegTables(m_context, length))
            return {};
        return std::vector<uint8_t>(m_context.dest.data, m_context.dest.data + length);
    }

    bool encode(uint8_t* pixels, uint32_t width, uint32_t rows, std::vector<uint8_t>& out, Status* status) override
    {
        size_t length = 0;
        if (!m_context.live || !CompressJpegBlock(m_context, pixels, width, rows, length)) {
            Fail(status, StatusCode::kIoError, std::string("the JPEG encoder failed: ") + m_context.error.message);
            if (m_context.live)
                jpeg_destroy_compress(&m_context.cinfo);
            m_context.live = false;
            return false;
        }
        out.assign(m_context.dest.data, m_context.dest.data + length);
        return true;
    }

private:
    JpegBlockContext m_context;
};

}  // namespace

std::unique_ptr<TiffBlockEncoder> MakeTiffBlockEncoder(TiffCompression compression, int quality, Status* status)
{
    switch (compression) {
    case TiffCompression::PackBits:
        return std::make_unique<PackBitsEncoder>();
    case TiffCompression::Lzw:
        return std::make_unique<LzwEncoder>();
    case TiffCompression::Deflate: {
        auto encoder = std::make_unique<DeflateEncoder>();
        if (encoder->ready())
            return encoder;
        Fail(status, StatusCode::kTooLarge, "out of memory for the Deflate encoder");
        return nullptr;
    }
    case TiffCompression::Jpeg: {
        auto encoder = std::make_unique<JpegEncoder>();
        if (encoder->start(quality, status))
            return encoder;
        return nullptr;
    }
    }
    return nullptr;
}

std::vector<uint8_t> TiffJpegTables(int quality)
{
    JpegEncoder encoder;
    if (!encoder.start(quality, nullptr))
        return {};
    return encoder.tables();
}

uint16_t TiffCompressionCode(TiffCompression compression)
{
    switch (compression) {
    case TiffCompression::PackBits:
        return kCompressionPackBits;
    case TiffCompression::Lzw:
        return kCompressionLzw;
    case TiffCompression::Deflate:
        return kCompressionDeflate;
    case TiffCompression::Jpeg:
        return kCompressionJpeg;
    }
    return kCompressionPackBits;
}

bool TiffCompressionUsesPredictor(TiffCompression compression)
{
    return compression == TiffCompression::Lzw || compression == TiffCompression::Deflate;
}
