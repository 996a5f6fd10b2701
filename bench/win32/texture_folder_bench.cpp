// Every DDS file of a folder and its subfolders loaded on one real device three ways, side by
// side, each until the texture is ready for use (creation, upload, PreLoad, an event query
// waited on):
//   hooked  - the hooked D3DXCreateTextureFromFileInMemoryEx, as the game calls it;
//   library - the extension library alone;
//   floor   - a bare CreateTexture and one copy per level of what the own path would build
//             (the file's own format, or A8R8G8B8 for DXT and 24-bit files), where it can.
// Both pools, the ways alternating, the whole folder in several rounds. Prints each load's
// medians and ratios per round, then per format class and for the whole folder the totals, the
// geometric mean of the per-file ratios, and the loads where the hooked path is slower than the
// library alone beyond the noise.
//
// The noise is measured, not assumed: cube maps and volumes go to the library right after the
// hook has read their header, so both ways do the same work and their differences are the
// spread of identical work on this machine and device (the control). A load counts as slower
// only when its difference exceeds that round's control spread in every round.
//
// Run under Wine: scripts/wine-run.sh build/win32/bin/texture_folder_bench.exe FOLDER
// [repetitions [rounds]] [uneven]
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
    double Ratio() const { return library / hooked; }
    double GeometricMean() const { return std::exp(logRatios / loads); }
    void Print(const char* name) const {
        if (loads == 0) {
            std::printf("%-14s %5d\n", name, 0);
            return;
        }
        std::printf("%-14s %5d %10.2f %10.2f %9.2f %9.2f", name, loads, hooked, library, Ratio(),
                    GeometricMean());
        if (floors > 0) {
            std::printf(" %10.2f %9.2f\n", floor, floorHooked / floor);
        } else {
            std::printf(" %10s %9s\n", "-", "-");
        }
    }
};

// One statistic of each way in one round, in ms (-1: failed or not made).
struct Times {
    double hooked = -1;
    double library = -1;
    double floor = -1;
    bool Both() const { return hooked > 0 && library > 0; }
};

// One file in one pool, over the rounds: the median and the fastest of each round's loads.
struct Load {
    std::string name;
    std::string kind;
    const char* pool;
    bool control; // the hooks hand the file to the library at once: identical work both ways
    std::vector<Times> medians;
    std::vector<Times> fastest;
};

// Identical work differs by up to this much in a round: relative for loads of at least
// kQuickMs, absolute below (where a fixed cost of the machine dominates).
constexpr double kQuickMs = 1.0;

struct Spread {
    double relative = 0;
    double absolute = 0;
    int relativeLoads = 0;
    int absoluteLoads = 0;

    // How far above the library alone a load may be and still be noise. Without a control load
    // in a range the old fixed margin stands in (5 %, 0.2 ms).
    double Margin(double library) const {
        const double relativePart = (relativeLoads > 0 ? relative : 0.05) * library;
        return std::max(absoluteLoads > 0 ? absolute : 0.2, relativePart);
    }
};

// The spread of the control's fastest loads in one round. Noise only adds time, so the fastest
// of a round's loads is what a load costs without it; identical work still differs by what the
// machine does to both ways, and this is how much.
Spread ControlSpread(const std::vector<Load>& loads, std::size_t round) {
    Spread spread;
    for (const Load& load : loads) {
        const Times& t = load.fastest[round];
        if (!load.control || !t.Both()) {
            continue;
        }
        const double difference = std::fabs(t.hooked - t.library);
        if (t.library >= kQuickMs) {
            spread.relative = std::max(spread.relative, difference / t.library);
            ++spread.relativeLoads;
        } else {
            spread.absolute = std::max(spread.absolute, difference);
            ++spread.absoluteLoads;
        }
    }
    return spread;
}

