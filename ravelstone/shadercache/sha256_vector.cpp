// SHA-256 compression for processors without the SHA extensions: the message schedule is
// computed four words at a time in SSE registers, with the round constants added there, and
// stored to a small stack array that the 64 scalar rounds read. The rounds use BMI2's rorx
// (rotation into another register, leaving the flags alone) and BMI1's andn.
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

// sigma0 of four words: rotr 7 ^ rotr 18 ^ shr 3.
#define RS_SMALL_SIGMA0(x)                                                                         \
    _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(_mm_srli_epi32((x), 7), _mm_slli_epi32((x), 25)),    \
                                _mm_xor_si128(_mm_srli_epi32((x), 18), _mm_slli_epi32((x), 14))),  \
                  _mm_srli_epi32((x), 3))

// sigma1 (rotr 17 ^ rotr 19 ^ shr 10) of the words in lanes 0 and 2 of x, each duplicated into
// its 64-bit half beforehand so that a 64-bit shift gives the rotation in the low lane.
#define RS_SMALL_SIGMA1_PAIRS(x)                                                                   \
    _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64((x), 17), _mm_srli_epi64((x), 19)),                 \
                  _mm_srli_epi32((x), 10))

// One round: the eight working variables are renamed by the caller instead of being moved.
// ab receives a ^ b, which is the next round's b ^ c (held in bc).
#define RS_SHA256_ROUND(a, b, c, d, e, f, g, h, ab, bc, i)                                         \
    do {                                                                                           \
        h += wk[(i)];                                                                              \
        h += (e & f) + (~e & g);                                                                   \
        h += Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);                                               \
        d += h;                                                                                    \
        ab = a ^ b;                                                                                \
        h += Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);                                               \
        h += b ^ (ab & bc);                                                                        \
    } while (0)

#define RS_SHA256_FOUR_ROUNDS(i)                                                                   \
    do {                                                                                           \
        RS_SHA256_ROUND(a, b, c, d, e, f, g, h, x, y, (i));                                        \
        RS_SHA256_ROUND(h, a, b, c, d, e, f, g, y, x, (i) + 1);                                    \
        RS_SHA256_ROUND(g, h, a, b, c, d, e, f, x, y, (i) + 2);                                    \
        RS_SHA256_ROUND(f, g, h, a, b, c, d, e, y, x, (i) + 3);                                    \
    } while (0)
#define RS_SHA256_FOUR_ROUNDS_SHIFTED(i)                                                           \
    do {                                                                                           \
        RS_SHA256_ROUND(e, f, g, h, a, b, c, d, x, y, (i));                                        \
        RS_SHA256_ROUND(d, e, f, g, h, a, b, c, y, x, (i) + 1);                                    \
        RS_SHA256_ROUND(c, d, e, f, g, h, a, b, x, y, (i) + 2);                                    \
        RS_SHA256_ROUND(b, c, d, e, f, g, h, a, y, x, (i) + 3);                                    \
    } while (0)

// The next four schedule words from the sixteen before them (w0 oldest ... w3 newest): w0 is
// replaced by them.
#define RS_SHA256_SCHEDULE(w0, w1, w2, w3)                                                         \
    do {                                                                                           \
        __m128i next =                                                                             \
            _mm_add_epi32(_mm_add_epi32(w0, RS_SMALL_SIGMA0(_mm_alignr_epi8(w1, w0, 4))),          \
                          _mm_alignr_epi8(w3, w2, 4));                                             \
        /* W[t] and W[t+1] from W[t-2] and W[t-1] (lanes 2 and 3 of w3). */                        \
        __m128i pairs = _mm_shuffle_epi32(w3, 0xFA);                                               \
        next = _mm_add_epi32(next, _mm_shuffle_epi8(RS_SMALL_SIGMA1_PAIRS(pairs), lowLanesToLow)); \
        /* W[t+2] and W[t+3] from the two just made. */                                            \
        pairs = _mm_shuffle_epi32(next, 0x50);                                                     \
        next =                                                                                     \
            _mm_add_epi32(next, _mm_shuffle_epi8(RS_SMALL_SIGMA1_PAIRS(pairs), lowLanesToHigh));   \
        w0 = next;                                                                                 \
    } while (0)

__attribute__((target("ssse3,bmi,bmi2"))) void
CompressVector(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    // Big-endian words from the message bytes.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Lanes 0 and 2 to lanes 0 and 1, or to lanes 2 and 3; the other lanes become zero.
    const __m128i lowLanesToLow = _mm_set_epi64x(-1, 0x0b0a090803020100LL);
    const __m128i lowLanesToHigh = _mm_set_epi64x(0x0b0a090803020100LL, -1);
    const __m128i* constants = reinterpret_cast<const __m128i*>(kRoundConstants);

    alignas(16) std::uint32_t wk[64];
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

    for (; blocks != 0; --blocks, data += 64) {
        const auto* in = reinterpret_cast<const __m128i*>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);
        auto* out = reinterpret_cast<__m128i*>(wk);
        _mm_store_si128(out + 0, _mm_add_epi32(w0, _mm_loadu_si128(constants + 0)));
        _mm_store_si128(out + 1, _mm_add_epi32(w1, _mm_loadu_si128(constants + 1)));
        _mm_store_si128(out + 2, _mm_add_epi32(w2, _mm_loadu_si128(constants + 2)));
        _mm_store_si128(out + 3, _mm_add_epi32(w3, _mm_loadu_si128(constants + 3)));
        // The rounds read W+K back from memory: an add with a memory operand is cheaper than
        // taking the words out of the SSE registers one by one, which the compiler would do.
        asm("" : "+m"(wk));

        std::uint32_t x = 0, y = b ^ c;
        // Rounds 16 q ... 16 q + 15, while the schedule words of the next sixteen are made.
#pragma GCC unroll 4
        for (int q = 0; q < 64; q += 16) {
            RS_SHA256_FOUR_ROUNDS(q);
            if (q < 48) {
                RS_SHA256_SCHEDULE(w0, w1, w2, w3);
                _mm_store_si128(out + q / 4 + 4,
                                _mm_add_epi32(w0, _mm_loadu_si128(constants + q / 4 + 4)));
                asm("" : "+m"(wk));
            }
            RS_SHA256_FOUR_ROUNDS_SHIFTED(q + 4);
            if (q < 48) {
                RS_SHA256_SCHEDULE(w1, w2, w3, w0);
                _mm_store_si128(out + q / 4 + 5,
                                _mm_add_epi32(w1, _mm_loadu_si128(constants + q / 4 + 5)));
                asm("" : "+m"(wk));
            }
            RS_SHA256_FOUR_ROUNDS(q + 8);
            if (q < 48) {
                RS_SHA256_SCHEDULE(w2, w3, w0, w1);
                _mm_store_si128(out + q / 4 + 6,
                                _mm_add_epi32(w2, _mm_loadu_si128(constants + q / 4 + 6)));
                asm("" : "+m"(wk));
            }
            RS_SHA256_FOUR_ROUNDS_SHIFTED(q + 12);
            if (q < 48) {
                RS_SHA256_SCHEDULE(w3, w0, w1, w2);
                _mm_store_si128(out + q / 4 + 7,
                                _mm_add_epi32(w3, _mm_loadu_si128(constants + q / 4 + 7)));
                asm("" : "+m"(wk));
            }
        }
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
}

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
