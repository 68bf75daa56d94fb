// BMP reading and writing. The reader takes every info header in use (the 12-byte
// OS/2 1.x header with its 3-byte palette entries, the 16- and 64-byte OS/2 2.x
// headers, and the 40- to 124-byte Windows headers), bottom-up and top-down rows, 1, 4,
// 8, 16, 24 and 32 bits per pixel, colour bit-field masks and both run-length modes.
// It is a block reader (raster/block_reader.h): rows read where they lie in the file,
// by position, and converted to blue, green, red; the whole, band and region reads are
// built on it in raster/block_reads. A file whose data stops early gives the rows its
// data holds, and the header-only reader reads the headers, masks and palette and
// nothing more. The writer emits an uncompressed 24-bit file with a 40-byte info
// header, one write per memory row; its row sink writes the same file from bands given
// top first, each band at its place. Files come from anywhere, so every offset is
// computed in 64 bits and checked against the bytes actually present before it is used.
#include "raster/bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/c_format.h"
#include "base/coding.h"
#include "base/file.h"
#include "raster/block_reads.h"
#include "raster/pixel_ops.h"

namespace {

// File header (14 bytes) followed by the info header, whose first field is its own
// size; all integers little-endian.
//
// | offset | size | field                           | read                    | written           |
// |--------|------|---------------------------------|-------------------------|-------------------|
// |  0     | 2    | signature "BM"                  |                         | "BM"              |
// |  2     | 4    | file size                       |                         | 54 + rowSize * h  |
// |  6     | 4    | two reserved words              |                         | 0                 |
// | 10     | 4    | offset of the pixel data        | see below               | 54                |
// | 14     | 4    | info-header size                | 12, 16, 40, 52, 56, 64, | 40                |
// |        |      |                                 | 108 or 124              |                   |
//
// The 12-byte OS/2 1.x header holds 16-bit width and height (unsigned, rows bottom
// up), planes and bits per pixel; its palette entries are blue, green, red. Every
// other header continues as the 40-byte one does, as far as its size reaches (a
// 16-byte OS/2 2.x header ends after bits per pixel):
//
// | 18     | 4    | width (signed)                  | > 0                     | width             |
// | 22     | 4    | height (signed)                 | != 0; < 0: top-down     | height            |
// | 26     | 2    | planes                          |                         | 1                 |
// | 28     | 2    | bits per pixel                  | 1, 4, 8, 16, 24, 32     | 24                |
// | 30     | 4    | compression                     | 0, 1 = RLE8, 2 = RLE4,  | 0                 |
// |        |      |                                 | 3 = bit fields, 6 = bit |                   |
// |        |      |                                 | fields with alpha       |                   |
// | 34     | 4    | image size                      |                         | rowSize * height  |
// | 38     | 8    | horizontal, vertical resolution |                         | 0                 |
// | 46     | 4    | colours used (palette length)   | yes                     | 0                 |
// | 50     | 4    | important colours               |                         | 0                 |
// | 54     | 16   | red, green, blue, alpha masks   | headers of 52 bytes and |                   |
// |        |      |                                 | more (alpha from 56)    |                   |
//
// With a 40-byte header, bit-field compression puts three masks (four for 6) right
// after the header. The palette (blue, green, red, unused) follows the header and
// those masks; its length is the colours used, or 2 to the power of bits per pixel
// when that is 0 and the pixels are palette indexes. The pixel data starts at the
// file header's offset when that lies inside the file and not before the palette's
// end (writers disagree on gaps there); otherwise right after the palette.
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr size_t kCoreHeaderBytes = 12;  // OS/2 1.x
constexpr size_t kLargestInfoHeaderBytes = 124;
// Headers, masks and the 256 palette entries an index can reach: the most any reader
// here needs before the pixel data.
constexpr size_t kLeadBytes = kFileHeaderBytes + kLargestInfoHeaderBytes + 256 * 4;

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;
constexpr uint32_t kCompressionAlphaBitFields = 6;

constexpr size_t kWriteBufferBytes = 1 << 20;

bool IsKnownInfoHeaderSize(uint32_t size)
{
    for (const uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        if (size == known)
            return true;
    return false;
}

/// OS/2 2.x headers: their compression codes 3 and 4 mean Huffman and 24-bit
/// run-length coding, which are not read.
bool IsOs2InfoHeader(uint32_t size) { return size == 16 || size == 64; }

// The fields of the headers that decoding depends on, in the form of the 40-byte
// header whatever the file's header was.
struct InfoHeader {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative: rows top-down
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t dataOffset = 0;  // the file header's offset of the pixel data
    uint32_t masks[4] = {};  // red, green, blue, alpha, when the info header holds them
    uint32_t headerMasks = 0;  // how many of them it holds

    uint32_t imageWidth() const { return static_cast<uint32_t>(width); }
    uint32_t imageHeight() const { return static_cast<uint32_t>(height < 0 ? -height : height); }
    bool topDown() const { return height < 0; }
};

/// Reads the headers from the first `count` bytes of a file; false (the reason in
/// `status`) when the header size is not one in use or the bytes end inside the
/// header. Width and height are not judged here.
bool ParseInfoHeader(const uint8_t* bytes, uint64_t count, InfoHeader& header, Status* status)
{
    const auto tooShort = [&](uint64_t needed) {
        Fail(status, StatusCode::kCorrupt,
             CFormat("file too short for a BMP header (%llu bytes, at least %llu needed)",
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(needed)));
        return false;
    };
    if (count < kFileHeaderBytes + 4)
        return tooShort(kFileHeaderBytes + 4);
    const uint8_t* info = bytes + kFileHeaderBytes;
    header.headerSize = DecodeFixed32(info);
    header.dataOffset = DecodeFixed32(bytes + 10);
    if (!IsKnownInfoHeaderSize(header.headerSize)) {
        Fail(status, StatusCode::kCorrupt,
             CFormat("BMP info header of %u bytes is not one in use (12, 16, 40, 52, 56, 64, 108 or 124)",
                     header.headerSize));
        return false;
    }
    if (count < kFileHeaderBytes + header.headerSize)
        return tooShort(kFileHeaderBytes + header.headerSize);
    if (header.headerSize == kCoreHeaderBytes) {
        header.width = DecodeFixed16(info + 4);
        header.height = DecodeFixed16(info + 6);
        header.bitsPerPixel = DecodeFixed16(info + 10);
        return true;
    }
    header.width = static_cast<int32_t>(DecodeFixed32(info + 4));
    header.height = static_cast<int32_t>(DecodeFixed32(info + 8));
    header.bitsPerPixel = DecodeFixed16(info + 14);
    if (header.headerSize >= kInfoHeaderBytes) {
        header.compression = DecodeFixed32(info + 16);
        header.coloursUsed = DecodeFixed32(info + 32);
    }
    if (!IsOs2InfoHeader(header.headerSize)) {
        header.headerMasks = header.headerSize >= 56 ? 4 : header.headerSize >= 52 ? 3 : 0;
        for (uint32_t i = 0; i < header.headerMasks; ++i)
            header.masks[i] = DecodeFixed32(info + kInfoHeaderBytes + 4 * i);
    }
    return true;
}

/// Bytes in one file row: `width` pixels of `bitsPerPixel` bits, padded to 4 bytes.
uint64_t FileRowBytes(uint64_t width, uint32_t bitsPerPixel) { return (width * bitsPerPixel + 31) / 32 * 4; }

// Blue, green, red for every possible 8-bit index. Entries the file's palette does not
// cover stay zero, so an index at or beyond the palette length gives black.
struct Palette {
    uint8_t bgr[256][3] = {};
};

/// One colour field of a 16- or 32-bit pixel: the bits under `mask`, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;  // of the mask's lowest bit
    uint32_t bits = 0;  // the mask's width
    uint8_t scaled[256] = {};  // value to 8 bits, for fields of up to 8 bits

    uint8_t operator()(uint32_t pixel) const
    {
        const uint32_t value = (pixel & mask) >> shift;
        return bits <= 8 ? scaled[value] : static_cast<uint8_t>(value >> (bits - 8));
    }
};

/// A field of `bits` bits to 8 bits by repeating its bits from the top (5 bits abcde
/// give abcdeabc), so 0 stays 0 and the largest value gives 255; wider fields keep
/// their top 8 bits.
Channel MakeChannel(uint32_t mask)
{
    Channel channel;
    channel.mask = mask;
    if (mask == 0)
        return channel;
    while (!((mask >> channel.shift) & 1))
        ++channel.shift;
    while (channel.shift + channel.bits < 32 && ((mask >> (channel.shift + channel.bits)) & 1))
        ++channel.bits;
    if (channel.bits <= 8) {
        for (uint32_t value = 0; value < (1u << channel.bits); ++value) {
            uint32_t repeated = 0;
            uint32_t filled = 0;
            for (; filled < 8; filled += channel.bits)
                repeated = (repeated << channel.bits) | value;
            channel.scaled[value] = static_cast<uint8_t>(repeated >> (filled - 8));
        }
    }
    return channel;
}

// How the pixels of a file become blue, green, red: through the palette for 1, 4 and
// 8 bits, through the masks for 16 and 32, copied for 24.
struct PixelFormat {
    uint32_t bitsPerPixel = 0;
    uint32_t compression = kCompressionNone;  // none, RLE8 or RLE4; bit fields count as none
    Channel channels[4];  // blue, green, red, alpha (16 and 32 bits)
    uint32_t masksAfterHeader = 0;  // bit-field masks between a 40-byte header and the palette
    bool alpha = false;  // composite over the alpha field (set once it is known not to be 0 everywhere)
    Palette palette;
};

/// Index of pixel `x` within a packed row of 1, 4 or 8 bits per pixel.
template <uint32_t Bits>
inline uint8_t PackedIndex(const uint8_t* row, uint32_t x)
{
    if constexpr (Bits == 1)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    else if constexpr (Bits == 4)
        return (x & 1) ? (row[x >> 1] & 0x0f) : (row[x >> 1] >> 4);
    else
        return row[x];
}

/// One file row of palette indexes into blue, green, red pixels.
template <uint32_t Bits>
void ExpandRow(const uint8_t* source, uint8_t* target, uint32_t width, const Palette& palette)
{
    for (uint32_t x = 0; x < width; ++x, target += 3)
        std::memcpy(target, palette.bgr[PackedIndex<Bits>(source, x)], 3);
}

template <uint32_t Bytes>
inline uint32_t FieldPixel(const uint8_t* row, uint32_t x)
{
    if constexpr (Bytes == 2)
        return DecodeFixed16(row + 2 * x);
    else
        return DecodeFixed32(row + 4 * x);
}

/// One file row of 16- or 32-bit pixels into blue, green, red, composited over black
/// when the format has alpha.
template <uint32_t Bytes>
void UnpackFieldRow(const uint8_t* source, uint8_t* target, uint32_t width, const PixelFormat& format)
{
    const Channel* channels = format.channels;
    for (uint32_t x = 0; x < width; ++x, target += 3) {
        const uint32_t pixel = FieldPixel<Bytes>(source, x);
        for (int c = 0; c < 3; ++c)
            target[c] = channels[c](pixel);
        if (format.alpha) {
            const uint8_t alpha = channels[3](pixel);
            for (int c = 0; c < 3; ++c)
                target[c] = Scale255(target[c], alpha);
        }
    }
}

/// Whether any pixel of a 16- or 32-bit file row has a non-zero alpha field.
bool RowHasAlpha(const uint8_t* source, uint32_t width, const PixelFormat& format)
{
    const uint32_t mask = format.channels[3].mask;
    for (uint32_t x = 0; x < width; ++x)
        if ((format.bitsPerPixel == 16 ? FieldPixel<2>(source, x) : FieldPixel<4>(source, x)) & mask)
            return true;
    return false;
}

/// One uncompressed file row of `available` bytes (all of its pixels, perhaps not all
/// of its padding) into a memory row. A 24-bit row goes to the start of the memory
/// row as it is, padding included.
void ConvertRow(const uint8_t* source, uint64_t available, uint8_t* target, uint32_t width, const PixelFormat& format)
{
    switch (format.bitsPerPixel) {
    case 1:
        ExpandRow<1>(source, target, width, format.palette);
        break;
    case 4:
        ExpandRow<4>(source, target, width, format.palette);
        break;
    case 8:
        ExpandRow<8>(source, target, width, format.palette);
        break;
    case 16:
        UnpackFieldRow<2>(source, target, width, format);
        break;
    case 32:
        UnpackFieldRow<4>(source, target, width, format);
        break;
    default:
        std::memcpy(target, source, static_cast<size_t>(std::min(available, FileRowBytes(width, 24))));
        break;
    }
}

/// Number of uncompressed rows, at most `height`, whose pixels lie within `dataBytes`.
/// A row counts as present when its pixels are there; the padding of the last row may
/// be missing.
uint32_t RowsPresent(uint64_t dataBytes, uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    const uint64_t rowBytes = FileRowBytes(width, bitsPerPixel);
    const uint64_t usedBytes = (static_cast<uint64_t>(width) * bitsPerPixel + 7) / 8;
    const uint64_t rowsPresent = dataBytes < usedBytes ? 0 : (dataBytes - usedBytes) / rowBytes + 1;
    return rowsPresent < height ? static_cast<uint32_t>(rowsPresent) : height;
}

void FailShortPixelData(Status* status, uint32_t rows, uint32_t height)
{
    Fail(status, StatusCode::kCorrupt, CFormat("BMP pixel data ends after %u of %u rows", rows, height));
}

// Run-length data (RLE8 and RLE4) is a stream of byte pairs that paints pixels at a
// cursor starting at the bottom-left. The codes are trusted for nothing: pixels that
// fall outside the image (runs past the end of a row, deltas or end-of-lines beyond
// the top) are dropped, and the cursor is kept in 64 bits so no stream can wrap it.
// Decoding ends at the end-of-bitmap code or where the data ends. Only pixels the
// stream paints are written: the rest of the image keeps its untouched black memory,
// so a tiny file that declares a huge image costs no more than its codes.
//
// The cursor only moves up, so the codes of one memory row are one stretch of the
// stream: a walk can start at any row's first code (RleCursor as it stood there) and
// stop when the cursor leaves that row. The band reader keeps those starting points.
struct RleCursor {
    uint64_t at = 0;  // offset of the next code in the data
    uint64_t x = 0;
    uint64_t y = 0;  // memory row, bottom first
};

enum class RleEnd {
    EndOfBitmap,  // the end-of-bitmap code
    EndOfData,  // the data ended between two codes
    CutCode,  // the data ended inside a code
    LeftRow,  // the cursor passed the last row asked for
};

/// Walks the codes from `cursor` until the stream ends or the cursor passes memory row
/// `lastRow`: `paint(x, y, index)` for each pixel placed inside the image's `width`
/// (rows are not judged), `enter(cursor)` before the first code of each row reached.
template <typename Paint, typename Enter>
RleEnd WalkRunLength(const uint8_t* data, uint64_t dataBytes, bool fourBits, uint32_t width, RleCursor& cursor,
                     uint64_t lastRow, Paint paint, Enter enter)
{
    const auto put = [&](uint8_t index) {
        if (cursor.x < width)
            paint(static_cast<uint32_t>(cursor.x), cursor.y, index);
        ++cursor.x;
    };
    uint64_t enteredRow = UINT64_MAX;
    uint64_t& i = cursor.at;
    while (dataBytes - i >= 2) {
        if (cursor.y > lastRow)
            return RleEnd::LeftRow;
        if (cursor.y != enteredRow) {
            enteredRow = cursor.y;
            enter(cursor);
        }
        const uint8_t count = data[i];
        const uint8_t value = data[i + 1];
        if (count > 0) {
            i += 2;
            // Encoded run: one index for 8 bits, two alternating nibbles for 4 bits.
            for (uint32_t k = 0; k < count; ++k)
                put(fourBits ? ((k & 1) ? (value & 0x0f) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {
            i += 2;
            cursor.x = 0;
            ++cursor.y;
            continue;
        }
        if (value == 1)
            return RleEnd::EndOfBitmap;
        if (value == 2) {
            if (dataBytes - i < 4)
                return RleEnd::CutCode;
            cursor.x += data[i + 2];
            cursor.y += data[i + 3];
            i += 4;
            continue;
        }
        // Absolute run of `value` indexes, padded to an even number of bytes.
        const uint64_t runBytes = fourBits ? (value + 1u) / 2 : value;
        if (runBytes > dataBytes - i - 2)
            return RleEnd::CutCode;
        const uint8_t* run = data + i + 2;
        for (uint32_t k = 0; k < value; ++k)
            put(fourBits ? ((k & 1) ? (run[k >> 1] & 0x0f) : (run[k >> 1] >> 4)) : run[k]);
        i += 2 + runBytes + (runBytes & 1);
        if (i > dataBytes) {
            i = dataBytes;  // only the pad byte is missing
            return RleEnd::EndOfData;
        }
    }
    // One byte of a pair left over cuts a code.
    return i < dataBytes ? RleEnd::CutCode : RleEnd::EndOfData;
}

/// Whether a whole stream that ended so, with the cursor on memory row `lastRow`, holds
/// the picture: it must end between codes, and reach the top row unless an
/// end-of-bitmap code ended it early (the rows it skips stay black).
bool RunLengthComplete(RleEnd end, uint64_t lastRow, uint32_t height)
{
    return end == RleEnd::EndOfBitmap || (end == RleEnd::EndOfData && lastRow + 1 >= height);
}

void FailRunLength(Status* status, RleEnd end, uint64_t lastRow, uint32_t height)
{
    Fail(status, StatusCode::kCorrupt,
         CFormat("BMP run-length data ends %safter %llu of %u rows", end == RleEnd::CutCode ? "inside a code " : "",
                 static_cast<unsigned long long>(std::min<uint64_t>(lastRow + 1, height)), height));
}

/// Refuses sizes that describe no usable image: the checks made before the image is
/// re-created, shared by the decoders and the header-only reader so that all refuse
/// the same files with the same reasons in the same order.
bool CheckHeaderFields(const InfoHeader& header, Status* status)
{
    // A top-down height of -2^31 has no positive counterpart: no image has that many rows.
    if (header.width <= 0 || header.height == 0 || header.height == INT32_MIN) {
        Fail(status, StatusCode::kCorrupt,
             CFormat("BMP size %lld x %lld is not valid", static_cast<long long>(header.width),
                     static_cast<long long>(header.height)));
        return false;
    }
    return true;
}

/// Checks the masks of a bit-field file: every colour mask names one run of bits
/// within the pixel; the alpha mask may be 0 (no alpha).
bool CheckMasks(const uint32_t (&masks)[4], uint32_t bitsPerPixel, Status* status)
{
    static const char* const kNames[] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        const uint32_t mask = masks[i];
        if (mask == 0) {
            if (i == 3)
                continue;
            Fail(status, StatusCode::kCorrupt, CFormat("BMP %s mask is zero", kNames[i]));
            return false;
        }
        const uint32_t low = mask & (~mask + 1);
        if (((mask + low) & mask) != 0) {
            Fail(status, StatusCode::kCorrupt, CFormat("BMP %s mask 0x%08x is not one run of bits", kNames[i], mask));
            return false;
        }
        if (bitsPerPixel == 16 && mask > 0xffff) {
            Fail(status, StatusCode::kCorrupt, CFormat("BMP %s mask 0x%08x does not fit in 16 bits", kNames[i], mask));
            return false;
        }
    }
    return true;
}

/// Whether bits per pixel, compression and masks name a pixel format the decoder
/// reads; fills `format` with all of it but the palette. The compression field is not
/// consulted for 1- and 24-bit files, except for the codes an OS/2 2.x header gives
/// Huffman and 24-bit run-length coding. `bytes` (`count` of them) hold the start of
/// the file, where masks after a 40-byte header are found.
bool CheckPixelFormat(const InfoHeader& header, const uint8_t* bytes, uint64_t count, PixelFormat& format,
                      Status* status)
{
    const uint32_t bitsPerPixel = header.bitsPerPixel;
    const uint32_t compression = header.compression;
    format.bitsPerPixel = bitsPerPixel;
    format.compression = kCompressionNone;
    const auto refuseCompression = [&] {
        Fail(status, StatusCode::kNotSupported,
             CFormat("BMP compression %u is not supported for %u bits per pixel", compression, bitsPerPixel));
        return false;
    };
    if (IsOs2InfoHeader(header.headerSize) && (compression == 3 || compression == 4))
        return refuseCompression();
    switch (bitsPerPixel) {
    case 1:
    case 24:
        return true;
    case 4:
    case 8: {
        const uint32_t runLength = bitsPerPixel == 8 ? kCompressionRle8 : kCompressionRle4;
        if (compression != kCompressionNone && compression != runLength)
            return refuseCompression();
        if (compression == runLength && header.topDown()) {
            Fail(status, StatusCode::kCorrupt, "top-down BMP files cannot be run-length encoded");
            return false;
        }
        format.compression = compression;
        return true;
    }
    case 16:
    case 32:
        break;
    default:
        Fail(status, StatusCode::kNotSupported, CFormat("%u bits per pixel BMP files are not supported", bitsPerPixel));
        return false;
    }

    // Plain 16-bit pixels are 5-5-5, plain 32-bit ones blue, green, red and an unused
    // byte; the masks a large header holds then mean nothing.
    uint32_t masks[4] = {0x7c00, 0x03e0, 0x001f, 0};
    if (bitsPerPixel == 32) {
        masks[0] = 0x00ff0000;
        masks[1] = 0x0000ff00;
        masks[2] = 0x000000ff;
    }
    if (compression == kCompressionBitFields || compression == kCompressionAlphaBitFields) {
        if (header.headerMasks == 0) {
            format.masksAfterHeader = compression == kCompressionAlphaBitFields ? 4 : 3;
            const uint64_t maskStart = kFileHeaderBytes + header.headerSize;
            if (count < maskStart + 4 * format.masksAfterHeader) {
                Fail(status, StatusCode::kCorrupt, "BMP bit-field masks extend past the end of the file");
                return false;
            }
            masks[3] = 0;
            for (uint32_t i = 0; i < format.masksAfterHeader; ++i)
                masks[i] = DecodeFixed32(bytes + maskStart + 4 * i);
        } else {
            std::copy(header.masks, header.masks + 4, masks);
        }
        if (!CheckMasks(masks, bitsPerPixel, status))
            return false;
    } else if (compression != kCompressionNone) {
        return refuseCompression();
    }
    // Channels in the order of the memory pixel: blue, green, red, then alpha.
    format.channels[0] = MakeChannel(masks[2]);
    format.channels[1] = MakeChannel(masks[1]);
    format.channels[2] = MakeChannel(masks[0]);
    format.channels[3] = MakeChannel(masks[3]);
    return true;
}

// Where the palette and the pixel data of a file lie.
struct DataLayout {
    uint64_t pixelOffset = 0;
    uint64_t pixelBytes = 0;  // from the pixel offset to the end of the file
};

/// Loads the palette into `format` and finds the pixel data of a file of `fileBytes`
/// bytes whose first `count` bytes are in `bytes` (at least the headers, masks and
/// the first 256 palette entries, where the file has them). False when the palette
/// reaches past the end of the file.
bool LocateData(const InfoHeader& header, const uint8_t* bytes, uint64_t count, uint64_t fileBytes, PixelFormat& format,
                DataLayout& layout, Status* status)
{
    const uint64_t paletteOffset = kFileHeaderBytes + header.headerSize + 4ull * format.masksAfterHeader;
    const bool indexed = header.bitsPerPixel <= 8;
    uint64_t entryBytes = 4;
    uint64_t entries = header.coloursUsed ? header.coloursUsed : indexed ? 1ull << header.bitsPerPixel : 0;
    if (header.headerSize == kCoreHeaderBytes) {
        // No length field: a full palette, unless the pixel data starts before its end.
        entryBytes = 3;
        if (indexed && header.dataOffset > paletteOffset && header.dataOffset < fileBytes)
            entries = std::min<uint64_t>(entries, (header.dataOffset - paletteOffset) / entryBytes);
    }
    const uint64_t paletteEnd = paletteOffset + entries * entryBytes;
    // Pixels that are not palette indexes may start where the offset says even inside
    // a palette the file declares but does not hold, which then does not matter.
    const uint64_t earliestPixels = indexed ? paletteEnd : paletteOffset;
    const bool offsetUsable = header.dataOffset >= earliestPixels && header.dataOffset < fileBytes;
    if (paletteEnd > fileBytes && (indexed || !offsetUsable)) {
        Fail(status, StatusCode::kCorrupt,
             CFormat("BMP palette of %llu colours extends past the end of the file",
                     static_cast<unsigned long long>(entries)));
        return false;
    }
    if (indexed) {
        const uint64_t used = std::min<uint64_t>(entries, 256);
        for (uint64_t i = 0; i < used && paletteOffset + (i + 1) * entryBytes <= count; ++i)
            std::memcpy(format.palette.bgr[i], bytes + paletteOffset + i * entryBytes, 3);
    }
    layout.pixelOffset = offsetUsable ? header.dataOffset : paletteEnd;
    layout.pixelBytes = fileBytes - layout.pixelOffset;
    return true;
}

/// Everything a decoder needs to know before the pixels, from the first `count` bytes
/// of a file of `fileBytes` bytes: the header checks, then, once `create` has accepted
/// the header (making the image, or nothing for the band reader), the pixel format and
/// where palette and pixels lie.
template <typename Create>
bool ReadLead(const uint8_t* bytes, uint64_t count, uint64_t fileBytes, InfoHeader& header, PixelFormat& format,
              DataLayout& layout, Status* status, Create create)
{
    return ParseInfoHeader(bytes, count, header, status) && CheckHeaderFields(header, status) &&
           create(header, status) && CheckPixelFormat(header, bytes, count, format, status) &&
           LocateData(header, bytes, count, fileBytes, format, layout, status);
}

/// The headers of the uncompressed 24-bit file the writers emit, as in the table above.
void EncodeWrittenHeader(uint8_t (&header)[kHeaderBytes], uint32_t width, uint32_t height)
{
    const uint64_t imageBytes = FileRowBytes(width, 24) * height;
    std::memset(header, 0, kHeaderBytes);
    header[0] = 'B';
    header[1] = 'M';
    // Sizes of files beyond 4 GB do not fit the fields; they keep the low 32 bits.
    EncodeFixed32(header + 2, static_cast<uint32_t>(kHeaderBytes + imageBytes));
    EncodeFixed32(header + 10, kHeaderBytes);
    EncodeFixed32(header + 14, kInfoHeaderBytes);
    EncodeFixed32(header + 18, width);
    EncodeFixed32(header + 22, height);
    EncodeFixed16(header + 26, 1);
    EncodeFixed16(header + 28, 24);
    EncodeFixed32(header + 30, kCompressionNone);
    EncodeFixed32(header + 34, static_cast<uint32_t>(imageBytes));
}

/// Records `reason` with the file's name in front.
void FailInFile(Status* status, const std::string& path, const Status& reason)
{
    Fail(status, Status::Error(reason.code(), CFormat("\"%s\": %s", path.c_str(), reason.message().c_str())));
}

}  // namespace

namespace {

// The bytes of a BMP file, read by position: from an open file, or from memory. Reads by
// position need no shared file offset, so readers on several threads share the file.
struct BmpBytes {
    std::shared_ptr<const FileDescriptor> file;
    const uint8_t* memory = nullptr;  // when the file is in memory
    uint64_t size = 0;

    /// False when the bytes [offset, offset + count) are not all there.
    bool readAt(uint64_t offset, size_t count, uint8_t* target) const
    {
        if (offset > size || count > size - offset)
            return false;
        if (count == 0)
            return true;
        if (!file) {
            std::memcpy(target, memory + offset, count);
            return true;
        }
        for (size_t done = 0; done < count;) {
            const ssize_t got = pread(file->get(), target + done, count - done, static_cast<off_t>(offset + done));
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
};

// Uncompressed rows are read in blocks of this many pixels (a multiple of 8, so that a
// block of packed pixels starts on a byte): a rectangle of a wide file reads no more
// of its rows than it shows.
constexpr uint32_t kBlockPixels = 4096;
constexpr uint64_t kRunLengthBlockRows = 4096;

// What opening found out about a file, fixed from then on and shared by its readers.
struct BmpLayout {
    BmpBytes bytes;
    PixelFormat format;
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;
    uint64_t fileRowBytes = 0;
    uint64_t pixelOffset = 0;
    uint64_t dataBytes = 0;  // from the pixel offset to the end of the file
    uint32_t rowsPresent = 0;  // uncompressed: the file rows whose pixels are in the data
    // Run-length files: their codes, in memory, and where the codes of each row reached
    // begin, bottom row first (at most one entry per code).
    std::unique_ptr<uint8_t[]> ownedCodes;
    const uint8_t* codes = nullptr;
    std::vector<RleCursor> rowEntries;
    uint64_t damagedFrom = UINT64_MAX;  // run-length: the memory row from which codes are missing
    Status damage;

    bool runLength() const { return format.compression != kCompressionNone; }
};

// The block reader: rows, in blocks of kBlockPixels for uncompressed files and whole
// for run-length ones (their codes run along the row).
class BmpBlockReader : public BlockReader {
public:
    explicit BmpBlockReader(std::shared_ptr<const BmpLayout> layout) : m_layout(std::move(layout))
    {
        BlockLevel level;
        level.width = m_layout->width;
        level.height = m_layout->height;
        level.blockWidth = std::min(level.width, kBlockPixels);
        // Run-length rows come in blocks of about a megabyte: a tiny file may declare a
        // picture of millions of rows its codes never reach.
        level.blockHeight = m_layout->runLength()
                                ? static_cast<uint32_t>(std::clamp<uint64_t>(
                                      (uint64_t{1} << 20) / (uint64_t{level.blockWidth} * 3), 1, kRunLengthBlockRows))
                                : 1;
        level.inPlace = !m_layout->runLength();
        m_levels.push_back(level);
        m_knownDamage = m_layout->damage;
    }

    bool readBlock(uint32_t, uint32_t column, uint32_t row, const BlockTarget& target, Status* status) override
    {
        const BmpLayout& layout = *m_layout;
        // A part of the block when only some of its columns are wanted.
        const uint32_t left = column * m_levels[0].blockWidth + (target.columns ? target.left : 0);
        const uint32_t width = target.columns ? target.columns : m_levels[0].blockWidthAt(column);
        const auto black = [&] {
            if (!target.cleared)
                std::memset(target.top, 0, size_t{width} * 3);
        };
        if (layout.runLength()) {
            // Memory rows [low, high] hold the block, whose top row is memory row high.
            const uint32_t rows = m_levels[0].blockHeightAt(row);
            if (!target.cleared)
                target.clear(rows, size_t{width} * 3);
            const uint64_t high = uint64_t{layout.height} - 1 - uint64_t{row} * m_levels[0].blockHeight;
            const uint64_t low = high + 1 - rows;
            auto entry = std::lower_bound(layout.rowEntries.begin(), layout.rowEntries.end(), low,
                                          [](const RleCursor& e, uint64_t y) { return e.y < y; });
            for (; entry != layout.rowEntries.end() && entry->y <= high; ++entry) {
                RleCursor cursor = *entry;
                uint8_t* pixels = target.row(static_cast<uint32_t>(high - entry->y));
                // The codes run along the whole row; the block keeps its own columns.
                WalkRunLength(
                    layout.codes, layout.dataBytes, layout.format.bitsPerPixel == 4, layout.width, cursor, entry->y,
                    [&](uint32_t x, uint64_t, uint8_t index) {
                        if (x >= left && x - left < width)
                            std::memcpy(pixels + 3 * size_t{x - left}, layout.format.palette.bgr[index], 3);
                    },
                    [](const RleCursor&) {});
            }
            if (high >= layout.damagedFrom) {
                Fail(status, layout.damage);
                return false;
            }
            return true;
        }
        const uint64_t fileRow = layout.topDown ? row : layout.height - 1 - row;
        if (fileRow >= layout.rowsPresent) {
            black();
            Fail(status, layout.damage);
            return false;
        }
        const uint32_t bits = layout.format.bitsPerPixel;
        // Packed pixels of 1 and 4 bits are converted from the byte that holds the first.
        const uint32_t perByte = bits < 8 ? 8 / bits : 1;
        const uint32_t first = left / perByte * perByte;
        const uint64_t startByte = uint64_t{first} * bits / 8;
        const size_t count = static_cast<size_t>((uint64_t{left + width} * bits + 7) / 8 - startByte);
        const uint64_t at = layout.pixelOffset + fileRow * layout.fileRowBytes + startByte;
        if (bits == 24) {
            // The file row's padding goes into the memory row's, where a writer takes it
            // from; the last row of the file may lack it.
            size_t padding = 0;
            if (target.padded) {
                const uint64_t end = layout.pixelOffset + layout.dataBytes;
                padding = static_cast<size_t>(
                    std::min<uint64_t>(layout.fileRowBytes - uint64_t{layout.width} * 3, end - (at + count)));
            }
            if (layout.bytes.readAt(at, count + padding, target.top))
                return true;
        } else {
            if (!m_scratch) {
                m_scratch.reset(new (std::nothrow) uint8_t[kBlockPixels * 4]);
                m_pixels.reset(new (std::nothrow) uint8_t[(kBlockPixels + 8) * 3]);
            }
            if (m_scratch && m_pixels && layout.bytes.readAt(at, count, m_scratch.get())) {
                if (first == left) {
                    ConvertRow(m_scratch.get(), count, target.top, width, layout.format);
                } else {
                    ConvertRow(m_scratch.get(), count, m_pixels.get(), left - first + width, layout.format);
                    std::memcpy(target.top, m_pixels.get() + 3 * size_t{left - first}, size_t{width} * 3);
                }
                return true;
            }
        }
        black();
        Fail(status, StatusCode::kIoError, "the file could not be read completely");
        return false;
    }

    std::unique_ptr<BlockReader> clone(Status*) const override { return std::make_unique<BmpBlockReader>(m_layout); }

private:
    std::shared_ptr<const BmpLayout> m_layout;
    std::unique_ptr<uint8_t[]> m_scratch;  // one block of file bytes, for pixels that are converted
    std::unique_ptr<uint8_t[]> m_pixels;  // a block's pixels converted from before its first byte
};

/// Opens the block reader on a file's bytes; `path` names the file in reasons (none for
/// bytes in memory). `headerSize`, when given, receives the size once the header is
/// accepted, so that a file refused later is known by its size.
std::unique_ptr<BlockReader> OpenBmpBytes(BmpBytes bytes, const std::string& path, ImageDimensions* headerSize,
                                          Status* status)
{
    const auto fail = [&](const Status& reason) {
        if (path.empty())
            Fail(status, reason);
        else
            FailInFile(status, path, reason);
        return nullptr;
    };
    auto layout = std::make_shared<BmpLayout>();
    uint8_t lead[kLeadBytes];
    const uint64_t leadCount = std::min<uint64_t>(bytes.size, kLeadBytes);
    if (!bytes.readAt(0, static_cast<size_t>(leadCount), lead))
        return fail(Status::IoError("the file could not be read completely"));
    InfoHeader header;
    DataLayout data;
    Status reason;
    const auto accepted = [&](const InfoHeader& h, Status*) {
        if (headerSize)
            *headerSize = ImageDimensions{h.imageWidth(), h.imageHeight()};
        return true;
    };
    if (!ReadLead(lead, leadCount, bytes.size, header, layout->format, data, &reason, accepted))
        return fail(reason);
    layout->bytes = std::move(bytes);
    layout->width = header.imageWidth();
    layout->height = header.imageHeight();
    layout->topDown = header.topDown();
    layout->fileRowBytes = FileRowBytes(layout->width, layout->format.bitsPerPixel);
    layout->pixelOffset = data.pixelOffset;
    layout->dataBytes = data.pixelBytes;

    if (layout->runLength()) {
        // The codes are the file's own data, smaller than the picture they paint.
        if (layout->bytes.memory) {
            layout->codes = layout->bytes.memory + layout->pixelOffset;
        } else {
            layout->ownedCodes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(layout->dataBytes)]);
            if (!layout->ownedCodes)
                return fail(Status::TooLarge(CFormat("out of memory for %llu bytes of codes",
                                                     static_cast<unsigned long long>(layout->dataBytes))));
            if (!layout->bytes.readAt(layout->pixelOffset, static_cast<size_t>(layout->dataBytes),
                                      layout->ownedCodes.get()))
                return fail(Status::IoError("the file could not be read completely"));
            layout->codes = layout->ownedCodes.get();
        }
        RleCursor cursor;
        BmpLayout& index = *layout;
        const RleEnd end = WalkRunLength(
            index.codes, index.dataBytes, index.format.bitsPerPixel == 4, index.width, cursor, UINT64_MAX,
            [](uint32_t, uint64_t, uint8_t) {},
            [&](const RleCursor& entry) {
                if (entry.y < index.height)
                    index.rowEntries.push_back(entry);
            });
        // The stream must end between codes, and reach the top row unless an
        // end-of-bitmap code ended it early (the rows it skips stay black): otherwise
        // the data stopped before the picture was complete.
        if (!RunLengthComplete(end, cursor.y, index.height)) {
            FailRunLength(&index.damage, end, cursor.y, index.height);
            index.damagedFrom = std::min<uint64_t>(cursor.y, index.height - 1);
        }
    } else {
        layout->rowsPresent =
            RowsPresent(layout->dataBytes, layout->width, layout->height, layout->format.bitsPerPixel);
        if (layout->rowsPresent < layout->height)
            FailShortPixelData(&layout->damage, layout->rowsPresent, layout->height);
        // An alpha field that is 0 in every pixel present is not applied: such files mean
        // their pixels to be opaque.
        // The row looked at is the file's own data, so it is only made when a row is there.
        if (layout->format.channels[3].mask && layout->rowsPresent > 0) {
            const size_t used = static_cast<size_t>((uint64_t{layout->width} * layout->format.bitsPerPixel + 7) / 8);
            std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[used]);
            for (uint32_t k = 0; k < layout->rowsPresent && !layout->format.alpha; ++k) {
                if (!row || !layout->bytes.readAt(layout->pixelOffset + k * layout->fileRowBytes, used, row.get()))
                    return fail(Status::IoError("the file could not be read completely"));
                layout->format.alpha = RowHasAlpha(row.get(), layout->width, layout->format);
            }
        }
    }
    return std::make_unique<BmpBlockReader>(std::move(layout));
}

}  // namespace

std::unique_ptr<BlockReader> OpenBmpBlockReader(const std::string& path, int, ImageDimensions* headerSize,
                                                Status* status)
{
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot open \"%s\"", path.c_str()), errno));
        return nullptr;
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) {
        Fail(status, PosixError(CFormat("cannot measure \"%s\"", path.c_str()), errno));
        return nullptr;
    }
    if (info.st_size <= 0) {
        Fail(status, StatusCode::kCorrupt, CFormat("\"%s\" is empty", path.c_str()));
        return nullptr;
    }
    BmpBytes bytes;
    bytes.size = static_cast<uint64_t>(info.st_size);
    bytes.file = std::make_shared<const FileDescriptor>(std::move(file));
    return OpenBmpBytes(std::move(bytes), path, headerSize, status);
}

