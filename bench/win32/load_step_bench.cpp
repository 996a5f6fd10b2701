// The time of Ravelstone's load step (the launch-header restore, one transaction with every
// hook of the load, its commit) and of its detach step, in the stand-in host: N rounds of
// loading the library, querying, loading and unloading it, the game's functions planted afresh
// before each round. Prints the median and the fastest round of each step in microseconds.
//
//   TESTHOST_BIN_DIR=<folder with Ravelstone.dll> scripts/wine-run.sh load_step_bench.exe 200
// run from a scratch folder (the library is copied into its Data\SKSE\Plugins).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <windows.h>

#include "host/extender.h"
#include "testhost/extender.h"
#include "tests/core/load_step_targets.h"

namespace {

double Microseconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e6 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void Report(const char* step, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-12s median %8.1f us   fastest %8.1f us   (%zu rounds)\n", step,
                times[times.size() / 2], times.front(), times.size());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::vector<double> loads, detaches;
    for (int round = 0; round < rounds; ++round) {
        ravelstone_test::PlantLoadTargets();
        testhost::Extender loader(0x01070000, 0x09200000, false);
        HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
        host::PluginInfo info{};
        if (plugin == nullptr || !loader.Query(info)) {
            std::fprintf(stderr, "Ravelstone.dll did not load\n");
            return 1;
        }
        const LONGLONG start = Now();
        loader.Load();
        const LONGLONG loaded = Now();
        FreeLibrary(plugin);
        const LONGLONG detached = Now();
        loads.push_back(Microseconds(loaded - start));
        detaches.push_back(Microseconds(detached - loaded));
    }
    Report("load step", loads);
    Report("detach step", detaches);
    return 0;
}
