/*
 * Computes the SHA-256 cache digest. Hash pads the message itself and hands whole 64-byte blocks
 * to a compressor. CPUID tests pick that compressor once for CacheDigest, and the named variants
 * bypass the choice.
 */
#include "ravelstone/shadercache/cache_digest.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "ravelstone/shadercache/sha256_block.h"

namespace ravelstone {

namespace {

constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr std::size_t kBlockSize = 64;

// Whole blocks are compressed straight from data; only the padded tail goes through a local
// buffer, so data is never copied whole.
Digest Hash(const void* data, std::size_t length, sha256::CompressFunction compress) {
    std::uint32_t state[8];
    std::memcpy(state, kInitialState, sizeof state);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t whole = length / kBlockSize;
    if (whole != 0) {
        compress(state, bytes, whole);
    }
    // The tail, the 0x80 byte and the message length in bits (big-endian) fill one or two
    // final blocks.
    std::uint8_t tail[2 * kBlockSize] = {};
    const std::size_t rest = length % kBlockSize;
    if (rest != 0) {
        std::memcpy(tail, bytes + whole * kBlockSize, rest);
    }
    // rest is at most 63, so the 0x80 byte always lands in the first of the tail blocks.
    tail[rest] = 0x80;
    // Length 100 leaves rest 36, and 36 + 1 + 8 = 45 fits in one block. Length 60 leaves rest 60,
    // and 69 bytes need two blocks. Length 0 still compresses one block holding only 0x80 and a
    // zero length.
    const std::size_t tailBlocks = rest + 1 + 8 <= kBlockSize ? 1 : 2;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (int i = 0; i < 8; ++i) {
        // The bit count's low byte goes to the last position of the final block, so it reads
        // big-endian; for 100 bytes, 800 ends in the bytes 0x03 0x20.
        tail[tailBlocks * kBlockSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    compress(state, tail, tailBlocks);

    Digest digest;
    // Each state word is emitted most significant byte first.
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return digest;
}

} // namespace

bool HasShaExtensions() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 7 below exists only where the highest basic leaf is at least 7.
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid(1, eax, ebx, ecx, edx);
    const bool shuffles = (ecx & (1u << 9)) != 0 && (ecx & (1u << 19)) != 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return shuffles && (ebx & (1u << 29)) != 0;
#else
    return false;
#endif
}

bool HasVectorDigestFeatures() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid(1, eax, ebx, ecx, edx);
    const std::uint32_t leaf1Ecx = ecx;
    // XGETBV exists only where the operating system has enabled it (OSXSAVE).
    std::uint64_t xcr0 = 0;
    if ((leaf1Ecx & digest_cpu::kOsXsave) != 0) {
        std::uint32_t low = 0, high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return HasVectorDigestFeatures(leaf1Ecx, ebx, xcr0);
#else
    return false;
#endif
}

namespace {

// SHA extensions are tried before AVX2, and the plain code is the fallback on any processor.
sha256::CompressFunction ChooseCompressor() {
    if (HasShaExtensions()) {
        return &sha256::CompressShaNi;
    }
    if (HasVectorDigestFeatures()) {
        return &sha256::CompressVector;
    }
    return &sha256::CompressPlain;
}

} // namespace

Digest CacheDigest(const void* data, std::size_t length) {
    // Chosen once, on the first digest; never changed afterwards.
    static const sha256::CompressFunction compress = ChooseCompressor();
    return Hash(data, length, compress);
}

Digest CacheDigestPlain(const void* data, std::size_t length) {
    return Hash(data, length, &sha256::CompressPlain);
}

Digest CacheDigestShaNi(const void* data, std::size_t length) {
    return Hash(data, length, &sha256::CompressShaNi);
}

Digest CacheDigestVector(const void* data, std::size_t length) {
    return Hash(data, length, &sha256::CompressVector);
}

} // namespace ravelstone
