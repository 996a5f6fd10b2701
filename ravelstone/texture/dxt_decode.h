// Decoding of the block-compressed formats "DXT1" to "DXT5" into A8R8G8B8 pixels (bytes blue,
// green, red, alpha).
//
// The decoded image has a row pitch of blocks across x 16 bytes: the block at block column bx
// and block row by has its top-left pixel at byte (bx + 4 x by x blocks across) x 16, and its
// four pixel rows follow one pitch apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ravelstone/texture/d3d_formats.h"
#include "ravelstone/texture/texture.h"

namespace ravelstone {

// Each writes one block's 16 pixels into four rows of 16 bytes, blocksAcross x 16 bytes apart,
// starting at destination (the block's top-left pixel). No alignment is needed. They are the
// SSE2 row decoders run on a single block.
using DxtBlockDecoder = void (*)(std::uint8_t* destination, const std::uint8_t* block,
                                 std::uint32_t blocksAcross);

// "DXT1": 8-byte blocks; colour 0 not greater than colour 1 selects three colours and
// transparent black.
void DecodeDxt1Block(std::uint8_t* destination, const std::uint8_t* block,
                     std::uint32_t blocksAcross);
// "DXT2" and "DXT3": 16-byte blocks with explicit 4-bit alpha (colours are not divided by it).
void DecodeDxt3Block(std::uint8_t* destination, const std::uint8_t* block,
                     std::uint32_t blocksAcross);
// "DXT4" and "DXT5": 16-byte blocks with interpolated alpha.
void DecodeDxt5Block(std::uint8_t* destination, const std::uint8_t* block,
                     std::uint32_t blocksAcross);

// The decoder and block size of a block-compressed format; nullptr and 0 for any other format.
DxtBlockDecoder DxtBlockDecoderFor(D3dFormat format);
std::size_t DxtBlockBytes(D3dFormat format);

// Decodes count consecutive blocks of one block row: block i is read at blocks + i x block size
// and its four pixel rows are written at destination + 16 x i, blocksAcross x 16 bytes apart.
// The blocks are decoded four at a time, so a row runs much faster than block by block.
using DxtRowDecoder = void (*)(std::uint8_t* destination, const std::uint8_t* blocks,
                               std::uint32_t count, std::uint32_t blocksAcross);

// Both variants give the same bytes. The SSE2 ones run on any processor; the SSSE3 ones pick
// pixels with byte shuffles and may be called only on a processor that has SSSE3 (they are the
// only code of this library built with those instructions).
void DecodeDxt1RowSse2(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                       std::uint32_t blocksAcross);
void DecodeDxt3RowSse2(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                       std::uint32_t blocksAcross);
void DecodeDxt5RowSse2(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                       std::uint32_t blocksAcross);
void DecodeDxt1RowSsse3(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                        std::uint32_t blocksAcross);
void DecodeDxt3RowSsse3(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                        std::uint32_t blocksAcross);
void DecodeDxt5RowSsse3(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
                        std::uint32_t blocksAcross);

struct DxtRowDecoders {
    DxtRowDecoder dxt1; // "DXT1"
    DxtRowDecoder dxt3; // "DXT2" and "DXT3"
    DxtRowDecoder dxt5; // "DXT4" and "DXT5"
};

inline constexpr DxtRowDecoders kDxtRowDecodersSse2 = {DecodeDxt1RowSse2, DecodeDxt3RowSse2,
                                                       DecodeDxt5RowSse2};
inline constexpr DxtRowDecoders kDxtRowDecodersSsse3 = {DecodeDxt1RowSsse3, DecodeDxt3RowSsse3,
                                                        DecodeDxt5RowSsse3};

// The row decoders DecodeDxtBlockRow uses in this process, chosen by SelectDxtRowDecoders
// (ravelstone/texture/texture.h). Until it runs they are the SSE2 ones.
extern DxtRowDecoders DxtRowDecodersInUse;

// Decodes block row blockRow of a level with the row decoders in use: block b is read at source
// offset (blockRow x blocksAcross + b) x block size. The caller makes sure that the level holds
// that many blocks and that the destination holds the decoded image. Returns false, writing
// nothing, when the format is not block-compressed.
[[nodiscard]] bool DecodeDxtBlockRow(D3dFormat format, std::uint32_t blocksAcross,
                                     const std::uint8_t* source, std::uint8_t* destination,
                                     std::uint32_t blockRow);

} // namespace ravelstone
