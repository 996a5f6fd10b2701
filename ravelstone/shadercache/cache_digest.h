// The cache key's digest: SHA-256 over the key text, computed here so the plug-in needs no
// library for it. Two compressors give the same digest; the one that uses the processor's SHA
// extensions is chosen once when the processor has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ravelstone {

using Digest = std::array<std::uint8_t, 32>;

// The digest of length bytes at data, with the compressor chosen for this processor.
Digest CacheDigest(const void* data, std::size_t length);

// The two variants, for tests and benchmarks. CacheDigestShaNi may only run where
// HasShaExtensions() is true.
Digest CacheDigestPlain(const void* data, std::size_t length);
Digest CacheDigestShaNi(const void* data, std::size_t length);

// CPUID leaf 7 EBX bit 29, with the SSSE3 and SSE4.1 shuffles the compressor uses as well.
bool HasShaExtensions();

} // namespace ravelstone