int DecodeBmpBuffer(size_t byteCount, const uint8_t* bytes, CRasterImage& image, Status* status)
{
    BmpBytes memory;
    memory.memory = bytes;
    memory.size = bytes ? byteCount : 0;
    ImageDimensions headerSize;
    Status reason;
    std::unique_ptr<BlockReader> reader = OpenBmpBytes(std::move(memory), "", &headerSize, &reason);
    return ReadWholeImage(std::move(reader), headerSize, reason, "", image, status);
}

int ReadBmpFile(const std::string& path, CRasterImage& image, Status* status)
{
    return ReadWholeWith<OpenBmpBlockReader>(path, image, status);
}

std::unique_ptr<BandSource> OpenBmpBandSource(const std::string& path)
{
    return BandsWith<OpenBmpBlockReader>(path, 0);
}

std::unique_ptr<RegionSource> OpenBmpRegionSource(const std::string& path, Status* status)
{
    return RegionsWith<OpenBmpBlockReader>(path, 0, status);
}

int ReadBmpHeader(const std::string& path, ImageDimensions& dimensions, Status* status)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot open \"%s\"", path.c_str()), errno));
        return 0;
    }
    uint8_t lead[kLeadBytes];
    const size_t got = std::fread(lead, 1, kLeadBytes, file.get());
    Status reason;
    InfoHeader header;
    PixelFormat format;
    if (got == 0) {
        reason.fail(StatusCode::kCorrupt, "file is empty");
    } else if (ParseInfoHeader(lead, got, header, &reason) && CheckHeaderFields(header, &reason) &&
               CheckPixelFormat(header, lead, got, format, &reason)) {
        dimensions.width = header.imageWidth();
        dimensions.height = header.imageHeight();
        return 1;
    }
    FailInFile(status, path, reason);
    return 0;
}

