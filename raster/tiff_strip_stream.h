// Streaming decoder of one compressed TIFF strip: its raw bytes are read from the
// file a chunk at a time and decoded row by row from the top, so a strip of any size
// needs only a chunk and one row in memory. libtiff reads a whole compressed strip into
// memory before it gives its first scanline. LZW (codes of 9 to 12 bits, most
// significant bit first), Deflate and PackBits are decoded here, with or without the
// horizontal predictor on 8-bit samples; rows come out byte for byte as libtiff's
// scanline reader gives them. Internal to the core.
#pragma once

#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

class TiffStripStream {
public:
    TiffStripStream() = default;
    TiffStripStream(const TiffStripStream&) = delete;
    TiffStripStream& operator=(const TiffStripStream&) = delete;
    ~TiffStripStream();

    /// Whether strips of this compression and predictor are decoded here (bits per
    /// sample of 8 and the usual bit order are the caller's to check).
    static bool Handles(uint16_t compression, uint16_t predictor);

    /// The predictor libtiff applies to strips of `tif` compressed with `compression`:
    /// the file's for LZW and Deflate, none for PackBits, whose codec takes no predictor.
    static uint16_t PredictorOf(TIFF* tif, uint16_t compression);

    /// Starts strip `strip` of file descriptor `fd`: `bytes` raw bytes at `offset`, of
    /// rows of `rowBytes` bytes whose pixels are `samples` bytes (the predictor's step).
    /// `fileBytes` bounds what is read and allocated. False when the strip is not one
    /// this decoder reads (old-style LZW), so the caller uses libtiff instead, or when
    /// it cannot be read (`status` says why).
    bool start(int fd, uint32_t strip, uint64_t offset, uint64_t bytes, uint64_t fileBytes, uint16_t compression,
               uint16_t predictor, int samples, uint64_t rowBytes, Status* status);

    /// Whether a strip was started and has not failed.
    bool active() const { return m_active; }
    uint32_t strip() const { return m_strip; }
    /// Rows of the strip decoded so far.
    uint32_t rowsDone() const { return m_rowsDone; }

    /// Decodes the next row of the strip into `row` (rowBytes bytes). False, with the
    /// reason in `status`, when the strip's data ends early or is not valid; the strip
    /// then stays failed.
    bool nextRow(uint8_t* row, Status* status);

private:
    enum class Codec { Lzw, Deflate, PackBits };

    bool fill(Status* status);
    bool fail(Status* status, const char* what);
    bool decodeLzw(uint8_t* row, Status* status);
    bool decodeDeflate(uint8_t* row, Status* status);
    bool decodePackBits(uint8_t* row, Status* status);
    void endInflate();

    int m_fd = -1;
    uint32_t m_strip = 0;
    uint64_t m_next = 0;  // file offset of the next chunk
    uint64_t m_left = 0;  // raw bytes of the strip not yet read
    Codec m_codec = Codec::Lzw;
    bool m_predictor = false;
    int m_samples = 1;
    uint64_t m_rowBytes = 0;
    uint32_t m_rowsDone = 0;
    bool m_active = false;
    bool m_ioFailed = false;
    std::vector<uint8_t> m_chunk;
    size_t m_at = 0;  // next unread byte of the chunk
    size_t m_end = 0;  // bytes in the chunk

    // LZW: the code table, the bits not yet taken, and the part of a string that did
    // not fit its row.
    struct LzwEntry {
        uint16_t prefix;  // the code of the string less its last byte
        uint16_t length;
        uint8_t suffix;  // the last byte
        uint8_t first;  // the first byte
    };
    std::vector<LzwEntry> m_table;
    std::vector<uint8_t> m_pending;
    size_t m_pendingAt = 0;
    size_t m_pendingEnd = 0;
    uint64_t m_bits = 0;
    int m_bitCount = 0;
    int m_codeBits = 9;
    uint32_t m_freeCode = 258;
    int32_t m_oldCode = -1;
    bool m_ended = false;  // end-of-information code, or the data ran out

    z_stream m_zlib{};
    bool m_inflating = false;
};
