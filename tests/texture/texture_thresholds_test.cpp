// When the builders' copies, decodes and conversions go to the thread pool, what a converted
// top level needs of the file, and the parallel loop itself.
#include "ravelstone/texture/texture_thresholds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "ravelstone/texture/copy_rows.h"
#include "ravelstone/texture/level0_convert.h"
#include "ravelstone/texture/parallel_loop.h"
#include "tests/texture/dds_writer.h"

namespace ravelstone {
namespace {

using namespace d3dfmt;

TEST(PlanCopyRows, ChoosesByPitchesSizeAndConcurrency) {
    struct Case {
        std::size_t destinationPitch, sourcePitch, rowBytes, rows;
        unsigned concurrency;
        CopyKind kind;
        std::size_t iterations;
    };
    const Case cases[] = {
        // Equal pitches: one piece below concurrency x 256 KiB but never below 4 MiB (a 2048x2048
        // DXT1 level is one piece on any machine), else 256 KiB chunks.
        {1, 1, 1, 4194303, 2, CopyKind::kOnePiece, 0},
        {1, 1, 1, 4194304, 2, CopyKind::kChunks, 16},
        {1, 1, 1, 2097152, 8, CopyKind::kOnePiece, 0},
        {1, 1, 1, 4194304, 16, CopyKind::kChunks, 16},
        {1, 1, 1, 8388607, 32, CopyKind::kOnePiece, 0},
        {1, 1, 1, 8388608, 32, CopyKind::kChunks, 32},
        {1024, 1024, 1024, 4097, 8, CopyKind::kChunks, 17}, // last chunk shorter
        {16, 16, 16, 1, 0, CopyKind::kChunks, 1},           // unknown concurrency: chunked
        {16, 16, 16, 0, 0, CopyKind::kChunks, 0},
        {16, 16, 16, 1, 1, CopyKind::kOnePiece, 0},
        // Other pitches: rows one by one below 1 MiB, else one row per iteration.
        {2048, 1024, 1024, 1023, 8, CopyKind::kRows, 0},
        {2048, 1024, 1024, 1024, 8, CopyKind::kParallelRows, 1024},
        {1024, 1024, 1000, 4096, 8, CopyKind::kParallelRows, 4096},
    };
    for (const Case& c : cases) {
        const CopyPlan plan =
            PlanCopyRows(c.destinationPitch, c.sourcePitch, c.rowBytes, c.rows, c.concurrency);
        EXPECT_EQ(plan.kind, c.kind) << c.rowBytes << " x " << c.rows << " at " << c.concurrency;
        EXPECT_EQ(plan.iterations, c.iterations) << c.rowBytes << " x " << c.rows;
    }
}

TEST(ParallelThresholds, DecodeAboveAndConversionFromTheirBoundaries) {
    EXPECT_FALSE(DecodeRunsInParallel(512, 512)); // 2048x2048 DXT: 262,144 blocks
    EXPECT_TRUE(DecodeRunsInParallel(512, 513));
    EXPECT_TRUE(DecodeRunsInParallel(1024, 1024));
    EXPECT_FALSE(DecodeRunsInParallel(1, 1));
    EXPECT_TRUE(ConvertRunsInParallel(1024, 1024));
    EXPECT_FALSE(ConvertRunsInParallel(1024, 1023));
}

// Every kind of copy moves exactly the row bytes and leaves the destination's padding alone.
TEST(CopyRows, CopiesEveryRowAndNothingElseInEachKind) {
    struct Case {
        std::size_t destinationPitch, sourcePitch, rowBytes, rows;
        unsigned concurrency;
    };
    const Case cases[] = {
        {64, 64, 64, 10, 8},         // one piece
        {1000, 1000, 1000, 1000, 0}, // chunks, the last one shorter
        {40, 36, 33, 7, 8},          // rows
        {1100, 1030, 1024, 1100, 8}, // rows in parallel
        {4, 4, 4, 0, 0},             // nothing
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> source(c.sourcePitch * c.rows);
        for (std::size_t i = 0; i < source.size(); ++i) {
            source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        std::vector<std::uint8_t> destination(c.destinationPitch * c.rows + 1, 0xEE);
        CopyRowsWithConcurrency(destination.data(), c.destinationPitch, source.data(),
                                c.sourcePitch, c.rowBytes, c.rows, c.concurrency);
        std::size_t wrong = 0;
        for (std::size_t r = 0; r < c.rows; ++r) {
            for (std::size_t x = 0; x < c.destinationPitch; ++x) {
                const std::uint8_t expected =
                    x < c.rowBytes ? source[r * c.sourcePitch + x] : std::uint8_t{0xEE};
                wrong += destination[r * c.destinationPitch + x] != expected;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.rowBytes << " x " << c.rows;
        EXPECT_EQ(destination.back(), 0xEE) << c.rowBytes << " x " << c.rows;
    }
}

TEST(ParallelLoop, RunsEveryIndexExactlyOnce) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{10007}}) {
        std::vector<std::atomic<int>> runs(count);
        ParallelFor(count, [&](std::size_t i) { runs[i].fetch_add(1); });
        std::size_t wrong = 0;
        for (auto& r : runs) {
            wrong += r.load() != 1;
        }
        EXPECT_EQ(wrong, 0u) << "count " << count;
    }
}

TEST(Level0Need, CoversEveryBlockOrEveryPitchedRow) {
    struct Case {
        const char* name;
        testdds::Shape shape;
        bool valid;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"DXT1 4x4", {kDxt1, 4, 4, 1}, true, 8},
        {"DXT1 2x2", {kDxt1, 2, 2, 1}, true, 8},
        {"DXT5 6x6", {kDxt5, 6, 6, 1}, true, 64},
        {"DXT1 0 wide", {kDxt1, 0, 4, 1}, false, 0},
        {"DXT1 4 billion wide", {kDxt1, 0xFFFFFFFF, 4, 1}, true, 0x40000000ull * 8},
        {"not DXT", {kA8R8G8B8, 4, 4, 1}, false, 0},
    };
    for (const Case& c : cases) {
        const Level0Need need = DxtLevel0Need(testdds::MakeHeader(c.shape));
        EXPECT_EQ(need.valid, c.valid) << c.name;
        EXPECT_EQ(need.bytes, c.bytes) << c.name;
    }
    const Case rgb[] = {
        {"640x480 packed", {kR8G8B8, 640, 480, 1}, true, 640 * 3 * 480},
        {"640x480 pitch 1924", {kR8G8B8, 640, 480, 1, kDdsFlagPitch, 1924}, true, 1924 * 480},
        // A pitch field without its flag is not read.
        {"pitch without flag", {kR8G8B8, 640, 480, 1, 0, 1924}, true, 640 * 3 * 480},
        {"pitch shorter than a row", {kR8G8B8, 640, 480, 1, kDdsFlagPitch, 1919}, false, 0},
        {"pitch 0", {kR8G8B8, 640, 480, 1, kDdsFlagPitch, 0}, false, 0},
        {"0 high", {kR8G8B8, 640, 0, 1}, false, 0},
        {"not 24-bit", {kA8R8G8B8, 4, 4, 1}, false, 0},
    };
    for (const Case& c : rgb) {
        const Level0Need need = Rgb24Level0Need(testdds::MakeHeader(c.shape));
        EXPECT_EQ(need.valid, c.valid) << c.name;
        EXPECT_EQ(need.bytes, c.bytes) << c.name;
    }
}

// The top level converted, read with the pitch the header gives, from a payload that holds
// exactly what is needed; one byte less and nothing is read.
TEST(Level0Convert, ReadsPitchedRowsAndRefusesShortPayloads) {
    const testdds::Shape shape{kR8G8B8, 640, 480, 1, kDdsFlagPitch, 1924};
    const DdsHeader header = testdds::MakeHeader(shape);
    std::vector<std::uint8_t> payload = testdds::MakePayload(shape);
    ASSERT_EQ(payload.size(), 1924u * 480);
    const DecodedLevel level = ConvertRgb24Level0(header, payload.data(), payload.size());
    ASSERT_NE(level.pixels, nullptr);
    EXPECT_EQ(level.pitch, 640u * 4);
    std::size_t wrong = 0;
    for (std::size_t r = 0; r < 480; ++r) {
        for (std::size_t x = 0; x < 640; ++x) {
            const std::uint8_t* s = &payload[r * 1924 + x * 3];
            const std::uint8_t* d = &level.pixels[r * 2560 + x * 4];
            wrong += d[0] != s[0] || d[1] != s[1] || d[2] != s[2] || d[3] != 0xFF;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ConvertRgb24Level0(header, payload.data(), payload.size() - 1).pixels, nullptr);

    const testdds::Shape dxt{kDxt5, 10, 6, 1};
    const std::vector<std::uint8_t> blocks = testdds::MakePayload(dxt);
    ASSERT_EQ(blocks.size(), 3u * 2 * 16);
    const DdsHeader dxtHeader = testdds::MakeHeader(dxt);
    EXPECT_NE(DecodeDxtLevel0(dxtHeader, blocks.data(), blocks.size()).pixels, nullptr);
    EXPECT_EQ(DecodeDxtLevel0(dxtHeader, blocks.data(), blocks.size() - 1).pixels, nullptr);
}

// Level 0 is written straight into a locked level only when its rows land exactly where the
// conversion writes them: decoded blocks are four whole rows of 16 bytes per block.
TEST(Level0Convert, WritesInPlaceOnlyWhereTheRowsFit) {
    struct Case {
        testdds::Shape shape;
        std::size_t pitch;
        bool fits;
    };
    const Case cases[] = {
        {{kDxt1, 64, 32, 1}, 256, true},
        {{kDxt5, 60, 36, 1}, 240, true},
        {{kDxt1, 64, 32, 1}, 272, false}, // padded rows
        {{kDxt1, 62, 32, 1}, 248, false}, // the last block column overhangs the row
        {{kDxt1, 64, 30, 1}, 256, false}, // the last block row overhangs the level
        {{kDxt1, 2, 2, 1}, 8, false},
        {{kR8G8B8, 640, 480, 1}, 2560, true},
        {{kR8G8B8, 640, 480, 1}, 2580, true},
        {{kR8G8B8, 640, 480, 1}, 2559, false},
        {{kR8G8B8, 0x40000001, 1, 1}, 4, false}, // width x 4 would wrap in 32 bits
    };
    for (const Case& c : cases) {
        const DdsHeader header = testdds::MakeHeader(c.shape);
        const std::uint8_t none = 0;
        const bool fits = c.shape.format == kR8G8B8 ? Rgb24Level0(header, &none).FitsPitch(c.pitch)
                                                    : DxtLevel0(header, &none).FitsPitch(c.pitch);
        EXPECT_EQ(fits, c.fits) << c.shape.width << "x" << c.shape.height << " pitch " << c.pitch;
    }
}

// Large tops go to the pool with one iteration per block row or pixel row; tops at the
// boundary stay on the calling thread.
TEST(Level0Convert, GoesToThePoolOnlyPastTheThresholds) {
    struct Case {
        testdds::Shape shape;
        std::size_t iterations; // 0: no parallel loop
    };
    const Case cases[] = {
        {{kDxt1, 4096, 4096, 1}, 1024},
        {{kDxt1, 2048, 2048, 1}, 0},
        {{kR8G8B8, 1024, 1024, 1}, 1024},
        {{kR8G8B8, 1024, 1023, 1}, 0},
    };
    for (const Case& c : cases) {
        const DdsHeader header = testdds::MakeHeader(c.shape);
        const std::vector<std::uint8_t> payload = testdds::MakePayload(c.shape);
        const ParallelLoopCounts before = ParallelLoopTotals();
        const DecodedLevel level = c.shape.format == kR8G8B8
                                       ? ConvertRgb24Level0(header, payload.data(), payload.size())
                                       : DecodeDxtLevel0(header, payload.data(), payload.size());
        const ParallelLoopCounts after = ParallelLoopTotals();
        ASSERT_NE(level.pixels, nullptr) << c.shape.width << "x" << c.shape.height;
        EXPECT_EQ(after.loops - before.loops, c.iterations != 0 ? 1u : 0u)
            << c.shape.width << "x" << c.shape.height;
        EXPECT_EQ(after.iterations - before.iterations, c.iterations)
            << c.shape.width << "x" << c.shape.height;
    }
}

} // namespace
} // namespace ravelstone
