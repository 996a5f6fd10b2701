// The portable SHA-256 compression: 64 rounds per block, the message schedule kept in a
// sixteen-word window.
#include "ravelstone/shadercache/sha256_block.h"

namespace ravelstone::sha256 {

// Round i adds entry i. The SHA-extension and vector compressors also read this table four words
// at a time as 128-bit loads, so it must keep its 64 entries in round order.
const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// n must be between 1 and 31, because n of 0 would shift by 32, which is undefined. Every call
// here passes a constant in that range.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
constexpr std::uint32_t BigSigma0(std::uint32_t x) {
    return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22);
}
constexpr std::uint32_t BigSigma1(std::uint32_t x) {
    return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25);
}
constexpr std::uint32_t SmallSigma0(std::uint32_t x) {
    return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3);
}
constexpr std::uint32_t SmallSigma1(std::uint32_t x) {
    return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10);
}
// Each bit comes from f where e has a 1 and from g where e has a 0. For example, e=1, f=1, g=0
// gives 0 ^ (1 & 1) = 1.
constexpr std::uint32_t Choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) {
    return g ^ (e & (f ^ g));
}
// Each bit is set when at least two of the three inputs have it set. For example, a=1, b=0, c=1
// gives 0 | (1 & 1) = 1.
constexpr std::uint32_t Majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (a & b) | (c & (a | b));
}

// The word is built from the bytes whatever the host's byte order: bytes 01 02 03 04 give
// 0x01020304.
inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

} // namespace

// One round: the eight working variables are renamed by the caller instead of being moved.
#define RS_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                 \
    do {                                                                                           \
        std::uint32_t word;                                                                        \
        if ((i) < 16) {                                                                            \
            word = w[(i)] = LoadBigEndian(data + 4 * (i));                                         \
        } else {                                                                                   \
            word = w[(i)&15] +=                                                                    \
                SmallSigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + SmallSigma0(w[((i)-15) & 15]);    \
        }                                                                                          \
        const std::uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + kRoundConstants[(i)] + word; \
        d += t1;                                                                                   \
        h = t1 + BigSigma0(a) + Majority(a, b, c);                                                 \
    } while (0)

void CompressPlain(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    // With zero blocks the state is left untouched. data must hold 64 times blocks bytes.
    for (; blocks != 0; --blocks, data += 64) {
        // Only the last sixteen schedule words are kept. Word i replaces w[i & 15], whose old
        // value W[i-16] is the base the new word is added to.
        std::uint32_t w[16];
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
        // Each round shifts the names one place, so after eight rounds they line up again and no
        // values are copied between variables.
        for (int i = 0; i < 64; i += 8) {
            RS_SHA256_ROUND(a, b, c, d, e, f, g, h, i);
            RS_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
            RS_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
            RS_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
            RS_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
            RS_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
            RS_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
            RS_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
        // The block's result is added to the state the block started from, which is what the next
        // block starts with.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef RS_SHA256_ROUND

} // namespace ravelstone::sha256
