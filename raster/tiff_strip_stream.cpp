// The streaming strip decoder (see raster/tiff_strip_stream.h).
//
// Each codec follows libtiff's decoder on the points where files differ: LZW widens its
// codes one entry early and ends at the end-of-information code or where the bits run
// out; PackBits decodes each row on its own and drops what a code gives past the row's
// end; Deflate is one zlib stream over the strip. A row that the data cannot complete
// fails, and so does every later row of the strip.
#include "raster/tiff_strip_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/c_format.h"

namespace {

// Raw bytes read from the file at a time.
constexpr size_t kChunkBytes = 1u << 20;

constexpr uint32_t kLzwClear = 256;
constexpr uint32_t kLzwEnd = 257;
constexpr uint32_t kLzwFirst = 258;
constexpr uint32_t kLzwCodes = 4096;  // codes of at most 12 bits
constexpr int kLzwMaxBits = 12;

}  // namespace

TiffStripStream::~TiffStripStream() { endInflate(); }

void TiffStripStream::endInflate()
{
    if (m_inflating)
        inflateEnd(&m_zlib);
    m_inflating = false;
}

bool TiffStripStream::Handles(uint16_t compression, uint16_t predictor)
{
    if (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL)
        return false;
    return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
           compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS;
}

uint16_t TiffStripStream::PredictorOf(TIFF* tif, uint16_t compression)
{
    uint16_t predictor = PREDICTOR_NONE;
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    return predictor;
}

bool TiffStripStream::start(int fd, uint32_t strip, uint64_t offset, uint64_t bytes, uint64_t fileBytes,
                            uint16_t compression, uint16_t predictor, int samples, uint64_t rowBytes, Status* status)
{
    endInflate();
    m_active = false;
    m_fd = fd;
    m_strip = strip;
    m_next = offset;
    // Bytes past the end of the file are not there to read, nor to allocate for.
    m_left = offset < fileBytes ? std::min(bytes, fileBytes - offset) : 0;
    m_predictor = predictor == PREDICTOR_HORIZONTAL;
    m_samples = std::max(samples, 1);
    m_rowBytes = rowBytes;
    m_rowsDone = 0;
    m_ioFailed = false;
    m_at = m_end = 0;
    m_chunk.resize(static_cast<size_t>(std::clamp<uint64_t>(m_left, 1, kChunkBytes)));
    fill(status);
    if (compression == COMPRESSION_LZW) {
        // Old-style LZW (least significant bit first) is left to libtiff, which knows it
        // by these two bytes.
        if (m_end >= 2 && m_chunk[0] == 0 && (m_chunk[1] & 1) != 0)
            return false;
        m_codec = Codec::Lzw;
        if (m_table.empty()) {
            m_table.assign(kLzwCodes, LzwEntry{});
            m_pending.assign(kLzwCodes, 0);
            for (uint32_t c = 0; c < 256; ++c)
                m_table[c] = LzwEntry{0, 1, static_cast<uint8_t>(c), static_cast<uint8_t>(c)};
        }
        m_pendingAt = m_pendingEnd = 0;
        m_bits = 0;
        m_bitCount = 0;
        m_codeBits = 9;
        m_freeCode = kLzwFirst;
        m_oldCode = -1;
        m_ended = false;
    } else if (compression == COMPRESSION_PACKBITS) {
        m_codec = Codec::PackBits;
    } else {
        m_codec = Codec::Deflate;
        m_zlib = z_stream{};
        if (inflateInit(&m_zlib) != Z_OK) {
            Fail(status, StatusCode::kTooLarge, "cannot start decoding a Deflate strip");
            return true;  // fails on its first row
        }
        m_inflating = true;
    }
    m_active = true;
    return true;
}

bool TiffStripStream::fill(Status* status)
{
    m_at = m_end = 0;
    if (m_left == 0)
        return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_chunk.size(), m_left));
    ssize_t got = 0;
    do
        got = pread(m_fd, m_chunk.data(), want, static_cast<off_t>(m_next));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        Fail(status, StatusCode::kIoError, CFormat("cannot read TIFF strip %u", m_strip));
        m_ioFailed = true;
    }
    if (got <= 0) {
        m_left = 0;  // the file is shorter than it was
        return false;
    }
    m_next += static_cast<uint64_t>(got);
    m_left -= static_cast<uint64_t>(got);
    m_end = static_cast<size_t>(got);
    return true;
}

bool TiffStripStream::fail(Status* status, const char* what)
{
    Fail(status, StatusCode::kCorrupt, CFormat("TIFF strip %u %s at row %u", m_strip, what, m_rowsDone));
    m_active = false;
    endInflate();
    return false;
}

bool TiffStripStream::nextRow(uint8_t* row, Status* status)
{
    if (!m_active)
        return fail(status, "cannot be decoded");
    bool ok = false;
    switch (m_codec) {
    case Codec::Lzw:
        ok = decodeLzw(row, status);
        break;
    case Codec::Deflate:
        ok = decodeDeflate(row, status);
        break;
    case Codec::PackBits:
        ok = decodePackBits(row, status);
        break;
    }
    if (ok && m_ioFailed)
        ok = fail(status, "cannot be read");
    if (!ok)
        return false;
    if (m_predictor)
        for (uint64_t i = static_cast<uint64_t>(m_samples); i < m_rowBytes; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - static_cast<uint64_t>(m_samples)]);
    ++m_rowsDone;
    return true;
}

