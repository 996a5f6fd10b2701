// Texture pixel work, side by side with its references in one run:
//  - DXT1/DXT3/DXT5 decode of a 4096x4096 image: the project's decoders against libsquish's
//    DecompressImage on the same blocks (goal: at least four times libsquish's pixel rate, with the
//    decoders chosen for the processor; the SSE2 fallback is measured beside them);
//  - 24-bit to 32-bit conversion, plain and SSSE3, against memcpy of the same output size
//    (goal: SSSE3 at least 4x plain, and at least half of memcpy's bandwidth).
// Single thread. The summary after the table gives the ratios.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include <squish.h>

#include <cpuid.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ravelstone/texture/d3d_formats.h"
#include "ravelstone/texture/dxt_decode.h"
#include "ravelstone/texture/rgb24_convert.h"

namespace {

using namespace ravelstone;

constexpr std::uint32_t kImageSide = 4096;
constexpr std::uint32_t kBlocksAcross = kImageSide / 4;
constexpr double kImagePixels = double{kImageSide} * kImageSide;

const std::vector<std::uint8_t>& RandomBytes(std::size_t size) {
    static std::map<std::size_t, std::vector<std::uint8_t>> cache;
    auto& bytes = cache[size];
    if (bytes.empty()) {
        std::mt19937 random(12345);
        bytes.resize(size);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
    }
    return bytes;
}

std::vector<std::uint8_t>& ImageBuffer() {
    static std::vector<std::uint8_t> image(std::size_t{kImageSide} * kImageSide * 4);
    return image;
}

void SetPixelRate(benchmark::State& state, double pixelsPerIteration) {
    state.counters["MP/s"] =
        benchmark::Counter(pixelsPerIteration * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void DecodeProject(benchmark::State& state, D3dFormat format) {
    const auto& blocks =
        RandomBytes(std::size_t{kBlocksAcross} * kBlocksAcross * DxtBlockBytes(format));
    auto& image = ImageBuffer();
    for (auto _ : state) {
        for (std::uint32_t row = 0; row < kBlocksAcross; ++row) {
            benchmark::DoNotOptimize(
                DecodeDxtBlockRow(format, kBlocksAcross, blocks.data(), image.data(), row));
        }
        benchmark::ClobberMemory();
    }
    SetPixelRate(state, kImagePixels);
}

// The SSE2 row decoders on their own, whatever the processor: the fallback's rate.
void DecodeProjectSse2(benchmark::State& state, D3dFormat format) {
    const std::size_t blockBytes = DxtBlockBytes(format);
    const DxtRowDecoder decode = format == d3dfmt::kDxt1   ? DecodeDxt1RowSse2
                                 : format == d3dfmt::kDxt3 ? DecodeDxt3RowSse2
                                                           : DecodeDxt5RowSse2;
    const auto& blocks = RandomBytes(std::size_t{kBlocksAcross} * kBlocksAcross * blockBytes);
    auto& image = ImageBuffer();
    for (auto _ : state) {
        for (std::uint32_t row = 0; row < kBlocksAcross; ++row) {
            decode(image.data() + std::size_t{row} * kBlocksAcross * 64,
                   blocks.data() + std::size_t{row} * kBlocksAcross * blockBytes, kBlocksAcross,
                   kBlocksAcross);
        }
        benchmark::ClobberMemory();
    }
    SetPixelRate(state, kImagePixels);
}

void DecodeSquish(benchmark::State& state, int flags, std::size_t blockBytes) {
    const auto& blocks = RandomBytes(std::size_t{kBlocksAcross} * kBlocksAcross * blockBytes);
    auto& image = ImageBuffer();
    for (auto _ : state) {
        squish::DecompressImage(image.data(), kImageSide, kImageSide, blocks.data(), flags);
        benchmark::ClobberMemory();
    }
    SetPixelRate(state, kImagePixels);
}

BENCHMARK_CAPTURE(DecodeProject, Dxt1, d3dfmt::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeProjectSse2, Dxt1, d3dfmt::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSquish, Dxt1, squish::kDxt1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeProject, Dxt3, d3dfmt::kDxt3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeProjectSse2, Dxt3, d3dfmt::kDxt3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSquish, Dxt3, squish::kDxt3, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeProject, Dxt5, d3dfmt::kDxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeProjectSse2, Dxt5, d3dfmt::kDxt5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSquish, Dxt5, squish::kDxt5, 16)->Unit(benchmark::kMillisecond);

bool ProcessorHasSsse3() {
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0;
}

// Pixels per run: a 1024x1024 texture (3 MiB in, 4 MiB out), and a run that stays in cache.
void Rgb24Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 20)->Arg(1 << 14);
}

void SetOutputRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4);
}

void Convert(benchmark::State& state, Rgb24RowConverter convert) {
    if (convert == ConvertRgb24ToArgb32Ssse3 && !ProcessorHasSsse3()) {
        state.SkipWithError("no SSSE3");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& source = RandomBytes(count * 3);
    auto& destination = ImageBuffer();
    for (auto _ : state) {
        convert(destination.data(), source.data(), count);
        benchmark::ClobberMemory();
    }
    SetOutputRate(state);
}

void Memcpy(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& source = RandomBytes(count * 4);
    auto& destination = ImageBuffer();
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), count * 4);
        benchmark::ClobberMemory();
    }
    SetOutputRate(state);
}

BENCHMARK_CAPTURE(Convert, Plain, ConvertRgb24ToArgb32)->Apply(Rgb24Sizes);
BENCHMARK_CAPTURE(Convert, Ssse3, ConvertRgb24ToArgb32Ssse3)->Apply(Rgb24Sizes);
BENCHMARK(Memcpy)->Apply(Rgb24Sizes);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The decoders the plug-in would choose on this processor, as its load step does.
    SelectDxtRowDecoders(ProcessorHasSsse3());
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (single thread)\n");
    // With --benchmark_repetitions the plain names hold the last repetition; the medians follow.
    for (const char* suffix : {"", "_median"}) {
        for (const char* kind : {"Dxt1", "Dxt3", "Dxt5"}) {
            for (const char* variant : {"", "Sse2"}) {
                const std::string what = std::string(kind) + " decode" + (*variant ? " SSE2" : "") +
                                         ", project / libsquish" + (*suffix ? " (median)" : "");
                bench::PrintRatio(reporter, what.c_str(),
                                  std::string("DecodeProject") + variant + "/" + kind + suffix,
                                  std::string("DecodeSquish/") + kind + suffix, 48);
            }
        }
    }
    for (const char* suffix : {"", "_median"}) {
        for (const char* size : {"1048576", "16384"}) {
            const std::string n = std::string(size) + suffix;
            const std::string what = std::string(size) + " px" + (*suffix ? " (median)" : "");
            bench::PrintRatio(reporter, ("24-bit SSSE3 / plain, " + what).c_str(),
                              "Convert/Ssse3/" + n, "Convert/Plain/" + n, 48);
            bench::PrintRatio(reporter, ("24-bit SSSE3 / memcpy, " + what).c_str(),
                              "Convert/Ssse3/" + n, "Memcpy/" + n, 48);
        }
    }
    benchmark::Shutdown();
    return 0;
}
