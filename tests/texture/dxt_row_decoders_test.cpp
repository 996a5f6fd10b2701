// The row decoders of both variants against the plain reference decoder, block by block, in every
// position of a group of four and in the partial group at a row's end; and the choice of variant.
#include "ravelstone/texture/dxt_decode.h"

#include <gtest/gtest.h>

#include <cpuid.h>
#include <xmmintrin.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dxt_blocks.h"
#include "dxt_edge_blocks.h"
#include "dxt_reference.h"

namespace ravelstone {
namespace {

using reference::BlockKind;
using namespace test_blocks;

bool ProcessorHasSsse3() {
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0;
}

std::size_t BlockBytes(BlockKind kind) {
    return kind == BlockKind::kDxt1 ? 8 : 16;
}

struct Variant {
    const char* name;
    DxtRowDecoders decoders;
    bool needsSsse3;
};

void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

DxtRowDecoder RowDecoder(const Variant& v, BlockKind kind) {
    return kind == BlockKind::kDxt1   ? v.decoders.dxt1
           : kind == BlockKind::kDxt3 ? v.decoders.dxt3
                                      : v.decoders.dxt5;
}

std::string Show(const std::uint8_t* p) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", p[0], p[1], p[2], p[3]);
    return text;
}

// Of the SSE control and status word: the rounding mode, and the flags that arithmetic raises.
constexpr unsigned kRoundingBits = 0x6000;
constexpr unsigned kStatusFlags = 0x3F;

class DxtRowDecoderTest : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (GetParam().needsSsse3 && !ProcessorHasSsse3()) {
            GTEST_SKIP() << "this processor has no SSSE3";
        }
    }

    // Decodes `count` blocks as one row of an image `count` blocks across, with a guard byte
    // after the image, and compares every pixel with the reference. Returns the mismatches
    // found (each reported, at most one per block).
    // The decoder runs with the SSE rounding bits `rounding` set (the reference always with none).
    int DecodeAndCompare(BlockKind kind, const std::vector<std::uint8_t>& blocks, const char* what,
                         unsigned rounding = 0) {
        const std::size_t size = BlockBytes(kind);
        const auto count = static_cast<std::uint32_t>(blocks.size() / size);
        const std::size_t pitch = std::size_t{count} * 16;
        std::vector<std::uint8_t> image(pitch * 4 + 1, 0xEE);
        const unsigned before = _mm_getcsr();
        _mm_setcsr((before & ~kRoundingBits) | rounding);
        RowDecoder(GetParam(), kind)(image.data(), blocks.data(), count, count);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(before);
        EXPECT_EQ(after & ~kStatusFlags, (before & ~(kRoundingBits | kStatusFlags)) | rounding)
            << what << ": the caller's SSE control word was not restored";
        int mismatches = 0;
        EXPECT_EQ(image.back(), 0xEE) << what << ": wrote past the row of " << count;
        for (std::uint32_t b = 0; b < count; ++b) {
            const auto expected = reference::DecodeBlock(kind, blocks.data() + b * size);
            for (int p = 0; p < 16; ++p) {
                const std::uint8_t* actual = image.data() + b * 16 + (p / 4) * pitch + (p % 4) * 4;
                if (std::memcmp(actual, expected[p].data(), 4) != 0) {
                    ++mismatches;
                    ADD_FAILURE() << what << ", block " << b << " of " << count << ", pixel " << p
                                  << ": " << Show(actual) << ", expected "
                                  << Show(expected[p].data());
                    break;
                }
            }
        }
        return mismatches;
    }
};

// Each edge block at each position of a five-block row (the four lanes of a group, then alone in
// a partial group), among random neighbours of the same kind.
TEST_P(DxtRowDecoderTest, EdgeBlocksInEveryPosition) {
    std::mt19937 random(7);
    for (const EdgeBlock& edge : EdgeBlocks()) {
        const std::size_t size = BlockBytes(edge.kind);
        for (std::size_t position = 0; position < 5; ++position) {
            std::vector<std::uint8_t> row(5 * size);
            for (auto& byte : row) {
                byte = static_cast<std::uint8_t>(random());
            }
            std::memcpy(row.data() + position * size, edge.block.bytes.data(), size);
            const std::string what = std::string(edge.name) + " at " + std::to_string(position);
            DecodeAndCompare(edge.kind, row, what.c_str());
        }
    }
}