int WriteBmpFile(const std::string& path, const CRasterImage& image, Status* status)
{
    // The stdio buffer must outlive the stream, so it is declared first.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kWriteBufferBytes]);
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot create \"%s\"", path.c_str()), errno));
        return 0;
    }
    if (!image.bits || image.width == 0 || image.height == 0) {
        Fail(status, StatusCode::kInvalidArgument, CFormat("no image to write to \"%s\"", path.c_str()));
        return 0;  // the file is left empty
    }
    if (buffer)
        std::setvbuf(file.get(), buffer.get(), _IOFBF, kWriteBufferBytes);

    const uint64_t rowBytes = FileRowBytes(image.width, 24);
    uint8_t header[kHeaderBytes];
    EncodeWrittenHeader(header, image.width, image.height);
    if (std::fwrite(header, 1, kHeaderBytes, file.get()) != kHeaderBytes) {
        Fail(status, PosixError(CFormat("cannot write to \"%s\"", path.c_str()), errno));
        return 0;
    }
    if (image.bitsPerPixel != 24) {
        Fail(status, StatusCode::kNotSupported, CFormat("cannot write a %u-bit image as BMP", image.bitsPerPixel));
        return 0;  // the file holds only the headers
    }

    // Memory rows are bottom-up like file rows; each file row is the start of its
    // memory row, padding bytes included. A short row fails the write, but the rest
    // are still written.
    int result = 1;
    for (uint32_t k = 0; k < image.height; ++k) {
        if (std::fwrite(image.memoryRow(k), 1, rowBytes, file.get()) != rowBytes && result) {
            Fail(status, PosixError(CFormat("cannot write to \"%s\"", path.c_str()), errno));
            result = 0;
        }
    }
    // Buffered rows reach the disk on close; a failure there is a short write too.
    if (std::fclose(file.release()) != 0 && result) {
        Fail(status, PosixError(CFormat("cannot write to \"%s\"", path.c_str()), errno));
        result = 0;
    }
    return result;
}

