// The crash report's call-stack section in a process with sixty system DLLs loaded on top of its
// own, side by side in one run, each in a fresh process (a symbol handler, once set up, stays):
//   as found  - a handler without modules, as if someone had set one up: no module is named,
//               which is what a report cost while it never set the handler up (the reference);
//   own       - nobody set the handler up: the report sets it up and names each frame's module;
//   whole     - the handler set up with every module listed (deferred symbol loads) just
//               before the report, set-up included: what naming the frames would cost that way.
// The stack walked: the program's code called back from msvcrt's qsort.
// Each run then times the report's last sections (registers, stack words and every module with
// its version) from the same context: what they add to a report.
//
// Run under Wine: scripts/wine-run.sh build/win32/bin/crash_stack_bench.exe [repetitions]
#include <windows.h>

#include <dbghelp.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/win32/system_dlls.h"
#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"

namespace {

constexpr char kResultFile[] = "crash_stack_bench.txt";

struct Mode {
    const char* name;
    const char* what;
};
constexpr Mode kModes[] = {
    {"as-found", "as found (reference)"},
    {"own", "own set-up"},
    {"whole", "whole module list"},
};

double Milliseconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// The calling thread's processor time in milliseconds (the machine's other load left out).
double ThreadCpuMilliseconds() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

std::string g_mode;
double g_elapsed = -1;
double g_cpu = -1;
double g_sectionsElapsed = -1;
double g_sectionsCpu = -1;

void TimeTheCallStack() {
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    RtlCaptureContext(&context);
    const HANDLE process = GetCurrentProcess();
    const double cpuStart = ThreadCpuMilliseconds();
    const LONGLONG start = Now();
    if (g_mode == "whole") {
        SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS | SYMOPT_UNDNAME);
        SymInitialize(process, nullptr, TRUE);
    }
    ravelstone::LogCallStack(context);
    g_elapsed = Milliseconds(Now() - start);
    g_cpu = ThreadCpuMilliseconds() - cpuStart;
    const double sectionsCpuStart = ThreadCpuMilliseconds();
    const LONGLONG sectionsStart = Now();
    ravelstone::LogCrashSections(context, GetCurrentThread());
    g_sectionsElapsed = Milliseconds(Now() - sectionsStart);
    g_sectionsCpu = ThreadCpuMilliseconds() - sectionsCpuStart;
}

int __cdecl CompareAndTime(const void* a, const void* b) {
    if (g_elapsed < 0) {
        TimeTheCallStack();
    }
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

using QsortFn = void(__cdecl*)(void*, size_t, size_t, int(__cdecl*)(const void*, const void*));

// One measurement in this process: prints the module count and the milliseconds to the result
// file.
int Measure(const char* mode) {
    g_mode = mode;
    for (const char* dll : bench::kSystemDlls) {
        if (LoadLibraryA(dll) == nullptr) {
            std::fprintf(stderr, "cannot load %s\n", dll);
        }
    }
    HMODULE modules[1024];
    DWORD bytes = 0;
    K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes);
    // Both ready before any crash in the game: the log from the start, the bindings from the load.
    ravelstone::GetLog();
    ravelstone::BindCrashApis();
    if (g_mode == "as-found") {
        SymInitialize(GetCurrentProcess(), nullptr, FALSE);
    }
    const auto qsort = reinterpret_cast<QsortFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "qsort")));
    int values[] = {2, 1};
    qsort(values, 2, sizeof values[0], &CompareAndTime);
    if (std::FILE* out = std::fopen(kResultFile, "w")) {
        std::fprintf(out, "%lu %.1f %.1f %.2f %.2f\n", bytes / sizeof(HMODULE), g_elapsed, g_cpu,
                     g_sectionsElapsed, g_sectionsCpu);
        std::fclose(out);
    }
    return 0;
}

struct Sample {
    double wall, cpu;
    double sectionsWall, sectionsCpu;
};

bool RunChild(const char* mode, unsigned& modules, Sample& sample) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string command = std::string("\"") + exe + "\" --measure " + mode;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    std::remove(kResultFile);
    if (!CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child)) {
        return false;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    std::FILE* in = std::fopen(kResultFile, "r");
    if (in == nullptr) {
        return false;
    }
    const bool read = std::fscanf(in, "%u %lf %lf %lf %lf", &modules, &sample.wall, &sample.cpu,
                                  &sample.sectionsWall, &sample.sectionsCpu) == 5;
    std::fclose(in);
    return read;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) {
        return Measure(argv[2]);
    }
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The children's result file and the report's log (which goes where Ravelstone's goes, below
    // the working folder) stay in a folder of the benchmark's own, never where it was started.
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path(error) / "crash_stack_bench";
    std::filesystem::create_directories(folder / "data/skse/plugins", error);
    std::filesystem::current_path(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot work in %s: %s\n", folder.string().c_str(),
                     error.message().c_str());
        return 1;
    }
    std::vector<Sample> samples[std::size(kModes)];
    unsigned modules = 0;
    for (int run = 0; run < repetitions; ++run) {
        for (std::size_t m = 0; m < std::size(kModes); ++m) {
            Sample sample{};
            if (!RunChild(kModes[m].name, modules, sample)) {
                std::fprintf(stderr, "the %s measurement did not run\n", kModes[m].name);
                return 1;
            }
            samples[m].push_back(sample);
        }
    }
    std::printf("call-stack section, %u modules loaded, %d runs each: wall time, and the "
                "reporting thread's processor time (ms)\n",
                modules, repetitions);
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
        std::vector<double> wall, cpu;
        for (const Sample& sample : samples[m]) {
            wall.push_back(sample.wall);
            cpu.push_back(sample.cpu);
        }
        std::printf("%-22s wall median %8.1f  cpu median %7.1f   runs (wall/cpu):", kModes[m].what,
                    median(wall), median(cpu));
        for (const Sample& sample : samples[m]) {
            std::printf(" %.0f/%.0f", sample.wall, sample.cpu);
        }
        std::printf("\n");
    }
    std::vector<double> wall, cpu;
    for (const auto& mode : samples) {
        for (const Sample& sample : mode) {
            wall.push_back(sample.sectionsWall);
            cpu.push_back(sample.sectionsCpu);
        }
    }
    std::printf("%-22s wall median %8.2f  cpu median %7.2f   slowest %.2f/%.2f\n",
                "last sections (all)", median(wall), median(cpu),
                *std::max_element(wall.begin(), wall.end()),
                *std::max_element(cpu.begin(), cpu.end()));
    return 0;
}