// Random blocks in rows of 1 to 9 blocks: whole groups, partial ones and both together.
#ifdef _WIN32
// Under Wine the reference runs much slower; the native configurations check ten times more.
constexpr int kRandomBlocks = 100000;
#else
constexpr int kRandomBlocks = 1000000;
#endif

TEST_P(DxtRowDecoderTest, RandomBlocksAgreeWithReference) {
    for (BlockKind kind : {BlockKind::kDxt1, BlockKind::kDxt3, BlockKind::kDxt5}) {
        const std::size_t size = BlockBytes(kind);
        std::mt19937 random(11 + static_cast<int>(kind));
        int mismatches = 0;
        for (int done = 0, length = 1; done < kRandomBlocks && mismatches < 5;
             done += length, length = length % 9 + 1) {
            std::vector<std::uint8_t> row(length * size);
            for (std::size_t i = 0; i < row.size(); i += 4) {
                const std::uint32_t word = random();
                std::memcpy(row.data() + i, &word, 4);
            }
            // Some blocks get equal colours and some equal alphas: both are mode edges.
            for (int b = 0; b < length; ++b) {
                std::uint8_t* block = row.data() + b * size;
                if ((done + b) % 4 == 1) {
                    std::memcpy(block + size - 6, block + size - 8, 2);
                }
                if ((done + b) % 4 == 2) {
                    block[1] = block[0];
                }
            }
            const std::string what = "random kind " + std::to_string(static_cast<int>(kind)) +
                                     ", row from block " + std::to_string(done);
            mismatches += DecodeAndCompare(kind, row, what.c_str());
        }
    }
}

// Every pair of "DXT5" alphas with every index, and every pair of 5- and 6-bit channel values in
// both block kinds that interpolate colours.
TEST_P(DxtRowDecoderTest, EveryAlphaPairAndChannelPair) {
    std::vector<std::uint8_t> alphas;
    for (int a0 = 0; a0 < 256; ++a0) {
        for (int a1 = 0; a1 < 256; ++a1) {
            std::array<int, 16> indices;
            for (int p = 0; p < 16; ++p) {
                indices[p] = (p + a0 + a1) % 8;
            }
            const Block b = Dxt5(static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1),
                                 indices, 0, 0, kAllZero);
            alphas.insert(alphas.end(), b.bytes.begin(), b.bytes.end());
        }
    }
    EXPECT_EQ(DecodeAndCompare(BlockKind::kDxt5, alphas, "alpha pairs"), 0);

    std::vector<std::uint8_t> dxt1, dxt5;
    for (unsigned g0 = 0; g0 < 64; ++g0) {
        for (unsigned g1 = 0; g1 < 64; ++g1) {
            // Red takes every pair of 5-bit values, blue every pair in another order.
            const auto colour = [](unsigned g) {
                return static_cast<std::uint16_t>((g & 31) << 11 | g << 5 | g >> 1);
            };
            const Block one = Dxt1(colour(g0), colour(g1), kMixedIndices);
            const Block five = Dxt5(255, 0, kAllZero, colour(g0), colour(g1), kMixedIndices);
            dxt1.insert(dxt1.end(), one.bytes.begin(), one.bytes.begin() + 8);
            dxt5.insert(dxt5.end(), five.bytes.begin(), five.bytes.end());
        }
    }
    EXPECT_EQ(DecodeAndCompare(BlockKind::kDxt1, dxt1, "DXT1 channel pairs"), 0);
    EXPECT_EQ(DecodeAndCompare(BlockKind::kDxt5, dxt5, "DXT5 channel pairs"), 0);
}

