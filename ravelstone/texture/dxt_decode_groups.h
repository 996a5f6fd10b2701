// The parts of block decoding that both decoder variants share, four blocks at a time: loading a
// group's colour words and indices, its colour tables and its interpolated alphas. They use SSE2
// only and are always inlined, so the SSSE3 variant (whatever its own functions are built for)
// takes them in without any of them being emitted once for all callers.
//
// Colour and alpha tables are computed with the format's own single-precision arithmetic, four
// blocks in the four lanes: each table entry of a block comes out in the same bits as it would
// alone. That arithmetic and the conversions to bytes round by the SSE rounding mode, which a row
// decoder holds at round to nearest, ties to even, while it runs (see RoundToNearest).
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ravelstone/texture/dxt_tables.h"

#define RS_DXT_INLINE inline __attribute__((always_inline))

namespace ravelstone::dxt {

inline constexpr std::size_t kBytesPerBlockRow = 16; // four pixels of four bytes
inline constexpr int kGroupBlocks = 4;

// Holds the calling thread's SSE rounding mode at round to nearest (ties to even) for a row
// decoder's run, whatever mode its caller left, and puts the caller's control word back after.
class RoundToNearest {
public:
    RoundToNearest() : saved_(_mm_getcsr()) {
        if ((saved_ & kRoundingBits) != 0) {
            _mm_setcsr(saved_ & ~kRoundingBits);
        }
    }
    ~RoundToNearest() {
        if ((saved_ & kRoundingBits) != 0) {
            _mm_setcsr(saved_);
        }
    }
    RoundToNearest(const RoundToNearest&) = delete;
    RoundToNearest& operator=(const RoundToNearest&) = delete;

private:
    static constexpr unsigned kRoundingBits = 0x6000;
    unsigned saved_;
};

// Four values, lane k from block k of a group.
struct GroupWords {
    __m128i colours; // colour 0 in the low 16 bits, colour 1 in the high 16 bits
    __m128i indices; // the 16 two-bit colour indices
};

// "DXT1": blocks of 8 bytes, colours in the first four, indices in the last four.
RS_DXT_INLINE GroupWords LoadDxt1Group(const std::uint8_t* blocks) {
    const __m128 first =
        _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)));
    const __m128 second =
        _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)));
    return {_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
            _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)))};
}

// 16-byte blocks, whole: bytes 0-7 alpha, bytes 8-15 the colour block.
struct Blocks16 {
    __m128i block[kGroupBlocks];
};

RS_DXT_INLINE Blocks16 LoadBlocks16(const std::uint8_t* blocks) {
    Blocks16 b;
    for (int k = 0; k < kGroupBlocks; ++k) {
        b.block[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k));
    }
    return b;
}

RS_DXT_INLINE GroupWords ColourWords16(const Blocks16& b) {
    const __m128i high01 = _mm_unpackhi_epi32(b.block[0], b.block[1]);
    const __m128i high23 = _mm_unpackhi_epi32(b.block[2], b.block[3]);
    return {_mm_unpacklo_epi64(high01, high23), _mm_unpackhi_epi64(high01, high23)};
}

// Word 0 of each block: for "DXT5", alpha 0 in bits 0-7 and alpha 1 in bits 8-15.
RS_DXT_INLINE __m128i FirstWords16(const Blocks16& b) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(b.block[0], b.block[1]),
                              _mm_unpacklo_epi32(b.block[2], b.block[3]));
}

// Rows become columns: out[k] holds lane k of in[0..3] in lanes 0..3.
RS_DXT_INLINE void Transpose(const __m128i in[4], __m128i out[4]) {
    const __m128i t0 = _mm_unpacklo_epi32(in[0], in[1]);
    const __m128i t1 = _mm_unpacklo_epi32(in[2], in[3]);
    const __m128i t2 = _mm_unpackhi_epi32(in[0], in[1]);
    const __m128i t3 = _mm_unpackhi_epi32(in[2], in[3]);
    out[0] = _mm_unpacklo_epi64(t0, t1);
    out[1] = _mm_unpackhi_epi64(t0, t1);
    out[2] = _mm_unpacklo_epi64(t2, t3);
    out[3] = _mm_unpackhi_epi64(t2, t3);
}

// x x 255 rounded to an integer. Every value here lies in 0 to 1 (up to a rounding error far below
// half a step), so the result is a byte without any clamping.
RS_DXT_INLINE __m128i UnitsToBytes(__m128 x) {
    return _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(255.0f)));
}

