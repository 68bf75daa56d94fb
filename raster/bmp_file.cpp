// BMP reading and writing. The reader streams uncompressed 24-bit pixel rows from the
// file straight into the rows of the CRasterImage it was given, since those rows are
// already in the image's memory layout; every other file is taken into memory with one
// read and converted from there. Decoding stops where the file's data stops and
// writes only the pixels the data holds, so the black rest of a large image is never
// touched. The header-only reader reads the first 54 bytes and nothing more. The
// writer emits an uncompressed 24-bit file, one write per memory row; its row sink
// writes the same file from bands given top first, each band at its place. Files come from
// anywhere, so every offset is computed in 64 bits and checked against the bytes
// actually present before it is used. Nothing here keeps state between calls.
#include "raster/bmp_file.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/c_format.h"
#include "base/coding.h"
#include "base/file.h"

namespace {

// File header (14 bytes) followed by the first 40 bytes of the info header; all
// integers little-endian. Only the fields marked "read" are interpreted.
//
// | offset | size | field                           | read | written                 |
// |--------|------|---------------------------------|------|-------------------------|
// |  0     | 2    | signature "BM"                  |      | "BM"                    |
// |  2     | 4    | file size                       |      | 54 + rowSize * height   |
// |  6     | 4    | two reserved words              |      | 0                       |
// | 10     | 4    | offset of the pixel data        |      | 54                      |
// | 14     | 4    | info-header size                | >=40 | 40                      |
// | 18     | 4    | width (signed)                  | > 0  | width                   |
// | 22     | 4    | height (signed)                 | > 0  | height                  |
// | 26     | 2    | planes                          |      | 1                       |
// | 28     | 2    | bits per pixel                  | yes  | 24                      |
// | 30     | 4    | compression (0, 1 = RLE8, 2 = RLE4) | yes | 0                    |
// | 34     | 4    | image size                      |      | rowSize * height        |
// | 38     | 8    | horizontal, vertical resolution |      | 0                       |
// | 46     | 4    | colours used (palette length)   | yes  | 0                       |
// | 50     | 4    | important colours               |      | 0                       |
// | 54     | 4*n  | palette: blue, green, red, 0    | yes  | none                    |
//
// The palette is always taken from byte 54 and the pixel data from directly after
// it, whatever the pixel-data offset field says; 24-bit pixel data starts at byte 54.
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;

constexpr size_t kWriteBufferBytes = 1 << 20;
constexpr size_t kReadBufferBytes = 1 << 20;
// Largest single read when 24-bit rows stream straight into the image.
constexpr size_t kReadChunkBytes = 4 << 20;


struct InfoHeader {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
};

InfoHeader ParseInfoHeader(const uint8_t* bytes)
{
    const uint8_t* info = bytes + kFileHeaderBytes;
    InfoHeader header;
    header.headerSize = DecodeFixed32(info + 0);
    header.width = static_cast<int32_t>(DecodeFixed32(info + 4));
    header.height = static_cast<int32_t>(DecodeFixed32(info + 8));
    header.bitsPerPixel = DecodeFixed16(info + 14);
    header.compression = DecodeFixed32(info + 16);
    header.coloursUsed = DecodeFixed32(info + 32);
    return header;
}

/// Bytes in one file row: `width` pixels of `bitsPerPixel` bits, padded to 4 bytes.
uint64_t FileRowBytes(uint64_t width, uint32_t bitsPerPixel) { return (width * bitsPerPixel + 31) / 32 * 4; }

// Blue, green, red for every possible 8-bit index. Entries the file's palette does not
// cover stay zero, so an index at or beyond the palette length gives black.
struct Palette {
    uint8_t bgr[256][3] = {};
};

Palette LoadPalette(const uint8_t* entries, uint64_t count)
{
    Palette palette;
    const uint64_t used = count < 256 ? count : 256;
    for (uint64_t i = 0; i < used; ++i)
        std::memcpy(palette.bgr[i], entries + 4 * i, 3);
    return palette;
}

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

/// Bytes that follow the info header in a file of `fileBytes` bytes: the extent of
/// palette and pixel data (which themselves are taken from byte 54).
uint64_t DataBytesAfterHeader(uint64_t fileBytes, uint32_t infoHeaderSize)
{
    return fileBytes - kFileHeaderBytes > infoHeaderSize ? fileBytes - kFileHeaderBytes - infoHeaderSize : 0;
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

/// Uncompressed pixel data: file row k fills memory row k. Returns the number of rows
/// whose pixels were present in the data; rows beyond the data stay black.
uint32_t DecodeUncompressed(const uint8_t* data, uint64_t dataBytes, uint32_t bitsPerPixel, const Palette& palette,
                            CRasterImage& image)
{
    const uint64_t rowBytes = FileRowBytes(image.width, bitsPerPixel);
    const uint32_t rows = RowsPresent(dataBytes, image.width, image.height, bitsPerPixel);

    for (uint32_t k = 0; k < rows; ++k) {
        const uint8_t* source = data + k * rowBytes;
        uint8_t* target = image.memoryRow(k);
        if (bitsPerPixel == 24) {
            // The file row goes to the start of the memory row as it is, padding included.
            const uint64_t left = dataBytes - k * rowBytes;
            std::memcpy(target, source, left < rowBytes ? left : rowBytes);
            continue;
        }
        if (bitsPerPixel == 1)
            ExpandRow<1>(source, target, image.width, palette);
        else if (bitsPerPixel == 4)
            ExpandRow<4>(source, target, image.width, palette);
        else
            ExpandRow<8>(source, target, image.width, palette);
    }
    return rows;
}

// Run-length data (RLE8 and RLE4) is a stream of byte pairs that paints pixels at a
// cursor starting at the bottom-left. The codes are trusted for nothing: pixels that
// fall outside the image (runs past the end of a row, deltas or end-of-lines beyond
// the top) are dropped, and the cursor is kept in 64 bits so no stream can wrap it.
// Decoding ends at the end-of-bitmap code or where the data ends. Only pixels the
// stream paints are written: the rest of the image keeps its untouched black memory,
// so a tiny file that declares a huge image costs no more than its codes.
class RleCursor {
public:
    RleCursor(CRasterImage& image, const Palette& palette) : m_image(image), m_palette(palette) {}

    void put(uint8_t index)
    {
        if (m_x < m_image.width && m_y < m_image.height)
            std::memcpy(m_image.memoryRow(static_cast<uint32_t>(m_y)) + 3 * m_x, m_palette.bgr[index], 3);
        ++m_x;
    }
    void endOfLine()
    {
        m_x = 0;
        ++m_y;
    }
    void move(uint8_t dx, uint8_t dy)
    {
        m_x += dx;
        m_y += dy;
    }
    /// Memory row the cursor is on (may lie beyond the image).
    uint64_t row() const { return m_y; }

private:
    CRasterImage& m_image;
    const Palette& m_palette;
    uint64_t m_x = 0;
    uint64_t m_y = 0;
};

enum class RleEnd {
    EndOfBitmap,  // the end-of-bitmap code
    EndOfData,    // the data ended between two codes
    CutCode,      // the data ended inside a code
};

/// Decodes run-length data; returns how the stream ended and, in `lastRow`, the memory
/// row the cursor had reached.
RleEnd DecodeRunLength(const uint8_t* data, uint64_t dataBytes, uint32_t bitsPerPixel, const Palette& palette,
                       CRasterImage& image, uint64_t& lastRow)
{
    const bool fourBits = bitsPerPixel == 4;
    RleCursor cursor(image, palette);
    uint64_t i = 0;
    RleEnd end = RleEnd::EndOfData;
    while (dataBytes - i >= 2) {
        const uint8_t count = data[i];
        const uint8_t value = data[i + 1];
        i += 2;
        if (count > 0) {
            // Encoded run: one index for 8 bits, two alternating nibbles for 4 bits.
            for (uint32_t k = 0; k < count; ++k)
                cursor.put(fourBits ? ((k & 1) ? (value & 0x0f) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {
            cursor.endOfLine();
            continue;
        }
        if (value == 1) {
            end = RleEnd::EndOfBitmap;
            break;
        }
        if (value == 2) {
            if (dataBytes - i < 2) {
                end = RleEnd::CutCode;
                break;
            }
            cursor.move(data[i], data[i + 1]);
            i += 2;
            continue;
        }
        // Absolute run of `value` indexes, padded to an even number of bytes.
        const uint64_t runBytes = fourBits ? (value + 1u) / 2 : value;
        if (runBytes > dataBytes - i) {
            end = RleEnd::CutCode;
            break;
        }
        const uint8_t* run = data + i;
        for (uint32_t k = 0; k < value; ++k)
            cursor.put(fourBits ? ((k & 1) ? (run[k >> 1] & 0x0f) : (run[k >> 1] >> 4)) : run[k]);
        i += runBytes + (runBytes & 1);
        if (i > dataBytes)
            break;  // only the pad byte is missing
    }
    if (end == RleEnd::EndOfData && i < dataBytes)
        end = RleEnd::CutCode;  // one byte of a pair left over
    lastRow = cursor.row();
    return end;
}



/// Refuses headers that describe no usable image: the checks made before the image is
/// re-created, shared by the decoders and the header-only reader so that all refuse
/// the same files with the same reasons in the same order.
bool CheckHeaderFields(const InfoHeader& header, Status* status)
{
    // A smaller (OS/2) info header puts other fields where width and height would be,
    // so its "size" means nothing.
    if (header.headerSize < kInfoHeaderBytes) {
        Fail(status, StatusCode::kCorrupt, CFormat("BMP info header of %u bytes is too small (at least 40 needed)", header.headerSize));
        return false;
    }
    if (header.height < 0) {
        Fail(status, StatusCode::kNotSupported, "top-down BMP files (negative height) are not supported");
        return false;
    }
    if (header.width <= 0 || header.height == 0) {
        Fail(status, StatusCode::kCorrupt, CFormat("BMP size %d x %d is not valid", header.width, header.height));
        return false;
    }
    return true;
}

/// Re-creates `image` at the file's size (black) once CheckHeaderFields accepts it.
bool CreateImageForHeader(const InfoHeader& header, CRasterImage& image, Status* status)
{
    if (!CheckHeaderFields(header, status))
        return false;
    // Width and height come from the file: check what they would allocate first.
    if (!CheckImageSize(static_cast<uint32_t>(header.width), static_cast<uint32_t>(header.height), 24, status))
        return false;
    return image.Create(static_cast<uint32_t>(header.width), static_cast<uint32_t>(header.height), 24, status);
}

/// Whether bits per pixel and compression name a pixel format the decoder reads; sets
/// the compression that applies (the field is not consulted for 1- and 24-bit files).
bool CheckPixelFormat(const InfoHeader& header, uint32_t& compression, Status* status)
{
    const uint32_t bitsPerPixel = header.bitsPerPixel;
    compression = kCompressionNone;
    if (bitsPerPixel == 24)
        return true;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) {
        Fail(status, StatusCode::kNotSupported, CFormat("%u bits per pixel BMP files are not supported", bitsPerPixel));
        return false;
    }
    if (bitsPerPixel == 1)
        return true;
    const uint32_t runLength = bitsPerPixel == 8 ? kCompressionRle8 : kCompressionRle4;
    if (header.compression != kCompressionNone && header.compression != runLength) {
        Fail(status, StatusCode::kNotSupported,
             CFormat("BMP compression %u is not supported for %u bits per pixel", header.compression, bitsPerPixel));
        return false;
    }
    compression = header.compression;
    return true;
}

/// Whether the file is read by ReadRows24: 24 bits per pixel (the compression field is
/// not consulted for those) with a header CreateImageForHeader can accept.
bool StreamsRows(const InfoHeader& header)
{
    return header.bitsPerPixel == 24 && header.headerSize >= kInfoHeaderBytes && header.width > 0 &&
           header.height > 0;
}

/// Reads the 24-bit pixel rows of a file of `fileBytes` bytes, positioned at byte 54,
/// into `image` (already created at the file's size): the same rows and bytes that
/// DecodeUncompressed copies from the whole file in memory. Returns the number of rows
/// present, or -1 when the file gave fewer bytes than its size promised.
int64_t ReadRows24(std::FILE* file, uint64_t fileBytes, uint32_t infoHeaderSize, CRasterImage& image)
{
    const uint64_t dataBytes = DataBytesAfterHeader(fileBytes, infoHeaderSize);
    const uint32_t rows = RowsPresent(dataBytes, image.width, image.height, 24);
    const uint64_t fileRowBytes = FileRowBytes(image.width, 24);
    // The last row present may lack its padding, and the data may end inside it.
    const uint64_t totalBytes = std::min<uint64_t>(dataBytes, rows * fileRowBytes);

    if (fileRowBytes == image.rowBytes()) {
        // Widths that are a multiple of 4: file rows and memory rows have the same
        // length, so the pixel data lands in the image buffer as one block.
        uint8_t* target = image.memoryRow(0);
        for (uint64_t done = 0; done < totalBytes;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(totalBytes - done, kReadChunkBytes));
            if (std::fread(target + done, 1, chunk, file) != chunk)
                return -1;
            done += chunk;
        }
        return rows;
    }
    // Memory rows are longer than file rows: each file row goes to the start of its
    // memory row, read through the stdio buffer.
    for (uint32_t k = 0; k < rows; ++k) {
        const uint64_t left = totalBytes - k * fileRowBytes;
        const size_t count = static_cast<size_t>(std::min(left, fileRowBytes));
        if (std::fread(image.memoryRow(k), 1, count, file) != count)
            return -1;
    }
    return rows;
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

int DecodeBmpBuffer(size_t byteCount, const uint8_t* bytes, CRasterImage& image, Status* status)
{
    if (!bytes || byteCount < kHeaderBytes) {
        Fail(status, StatusCode::kCorrupt, CFormat("file too short for a BMP header (%zu bytes, at least %zu needed)", bytes ? byteCount : 0,
                             kHeaderBytes));
        return 0;
    }
    const InfoHeader header = ParseInfoHeader(bytes);
    if (!CreateImageForHeader(header, image, status))
        return 0;

    // From here on the image has been re-created at the file's size; a failure leaves
    // it black. Palette and pixel data start at byte 54; their extent is what follows
    // the info header.
    const uint8_t* data = bytes + kHeaderBytes;
    const uint64_t dataBytes = DataBytesAfterHeader(byteCount, header.headerSize);
    const uint32_t bitsPerPixel = header.bitsPerPixel;
    uint32_t compression = kCompressionNone;
    if (!CheckPixelFormat(header, compression, status))
        return 0;

    if (bitsPerPixel == 24) {
        const uint32_t rows = DecodeUncompressed(data, dataBytes, 24, Palette(), image);
        if (rows < image.height) {
            FailShortPixelData(status, rows, image.height);
            return 0;
        }
        return 1;
    }

    const uint64_t paletteLength = header.coloursUsed ? header.coloursUsed : 1ull << bitsPerPixel;
    // A palette that would reach past the data cannot be trusted for the pixels either.
    if (paletteLength * 4 > dataBytes) {
        Fail(status, StatusCode::kCorrupt, CFormat("BMP palette of %llu colours extends past the end of the file",
                             static_cast<unsigned long long>(paletteLength)));
        return 0;
    }
    const Palette palette = LoadPalette(data, paletteLength);
    const uint8_t* pixels = data + paletteLength * 4;
    const uint64_t pixelBytes = dataBytes - paletteLength * 4;

    if (compression != kCompressionNone) {
        // The stream must reach the top row, and end between codes: otherwise the
        // data stopped before the picture was complete.
        uint64_t lastRow = 0;
        const RleEnd end = DecodeRunLength(pixels, pixelBytes, bitsPerPixel, palette, image, lastRow);
        if (end == RleEnd::CutCode || lastRow + 1 < image.height) {
            Fail(status, StatusCode::kCorrupt, CFormat("BMP run-length data ends %safter %llu of %u rows",
                                 end == RleEnd::CutCode ? "inside a code " : "",
                                 static_cast<unsigned long long>(std::min<uint64_t>(lastRow + 1, image.height)),
                                 image.height));
            return 0;
        }
        return 1;
    }
    const uint32_t rows = DecodeUncompressed(pixels, pixelBytes, bitsPerPixel, palette, image);
    if (rows < image.height) {
        FailShortPixelData(status, rows, image.height);
        return 0;
    }
    return 1;
}

int ReadBmpHeader(const std::string& path, ImageDimensions& dimensions, Status* status)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        Fail(status, PosixError(CFormat("cannot open \"%s\"", path.c_str()), errno));
        return 0;
    }
    uint8_t head[kHeaderBytes];
    const size_t got = std::fread(head, 1, kHeaderBytes, file.get());
    Status reason;
    uint32_t compression = kCompressionNone;
    if (got < kHeaderBytes) {
        reason.fail(StatusCode::kCorrupt,
                    got == 0 ? std::string("file is empty")
                             : CFormat("file too short for a BMP header (%zu bytes, at least %zu needed)", got,
                                       kHeaderBytes));
    } else {
        const InfoHeader header = ParseInfoHeader(head);
        if (CheckHeaderFields(header, &reason) && CheckPixelFormat(header, compression, &reason)) {
            dimensions.width = static_cast<uint32_t>(header.width);
            dimensions.height = static_cast<uint32_t>(header.height);
            return 1;
        }
    }
    FailInFile(status, path, reason);
    return 0;
}

int ReadBmpFile(const std::string& path, CRasterImage& image, Status* status)
{
    const auto failInFile = [&](const Status& reason) { FailInFile(status, path, reason); };
    std::unique_ptr<uint8_t[]> bytes;
    size_t byteCount = 0;
    {
        // The stdio buffer must outlive the stream, so it is declared first.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBufferBytes]);
        FilePtr file(std::fopen(path.c_str(), "rb"));
        if (!file) {
            Fail(status, PosixError(CFormat("cannot open \"%s\"", path.c_str()), errno));
            return 0;
        }
        if (buffer)
            std::setvbuf(file.get(), buffer.get(), _IOFBF, kReadBufferBytes);
        if (fseeko(file.get(), 0, SEEK_END) != 0) {
            Fail(status, PosixError(CFormat("cannot measure \"%s\"", path.c_str()), errno));
            return 0;
        }
        const off_t size = ftello(file.get());
        if (size <= 0) {
            Fail(status, StatusCode::kCorrupt, CFormat("\"%s\" is empty", path.c_str()));
            return 0;
        }
        std::rewind(file.get());

        // Uncompressed 24-bit rows are already in the image's layout: they are read
        // straight into the image, so a large file is never held twice in memory.
        if (static_cast<uint64_t>(size) >= kHeaderBytes) {
            uint8_t head[kHeaderBytes];
            if (std::fread(head, 1, kHeaderBytes, file.get()) != kHeaderBytes) {
                Fail(status, StatusCode::kIoError, CFormat("cannot read \"%s\" completely", path.c_str()));
                return 0;
            }
            const InfoHeader header = ParseInfoHeader(head);
            if (StreamsRows(header)) {
                Status reason;
                if (!CreateImageForHeader(header, image, &reason)) {
                    failInFile(reason);
                    return 0;
                }
                const int64_t rows = ReadRows24(file.get(), static_cast<uint64_t>(size), header.headerSize, image);
                if (rows < 0) {
                    Fail(status, StatusCode::kIoError, CFormat("cannot read \"%s\" completely", path.c_str()));
                    return 0;
                }
                if (rows < image.height) {
                    FailShortPixelData(&reason, static_cast<uint32_t>(rows), image.height);
                    failInFile(reason);
                    return 0;
                }
                return 1;
            }
            std::rewind(file.get());
        }

        byteCount = static_cast<size_t>(size);
        bytes.reset(new (std::nothrow) uint8_t[byteCount]);
        if (!bytes) {
            Fail(status, StatusCode::kTooLarge, CFormat("out of memory reading \"%s\" (%zu bytes)", path.c_str(), byteCount));
            return 0;
        }
        if (std::fread(bytes.get(), 1, byteCount, file.get()) != byteCount) {
            Fail(status, StatusCode::kIoError, CFormat("cannot read \"%s\" completely", path.c_str()));
            return 0;
        }
    }
    Status reason;
    const int result = DecodeBmpBuffer(byteCount, bytes.get(), image, &reason);
    if (!result)
        failInFile(reason);
    return result;
}

namespace {

// An uncompressed 24-bit BMP read a band at a time: a band's rows lie next to each other
// in the file (bottom row first), so each band is one seek and one read.
class BmpBandSource : public BandSource {
public:
    explicit BmpBandSource(const std::string& path) : m_path(path) {}

    bool open()
    {
        m_file.reset(std::fopen(m_path.c_str(), "rb"));
        if (!m_file || fseeko(m_file.get(), 0, SEEK_END) != 0)
            return false;
        const off_t size = ftello(m_file.get());
        uint8_t head[kHeaderBytes];
        std::rewind(m_file.get());
        if (size < static_cast<off_t>(kHeaderBytes) || std::fread(head, 1, kHeaderBytes, m_file.get()) != kHeaderBytes)
            return false;
        const InfoHeader header = ParseInfoHeader(head);
        if (!StreamsRows(header) || !CheckHeaderFields(header, nullptr))
            return false;
        m_width = static_cast<uint32_t>(header.width);
        m_height = static_cast<uint32_t>(header.height);
        m_fileRowBytes = FileRowBytes(m_width, 24);
        // Files whose data ends early are left to the whole-image read, which says so.
        m_dataBytes = DataBytesAfterHeader(static_cast<uint64_t>(size), header.headerSize);
        return RowsPresent(m_dataBytes, m_width, m_height, 24) == m_height;
    }

    bool readBand(uint32_t top, uint32_t rows, CRasterImage& band, Status* status) override
    {
        if (!CreateBand(*this, top, rows, band, status))
            return false;
        // Band memory row k (bottom first) is file row height - top - rows + k.
        const uint64_t firstFileRow = m_height - top - rows;
        if (fseeko(m_file.get(), static_cast<off_t>(kHeaderBytes + firstFileRow * m_fileRowBytes), SEEK_SET) != 0)
            return failRead(status);
        // Each file row goes to the start of its memory row with its padding, as the
        // whole-image read puts it there, except where the data ends within the padding
        // of the file's last row.
        const uint64_t total = std::min<uint64_t>(m_fileRowBytes * rows, m_dataBytes - firstFileRow * m_fileRowBytes);
        if (m_fileRowBytes == band.rowBytes()) {
            if (std::fread(band.memoryRow(0), 1, total, m_file.get()) != total)
                return failRead(status);
            return true;
        }
        for (uint32_t k = 0; k < rows; ++k) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(m_fileRowBytes, total - k * m_fileRowBytes));
            if (std::fread(band.memoryRow(k), 1, count, m_file.get()) != count)
                return failRead(status);
        }
        return true;
    }

private:
    bool failRead(Status* status)
    {
        Fail(status, StatusCode::kIoError, CFormat("cannot read \"%s\" completely", m_path.c_str()));
        return false;
    }

    std::string m_path;
    FilePtr m_file;
    uint64_t m_fileRowBytes = 0;
    uint64_t m_dataBytes = 0;  // pixel data present after the headers
};

}  // namespace

std::unique_ptr<BandSource> OpenBmpBandSource(const std::string& path)
{
    auto source = std::make_unique<BmpBandSource>(path);
    if (!source->open())
        return nullptr;
    return source;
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
    {
    }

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
