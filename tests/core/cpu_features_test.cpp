// Which SIMD variants a processor gets, by the feature word it reports.
#include <gtest/gtest.h>

#include "ravelstone/core/cpu_features.h"

namespace {

// Each row feeds one reported feature word to both predicates and compares them with the row's
// expected answers; a failure prints the row's label and the word in hex. The last row sets every
// bit except 9 and 19, and both answers must be false, so each predicate must rest on its own
// single bit.
TEST(CpuFeatures, ChoosesVariantsByProcessor) {
    const struct {
        const char* processor;
        std::uint32_t features; // ECX of CPUID leaf 1
        bool ssse3, sse41;
    } cases[] = {
        {"no leaf 1", 0, false, false},
        {"SSE3 only (Pentium 4 Prescott)", 0x0000441D, false, false},
        {"SSSE3 without SSE4.1 (Core 2 Merom)", 0x0000E3BD, true, false},
        {"SSSE3 and SSE4.1 (Core 2 Penryn)", 0x0008E3FD, true, true},
        {"SSE4.1 without SSSE3 (no such processor)", 0x00080000, false, true},
        {"every other bit set", ~((1u << 9) | (1u << 19)), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ravelstone::HasSsse3(c.features), c.ssse3)
            << c.processor << std::hex << " 0x" << c.features;
        EXPECT_EQ(ravelstone::HasSse41(c.features), c.sse41)
            << c.processor << std::hex << " 0x" << c.features;
    }
}

} // namespace
