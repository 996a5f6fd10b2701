// The cache key's digest: SHA-256 over the key text, computed here so the plug-in needs no
// library for it. Three compressors give the same digest; one is chosen once: the one that uses
// the processor's SHA extensions when it has them, else the one with the message schedule in
// AVX2 registers when the processor and the operating system support that, else the plain code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ravelstone {

using Digest = std::array<std::uint8_t, 32>;

// The digest of length bytes at data, with the compressor chosen for this processor.
Digest CacheDigest(const void* data, std::size_t length);

// The variants, for tests and benchmarks. CacheDigestShaNi may only run where
// HasShaExtensions() is true, CacheDigestVector only where HasVectorDigestFeatures() is.
Digest CacheDigestPlain(const void* data, std::size_t length);
Digest CacheDigestShaNi(const void* data, std::size_t length);
Digest CacheDigestVector(const void* data, std::size_t length);

// CPUID leaf 7 EBX bit 29, with the SSSE3 and SSE4.1 shuffles the compressor uses as well.
[[nodiscard]] bool HasShaExtensions();

// What CacheDigestVector needs: AVX2 (CPUID leaf 7 EBX bit 5) with the operating system saving
// the AVX registers (leaf 1 ECX bits 27 OSXSAVE and 28 AVX; XCR0 bits 1 and 2), BMI1 and BMI2
// (leaf 7 EBX bits 3 and 8).
[[nodiscard]] bool HasVectorDigestFeatures();

namespace digest_cpu {
inline constexpr std::uint32_t kOsXsave = 1u << 27;   // leaf 1 ECX
inline constexpr std::uint32_t kAvx = 1u << 28;       // leaf 1 ECX
inline constexpr std::uint32_t kBmi1 = 1u << 3;       // leaf 7 EBX
inline constexpr std::uint32_t kAvx2 = 1u << 5;       // leaf 7 EBX
inline constexpr std::uint32_t kBmi2 = 1u << 8;       // leaf 7 EBX
inline constexpr std::uint64_t kSseAndAvxState = 0x6; // XCR0
} // namespace digest_cpu

// The same from the words read (xcr0 is 0 where OSXSAVE is clear), so that every kind of
// processor can be tested here.
constexpr bool HasVectorDigestFeatures(std::uint32_t leaf1Ecx, std::uint32_t leaf7Ebx,
                                       std::uint64_t xcr0) {
    using namespace digest_cpu;
    const std::uint32_t leaf1 = kOsXsave | kAvx;
    const std::uint32_t leaf7 = kBmi1 | kAvx2 | kBmi2;
    return (leaf1Ecx & leaf1) == leaf1 && (xcr0 & kSseAndAvxState) == kSseAndAvxState &&
           (leaf7Ebx & leaf7) == leaf7;
}

} // namespace ravelstone
