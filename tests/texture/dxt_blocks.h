// Block bytes for the decoder tests, built from their colours, alphas and per-pixel indices.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace ravelstone::test_blocks {

struct Block {
    std::array<std::uint8_t, 16> bytes{};
};

// Colour block bytes: two 5:6:5 colours and 16 two-bit indices.
inline void PutColourBlock(std::uint8_t* at, std::uint16_t c0, std::uint16_t c1,
                           const std::array<int, 16>& indices) {
    at[0] = static_cast<std::uint8_t>(c0);
    at[1] = static_cast<std::uint8_t>(c0 >> 8);
    at[2] = static_cast<std::uint8_t>(c1);
    at[3] = static_cast<std::uint8_t>(c1 >> 8);
    std::uint32_t bits = 0;
    for (int p = 0; p < 16; ++p) {
        bits |= static_cast<std::uint32_t>(indices[p] & 3) << (2 * p);
    }
    std::memcpy(at + 4, &bits, 4);
}

inline constexpr std::array<int, 16> kIndices0123 = {0, 1, 2, 3, 0, 1, 2, 3,
                                                     0, 1, 2, 3, 0, 1, 2, 3};
inline constexpr std::array<int, 16> kAllZero = {};

inline Block Dxt1(std::uint16_t c0, std::uint16_t c1, const std::array<int, 16>& indices) {
    Block b;
    PutColourBlock(b.bytes.data(), c0, c1, indices);
    return b;
}

inline Block Dxt3(std::uint16_t c0, std::uint16_t c1, const std::array<int, 16>& indices,
                  const std::array<int, 16>& alphas) {
    Block b;
    std::uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) {
        bits |= static_cast<std::uint64_t>(alphas[p] & 15) << (4 * p);
    }
    std::memcpy(b.bytes.data(), &bits, 8);
    PutColourBlock(b.bytes.data() + 8, c0, c1, indices);
    return b;
}

inline Block Dxt5(std::uint8_t alpha0, std::uint8_t alpha1, const std::array<int, 16>& alphaIndices,
                  std::uint16_t c0, std::uint16_t c1, const std::array<int, 16>& indices) {
    Block b;
    b.bytes[0] = alpha0;
    b.bytes[1] = alpha1;
    std::uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) {
        bits |= static_cast<std::uint64_t>(alphaIndices[p] & 7) << (3 * p);
    }
    for (int i = 0; i < 6; ++i) {
        b.bytes[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    PutColourBlock(b.bytes.data() + 8, c0, c1, indices);
    return b;
}

} // namespace ravelstone::test_blocks
