// The SSE2 block decoders, the single-block entry points and the choice of row decoders. Four
// blocks' colour tables are made at once; each pixel row is then chosen from its block's table by
// masks built from the index bits.
#include "ravelstone/texture/dxt_decode.h"

#include <emmintrin.h>

#include "ravelstone/texture/dxt_decode_groups.h"

namespace ravelstone {

using dxt::kBytesPerBlockRow;
using dxt::kGroupBlocks;

namespace {

// Per block: each lane holds the block's 32 colour index bits shifted left by 6, 4, 2 and 0, so
// that pixel i of row 3 has its index in bits 30 and 31 of lane i; each further shift left by 8
// brings up the row above.
RS_DXT_INLINE void IndexLanes(__m128i indices, __m128i lanes[kGroupBlocks]) {
    const __m128i shifted[4] = {_mm_slli_epi32(indices, 6), _mm_slli_epi32(indices, 4),
                                _mm_slli_epi32(indices, 2), indices};
    dxt::Transpose(shifted, lanes);
}

// The four pixel rows of one block from its table (entry k in lane k) and its index lanes.
RS_DXT_INLINE void SelectRows(__m128i table, __m128i lanes, __m128i rows[4]) {
    const __m128i c0 = _mm_shuffle_epi32(table, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i c2 = _mm_shuffle_epi32(table, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i c0c1 = _mm_xor_si128(c0, _mm_shuffle_epi32(table, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m128i c2c3 = _mm_xor_si128(c2, _mm_shuffle_epi32(table, _MM_SHUFFLE(3, 3, 3, 3)));
    for (int row = 3; row >= 0; --row, lanes = _mm_slli_epi32(lanes, 8)) {
        const __m128i high = _mm_srai_epi32(lanes, 31);
        const __m128i low = _mm_srai_epi32(_mm_slli_epi32(lanes, 1), 31);
        const __m128i first = _mm_xor_si128(c0, _mm_and_si128(low, c0c1));
        const __m128i second = _mm_xor_si128(c2, _mm_and_si128(low, c2c3));
        rows[row] = _mm_xor_si128(first, _mm_and_si128(high, _mm_xor_si128(first, second)));
    }
}

RS_DXT_INLINE void StoreRows(std::uint8_t* destination, std::size_t pitch, const __m128i rows[4]) {
    for (int row = 0; row < 4; ++row) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + row * pitch), rows[row]);
    }
}

void Dxt1Group(std::uint8_t* destination, std::size_t pitch, const std::uint8_t* blocks) {
    const dxt::GroupWords words = dxt::LoadDxt1Group(blocks);
    __m128i entries[4], tables[4], lanes[4];
    dxt::Dxt1Entries(words.colours, entries);
    dxt::Transpose(entries, tables);
    IndexLanes(words.indices, lanes);
    for (int b = 0; b < kGroupBlocks; ++b) {
        __m128i rows[4];
        SelectRows(tables[b], lanes[b], rows);
        StoreRows(destination + b * kBytesPerBlockRow, pitch, rows);
    }
}

void Dxt3Group(std::uint8_t* destination, std::size_t pitch, const std::uint8_t* blocks) {
    const dxt::Blocks16 in = dxt::LoadBlocks16(blocks);
    const dxt::GroupWords words = dxt::ColourWords16(in);
    __m128i entries[4], tables[4], lanes[4];
    dxt::FourColourEntries(words.colours, entries);
    dxt::Transpose(entries, tables);
    IndexLanes(words.indices, lanes);
    for (int pair = 0; pair < kGroupBlocks; pair += 2) {
        __m128i alphas[2];
        dxt::ExplicitAlphaBytes(in.block[pair], in.block[pair + 1], alphas);
        for (int k = 0; k < 2; ++k) {
            const int b = pair + k;
            __m128i rows[4], alphaRows[4];
            SelectRows(tables[b], lanes[b], rows);
            dxt::AlphaRows(alphas[k], alphaRows);
            for (int row = 0; row < 4; ++row) {
                rows[row] = _mm_or_si128(rows[row], alphaRows[row]);
            }
            StoreRows(destination + b * kBytesPerBlockRow, pitch, rows);
        }
    }
}

// "DXT5" alphas without byte shuffles: each pixel's alpha is computed from its index in 16-bit
// lanes. Entry j + 1 (j = 1 to 6, or 1 to 4 in the six-value mode) is (a0 x (n - j) + a1 x j) / n
// rounded, with n = 7 or 5: as a multiple of 1/n its fraction never lies within 1/14 of a half,
// far beyond the single-precision arithmetic's error, so the rounded integer quotient is the byte
// that arithmetic gives (the tests compare every pair of alphas with every index). Written as
// (n x a0 + (a1 - a0) x w + (n - 1) / 2) / n with w = 0 for index 0, n for index 1, j for
// index j + 1; the six-value mode's indices 6 and 7 give 0 and 255.
//
// The per-block terms, lane j for block j, each value in both of the lane's 16-bit halves: the
// step a1 - a0, the base n x a0 + (n - 1) / 2, the multiplier that divides by n (the high half of
// the product) and the mask of the six-value mode.
RS_DXT_INLINE void AlphaTerms(__m128i firstWords, __m128i terms[4]) {
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i alpha0 = _mm_and_si128(firstWords, low8);
    const __m128i alpha1 = _mm_and_si128(_mm_srli_epi32(firstWords, 8), low8);
    const __m128i eightValues = _mm_cmpgt_epi32(alpha0, alpha1);
    const auto choose = [&](__m128i eight, __m128i six) __attribute__((always_inline)) {
        return _mm_or_si128(_mm_and_si128(eightValues, eight), _mm_andnot_si128(eightValues, six));
    };
    const __m128i base7 =
        _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(alpha0, 3), alpha0), _mm_set1_epi32(3));
    const __m128i base5 =
        _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(alpha0, 2), alpha0), _mm_set1_epi32(2));
    // Exact for every numerator here (below 1800): 9363 = 65536 / 7 and 13108 = 65536 / 5,
    // rounded up.
    const __m128i both[3] = {_mm_sub_epi32(alpha1, alpha0), choose(base7, base5),
                             choose(_mm_set1_epi32(9363), _mm_set1_epi32(13108))};
    __m128i in[4];
    for (int k = 0; k < 3; ++k) {
        in[k] = _mm_or_si128(_mm_and_si128(both[k], _mm_set1_epi32(0xFFFF)),
                             _mm_slli_epi32(both[k], 16));
    }
    in[3] = _mm_xor_si128(eightValues, _mm_set1_epi32(-1));
    dxt::Transpose(in, terms);
}

