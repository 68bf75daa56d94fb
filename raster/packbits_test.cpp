/*
 * Round-trips byte buffers through PackBitsEncode and the decoder below, and holds each encoded
 * length against PackBitsBound. The hand-made cases sit where the encoder switches between
 * literals and runs; two generated ones add volume. A second test pins the exact size of a long
 * run, since a round trip would also pass for an encoder that wrote only literals.
 */
#include "raster/packbits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Reference decoder, written from the format's definition.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& encoded)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < encoded.size();) {
        // The header is read as signed: 0xFE is -2, which stands for 1 + 2 = 3 copies of the next
        // byte.
        const auto n = static_cast<int8_t>(encoded[i++]);
        if (n >= 0) {
            out.insert(out.end(), encoded.begin() + static_cast<long>(i),
                       encoded.begin() + static_cast<long>(i) + n + 1);
            i += static_cast<size_t>(n) + 1;
        } else {
            EXPECT_NE(n, -128);
            out.insert(out.end(), static_cast<size_t>(1 - n), encoded[i++]);
        }
    }
    return out;
}

TEST(PackBits, RoundTripsAndStaysWithinTheBound)
{
    std::mt19937 random(7);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // A run of 129 passes the limit of 128 by one, so the last byte goes out as a literal of its
    // own: 2 + 2 = 4 bytes.
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {42}},
        {"two equal", {5, 5}},
        {"three equal", {5, 5, 5}},
        {"long run", std::vector<uint8_t>(1000, 9)},
        {"run of 129", std::vector<uint8_t>(129, 1)},
        {"literal then run", {1, 2, 3, 4, 4, 4, 4, 5}},
        {"pairs", {1, 1, 2, 2, 3, 3, 4, 4}},
    };
    std::vector<uint8_t> noise(5000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    cases.push_back({"noise", noise});
    std::vector<uint8_t> mixed;
    for (int block = 0; block < 200; ++block)
        mixed.insert(mixed.end(), static_cast<size_t>(random() % 6), static_cast<uint8_t>(random() % 3));
    cases.push_back({"mixed short runs", mixed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> encoded(PackBitsBound(c.bytes.size()));
        const size_t length = PackBitsEncode(c.bytes.data(), c.bytes.size(), encoded.data());
        // Stops here on failure, because resize would pad a longer length with zeros instead of
        // cutting the buffer.
        ASSERT_LE(length, encoded.size());
        encoded.resize(length);
        EXPECT_EQ(Decode(encoded), c.bytes);
    }
}

TEST(PackBits, RunsAreCompressed)
{
    // 48000 is 375 full runs of 128, at two bytes each: 750.
    std::vector<uint8_t> zeros(48000, 0);
    std::vector<uint8_t> encoded(PackBitsBound(zeros.size()));
    EXPECT_EQ(PackBitsEncode(zeros.data(), zeros.size(), encoded.data()), 2 * ((48000 + 127) / 128));
}

}  // namespace
