// The cache key's SHA-256: the standard's examples, every short length and a few megabytes
// against an independent implementation (OpenSSL, in the native build), and the faster variants
// (the processor's SHA extensions; the message schedule in AVX2 registers) giving the same digests
// as the plain code.
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ravelstone/shadercache/cache_digest.h"
#include "ravelstone/shadercache/cache_key.h"
#include "sha256_vectors.h"
#include "vector_digest_feature_cases.h"

#ifdef RS_HAVE_OPENSSL
#include <openssl/sha.h>
#endif

namespace {

using ravelstone::Digest;

// Digests are compared as their file-name text, so a failing check prints two readable hex strings
// instead of raw bytes.
std::string Hex(const Digest& digest) {
    return ravelstone::CacheFileName(digest);
}

// The fixed seed makes every run hash the same bytes. Each 32-bit draw is truncated to its low
// byte.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// The message is repeated v.repeat times; a repeat count of 0 gives the empty message.
std::string Repeated(const sha256_vectors::Vector& v) {
    std::string message;
    for (std::size_t i = 0; i < v.repeat; ++i) {
        message += v.message;
    }
    return message;
}

// Every length from 0 to 300 crosses the padding's one- and two-block cases several times.
constexpr std::size_t kShortLengths = 300;
// The long lengths end at different points of a 64-byte block: 1 << 20 ends exactly on a block
// boundary, (3 << 20) + 17 leaves 17 bytes over, and (5 << 20) - 1 leaves 63.
const std::size_t kLongLengths[] = {1u << 20, (3u << 20) + 17, (5u << 20) - 1};

struct Variant {
    const char* name;
    Digest (*digest)(const void*, std::size_t);
    bool (*available)(); // whether this processor can run it
    const char* needs;   // what it needs, for the skip message
};

bool Always() {
    return true;
}

const Variant kPlain{"Plain", &ravelstone::CacheDigestPlain, &Always, ""};
const Variant kShaExtensions{"ShaExtensions", &ravelstone::CacheDigestShaNi,
                             &ravelstone::HasShaExtensions,
                             "the SHA extensions (CPUID leaf 7 EBX bit 29) with SSSE3 and SSE4.1"};
const Variant kVector{"Vector", &ravelstone::CacheDigestVector,
                      &ravelstone::HasVectorDigestFeatures,
                      "AVX2 with the operating system's AVX state, BMI1 and BMI2"};

// Google Test finds this overload by argument-dependent lookup, because it shares the anonymous
// namespace with Variant. Failure messages therefore print the variant's name rather than its raw
// bytes.
void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

// The variant's name becomes the suffix of each instantiated test name.
std::string NameOf(const ::testing::TestParamInfo<Variant>& info) {
    return info.param.name;
}

class DigestVariant : public ::testing::TestWithParam<Variant> {
protected:
    // GTEST_SKIP in SetUp skips the test body. The needs text tells the reader which processor
    // features were missing.
    void SetUp() override {
        if (!GetParam().available()) {
            GTEST_SKIP() << "this processor lacks what the " << GetParam().name
                         << " variant needs: " << GetParam().needs;
        }
    }
};

TEST_P(DigestVariant, GivesTheStandardsExampleDigests) {
    for (const auto& v : sha256_vectors::kVectors) {
        const std::string message = Repeated(v);
        EXPECT_EQ(Hex(GetParam().digest(message.data(), message.size())), v.digest)
            << message.size() << " bytes of " << v.message;
    }
}

#ifdef RS_HAVE_OPENSSL
// OpenSSL's one-shot SHA256 writes 32 bytes through digest.data(), so Digest must hold at least
// that many.
Digest OpenSslDigest(const std::vector<std::uint8_t>& bytes) {
    Digest digest;
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

// The short lengths hash prefixes of a single seed-1 buffer, copied so that OpenSSL sees exactly
// length bytes. ASSERT stops at the first failing length, which keeps one fault from producing 300
// failures. Each long buffer is seeded with its own length.
TEST_P(DigestVariant, AgreesWithOpenSslAtEveryShortLengthAndOnMegabytes) {
    const auto bytes = RandomBytes(kShortLengths, 1);
    for (std::size_t length = 0; length <= kShortLengths; ++length) {
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + length);
        ASSERT_EQ(Hex(GetParam().digest(prefix.data(), length)), Hex(OpenSslDigest(prefix)))
            << "length " << length;
    }
    for (const std::size_t length : kLongLengths) {
        const auto big = RandomBytes(length, static_cast<std::uint32_t>(length));
        EXPECT_EQ(Hex(GetParam().digest(big.data(), big.size())), Hex(OpenSslDigest(big)))
            << "length " << length;
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Variants, DigestVariant,
                         ::testing::Values(kPlain, kShaExtensions, kVector), NameOf);

// The faster variants against the plain code, which is the portable reference.
class FastDigestVariant : public DigestVariant {};

// Here the variant gets the first length bytes of the full buffer without a copy. The seeds (2,
// and length + 1) give data that differs from the OpenSSL test.
TEST_P(FastDigestVariant, AgreesWithThePlainCodeAtEveryLength) {
    const auto bytes = RandomBytes(kShortLengths, 2);
    for (std::size_t length = 0; length <= kShortLengths; ++length) {
        ASSERT_EQ(Hex(GetParam().digest(bytes.data(), length)),
                  Hex(ravelstone::CacheDigestPlain(bytes.data(), length)))
            << "length " << length;
    }
    for (const std::size_t length : kLongLengths) {
        const auto big = RandomBytes(length, static_cast<std::uint32_t>(length) + 1);
        EXPECT_EQ(Hex(GetParam().digest(big.data(), big.size())),
                  Hex(ravelstone::CacheDigestPlain(big.data(), big.size())))
            << "length " << length;
    }
}

// The plain variant is left out of this suite because it would only be compared with itself.
INSTANTIATE_TEST_SUITE_P(Variants, FastDigestVariant, ::testing::Values(kShaExtensions, kVector),
                         NameOf);

// This overload takes the register values from each table case, so every feature combination is
// checked on any processor.
TEST(CacheDigest, VectorScheduleNeedsAvx2Bmi1Bmi2AndTheOperatingSystemsAvxState) {
    for (const auto& c : vector_digest_cases::kCases) {
        EXPECT_EQ(ravelstone::HasVectorDigestFeatures(c.leaf1Ecx, c.leaf7Ebx, c.xcr0), c.usable)
            << c.what << ": leaf 1 ECX " << std::hex << c.leaf1Ecx << ", leaf 7 EBX " << c.leaf7Ebx
            << ", XCR0 " << c.xcr0;
    }
}

// Whichever variant CacheDigest uses on this machine must match the plain code. The printed line
// records which features the processor has.
TEST(CacheDigest, TheVariantChosenForThisProcessorGivesTheStandardDigest) {
    const auto bytes = RandomBytes(1000, 3);
    const Digest chosen = ravelstone::CacheDigest(bytes.data(), bytes.size());
    EXPECT_EQ(Hex(chosen), Hex(ravelstone::CacheDigestPlain(bytes.data(), bytes.size())));
    std::printf("SHA extensions: %s; AVX2, BMI1 and BMI2: %s\n",
                ravelstone::HasShaExtensions() ? "yes" : "no",
                ravelstone::HasVectorDigestFeatures() ? "yes" : "no");
}

} // namespace