// One channel's table entries of four blocks, each a byte in the lanes' bits Shift to Shift + 7.
struct ChannelEntries {
    __m128i endpoint0, endpoint1, oneThird, twoThirds, half;
};

template <int Shift, bool WithHalf>
RS_DXT_INLINE void AddChannel(__m128i value0, __m128i value1, float scale, ChannelEntries& out) {
    const __m128 s = _mm_set1_ps(scale);
    const __m128 e0 = _mm_mul_ps(_mm_cvtepi32_ps(value0), s);
    const __m128 e1 = _mm_mul_ps(_mm_cvtepi32_ps(value1), s);
    const __m128 difference = _mm_sub_ps(e1, e0);
    const auto put = [](__m128i & to, __m128 unit) __attribute__((always_inline)) {
        to = _mm_or_si128(to, _mm_slli_epi32(UnitsToBytes(unit), Shift));
    };
    put(out.endpoint0, e0);
    put(out.endpoint1, e1);
    put(out.oneThird, _mm_add_ps(e0, _mm_mul_ps(difference, _mm_set1_ps(kOneThird))));
    put(out.twoThirds, _mm_add_ps(e0, _mm_mul_ps(difference, _mm_set1_ps(kTwoThirds))));
    if constexpr (WithHalf) {
        put(out.half, _mm_add_ps(e0, _mm_mul_ps(difference, _mm_set1_ps(kHalf))));
    }
}

template <bool WithHalf> RS_DXT_INLINE ChannelEntries ColourEntries(__m128i colours) {
    const __m128i five = _mm_set1_epi32(0x1F);
    const __m128i six = _mm_set1_epi32(0x3F);
    const __m128i zero = _mm_setzero_si128();
    ChannelEntries e{zero, zero, zero, zero, zero};
    AddChannel<0, WithHalf>(_mm_and_si128(colours, five),
                            _mm_and_si128(_mm_srli_epi32(colours, 16), five), kOneThirtyFirst, e);
    AddChannel<8, WithHalf>(_mm_and_si128(_mm_srli_epi32(colours, 5), six),
                            _mm_and_si128(_mm_srli_epi32(colours, 21), six), kOneSixtyThird, e);
    AddChannel<16, WithHalf>(_mm_and_si128(_mm_srli_epi32(colours, 11), five),
                             _mm_srli_epi32(colours, 27), kOneThirtyFirst, e);
    return e;
}

// The four-colour tables of four "DXT1" blocks, alpha included: entries[k] holds entry k of
// block j in lane j. Colour 0 not greater than colour 1 gives entry 2 half-way and entry 3
// transparent black, chosen by mask: in real images both modes are common and mixed.
RS_DXT_INLINE void Dxt1Entries(__m128i colours, __m128i entries[4]) {
    const ChannelEntries e = ColourEntries<true>(colours);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i fourColours = _mm_cmpgt_epi32(_mm_and_si128(colours, _mm_set1_epi32(0xFFFF)),
                                                _mm_srli_epi32(colours, 16));
    entries[0] = _mm_or_si128(e.endpoint0, opaque);
    entries[1] = _mm_or_si128(e.endpoint1, opaque);
    entries[2] = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(fourColours, e.oneThird), _mm_andnot_si128(fourColours, e.half)),
        opaque);
    entries[3] = _mm_and_si128(fourColours, _mm_or_si128(e.twoThirds, opaque));
}

// The colour tables of the colour halves of four "DXT2" to "DXT5" blocks: always four colours;
// alpha left 0 for the caller to add.
RS_DXT_INLINE void FourColourEntries(__m128i colours, __m128i entries[4]) {
    const ChannelEntries e = ColourEntries<false>(colours);
    entries[0] = e.endpoint0;
    entries[1] = e.endpoint1;
    entries[2] = e.oneThird;
    entries[3] = e.twoThirds;
}