// A caller that left another SSE rounding mode (down, up, toward zero) gets the same bytes: the
// decoders round to nearest while they run and give the caller's mode back.
TEST_P(DxtRowDecoderTest, SameBytesWhateverTheCallersRoundingMode) {
    std::mt19937 random(13);
    for (const unsigned rounding : {0x2000u, 0x4000u, 0x6000u}) {
        for (BlockKind kind : {BlockKind::kDxt1, BlockKind::kDxt3, BlockKind::kDxt5}) {
            std::vector<std::uint8_t> row;
            for (const EdgeBlock& edge : EdgeBlocks()) {
                if (edge.kind == kind) {
                    row.insert(row.end(), edge.block.bytes.begin(),
                               edge.block.bytes.begin() + BlockBytes(kind));
                }
            }
            for (int i = 0; i < 4000; ++i) {
                row.push_back(static_cast<std::uint8_t>(random()));
            }
            const std::string what = "rounding bits " + std::to_string(rounding) + ", kind " +
                                     std::to_string(static_cast<int>(kind));
            EXPECT_EQ(DecodeAndCompare(kind, row, what.c_str(), rounding), 0) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, DxtRowDecoderTest,
                         testing::Values(Variant{"Sse2", kDxtRowDecodersSse2, false},
                                         Variant{"Ssse3", kDxtRowDecodersSsse3, true}),
                         [](const testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.name);
                         });

// A row decoder that records its call, to show what DecodeDxtBlockRow hands over.
struct RowCall {
    const char* decoder = nullptr;
    std::uint8_t* destination = nullptr;
    const std::uint8_t* blocks = nullptr;
    std::uint32_t count = 0, blocksAcross = 0;
};
RowCall g_lastCall;

template <int Which>
void RecordRow(std::uint8_t* destination, const std::uint8_t* blocks, std::uint32_t count,
               std::uint32_t blocksAcross) {
    static const char* const names[] = {"dxt1", "dxt3", "dxt5"};
    g_lastCall = {names[Which], destination, blocks, count, blocksAcross};
}

TEST(DxtRowDecoderChoice, BlockRowsGoToTheChosenDecodersWithTheirOffsets) {
    const DxtRowDecoders before = DxtRowDecodersInUse;
    DxtRowDecodersInUse = {RecordRow<0>, RecordRow<1>, RecordRow<2>};
    std::uint8_t source[1], image[1];
    struct Case {
        D3dFormat format;
        const char* decoder;
        std::size_t blockBytes;
    };
    for (const Case c : {Case{d3dfmt::kDxt1, "dxt1", 8}, Case{d3dfmt::kDxt2, "dxt3", 16},
                         Case{d3dfmt::kDxt3, "dxt3", 16}, Case{d3dfmt::kDxt4, "dxt5", 16},
                         Case{d3dfmt::kDxt5, "dxt5", 16}}) {
        g_lastCall = {};
        // Row 2 of an image 3 blocks across: blocks from 6 x block size, pixels from 2 x 4 x 48.
        EXPECT_TRUE(DecodeDxtBlockRow(c.format, 3, source, image, 2)) << c.format;
        EXPECT_STREQ(g_lastCall.decoder, c.decoder) << c.format;
        EXPECT_EQ(g_lastCall.blocks - source, static_cast<std::ptrdiff_t>(6 * c.blockBytes))
            << c.format;
        EXPECT_EQ(g_lastCall.destination - image, 384) << c.format;
        EXPECT_EQ(g_lastCall.count, 3u) << c.format;
        EXPECT_EQ(g_lastCall.blocksAcross, 3u) << c.format;
    }
    g_lastCall = {};
    EXPECT_FALSE(DecodeDxtBlockRow(d3dfmt::kA8R8G8B8, 3, source, image, 2));
    EXPECT_EQ(g_lastCall.decoder, nullptr) << "a format that is not block-compressed";
    DxtRowDecodersInUse = before;
}

TEST(DxtRowDecoderChoice, ChoosesTheVariantByTheSsseThreeBit) {
    const DxtRowDecoders before = DxtRowDecodersInUse;
    SelectDxtRowDecoders(true);
    EXPECT_EQ(DxtRowDecodersInUse.dxt1, &DecodeDxt1RowSsse3);
    EXPECT_EQ(DxtRowDecodersInUse.dxt3, &DecodeDxt3RowSsse3);
    EXPECT_EQ(DxtRowDecodersInUse.dxt5, &DecodeDxt5RowSsse3);
    SelectDxtRowDecoders(false);
    EXPECT_EQ(DxtRowDecodersInUse.dxt1, &DecodeDxt1RowSse2);
    EXPECT_EQ(DxtRowDecodersInUse.dxt3, &DecodeDxt3RowSse2);
    EXPECT_EQ(DxtRowDecodersInUse.dxt5, &DecodeDxt5RowSse2);
    DxtRowDecodersInUse = before;
}

} // namespace
} // namespace ravelstone