bool TiffStripStream::decodeLzw(uint8_t* row, Status* status)
{
    uint64_t out = std::min<uint64_t>(m_pendingEnd - m_pendingAt, m_rowBytes);
    std::memcpy(row, m_pending.data() + m_pendingAt, static_cast<size_t>(out));
    m_pendingAt += static_cast<size_t>(out);
    // The state in locals while the row is decoded: stores to the row's bytes could
    // otherwise alias every member.
    LzwEntry* const table = m_table.data();
    uint64_t bits = m_bits;
    int bitCount = m_bitCount;
    int codeBits = m_codeBits;
    uint32_t freeCode = m_freeCode;
    int32_t oldCode = m_oldCode;
    const auto keep = [&] {
        m_bits = bits;
        m_bitCount = bitCount;
        m_codeBits = codeBits;
        m_freeCode = freeCode;
        m_oldCode = oldCode;
    };
    while (out < m_rowBytes) {
        if (m_ended) {
            keep();
            return fail(status, "ends early");
        }
        if (bitCount < codeBits) {
            // Whole bytes while there is room: at most 56 bits wait.
            for (;;) {
                while (bitCount <= 56 && m_at < m_end) {
                    bits = (bits << 8) | m_chunk[m_at++];
                    bitCount += 8;
                }
                if (bitCount >= codeBits || !fill(status))
                    break;
            }
            if (bitCount < codeBits) {
                m_ended = true;  // the bits ran out: as an end-of-information code
                continue;
            }
        }
        bitCount -= codeBits;
        const uint32_t code = static_cast<uint32_t>(bits >> bitCount) & ((1u << codeBits) - 1);
        if (code == kLzwClear) {
            freeCode = kLzwFirst;
            codeBits = 9;
            oldCode = -1;
            continue;
        }
        if (code == kLzwEnd) {
            m_ended = true;
            continue;
        }
        if (oldCode < 0) {
            if (code > 255) {
                keep();
                return fail(status, "has an invalid LZW code");
            }
            row[out++] = static_cast<uint8_t>(code);
            oldCode = static_cast<int32_t>(code);
            continue;
        }
        if (code > freeCode || (code == freeCode && freeCode >= kLzwCodes)) {
            keep();
            return fail(status, "has an invalid LZW code");
        }
        if (freeCode < kLzwCodes) {
            const LzwEntry& old = table[oldCode];
            LzwEntry& added = table[freeCode];
            added.prefix = static_cast<uint16_t>(oldCode);
            added.first = old.first;
            added.suffix = code < freeCode ? table[code].first : old.first;
            added.length = static_cast<uint16_t>(old.length + 1);
            ++freeCode;
            // Codes widen one entry before the table needs it, as TIFF's LZW does.
            if (freeCode >= (1u << codeBits) - 1 && codeBits < kLzwMaxBits)
                ++codeBits;
        }
        oldCode = static_cast<int32_t>(code);
        const uint32_t length = table[code].length;
        const bool fits = length <= m_rowBytes - out;
        uint8_t* const target = fits ? row + out : m_pending.data();
        uint32_t c = code;
        for (uint32_t i = length; i-- > 0;) {
            target[i] = table[c].suffix;
            c = table[c].prefix;
        }
        if (fits) {
            out += length;
        } else {
            const size_t part = static_cast<size_t>(m_rowBytes - out);
            std::memcpy(row + out, target, part);
            out += part;
            m_pendingAt = part;
            m_pendingEnd = length;
        }
    }
    keep();
    return true;
}

bool TiffStripStream::decodeDeflate(uint8_t* row, Status* status)
{
    m_zlib.next_out = row;
    uint64_t left = m_rowBytes;
    while (left > 0) {
        if (m_at == m_end && !fill(status))
            return fail(status, "ends early");
        const uInt room = static_cast<uInt>(std::min<uint64_t>(left, 1u << 30));
        m_zlib.next_in = m_chunk.data() + m_at;
        m_zlib.avail_in = static_cast<uInt>(m_end - m_at);
        m_zlib.avail_out = room;
        const int result = inflate(&m_zlib, Z_NO_FLUSH);
        m_at = m_end - m_zlib.avail_in;
        left -= room - m_zlib.avail_out;
        if (result == Z_STREAM_END && left > 0)
            return fail(status, "ends early");
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return fail(status, "has invalid Deflate data");
    }
    return true;
}

bool TiffStripStream::decodePackBits(uint8_t* row, Status* status)
{
    const auto remaining = [this] { return m_end - m_at + m_left; };
    const auto take = [this, status] {
        if (m_at == m_end && !fill(status))
            return uint8_t{0};  // only after a failed read, which fails the row
        return m_chunk[m_at++];
    };
    uint64_t occ = m_rowBytes;
    uint8_t* op = row;
    while (occ > 0 && remaining() > 0) {
        int n = static_cast<int8_t>(take());
        if (n < 0) {
            if (n == -128)
                continue;  // no operation
            uint64_t count = static_cast<uint64_t>(1 - n);
            count = std::min(count, occ);  // a run past the row's end is cut there
            if (remaining() == 0)
                break;
            std::memset(op, take(), static_cast<size_t>(count));
            op += count;
            occ -= count;
        } else {
            uint64_t count = static_cast<uint64_t>(n) + 1;
            count = std::min(count, occ);  // literal bytes past the row's end are not taken
            if (remaining() < count)
                break;
            while (count > 0) {
                if (m_at == m_end && !fill(status))
                    return fail(status, "cannot be read");
                const size_t part = static_cast<size_t>(std::min<uint64_t>(count, m_end - m_at));
                std::memcpy(op, m_chunk.data() + m_at, part);
                m_at += part;
                op += part;
                occ -= part;
                count -= part;
            }
        }
    }
    if (occ > 0)
        return fail(status, "ends early");
    return true;
}
