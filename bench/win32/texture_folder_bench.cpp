// Every DDS file of a folder and its subfolders loaded on one real device three ways, side by
// side, each until the texture is ready for use (creation, upload, PreLoad, an event query
// waited on):
//   hooked  - the hooked D3DXCreateTextureFromFileInMemoryEx, as the game calls it;
//   library - the extension library alone;
//   floor   - a bare CreateTexture and one copy per level of what the own path would build
//             (the file's own format, or A8R8G8B8 for DXT and 24-bit files), where it can.
// Both pools, the ways alternating. Prints each file's medians and ratios, then per format class
// and for the whole folder the totals, the geometric mean of the per-file ratios, and the files
// where the hooked path is slower than the library alone.
//
// Run under Wine: scripts/wine-run.sh build/win32/bin/texture_folder_bench.exe FOLDER
// [repetitions]
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/win32/load_timing.h"
#include "tests/texture/dds_folder.h"
#include "tests/texture/real_device.h"

namespace {

using namespace ravelstone;
using namespace ravelstone::d3dfmt;
using namespace benchload;

// The format class a file is counted under.
std::string ClassOf(const DdsFile* file) {
    if (file == nullptr) {
        return "not DDS";
    }
    const DdsHeader& header = file->header;
    if (header.caps2 != 0 || (header.flags & kDdsFlagDepth) != 0) {
        return "cube/volume";
    }
    const DdsPixelFormat& pf = header.pixelFormat;
    if ((pf.flags & kDdpfFourCC) != 0 && pf.fourCC == kDdsDx10FourCC) {
        return "DX10";
    }
    const D3dFormat format = DdsFormatFromPixelFormat(pf);
    if (format == kDxt1) {
        return "DXT1";
    }
    if (format == kDxt2 || format == kDxt3) {
        return "DXT2/3";
    }
    if (format == kDxt4 || format == kDxt5) {
        return "DXT4/5";
    }
    if (format == kR8G8B8) {
        return "24-bit";
    }
    switch (DdsBitsPerPixel(format)) {
    case 0:
        return (pf.flags & kDdpfFourCC) != 0 ? "other FourCC" : "other";
    case 8:
        return "8-bit";
    case 16:
        return "16-bit";
    case 32:
        return "32-bit";
    default:
        return "wide/float";
    }
}

bool HasUnevenChain(const DdsFile* file) {
    if (file == nullptr || ClassOf(file) == "cube/volume" || ClassOf(file) == "DX10" ||
        DdsBitsPerPixel(DdsFormatFromPixelFormat(file->header.pixelFormat)) == 0) {
        return false;
    }
    UINT full = 1;
    for (UINT w = file->header.width, h = file->header.height; w > 1 || h > 1; ++full) {
        w = DdsNextLevelExtent(w);
        h = DdsNextLevelExtent(h);
    }
    return std::max(file->header.mipMapCount, 1u) != full;
}

// What the own path builds of a file when it builds it at all: the file's format for a full
// chain the device takes, A8R8G8B8 for DXT and 24-bit files; 0 when the floor has nothing to
// build.
D3dFormat FloorFormat(IDirect3DDevice9* device, const DdsFile* file) {
    if (file == nullptr || ClassOf(file) == "cube/volume" || ClassOf(file) == "DX10") {
        return kUnknown;
    }
    const DdsHeader& header = file->header;
    const D3dFormat format = DdsFormatFromPixelFormat(header.pixelFormat);
    if (DdsBitsPerPixel(format) == 0 || header.width == 0 || header.height == 0) {
        return kUnknown;
    }
    const UINT levels = header.mipMapCount != 0 ? header.mipMapCount : 1;
    IDirect3DTexture9* probe = nullptr;
    if (SUCCEEDED(device->CreateTexture(header.width, header.height, 0, 0,
                                        static_cast<D3DFORMAT>(format), D3DPOOL_MANAGED, &probe,
                                        nullptr))) {
        const bool fits = probe->GetLevelCount() == levels;
        probe->Release();
        if (fits) {
            return format;
        }
    }
    return IsDxtFormat(format) || format == kR8G8B8 ? kA8R8G8B8 : kUnknown;
}

struct Totals {
    int loads = 0;      // loads where hooked and library both succeeded
    double hooked = 0;  // ms
    double library = 0; // ms
    double logRatios = 0;
    int floors = 0;
    double floorHooked = 0; // hooked ms of the loads the floor also made
    double floor = 0;