// Eight pixels' alphas from their indices (16-bit lanes) and their block's terms.
RS_DXT_INLINE __m128i AlphasOfIndices(__m128i indices, __m128i step, __m128i base, __m128i divisor,
                                      __m128i sixValues) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i n = _mm_sub_epi16(_mm_set1_epi16(7), _mm_and_si128(sixValues, _mm_set1_epi16(2)));
    __m128i weight =
        _mm_sub_epi16(_mm_sub_epi16(indices, one), _mm_cmpeq_epi16(indices, _mm_setzero_si128()));
    weight = _mm_add_epi16(weight, _mm_and_si128(_mm_cmpeq_epi16(indices, one), n));
    const __m128i alpha =
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(weight, step), base), divisor);
    const __m128i fixed = _mm_and_si128(_mm_cmpgt_epi16(indices, _mm_set1_epi16(5)), sixValues);
    const __m128i opaque =
        _mm_and_si128(_mm_cmpeq_epi16(indices, _mm_set1_epi16(7)), _mm_set1_epi16(0xFF));
    return _mm_or_si128(_mm_andnot_si128(fixed, alpha), _mm_and_si128(fixed, opaque));
}

// The 3-bit alpha indices of pixels 0-7 (group 0: bytes 2-4) or 8-15 (group 1: bytes 5-7) of a
// block, in 16-bit lanes. Pixels 0-3 of a group are read from its first two bytes, pixels 4-7
// from its last two; a multiplication shifts each pixel's index into the top three bits.
template <int Group> RS_DXT_INLINE __m128i AlphaIndexLanes(__m128i block) {
    const __m128i firstTwo =
        _mm_shufflelo_epi16(_mm_srli_si128(block, 3 * Group), _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i lastTwo =
        _mm_shufflelo_epi16(_mm_srli_si128(block, 3 * Group + 1), _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i toTop =
        _mm_setr_epi16(1 << 13, 1 << 10, 1 << 7, 1 << 4, 1 << 9, 1 << 6, 1 << 3, 1);
    return _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi64(firstTwo, lastTwo), toTop), 13);
}