// Over the rounds: the median of the rounds' medians, or the fastest of their fastest; -1 for a
// way that failed in any round.
Times OverRounds(const std::vector<Times>& rounds, bool fastest) {
    std::vector<double> ways[3];
    bool floorMade = true;
    for (const Times& t : rounds) {
        if (!t.Both()) {
            return {};
        }
        ways[0].push_back(t.hooked);
        ways[1].push_back(t.library);
        ways[2].push_back(t.floor);
        floorMade = floorMade && t.floor > 0;
    }
    double pick[3];
    for (int way = 0; way < 3; ++way) {
        std::sort(ways[way].begin(), ways[way].end());
        pick[way] = fastest ? ways[way].front() : ways[way][ways[way].size() / 2];
    }
    return {pick[0], pick[1], floorMade ? pick[2] : -1};
}

void PrintClasses(const std::vector<Load>& loads, bool fastest) {
    std::printf("\n%s\n", fastest ? "FASTEST OF THE ROUNDS" : "MEDIANS OF THE ROUNDS");
    std::printf("%-14s %5s %10s %10s %9s %9s %10s %9s\n", "class", "loads", "hooked ms",
                "library ms", "lib/hook", "geomean", "floor ms", "hook/flr");
    std::map<std::string, Totals> classes;
    Totals all;
    for (const Load& load : loads) {
        const Times t = OverRounds(fastest ? load.fastest : load.medians, fastest);
        if (t.Both()) {
            classes[load.kind].Add(t.hooked, t.library, t.floor);
            all.Add(t.hooked, t.library, t.floor);
        }
    }
    for (const auto& [name, totals] : classes) {
        totals.Print(name.c_str());
    }
    all.Print("whole folder");
}

void Summarize(const std::vector<Load>& loads, std::size_t roundCount) {
    PrintClasses(loads, false);
    PrintClasses(loads, true);

    std::printf("\nEACH ROUND (library / hooked: medians, fastest)\n");
    std::vector<Spread> spreads;
    for (std::size_t r = 0; r < roundCount; ++r) {
        Totals medians;
        Totals fastest;
        for (const Load& load : loads) {
            if (load.medians[r].Both() && load.fastest[r].Both()) {
                medians.Add(load.medians[r].hooked, load.medians[r].library, -1);
                fastest.Add(load.fastest[r].hooked, load.fastest[r].library, -1);
            }
        }
        spreads.push_back(ControlSpread(loads, r));
        const Spread& s = spreads.back();
        std::printf("round %zu: whole folder %.2fx / %.2fx, geometric mean %.2fx / %.2fx; control "
                    "spread %.1f %% (%d loads of %.0f ms or more), %.3f ms (%d quicker loads)\n",
                    r + 1, medians.Ratio(), fastest.Ratio(), medians.GeometricMean(),
                    fastest.GeometricMean(), s.relative * 100, s.relativeLoads, kQuickMs,
                    s.absolute, s.absoluteLoads);
    }

    std::printf("\nhooked slower than the library alone beyond the control's spread, fastest "
                "loads (+difference / margin, each round):\n");
    int inAll = 0;
    int inSome = 0;
    int compared = 0;
    for (const Load& load : loads) {
        if (load.control || !OverRounds(load.fastest, true).Both()) {
            continue;
        }
        ++compared;
        std::size_t beyond = 0;
        for (std::size_t r = 0; r < roundCount; ++r) {
            const Times& t = load.fastest[r];
            beyond += t.hooked - t.library > spreads[r].Margin(t.library) ? 1 : 0;
        }
        inSome += beyond > 0 ? 1 : 0;
        if (beyond != roundCount) {
            continue;
        }
        ++inAll;
        std::printf("  %-52s %-7s", load.name.c_str(), load.pool);
        for (std::size_t r = 0; r < roundCount; ++r) {
            const Times& t = load.fastest[r];
            std::printf("  +%.3f/%.3f", t.hooked - t.library, spreads[r].Margin(t.library));
        }
        std::printf("\n");
    }
    std::printf("beyond the control's spread in every one of %zu rounds: %d of %d loads (in at "
                "least one round: %d)\n",
                roundCount, inAll, compared, inSome);
}

