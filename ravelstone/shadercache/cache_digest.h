// The cache key's digest: SHA-256 over the key text, computed here so the plug-in needs no
// library for it. Three compressors give the same digest; one is chosen once: the one that uses
// the processor's SHA extensions when it has them, else the one with the message schedule in SSE
// registers when it has what that needs, else the plain code.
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
bool HasShaExtensions();

// SSSE3 (CPUID leaf 1 ECX bit 9), BMI1 and BMI2 (leaf 7 EBX bits 3 and 8).
bool HasVectorDigestFeatures();

} // namespace ravelstone
