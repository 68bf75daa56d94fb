// PackBits compression as TIFF uses it (compression code 32773): a header byte n of
// 0..127 is followed by n + 1 literal bytes, a header of -1..-127 by one byte repeated
// 1 - n times; -128 is never written. The TIFF writer encodes its rows with this and
// hands libtiff the finished strips, so rows can be compressed on several threads.
#pragma once

#include <cstddef>
#include <cstdint>

/// Largest encoded size of `size` input bytes.
inline size_t PackBitsBound(size_t size) { return size + (size + 127) / 128; }

/// Encodes `size` bytes into `out`, which must hold PackBitsBound(size) bytes;
/// returns the encoded length.
size_t PackBitsEncode(const uint8_t* in, size_t size, uint8_t* out);
