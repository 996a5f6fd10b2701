// The SSE2 block decoders, the single-block entry points and the choice of row decoders. Four
// blocks' colour (and for "DXT5" alpha) tables are made at once; each pixel row is then chosen from
// its block's table by masks built from the index bits.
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

void Dxt5Group(std::uint8_t* destination, std::size_t pitch, const std::uint8_t* blocks) {
    const dxt::Blocks16 in = dxt::LoadBlocks16(blocks);
    const dxt::GroupWords words = dxt::ColourWords16(in);
    __m128i entries[4], tables[4], lanes[4];
    dxt::FourColourEntries(words.colours, entries);
    dxt::Transpose(entries, tables);
    IndexLanes(words.indices, lanes);
    // Alpha k of block b, already in the alpha byte of a pixel, at alphaWords[k][b].
    __m128i alphaBytes[8];
    dxt::InterpolatedAlphaBytes(dxt::FirstWords16(in), alphaBytes);
    alignas(16) std::uint32_t alphaWords[8][kGroupBlocks];
    for (int k = 0; k < 8; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(alphaWords[k]),
                        _mm_slli_epi32(alphaBytes[k], 24));
    }
    for (int b = 0; b < kGroupBlocks; ++b) {
        __m128i rows[4];
        SelectRows(tables[b], lanes[b], rows);
        // Bytes 2-4 hold pixels 0-7, bytes 5-7 pixels 8-15, three bits each from the lowest.
        const std::uint8_t* bits = blocks + 16 * b + 2;
        for (int half = 0; half < 2; ++half, bits += 3) {
            std::uint32_t group = bits[0] | bits[1] << 8 | bits[2] << 16;
            for (int row = 2 * half; row < 2 * half + 2; ++row, group >>= 12) {
                const __m128i alpha =
                    _mm_setr_epi32(static_cast<int>(alphaWords[group & 7][b]),
                                   static_cast<int>(alphaWords[(group >> 3) & 7][b]),
                                   static_cast<int>(alphaWords[(group >> 6) & 7][b]),
                                   static_cast<int>(alphaWords[(group >> 9) & 7][b]));
                rows[row] = _mm_or_si128(rows[row], alpha);
            }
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