// The eight "DXT5" alphas of four blocks as bytes: bytes[k] holds entry k of block j in lane j.
// Both modes are computed and one chosen by mask, as for the colours.
RS_DXT_INLINE void InterpolatedAlphaBytes(__m128i firstWords, __m128i bytes[8]) {
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i alpha0 = _mm_and_si128(firstWords, low8);
    const __m128i alpha1 = _mm_and_si128(_mm_srli_epi32(firstWords, 8), low8);
    const __m128i eightValues = _mm_cmpgt_epi32(alpha0, alpha1);
    const __m128 s255 = _mm_set1_ps(kOne255th);
    const __m128 a0 = _mm_mul_ps(_mm_cvtepi32_ps(alpha0), s255);
    const __m128 a1 = _mm_mul_ps(_mm_cvtepi32_ps(alpha1), s255);
    bytes[0] = UnitsToBytes(a0);
    bytes[1] = UnitsToBytes(a1);
    // Eight values: entry j + 1 = (a0 x (7 - j) + a1 x j) x 1/7; six: (a0 x (5 - j) + a1 x j) x 0.2
    // for j up to 4, then 0 and 1.
    const auto weighted = [&](float w0, float w1, float scale) __attribute__((always_inline)) {
        return _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(a0, _mm_set1_ps(w0)), _mm_mul_ps(a1, _mm_set1_ps(w1))),
            _mm_set1_ps(scale));
    };
    for (int j = 1; j <= 6; ++j) {
        const __m128i eight =
            UnitsToBytes(weighted(static_cast<float>(7 - j), static_cast<float>(j), kOneSeventh));
        const __m128i six = j <= 4 ? UnitsToBytes(weighted(static_cast<float>(5 - j),
                                                           static_cast<float>(j), kOneFifth))
                                   : _mm_set1_epi32(j == 5 ? 0 : 255);
        bytes[j + 1] =
            _mm_or_si128(_mm_and_si128(eightValues, eight), _mm_andnot_si128(eightValues, six));
    }
}

// "DXT3" explicit alphas of two blocks (the low eight bytes of each) as 16 bytes each in pixel
// order: 4-bit value v becomes the byte 17 x v (v x 1/15 x 255, exact).
RS_DXT_INLINE void ExplicitAlphaBytes(__m128i block0, __m128i block1, __m128i out[2]) {
    const __m128i nibbles = _mm_unpacklo_epi64(block0, block1);
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i even = _mm_and_si128(nibbles, low4);
    const __m128i odd = _mm_and_si128(_mm_srli_epi16(nibbles, 4), low4);
    const __m128i first = _mm_unpacklo_epi8(even, odd);
    const __m128i second = _mm_unpackhi_epi8(even, odd);
    // No carry crosses a byte: every byte is below 16 before the shift.
    out[0] = _mm_or_si128(first, _mm_slli_epi16(first, 4));
    out[1] = _mm_or_si128(second, _mm_slli_epi16(second, 4));
}

constexpr bool ExplicitAlphaIsSeventeenTimes() {
    for (int v = 0; v < 16; ++v) {
        if (kExplicitAlpha[v] != 17 * v) {
            return false;
        }
    }
    return true;
}
static_assert(ExplicitAlphaIsSeventeenTimes(), "4-bit alpha v must decode to 17 x v");

// 16 alpha bytes in pixel order become four rows of pixels holding only their alpha bytes.
RS_DXT_INLINE void AlphaRows(__m128i alphas, __m128i rows[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_unpacklo_epi8(zero, alphas);
    const __m128i second = _mm_unpackhi_epi8(zero, alphas);
    rows[0] = _mm_unpacklo_epi16(zero, first);
    rows[1] = _mm_unpackhi_epi16(zero, first);
    rows[2] = _mm_unpacklo_epi16(zero, second);
    rows[3] = _mm_unpackhi_epi16(zero, second);
}

// The last one to three blocks of a row go through a whole group: copied after each other into
// zeroed memory, decoded into a scratch image of four blocks across, and their rows copied out.
template <std::size_t BlockBytes> struct PartialGroup {
    static constexpr std::size_t kPitch = kGroupBlocks * kBytesPerBlockRow;
    alignas(16) std::uint8_t in[kGroupBlocks * BlockBytes] = {};
    alignas(16) std::uint8_t out[4 * kPitch];

    PartialGroup(const std::uint8_t* blocks, std::uint32_t count) {
        std::memcpy(in, blocks, count * BlockBytes);
    }
    void CopyOut(std::uint8_t* destination, std::size_t pitch, std::uint32_t count) const {
        for (int row = 0; row < 4; ++row) {
            std::memcpy(destination + row * pitch, out + row * kPitch, count * kBytesPerBlockRow);
        }
    }
};

} // namespace ravelstone::dxt