// A file read once, with what the rounds need of it.
struct Prepared {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string kind;
    D3dFormat floorFormat;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: texture_folder_bench FOLDER [repetitions [rounds]] [uneven]\n");
        return 2;
    }
    const std::string folder = argv[1];
    int numbers[2] = {5, 3}; // repetitions, rounds
    int given = 0;
    // "uneven": only plain 2D files whose level count is not the full chain, the files the own
    // upload cannot take whatever the device (the ones that used to cost a wasted creation).
    bool unevenOnly = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "uneven") == 0) {
            unevenOnly = true;
        } else if (given < 2) {
            numbers[given++] = std::max(1, std::atoi(argv[i]));
        }
    }
    const int repetitions = numbers[0];
    const std::size_t roundCount = static_cast<std::size_t>(numbers[1]);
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

    std::vector<Prepared> files;
    std::vector<Load> loads;
    for (const std::string& name : names) {
        Prepared p{name, testtexture::ReadWholeFile(folder + "\\" + name), {}, kUnknown};
        DdsFile parsed;
        const DdsFile* file =
            ParseDdsFile(p.bytes.data(), p.bytes.size(), &parsed) == kSOk ? &parsed : nullptr;
        if (unevenOnly && !HasUnevenChain(file)) {
            continue;
        }
        p.kind = ClassOf(file);
        p.floorFormat = FloorFormat(device.get(), file);
        for (const char* pool : {"managed", "default"}) {
            loads.push_back({name, p.kind, pool, p.kind == "cube/volume", {}, {}});
        }
        files.push_back(std::move(p));
    }
    std::printf("%zu files, %zu rounds, at least %d loads each way per round, until the texture "
                "is ready (ms)\n",
                files.size(), roundCount, repetitions);
    std::printf("control: cube maps and volumes, which both ways hand to the library\n");
    std::vector<std::string> failures;
    for (std::size_t r = 0; r < roundCount; ++r) {
        std::printf("\nround %zu of %zu, load average %s\n", r + 1, roundCount,
                    LoadAverage().c_str());
        std::printf("%-52s %-12s %-7s %9s %9s %9s %9s %9s %9s %9s\n", "file", "class", "pool",
                    "hooked", "library", "floor", "lib/hook", "hook/flr", "hook min", "lib min");
        std::size_t index = 0;
        for (const Prepared& p : files) {
            if (p.floorFormat != kUnknown) {
                PrepareFloor(p.bytes, p.floorFormat);
            }
            for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_DEFAULT}) {
                Load& load = loads[index++];
                double medians[3] = {-1, -1, -1};
                double fastest[3] = {-1, -1, -1};
                const Loader loaders[3] = {LoadHooked, LoadLibraryAlone, LoadFloor};
                MeasureSideBySide(device.get(), p.bytes, pool, repetitions, loaders,
                                  p.floorFormat != kUnknown ? 3 : 2, medians, fastest,
                                  kBudgetMilliseconds);
                const Times t{medians[0], medians[1], medians[2]};
                const Times f{fastest[0], fastest[1], fastest[2]};
                load.medians.push_back(t);
                load.fastest.push_back(f);
                std::printf("%-52s %-12s %-7s %9.3f %9.3f %9.3f", p.name.c_str(), p.kind.c_str(),
                            load.pool, t.hooked, t.library, t.floor);
                if (t.Both()) {
                    std::printf(" %9.2f", t.library / t.hooked);
                } else {
                    std::printf(" %9s", "-");
                }
                if (t.floor > 0 && t.hooked > 0) {
                    std::printf(" %9.2f", t.hooked / t.floor);
                } else {
                    std::printf(" %9s", "-");
                }
                std::printf(" %9.3f %9.3f\n", f.hooked, f.library);
                if (t.hooked < 0 && t.library > 0 &&
                    (failures.empty() || failures.back() != p.name + " (" + load.pool + ")")) {
                    failures.push_back(p.name + " (" + load.pool + ")");
                }
            }
            std::fflush(stdout);
        }
    }
    std::printf("\nload average at the end %s\n", LoadAverage().c_str());
    Summarize(loads, roundCount);
    std::printf("\nhooked failed where the library succeeded: %zu\n", failures.size());
    for (const std::string& f : failures) {
        std::printf("  %s\n", f.c_str());
    }
    return 0;
}