void Dxt5Group(std::uint8_t* destination, std::size_t pitch, const std::uint8_t* blocks) {
    const dxt::Blocks16 in = dxt::LoadBlocks16(blocks);
    const dxt::GroupWords words = dxt::ColourWords16(in);
    __m128i entries[4], tables[4], lanes[4], terms[4];
    dxt::FourColourEntries(words.colours, entries);
    dxt::Transpose(entries, tables);
    IndexLanes(words.indices, lanes);
    AlphaTerms(dxt::FirstWords16(in), terms);
    const __m128i zero = _mm_setzero_si128();
    for (int b = 0; b < kGroupBlocks; ++b) {
        __m128i rows[4];
        SelectRows(tables[b], lanes[b], rows);
        const __m128i step = _mm_shuffle_epi32(terms[b], _MM_SHUFFLE(0, 0, 0, 0));
        const __m128i base = _mm_shuffle_epi32(terms[b], _MM_SHUFFLE(1, 1, 1, 1));
        const __m128i divisor = _mm_shuffle_epi32(terms[b], _MM_SHUFFLE(2, 2, 2, 2));
        const __m128i sixValues = _mm_shuffle_epi32(terms[b], _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i alphas[2] = {_mm_slli_epi16(AlphasOfIndices(AlphaIndexLanes<0>(in.block[b]),
                                                                  step, base, divisor, sixValues),
                                                  8),
                                   _mm_slli_epi16(AlphasOfIndices(AlphaIndexLanes<1>(in.block[b]),
                                                                  step, base, divisor, sixValues),
                                                  8)};
        for (int row = 0; row < 4; ++row) {
            const __m128i alpha = row % 2 == 0 ? _mm_unpacklo_epi16(zero, alphas[row / 2])
                                               : _mm_unpackhi_epi16(zero, alphas[row / 2]);
            rows[row] = _mm_or_si128(rows[row], alpha);
        }
        StoreRows(destination + b * kBytesPerBlockRow, pitch, rows);
    }
}

template <void (*Group)(std::uint8_t*, std::size_t, const std::uint8_t*), std::size_t BlockBytes>
void DecodeRow(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
               std::uint32_t blocksAcross) {
    const std::size_t pitch = std::size_t{blocksAcross} * kBytesPerBlockRow;
    const dxt::RoundToNearest rounding;
    for (; count >= kGroupBlocks; count -= kGroupBlocks) {
        Group(destination, pitch, blocks);
        blocks += kGroupBlocks * BlockBytes;
        destination += kGroupBlocks * kBytesPerBlockRow;
    }
    if (count > 0) {
        dxt::PartialGroup<BlockBytes> partial(blocks, count);
        Group(partial.out, partial.kPitch, partial.in);
        partial.CopyOut(destination, pitch, count);
    }
}

} // namespace

void DecodeDxt1RowSse2(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                       std::uint32_t blocksAcross) {
    DecodeRow<Dxt1Group, 8>(destination, blocks, count, blocksAcross);
}

void DecodeDxt3RowSse2(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                       std::uint32_t blocksAcross) {
    DecodeRow<Dxt3Group, 16>(destination, blocks, count, blocksAcross);
}

void DecodeDxt5RowSse2(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                       std::uint32_t blocksAcross) {
    DecodeRow<Dxt5Group, 16>(destination, blocks, count, blocksAcross);
}

void DecodeDxt1Block(std::uint8_t* destination, const std::uint8_t* block,
                     std::uint32_t blocksAcross) {
    DecodeDxt1RowSse2(destination, block, 1, blocksAcross);
}

void DecodeDxt3Block(std::uint8_t* destination, const std::uint8_t* block,
                     std::uint32_t blocksAcross) {
    DecodeDxt3RowSse2(destination, block, 1, blocksAcross);
}

void DecodeDxt5Block(std::uint8_t* destination, const std::uint8_t* block,
                     std::uint32_t blocksAcross) {
    DecodeDxt5RowSse2(destination, block, 1, blocksAcross);
}

DxtRowDecoders DxtRowDecodersInUse = kDxtRowDecodersSse2;

void SelectDxtRowDecoders(bool hasSsse3) {
    DxtRowDecodersInUse = hasSsse3 ? kDxtRowDecodersSsse3 : kDxtRowDecodersSse2;
}

DxtBlockDecoder DxtBlockDecoderFor(D3dFormat format) {
    switch (format) {
    case d3dfmt::kDxt1:
        return DecodeDxt1Block;
    case d3dfmt::kDxt2:
    case d3dfmt::kDxt3:
        return DecodeDxt3Block;
    case d3dfmt::kDxt4:
    case d3dfmt::kDxt5:
        return DecodeDxt5Block;
    default:
        return nullptr;
    }
}

std::size_t DxtBlockBytes(D3dFormat format) {
    switch (format) {
    case d3dfmt::kDxt1:
        return 8;
    case d3dfmt::kDxt2:
    case d3dfmt::kDxt3:
    case d3dfmt::kDxt4:
    case d3dfmt::kDxt5:
        return 16;
    default:
        return 0;
    }
}

bool DecodeDxtBlockRow(D3dFormat format, std::uint32_t blocksAcross, const std::uint8_t* source,
                       std::uint8_t* destination, std::uint32_t blockRow) {
    DxtRowDecoder decode;
    switch (format) {
    case d3dfmt::kDxt1:
        decode = DxtRowDecodersInUse.dxt1;
        break;
    case d3dfmt::kDxt2:
    case d3dfmt::kDxt3:
        decode = DxtRowDecodersInUse.dxt3;
        break;
    case d3dfmt::kDxt4:
    case d3dfmt::kDxt5:
        decode = DxtRowDecodersInUse.dxt5;
        break;
    default:
        return false;
    }
    const std::size_t blockBytes = DxtBlockBytes(format);
    decode(destination + std::size_t{blockRow} * 4 * blocksAcross * kBytesPerBlockRow,
           source + std::size_t{blockRow} * blocksAcross * blockBytes, blocksAcross, blocksAcross);
    return true;
}

} // namespace ravelstone