namespace {

// The file WriteBmpFile writes, from rows given top first: the file holds its rows
// bottom first, so each band's rows go to their place near the end of what is still
// unwritten, one seek per band. The headers go first, as they do there.
class BmpRowSink : public RowSink {
public:
    BmpRowSink(const std::string& path, uint32_t width, uint32_t height)
        : m_path(path), m_width(width), m_height(height), m_fileRowBytes(FileRowBytes(width, 24))
    {}

    bool open(Status* status)
    {
        m_buffer.reset(new (std::nothrow) char[kWriteBufferBytes]);
        m_file.reset(std::fopen(m_path.c_str(), "wb"));
        if (!m_file) {
            Fail(status, PosixError(CFormat("cannot create \"%s\"", m_path.c_str()), errno));
            return false;
        }
        if (m_buffer)
            std::setvbuf(m_file.get(), m_buffer.get(), _IOFBF, kWriteBufferBytes);
        uint8_t header[kHeaderBytes];
        EncodeWrittenHeader(header, m_width, m_height);
        if (std::fwrite(header, 1, kHeaderBytes, m_file.get()) != kHeaderBytes)
            return failWrite(status);
        return true;
    }

    bool writeRows(const CRasterImage& band, uint32_t first, uint32_t rows, Status* status) override
    {
        if (!m_file || !band.bits || band.bitsPerPixel != 24 || band.width != m_width || first > band.height ||
            rows > band.height - first || rows > m_height - m_written) {
            m_file.reset();
            Fail(status, StatusCode::kInvalidArgument,
                 CFormat("the rows given do not fit the image \"%s\"", m_path.c_str()));
            return false;
        }
        if (rows == 0)
            return true;
        // The band's lowest picture row is file row height - written - rows; from there the
        // file rows follow the band's memory rows upward.
        const uint64_t firstFileRow = m_height - m_written - rows;
        const uint32_t firstMemoryRow = band.height - first - rows;
        if (fseeko(m_file.get(), static_cast<off_t>(kHeaderBytes + firstFileRow * m_fileRowBytes), SEEK_SET) != 0)
            return failWrite(status);
        // Each file row is the start of its memory row, padding bytes included.
        if (m_fileRowBytes == band.rowBytes()) {
            const size_t total = static_cast<size_t>(m_fileRowBytes) * rows;
            if (std::fwrite(band.memoryRow(firstMemoryRow), 1, total, m_file.get()) != total)
                return failWrite(status);
        } else {
            for (uint32_t k = 0; k < rows; ++k)
                if (std::fwrite(band.memoryRow(firstMemoryRow + k), 1, m_fileRowBytes, m_file.get()) != m_fileRowBytes)
                    return failWrite(status);
        }
        m_written += rows;
        return true;
    }

