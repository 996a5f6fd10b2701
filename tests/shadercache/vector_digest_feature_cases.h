// Processors and operating systems for the choice of the vector-schedule digest: the CPUID words
// and XCR0 each reports, and whether the digest may run there.
#pragma once

#include <cstdint>

#include "ravelstone/shadercache/cache_digest.h"

namespace vector_digest_cases {

using namespace ravelstone::digest_cpu;

struct Case {
    const char* what;
    std::uint32_t leaf1Ecx;
    std::uint32_t leaf7Ebx;
    std::uint64_t xcr0;
    bool usable;
};

inline constexpr std::uint32_t kLeaf1 = kOsXsave | kAvx;
inline constexpr std::uint32_t kLeaf7 = kBmi1 | kAvx2 | kBmi2;
// x87, SSE and AVX state, as an operating system with AVX support enables them.
inline constexpr std::uint64_t kAvxEnabled = 0x7;

inline constexpr Case kCases[] = {
    {"everything, AVX state enabled", kLeaf1, kLeaf7, kAvxEnabled, true},
    {"every feature bit set", ~0u, ~0u, ~0ull, true},
    {"no AVX2", kLeaf1, kLeaf7 & ~kAvx2, kAvxEnabled, false},
    {"no BMI1", kLeaf1, kLeaf7 & ~kBmi1, kAvxEnabled, false},
    {"no BMI2", kLeaf1, kLeaf7 & ~kBmi2, kAvxEnabled, false},
    {"no AVX in leaf 1", kLeaf1 & ~kAvx, kLeaf7, kAvxEnabled, false},
    {"operating system without XSAVE", kLeaf1 & ~kOsXsave, kLeaf7, 0, false},
    {"operating system saves SSE but not AVX state", kLeaf1, kLeaf7, 0x3, false},
    {"operating system saves AVX but not SSE state", kLeaf1, kLeaf7, 0x5, false},
    {"nothing", 0, 0, 0, false},
};

} // namespace vector_digest_cases
