// SHA-256 compression for processors without the SHA extensions: the message schedules of two
// blocks are computed side by side, four words of each at a time in the two halves of AVX2
// registers, with the round constants added there, and stored to a small stack array that the
// scalar rounds of both blocks read; the second block's rounds thus run without any schedule
// work. The rounds use BMI2's rorx (rotation into another register) and BMI1's andn.
#include "ravelstone/shadercache/sha256_block.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ravelstone::sha256 {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// Defined without a target of their own so that they inline into the compressor below and take
// its instructions; never called from code built for the baseline processor.
inline __attribute__((always_inline)) std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

} // namespace

// sigma0 of each word: rotr 7 ^ rotr 18 ^ shr 3.
#define RS_SMALL_SIGMA0(x)                                                                         \
    _mm256_xor_si256(                                                                              \
        _mm256_xor_si256(                                                                          \
            _mm256_xor_si256(_mm256_srli_epi32((x), 7), _mm256_slli_epi32((x), 25)),               \
            _mm256_xor_si256(_mm256_srli_epi32((x), 18), _mm256_slli_epi32((x), 14))),             \
        _mm256_srli_epi32((x), 3))

// sigma1 (rotr 17 ^ rotr 19 ^ shr 10) of the words in lanes 0 and 2 of each half of x, each
// duplicated into its 64-bit part beforehand so that a 64-bit shift gives the rotation in the
// low lane.
#define RS_SMALL_SIGMA1_PAIRS(x)                                                                   \
    _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64((x), 17), _mm256_srli_epi64((x), 19)),     \
                     _mm256_srli_epi32((x), 10))

// One round: the eight working variables are renamed by the caller instead of being moved.
// ab receives a ^ b, which is the next round's b ^ c (held in bc).
//
// The new e is d + h + W+K + Ch(e, f, g) + Sigma1(e), summed so that Sigma1, the last term to be
// ready, comes last: four steps from e to the new e instead of five. The new a needs the same sum
// without d; it is taken back out of the new e, which costs one subtraction but keeps the sum
// off the path from e. (The empty asm hides the old d, so that the compiler does not cancel the
// subtraction against the addition and sum everything twice.)
#define RS_SHA256_ROUND(a, b, c, d, e, f, g, h, ab, bc, i, lane)                                   \
    do {                                                                                           \
        h += wk[8 * ((i) / 4) + (i) % 4 + (lane)];                                                 \
        std::uint32_t oldD = d;                                                                    \
        asm("" : "+r"(oldD));                                                                      \
        d = (d + h) + (e & f) + (~e & g) + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25));               \
        ab = a ^ b;                                                                                \
        h = d - oldD + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + (b ^ (ab & bc));                 \
    } while (0)

#define RS_SHA256_FOUR_ROUNDS(i, lane)                                                             \
    do {                                                                                           \
        RS_SHA256_ROUND(a, b, c, d, e, f, g, h, x, y, (i), lane);                                  \
        RS_SHA256_ROUND(h, a, b, c, d, e, f, g, y, x, (i) + 1, lane);                              \
        RS_SHA256_ROUND(g, h, a, b, c, d, e, f, x, y, (i) + 2, lane);                              \
        RS_SHA256_ROUND(f, g, h, a, b, c, d, e, y, x, (i) + 3, lane);                              \
    } while (0)
#define RS_SHA256_FOUR_ROUNDS_SHIFTED(i, lane)                                                     \
    do {                                                                                           \
        RS_SHA256_ROUND(e, f, g, h, a, b, c, d, x, y, (i), lane);                                  \
        RS_SHA256_ROUND(d, e, f, g, h, a, b, c, y, x, (i) + 1, lane);                              \
        RS_SHA256_ROUND(c, d, e, f, g, h, a, b, x, y, (i) + 2, lane);                              \
        RS_SHA256_ROUND(b, c, d, e, f, g, h, a, y, x, (i) + 3, lane);                              \
    } while (0)

// The next four schedule words of each block from the sixteen before them (w0 oldest ... w3
// newest): w0 is replaced by them.
#define RS_SHA256_SCHEDULE(w0, w1, w2, w3)                                                         \
    do {                                                                                           \
        __m256i next =                                                                             \
            _mm256_add_epi32(_mm256_add_epi32(w0, RS_SMALL_SIGMA0(_mm256_alignr_epi8(w1, w0, 4))), \
                             _mm256_alignr_epi8(w3, w2, 4));                                       \
        /* W[t] and W[t+1] from W[t-2] and W[t-1] (lanes 2 and 3 of w3). */                        \
        __m256i pairs = _mm256_shuffle_epi32(w3, 0xFA);                                            \
        next = _mm256_add_epi32(next,                                                              \
                                _mm256_shuffle_epi8(RS_SMALL_SIGMA1_PAIRS(pairs), lowLanesToLow)); \
        /* W[t+2] and W[t+3] from the two just made. */                                            \
        pairs = _mm256_shuffle_epi32(next, 0x50);                                                  \
        next = _mm256_add_epi32(                                                                   \
            next, _mm256_shuffle_epi8(RS_SMALL_SIGMA1_PAIRS(pairs), lowLanesToHigh));              \
        w0 = next;                                                                                 \
    } while (0)

