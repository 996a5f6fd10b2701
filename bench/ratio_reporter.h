// A console reporter that keeps each run's rate, so a benchmark can print the ratios of its
// project code to its reference after the table.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;

    // The rate of a run: its "MP/s" counter where it has one, else its bytes per second.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto pixels = run.counters.find("MP/s");
            const auto bytes = run.counters.find("bytes_per_second");
            if (pixels != run.counters.end()) {
                rate[run.benchmark_name()] = pixels->second;
            } else if (bytes != run.counters.end()) {
                rate[run.benchmark_name()] = bytes->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// "what  ours/theirs x", when both runs were measured.
inline void PrintRatio(const RecordingReporter& r, const char* what, const std::string& ours,
                       const std::string& theirs, int width = 40) {
    const auto a = r.rate.find(ours);
    const auto b = r.rate.find(theirs);
    if (a != r.rate.end() && b != r.rate.end() && b->second > 0) {
        std::printf("%-*s %6.2fx\n", width, what, a->second / b->second);
    }
}

} // namespace bench