    void Add(double h, double l, double f) {
        ++loads;
        hooked += h;
        library += l;
        logRatios += std::log(l / h);
        if (f > 0) {
            ++floors;
            floorHooked += h;
            floor += f;
        }
    }
    void Print(const char* name) const {
        if (loads == 0) {
            std::printf("%-14s %5d\n", name, 0);
            return;
        }
        std::printf("%-14s %5d %10.2f %10.2f %9.2f %9.2f", name, loads, hooked, library,
                    library / hooked, std::exp(logRatios / loads));
        if (floors > 0) {
            std::printf(" %10.2f %9.2f\n", floor, floorHooked / floor);
        } else {
            std::printf(" %10s %9s\n", "-", "-");
        }
    }
};

// One file in one pool: the median and the fastest load of each way (-1: failed or not made).
struct Measured {
    std::string name;
    std::string kind;
    const char* pool;
    double median[3];
    double fastest[3];
};

// The per-class totals and ratios, the whole folder, and the loads where the hooked path is
// slower than the library alone, from one statistic of the loads.
void Summarize(const std::vector<Measured>& loads, bool medians) {
    std::printf("\n%s\n", medians ? "MEDIANS" : "FASTEST OF THE ROUNDS");
    std::printf("%-14s %5s %10s %10s %9s %9s %10s %9s\n", "class", "loads", "hooked ms",
                "library ms", "lib/hook", "geomean", "floor ms", "hook/flr");
    std::map<std::string, Totals> classes;
    Totals all;
    for (const Measured& m : loads) {
        const double* t = medians ? m.median : m.fastest;
        if (t[0] > 0 && t[1] > 0) {
            classes[m.kind].Add(t[0], t[1], t[2]);
            all.Add(t[0], t[1], t[2]);
        }
    }
    for (const auto& [name, totals] : classes) {
        totals.Print(name.c_str());
    }
    all.Print("whole folder");
    // Slower by more than 5 % or 0.2 ms, whichever is larger, counts as a regression; below
    // that it is within the noise of a shared machine.
    int slower = 0;
    int beyond = 0;
    std::printf("hooked slower than the library alone:\n");
    for (const Measured& m : loads) {
        const double* t = medians ? m.median : m.fastest;
        if (t[0] <= 0 || t[1] <= 0 || t[0] <= t[1]) {
            continue;
        }
        const bool over = t[0] - t[1] > std::max(0.05 * t[1], 0.2);
        ++slower;
        beyond += over ? 1 : 0;
        std::printf("  %-52s %-7s %9.3f %9.3f  +%.3f ms%s\n", m.name.c_str(), m.pool, t[0], t[1],
                    t[0] - t[1], over ? "  BEYOND 5%/0.2 ms" : "");
    }
    std::printf("slower: %d of %d loads; beyond 5%% or 0.2 ms: %d\n", slower, all.loads, beyond);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: texture_folder_bench FOLDER [repetitions [uneven]]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // "uneven": only plain 2D files whose level count is not the full chain, the files the own
    // upload cannot take whatever the device (the ones that used to cost a wasted creation).
    const bool unevenOnly = argc > 3 && std::strcmp(argv[3], "uneven") == 0;
    // Quick loads get more rounds, until the hooked way has taken this long.
    constexpr double kBudgetMilliseconds = 50;
    const std::vector<std::string> names = testtexture::FindDdsFiles(folder);
    if (names.empty()) {
        std::printf("no .dds file below %s\n", folder.c_str());
        return 1;
    }
    testtexture::RealDevice device;
    if (!ReadyToMeasure(device.get(), device.failure())) {
        return 1;
    }

    std::printf("%zu files, at least %d loads each way, until the texture is ready (ms)\n",
                names.size(), repetitions);
    std::printf("%-52s %-12s %-7s %9s %9s %9s %9s %9s %9s %9s\n", "file", "class", "pool", "hooked",
                "library", "floor", "lib/hook", "hook/flr", "hook min", "lib min");
    std::vector<Measured> loads;
    std::vector<std::string> failures;
    for (const std::string& name : names) {
        const std::vector<std::uint8_t> bytes = testtexture::ReadWholeFile(folder + "\\" + name);
        DdsFile parsed;
        const DdsFile* file =
            ParseDdsFile(bytes.data(), bytes.size(), &parsed) == kSOk ? &parsed : nullptr;
        const std::string kind = ClassOf(file);
        if (unevenOnly && !HasUnevenChain(file)) {
            continue;
        }
        const D3dFormat floorFormat = FloorFormat(device.get(), file);
        if (floorFormat != kUnknown) {
            PrepareFloor(bytes, floorFormat);
        }
        for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_DEFAULT}) {
            Measured m{name,
                       kind,
                       pool == D3DPOOL_MANAGED ? "managed" : "default",
                       {-1, -1, -1},
                       {-1, -1, -1}};
            const Loader loaders[3] = {LoadHooked, LoadLibraryAlone, LoadFloor};
            MeasureSideBySide(device.get(), bytes, pool, repetitions, loaders,
                              floorFormat != kUnknown ? 3 : 2, m.median, m.fastest,
                              kBudgetMilliseconds);
            const double hooked = m.median[0];
            const double library = m.median[1];
            const double floor = m.median[2];
            std::printf("%-52s %-12s %-7s %9.3f %9.3f %9.3f", name.c_str(), kind.c_str(), m.pool,
                        hooked, library, floor);
            if (hooked > 0 && library > 0) {
                std::printf(" %9.2f", library / hooked);
            } else {
                std::printf(" %9s", "-");
            }
            if (hooked < 0 && library > 0) {
                failures.push_back(name + " (" + m.pool + ")");
            }
            if (floor > 0 && hooked > 0) {
                std::printf(" %9.2f", hooked / floor);
            } else {
                std::printf(" %9s", "-");
            }
            std::printf(" %9.3f %9.3f\n", m.fastest[0], m.fastest[1]);
            std::fflush(stdout);
            loads.push_back(m);
        }
    }
    Summarize(loads, true);
    Summarize(loads, false);
    std::printf("\nhooked failed where the library succeeded: %zu\n", failures.size());
    for (const std::string& f : failures) {
        std::printf("  %s\n", f.c_str());
    }
    return 0;
}