// The rounds of one block, reading W+K for round i at wk[8 (i / 4) + i % 4 + lane]; between
// groups of four rounds, `between(n)` runs with n = 0 ... 15.
#define RS_SHA256_BLOCK(lane, between)                                                             \
    do {                                                                                           \
        std::uint32_t x = 0, y = b ^ c;                                                            \
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;        \
        _Pragma("GCC unroll 4") for (int q = 0; q < 64; q += 16) {                                 \
            RS_SHA256_FOUR_ROUNDS(q, lane);                                                        \
            between(q / 4);                                                                        \
            RS_SHA256_FOUR_ROUNDS_SHIFTED(q + 4, lane);                                            \
            between(q / 4 + 1);                                                                    \
            RS_SHA256_FOUR_ROUNDS(q + 8, lane);                                                    \
            between(q / 4 + 2);                                                                    \
            RS_SHA256_FOUR_ROUNDS_SHIFTED(q + 12, lane);                                           \
            between(q / 4 + 3);                                                                    \
        }                                                                                          \
        a += a0;                                                                                   \
        b += b0;                                                                                   \
        c += c0;                                                                                   \
        d += d0;                                                                                   \
        e += e0;                                                                                   \
        f += f0;                                                                                   \
        g += g0;                                                                                   \
        h += h0;                                                                                   \
    } while (0)

__attribute__((target("avx2,bmi,bmi2"))) void
CompressVector(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    // Big-endian words from the message bytes.
    const __m256i byteSwap = _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                                               0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // Lanes 0 and 2 to lanes 0 and 1, or to lanes 2 and 3; the other lanes become zero.
    const __m256i lowLanesToLow =
        _mm256_set_epi64x(-1, 0x0b0a090803020100LL, -1, 0x0b0a090803020100LL);
    const __m256i lowLanesToHigh =
        _mm256_set_epi64x(0x0b0a090803020100LL, -1, 0x0b0a090803020100LL, -1);
    const __m128i* constants = reinterpret_cast<const __m128i*>(kRoundConstants);

    // Two blocks' W+K, four words of the first block, then four of the second, and so on.
    alignas(32) std::uint32_t wk[128];
    auto* out = reinterpret_cast<__m256i*>(wk);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

    while (blocks != 0) {
        // The second block's schedule is made beside the first one's; a last single block is
        // paired with itself.
        const std::uint8_t* second = blocks >= 2 ? data + 64 : data;
        __m256i w[4];
        for (int i = 0; i < 4; ++i) {
            const __m256i both = _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i)), 1);
            w[i] = _mm256_shuffle_epi8(both, byteSwap);
            _mm256_store_si256(
                out + i, _mm256_add_epi32(
                             w[i], _mm256_broadcastsi128_si256(_mm_loadu_si128(constants + i))));
        }
        // The rounds read W+K back from memory: an add with a memory operand is cheaper than
        // taking the words out of the vector registers one by one, which the compiler would do.
        asm("" : "+m"(wk));

#define RS_SHA256_NEXT_WORDS(n)                                                                    \
    do {                                                                                           \
        if ((n) < 12) {                                                                            \
            RS_SHA256_SCHEDULE(w[(n)&3], w[((n) + 1) & 3], w[((n) + 2) & 3], w[((n) + 3) & 3]);    \
            _mm256_store_si256(                                                                    \
                out + (n) + 4,                                                                     \
                _mm256_add_epi32(                                                                  \
                    w[(n)&3], _mm256_broadcastsi128_si256(_mm_loadu_si128(constants + (n) + 4)))); \
            asm("" : "+m"(wk));                                                                    \
        }                                                                                          \
    } while (0)
#define RS_SHA256_NOTHING(n)                                                                       \
    do {                                                                                           \
    } while (0)

        RS_SHA256_BLOCK(0, RS_SHA256_NEXT_WORDS);
        state[0] = a;
        state[1] = b;
        state[2] = c;
        state[3] = d;
        state[4] = e;
        state[5] = f;
        state[6] = g;
        state[7] = h;
        if (blocks == 1) {
            break;
        }
        RS_SHA256_BLOCK(4, RS_SHA256_NOTHING);
        state[0] = a;
        state[1] = b;
        state[2] = c;
        state[3] = d;
        state[4] = e;
        state[5] = f;
        state[6] = g;
        state[7] = h;
        data += 128;
        blocks -= 2;
    }
}

#undef RS_SHA256_NOTHING
#undef RS_SHA256_NEXT_WORDS
#undef RS_SHA256_BLOCK
#undef RS_SHA256_SCHEDULE
#undef RS_SHA256_FOUR_ROUNDS_SHIFTED
#undef RS_SHA256_FOUR_ROUNDS
#undef RS_SHA256_ROUND
#undef RS_SMALL_SIGMA1_PAIRS
#undef RS_SMALL_SIGMA0

#else

// Never chosen on other processors; kept so every variant exists everywhere.
void CompressVector(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    CompressPlain(state, data, blocks);
}

#endif

} // namespace ravelstone::sha256
