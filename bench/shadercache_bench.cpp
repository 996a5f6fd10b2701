// The shader cache's costs, side by side with their references in one run:
//  - the key digest (SHA-256) of 1 MiB: the plain code, the one that uses the processor's SHA
//    extensions and the one with the message schedule in AVX2 registers (chosen without the
//    SHA extensions), against OpenSSL's SHA256 (goal: SHA extensions at least 0.9x OpenSSL,
//    the vector schedule at least 1x OpenSSL's code without the SHA extensions);
//  - a hit on a 100 KiB effect (key text, digest, file read) against a miss with the tests'
//    stand-in compiler (key text, digest, compile, file written and moved into place).
// OpenSSL picks its code from the processor once per process: the program runs itself once
// more with OPENSSL_ia32cap=":~0x20000000" for the digests beside OpenSSL's code without the
// SHA extensions.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ravelstone/shadercache/cache_digest.h"
#include "ravelstone/shadercache/cache_key.h"
#include "tests/shadercache/stand_in/stand_in.h"

namespace {

using namespace ravelstone;

constexpr std::size_t kDigestBytes = 1 << 20;
constexpr std::size_t kEffectBytes = 100 << 10;

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
    std::mt19937 random(12345);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

void DigestOurs(benchmark::State& state, Digest (*digest)(const void*, std::size_t)) {
    if (digest == &CacheDigestShaNi && !HasShaExtensions()) {
        state.SkipWithError("no SHA extensions");
        return;
    }
    if (digest == &CacheDigestVector && !HasVectorDigestFeatures()) {
        state.SkipWithError("no AVX2, BMI1 and BMI2");
        return;
    }
    const auto bytes = RandomBytes(kDigestBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(digest(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void DigestOpenSsl(benchmark::State& state) {
    const auto bytes = RandomBytes(kDigestBytes);
    unsigned char out[SHA256_DIGEST_LENGTH];
    for (auto _ : state) {
        SHA256(bytes.data(), bytes.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(DigestOurs, Plain, &CacheDigestPlain);
BENCHMARK_CAPTURE(DigestOurs, ShaExtensions, &CacheDigestShaNi);
BENCHMARK_CAPTURE(DigestOurs, Vector, &CacheDigestVector);
BENCHMARK(DigestOpenSsl);

// A 100 KiB effect source with three macros, as the game hands them over.
struct Effect {
    std::string source;
    standin::Macro macros[4] = {{"QUALITY", "2"}, {"SHADOWS", nullptr}, {"FOG", "1"}, {}};
};

const Effect& TheEffect() {
    static const Effect effect = [] {
        Effect e;
        const auto bytes = RandomBytes(kEffectBytes);
        e.source.assign(bytes.begin(), bytes.end());
        return e;
    }();
    return effect;
}

std::string CacheFolder() {
    static const std::string folder = [] {
        char path[] = "/tmp/shadercache-bench-XXXXXX";
        const char* made = mkdtemp(path);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

std::string KeyFile(const Effect& e) {
    const std::string key = CacheKeyText(e.source.data(), e.source.size(),
                                         reinterpret_cast<const EffectMacro*>(e.macros));
    return CacheFolder() + "/" + CacheFileName(CacheDigest(key.data(), key.size()));
}

void CacheHit(benchmark::State& state) {
    const Effect& e = TheEffect();
    {
        const auto compiled = standin::Compile(e.source.data(), e.source.size(), e.macros);
        std::ofstream(KeyFile(e), std::ios::binary)
            .write(reinterpret_cast<const char*>(compiled.data()),
                   static_cast<std::streamsize>(compiled.size()));
    }
    for (auto _ : state) {
        std::ifstream in(KeyFile(e), std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEffectBytes));
}

void CacheMissWithStandInCompiler(benchmark::State& state) {
    const Effect& e = TheEffect();
    for (auto _ : state) {
        const std::string path = KeyFile(e);
        const auto compiled = standin::Compile(e.source.data(), e.source.size(), e.macros);
        const std::string temporary = path + ".tmp";
        std::ofstream(temporary, std::ios::binary)
            .write(reinterpret_cast<const char*>(compiled.data()),
                   static_cast<std::streamsize>(compiled.size()));
        std::rename(temporary.c_str(), path.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEffectBytes));
}

BENCHMARK(CacheHit);
BENCHMARK(CacheMissWithStandInCompiler);

} // namespace

// The key of a run's rate: its median where the runs were repeated (--benchmark_repetitions),
// else its only run.
std::string RateOf(const bench::RecordingReporter& reporter, const std::string& name) {
    const std::string median = name + "_median";
    return reporter.rate.count(median) != 0 ? median : name;
}

void PrintMedianRatio(const bench::RecordingReporter& reporter, const char* what,
                      const std::string& ours, const std::string& theirs) {
    bench::PrintRatio(reporter, what, RateOf(reporter, ours), RateOf(reporter, theirs), 52);
}

int main(int argc, char** argv) {
    // The run without the SHA extensions repeats the benchmark options given here (a filter
    // excepted); quotes are left out, as the command goes through the shell.
    std::string forwarded;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_", 0) == 0 && arg.rfind("--benchmark_filter", 0) != 0 &&
            arg.find('\'') == std::string::npos) {
            forwarded += " '" + arg + "'";
        }
    }
    benchmark::Initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* mask = std::getenv("OPENSSL_ia32cap");
    std::printf("\nRatios (single thread; OpenSSL_ia32cap=%s)\n", mask != nullptr ? mask : "unset");
    PrintMedianRatio(reporter, "digest, SHA extensions / OpenSSL", "DigestOurs/ShaExtensions",
                     "DigestOpenSsl");
    PrintMedianRatio(reporter, "digest, vector schedule / OpenSSL", "DigestOurs/Vector",
                     "DigestOpenSsl");
    PrintMedianRatio(reporter, "digest, plain / OpenSSL", "DigestOurs/Plain", "DigestOpenSsl");
    PrintMedianRatio(reporter, "100 KiB effect, hit / miss (stand-in compiler)", "CacheHit",
                     "CacheMissWithStandInCompiler");
    std::remove(KeyFile(TheEffect()).c_str());
    rmdir(CacheFolder().c_str());
    benchmark::Shutdown();
    if (mask == nullptr) {
        std::printf("\nOpenSSL without the SHA extensions:\n");
        std::fflush(stdout);
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            return 1;
        }
        const std::string command = std::string("OPENSSL_ia32cap=':~0x20000000' '") + self +
                                    "' --benchmark_filter=Digest" + forwarded;
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
    return 0;
}
