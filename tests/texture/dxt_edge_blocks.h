// Blocks at the edges of the decoders' modes, each decoded against the plain reference: equal
// endpoints, both "DXT1" colour modes and the boundary between them, half-way values that round
// to even, and every ordering of the two "DXT5" alphas.
#pragma once

#include <vector>

#include "dxt_blocks.h"
#include "dxt_reference.h"

namespace ravelstone::test_blocks {

// The name labels failures, the kind selects the reference decoder, and a DXT1 block uses only its
// first 8 bytes.
struct EdgeBlock {
    const char* name;
    reference::BlockKind kind;
    Block block;
};

// Index 3 is transparent black in the DXT1 three-colour mode and the last interpolated colour
// otherwise.
inline constexpr std::array<int, 16> kAllThree = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
// Each row of four holds 0 to 3 once, in a different order per row.
inline constexpr std::array<int, 16> kMixedIndices = {3, 0, 2, 1, 1, 3, 0, 2,
                                                      2, 1, 3, 0, 0, 2, 1, 3};
// Each of the 8 alpha indices appears once in each 24-bit half of the index bits.
inline constexpr std::array<int, 16> kAlphaRamp = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
// All 8 alpha indices in an irregular order, with 6 and 7, the entries fixed at 0 and 255 in the
// six-value mode, three times each.
inline constexpr std::array<int, 16> kAlphaScatter = {6, 7, 0, 1, 7, 6, 2, 5,
                                                      3, 4, 6, 7, 1, 0, 5, 2};
// Every 4-bit alpha value once.
inline constexpr std::array<int, 16> kNibbles = {0, 1, 2,  3,  4,  5,  6,  7,
                                                 8, 9, 10, 11, 12, 13, 14, 15};

// Returns a new list on each call; the row decoder tests set each block at every position of a row
// and decode it with the same kind, so order and count here only change how many cases run.
inline std::vector<EdgeBlock> EdgeBlocks() {
    using reference::BlockKind;
    return {
        {"DXT1 equal colours", BlockKind::kDxt1, Dxt1(0x7BEF, 0x7BEF, kIndices0123)},
        {"DXT1 equal colours, index 3", BlockKind::kDxt1, Dxt1(0x1234, 0x1234, kAllThree)},
        {"DXT1 colour 0 greater", BlockKind::kDxt1, Dxt1(0xF800, 0x001F, kIndices0123)},
        {"DXT1 colour 0 smaller", BlockKind::kDxt1, Dxt1(0x001F, 0xF800, kIndices0123)},
        // Greater only as unsigned 16-bit numbers.
        {"DXT1 0x8000 over 0x7FFF", BlockKind::kDxt1, Dxt1(0x8000, 0x7FFF, kMixedIndices)},
        {"DXT1 0x7FFF under 0x8000", BlockKind::kDxt1, Dxt1(0x7FFF, 0x8000, kMixedIndices)},
        {"DXT1 greater by one", BlockKind::kDxt1, Dxt1(0x0401, 0x0400, kMixedIndices)},
        {"DXT1 white over black", BlockKind::kDxt1, Dxt1(0xFFFF, 0x0000, kMixedIndices)},
        {"DXT1 black under white", BlockKind::kDxt1, Dxt1(0x0000, 0xFFFF, kMixedIndices)},
        // Blue 10 and 21, green 21 and 42: half-way values at or next to ties.
        {"DXT1 half-way ties", BlockKind::kDxt1, Dxt1(0x02AA, 0x0555, kIndices0123)},
        {"DXT3 colour 0 smaller, every alpha", BlockKind::kDxt3,
         Dxt3(0x001F, 0xF800, kMixedIndices, kNibbles)},
        {"DXT3 equal colours, opaque", BlockKind::kDxt3,
         Dxt3(0xFFFF, 0xFFFF, kAllThree,
              std::array<int, 16>{15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15})},
        {"DXT5 alpha 0 greater", BlockKind::kDxt5,
         Dxt5(255, 0, kAlphaRamp, 0xF800, 0x001F, kMixedIndices)},
        {"DXT5 alpha 0 smaller", BlockKind::kDxt5,
         Dxt5(0, 255, kAlphaRamp, 0x001F, 0xF800, kMixedIndices)},
        {"DXT5 equal alphas", BlockKind::kDxt5,
         Dxt5(200, 200, kAlphaScatter, 0x07E0, 0x07E0, kAllThree)},
        {"DXT5 both alphas 0", BlockKind::kDxt5, Dxt5(0, 0, kAlphaScatter, 0, 0, kAllZero)},
        {"DXT5 both alphas 255", BlockKind::kDxt5, Dxt5(255, 255, kAlphaScatter, 0, 0, kAllZero)},
        {"DXT5 alpha 0 greater by one", BlockKind::kDxt5,
         Dxt5(128, 127, kAlphaScatter, 0x8000, 0x7FFF, kMixedIndices)},
        {"DXT5 alphas 1 and 0", BlockKind::kDxt5,
         Dxt5(1, 0, kAlphaRamp, 0x0000, 0xFFFF, kIndices0123)},
    };
}

} // namespace ravelstone::test_blocks
