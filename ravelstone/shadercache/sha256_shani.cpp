// SHA-256 compression with the processor's SHA extensions: two rounds per sha256rnds2, the
// message schedule by sha256msg1/sha256msg2. The state is kept as the pairs (A, B, E, F) and
// (C, D, G, H) that the instructions work on.
#include "ravelstone/shadercache/sha256_block.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ravelstone::sha256 {

#if defined(__i386__) || defined(__x86_64__)

__attribute__((target("sha,sse4.1,ssse3"))) void
CompressShaNi(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    // Big-endian words from the message bytes.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i* constants = reinterpret_cast<const __m128i*>(kRoundConstants);

    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i& words = w[group & 3];
            if (group < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteSwap);
            } else {
                // W[t-16] + s0(W[t-15]), then + W[t-7], then + s1(W[t-2]).
                const __m128i& previous = w[(group - 1) & 3];
                const __m128i mixed =
                    _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(group + 1) & 3]),
                                  _mm_alignr_epi8(previous, w[(group + 2) & 3], 4));
                words = _mm_sha256msg2_epu32(mixed, previous);
            }
            __m128i message = _mm_add_epi32(words, _mm_loadu_si128(constants + group));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#else

// Never chosen on other processors; kept so both variants exist everywhere.
void CompressShaNi(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    CompressPlain(state, data, blocks);
}

#endif

} // namespace ravelstone::sha256
