// The SSSE3 block decoders. Only these functions are compiled for SSSE3 (by their target
// attribute, not by a file-wide flag, so that no inline function of a shared header is emitted
// with SSSE3 code that the linker could pick for callers on any processor); the shared SSE2 parts
// are always inlined into them.
//
// Each pixel row is one byte shuffle of its block's 16-byte colour table, chosen by the row's
// byte of colour indices; "DXT5" alphas are one byte shuffle of the block's eight alphas by the
// pixels' 3-bit indices.
#include <tmmintrin.h>

#include "ravelstone/texture/dxt_decode.h"
#include "ravelstone/texture/dxt_decode_groups.h"

#define RS_SSSE3 __attribute__((target("ssse3")))
#define RS_SSSE3_INLINE __attribute__((target("ssse3"))) RS_DXT_INLINE

namespace ravelstone {

using dxt::kBytesPerBlockRow;
using dxt::kGroupBlocks;

namespace {

// Row `row` of a block from its colour table and its colour index bytes.
RS_SSSE3_INLINE __m128i ColourRow(__m128i table, const std::uint8_t* indexBytes, int row) {
    return _mm_shuffle_epi8(table, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                       dxt::kColourRowShuffles[indexBytes[row]].byte)));
}

RS_SSSE3_INLINE void Store(std::uint8_t* at, __m128i row) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), row);
}

RS_SSSE3 void Dxt1Group(std::uint8_t* destination, std::size_t pitch, const std::uint8_t* blocks) {
    const dxt::GroupWords words = dxt::LoadDxt1Group(blocks);
    __m128i entries[4], tables[4];
    dxt::Dxt1Entries(words.colours, entries);
    dxt::Transpose(entries, tables);
    for (int row = 0; row < 4; ++row) {
        for (int b = 0; b < kGroupBlocks; ++b) {
            Store(destination + row * pitch + b * kBytesPerBlockRow,
                  ColourRow(tables[b], blocks + 8 * b + 4, row));
        }
    }
}

RS_SSSE3 void Dxt3Group(std::uint8_t* destination, std::size_t pitch, const std::uint8_t* blocks) {
    const dxt::Blocks16 in = dxt::LoadBlocks16(blocks);
    __m128i entries[4], tables[4];
    dxt::FourColourEntries(dxt::ColourWords16(in).colours, entries);
    dxt::Transpose(entries, tables);
    for (int pair = 0; pair < kGroupBlocks; pair += 2) {
        __m128i alphas[2];
        dxt::ExplicitAlphaBytes(in.block[pair], in.block[pair + 1], alphas);
        for (int k = 0; k < 2; ++k) {
            const int b = pair + k;
            __m128i alphaRows[4];
            dxt::AlphaRows(alphas[k], alphaRows);
            for (int row = 0; row < 4; ++row) {
                Store(
                    destination + row * pitch + b * kBytesPerBlockRow,
                    _mm_or_si128(ColourRow(tables[b], blocks + 16 * b + 12, row), alphaRows[row]));
            }
        }
    }
}

// The eight alphas of four blocks as bytes 0-7 of one value per block.
RS_SSSE3_INLINE void AlphaTables(__m128i firstWords, __m128i tables[kGroupBlocks]) {
    __m128i bytes[8];
    dxt::InterpolatedAlphaBytes(firstWords, bytes);
    // Packed in the order 0, 2, 1, 3 (and 4, 6, 5, 7): the transposition below puts 0-3 in order.
    const auto transpose = [](__m128i rows) __attribute__((always_inline)) {
        const __m128i t = _mm_unpacklo_epi8(rows, _mm_srli_si128(rows, 8));
        return _mm_unpacklo_epi16(t, _mm_srli_si128(t, 8));
    };
    const __m128i low = transpose(
        _mm_packus_epi16(_mm_packs_epi32(bytes[0], bytes[2]), _mm_packs_epi32(bytes[1], bytes[3])));
    const __m128i high = transpose(
        _mm_packus_epi16(_mm_packs_epi32(bytes[4], bytes[6]), _mm_packs_epi32(bytes[5], bytes[7])));
    const __m128i blocks01 = _mm_unpacklo_epi32(low, high);
    const __m128i blocks23 = _mm_unpackhi_epi32(low, high);
    tables[0] = blocks01;
    tables[1] = _mm_srli_si128(blocks01, 8);
    tables[2] = blocks23;
    tables[3] = _mm_srli_si128(blocks23, 8);
}

// The 16 three-bit alpha indices of a block (bytes 2-7, pixel p at bit 3p) as 16 bytes. Pixel p's
// two bytes from 2 + 3p / 8 go into a 16-bit lane, which a multiplication shifts left so that the
// index ends in the top three bits.
RS_SSSE3_INLINE __m128i AlphaIndices(__m128i block) {
    const __m128i firstEight = _mm_setr_epi8(2, 3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5);
    const __m128i lastEight = _mm_add_epi8(firstEight, _mm_set1_epi8(3));
    const __m128i toTop =
        _mm_setr_epi16(1 << 13, 1 << 10, 1 << 7, 1 << 12, 1 << 9, 1 << 6, 1 << 11, 1 << 8);
    const __m128i first =
        _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(block, firstEight), toTop), 13);
    const __m128i last =
        _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(block, lastEight), toTop), 13);
    return _mm_packus_epi16(first, last);
}

RS_SSSE3 void Dxt5Group(std::uint8_t* destination, std::size_t pitch, const std::uint8_t* blocks) {
    const dxt::Blocks16 in = dxt::LoadBlocks16(blocks);
    __m128i entries[4], tables[4], alphaTables[4];
    dxt::FourColourEntries(dxt::ColourWords16(in).colours, entries);
    dxt::Transpose(entries, tables);
    AlphaTables(dxt::FirstWords16(in), alphaTables);
    for (int b = 0; b < kGroupBlocks; ++b) {
        __m128i alphaRows[4];
        dxt::AlphaRows(_mm_shuffle_epi8(alphaTables[b], AlphaIndices(in.block[b])), alphaRows);
        for (int row = 0; row < 4; ++row) {
            Store(destination + row * pitch + b * kBytesPerBlockRow,
                  _mm_or_si128(ColourRow(tables[b], blocks + 16 * b + 12, row), alphaRows[row]));
        }
    }
}

template <void (*Group)(std::uint8_t*, std::size_t, const std::uint8_t*), std::size_t BlockBytes>
RS_SSSE3_INLINE void DecodeRow(std::uint8_t* destination, const std::uint8_t* blocks,
                               std::uint32_t count, std::uint32_t blocksAcross) {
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

RS_SSSE3 void DecodeDxt1RowSsse3(std::uint8_t* destination, const std::uint8_t* blocks,
                                 std::uint32_t count, std::uint32_t blocksAcross) {
    DecodeRow<Dxt1Group, 8>(destination, blocks, count, blocksAcross);
}

RS_SSSE3 void DecodeDxt3RowSsse3(std::uint8_t* destination, const std::uint8_t* blocks,
                                 std::uint32_t count, std::uint32_t blocksAcross) {
    DecodeRow<Dxt3Group, 16>(destination, blocks, count, blocksAcross);
}

RS_SSSE3 void DecodeDxt5RowSsse3(std::uint8_t* destination, const std::uint8_t* blocks,
                                 std::uint32_t count, std::uint32_t blocksAcross) {
    DecodeRow<Dxt5Group, 16>(destination, blocks, count, blocksAcross);
}

} // namespace ravelstone