    bool finish(Status* status) override
    {
        if (!m_file || m_written != m_height) {
            m_file.reset();
            Fail(status, StatusCode::kInvalidArgument,
                 CFormat("%u of %u rows of \"%s\" were given", m_written, m_height, m_path.c_str()));
            return false;
        }
        // Buffered rows reach the disk on close; a failure there is a short write too.
        if (std::fclose(m_file.release()) != 0)
            return failWrite(status);
        return true;
    }

private:
    bool failWrite(Status* status)
    {
        Fail(status, PosixError(CFormat("cannot write to \"%s\"", m_path.c_str()), errno));
        m_file.reset();
        return false;
    }

    std::string m_path;
    uint32_t m_width;
    uint32_t m_height;
    uint64_t m_fileRowBytes;
    uint32_t m_written = 0;  // rows given so far, from the top
    std::unique_ptr<char[]> m_buffer;  // the stdio buffer outlives the stream
    FilePtr m_file;
};

}  // namespace

std::unique_ptr<RowSink> OpenBmpRowSink(const std::string& path, uint32_t width, uint32_t height, Status* status)
{
    if (width == 0 || height == 0) {
        Fail(status, StatusCode::kInvalidArgument, CFormat("no image to write to \"%s\"", path.c_str()));
        return nullptr;
    }
    auto sink = std::make_unique<BmpRowSink>(path, width, height);
    if (!sink->open(status))
        return nullptr;
    return sink;
}
