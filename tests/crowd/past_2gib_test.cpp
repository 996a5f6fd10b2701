// Ravelstone loaded into a large-address-aware process whose low 2 GiB are taken, as a game with
// many plug-ins is by the time the extender loads them: what must load low is loaded first, then
// every free block below 0x80000000 is reserved. The load installs every hook (trampolines above
// 2 GiB, a 32-bit jump's displacement wrapping around), hooked functions and a texture load
// work, and the detach step gives every removed hook's bytes back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <d3d9.h>
#include <d3dx9tex.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "host/host_addresses.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/trampoline.h"
#include "ravelstone/memory/host_addresses.h"
#include "ravelstone/texture/d3d_formats.h"
#include "testhost/address_space.h"
#include "testhost/extender.h"
#include "testhost/game_range.h"
#include "testhost/text_file.h"
#include "tests/core/load_step_targets.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/real_device.h"

namespace {

using namespace ravelstone_test;

constexpr char kLogPath[] = "data/skse/plugins/Ravelstone.log";
constexpr std::uintptr_t kTwoGiB = 0x80000000u;
using CreateTextureExFunction = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, UINT, UINT,
                                                 UINT, DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD,
                                                 D3DCOLOR, D3DXIMAGE_INFO*, PALETTEENTRY*,
                                                 IDirect3DTexture9**);

std::uintptr_t Address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// What the game has loaded long before the plug-ins: the graphics and imaging libraries and
// the debug-help library.
void LoadWhatLoadsLow() {
    for (const char* dll : {"d3d9.dll", "d3dx9_42.dll", "d3dx9_43.dll", "dbghelp.dll",
                            "windowscodecs.dll", "ole32.dll"}) {
        ASSERT_NE(LoadLibraryA(dll), nullptr) << dll;
    }
}

// Nothing of 64 KiB is left below 2 GiB.
void TakeTheLowTwoGiB(testhost::AddressSpaceFiller& filler) {
    const DWORD start = GetTickCount();
    ASSERT_TRUE(filler.FillBelow(kTwoGiB));
    std::printf("%zu blocks, %zu MiB reserved below 2 GiB in %lu ms\n", filler.blocks(),
                filler.reservedBytes() >> 20, GetTickCount() - start);
    void* probe = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(probe, nullptr);
    EXPECT_GE(Address(probe), kTwoGiB) << "the next reservation lands above 2 GiB";
    VirtualFree(probe, 0, MEM_RELEASE);
}

// Above 2 GiB, what other libraries loaded after Ravelstone take: every block within a hook's
// usual reach of any game address (the game's highest address plus the reach), so that only
// memory outside that window is left for the load's trampolines.
constexpr std::uintptr_t kGameWindowTop =
    (host::kHostRangeEnd + ravelstone::detour::kReach + 0xFFFF) & ~std::uintptr_t{0xFFFF};

HMODULE LoadRavelstone(testhost::Extender& loader, testhost::AddressSpaceFiller& filler) {
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    EXPECT_NE(plugin, nullptr);
    if (plugin == nullptr) {
        return nullptr;
    }
    std::printf("Ravelstone.dll at 0x%08x\n", static_cast<unsigned>(Address(plugin)));
    EXPECT_GE(Address(plugin), kTwoGiB);
    EXPECT_TRUE(filler.FillBelow(kGameWindowTop));
    host::PluginInfo info{};
    EXPECT_TRUE(loader.Query(info));
    EXPECT_TRUE(loader.Load());
    return plugin;
}

// The engine's trampoline regions: 64 KiB blocks that start with its signature.
std::vector<std::uintptr_t> TrampolineRegions() {
    std::vector<std::uintptr_t> regions;
    MEMORY_BASIC_INFORMATION info{};
    for (std::uintptr_t a = 0x10000;
         a < 0xFFFF0000u && VirtualQuery(reinterpret_cast<void*>(a), &info, sizeof info) != 0;
         a = Address(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.AllocationBase == info.BaseAddress &&
            info.Protect == PAGE_EXECUTE_READ &&
            info.RegionSize >= ravelstone::detour::kRegionSize &&
            *static_cast<const std::uint32_t*>(info.BaseAddress) ==
                ravelstone::detour::kRegionSignature) {
            regions.push_back(Address(info.BaseAddress));
        }
        if (Address(info.BaseAddress) + info.RegionSize < a) {
            break;
        }
    }
    return regions;
}

bool JumpsIntoModule(std::uintptr_t site, HMODULE module) {
    const auto* code = reinterpret_cast<const std::uint8_t*>(site);
    if (code[0] != 0xE9) {
        return false;
    }
    std::uint32_t displacement;
    std::memcpy(&displacement, code + 1, 4);
    const std::uint32_t destination = static_cast<std::uint32_t>(site) + 5 + displacement;
    MEMORY_BASIC_INFORMATION where{};
    return VirtualQuery(reinterpret_cast<void*>(static_cast<std::uintptr_t>(destination)), &where,
                        sizeof where) == sizeof where &&
           where.AllocationBase == module;
}

std::uintptr_t Export(const char* module, const char* function) {
    return Address(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), function)));
}

TEST(PastTwoGiB, TheLoadInstallsEveryHookAndTheDetachGivesEveryByteBack) {
    PlantLoadTargets();
    LoadWhatLoadsLow();
    struct Site {
        const char* name;
        std::uintptr_t address;
        bool removedAtDetach;
    };
    std::vector<Site> sites = {
        {"SetUnhandledExceptionFilter", Export("kernel32.dll", "SetUnhandledExceptionFilter"),
         true},
        {"D3DXCreateTextureFromFileInMemory",
         Export("d3dx9_42.dll", "D3DXCreateTextureFromFileInMemory"), true},
        {"D3DXCreateTextureFromFileInMemoryEx",
         Export("d3dx9_43.dll", "D3DXCreateTextureFromFileInMemoryEx"), true},
    };
    for (std::uintptr_t site : kMemoryHooks) {
        if (site != ravelstone::HostFormHeapAllocate) { // off by default
            const bool kept =
                site == ravelstone::HostLoaderSection || site == ravelstone::HostSpinLockAcquire;
            sites.push_back({"memory fix", site, !kept});
        }
    }
    for (std::uintptr_t site : kVectorRoutines) {
        sites.push_back({"vector routine", site, true});
    }
    for (std::uintptr_t site : kKeptHooks) {
        sites.push_back({"kept hook", site, false});
    }
    std::vector<std::vector<std::uint8_t>> before;
    for (const Site& s : sites) {
        ASSERT_NE(s.address, 0u) << s.name;
        before.push_back(testhost::ReadBytes(s.address, 16));
    }

    testhost::AddressSpaceFiller filler;
    TakeTheLowTwoGiB(filler);
    ASSERT_FALSE(HasFatalFailure());
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = LoadRavelstone(loader, filler);
    ASSERT_NE(plugin, nullptr);

    const std::vector<std::string> log = testhost::ReadLogWithoutTimeStamps(kLogPath);
    for (const std::string& line : log) {
        std::printf("log: %s\n", line.c_str());
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << "no hook or jump refused";
    }
    for (const Site& s : sites) {
        EXPECT_TRUE(JumpsIntoModule(s.address, plugin))
            << s.name << " at 0x" << std::hex << s.address << " jumps into Ravelstone";
    }
    const std::vector<std::uintptr_t> regions = TrampolineRegions();
    ASSERT_FALSE(regions.empty());
    for (std::uintptr_t region : regions) {
        std::printf("trampoline region at 0x%08x\n", static_cast<unsigned>(region));
        EXPECT_GE(region, kGameWindowTop) << "only room out of the usual reach was left";
    }
    // Calls through the hooks and the trampolines above 2 GiB reach the game's functions.
    EXPECT_EQ(host::CallThiscall<int>(ravelstone::HostGuardedFunctionA, nullptr), 0);
    EXPECT_EQ(host::CallThiscall<int>(ravelstone::HostGuardedFunctionB, nullptr, 1u, 2u, 3u, 4u),
              0);
    const auto set = reinterpret_cast<decltype(&SetUnhandledExceptionFilter)>(sites[0].address);
    set(nullptr);
    EXPECT_EQ(set(nullptr), nullptr) << "the system's function is reached";

    ASSERT_TRUE(FreeLibrary(plugin));
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const Site& s = sites[i];
        if (s.removedAtDetach) {
            EXPECT_EQ(testhost::ReadBytes(s.address, 16), before[i])
                << s.name << " at 0x" << std::hex << s.address << " given back";
        }
    }
    EXPECT_EQ(testhost::ReadLogWithoutTimeStamps(kLogPath).back(), "INFO: Detach");
}

TEST(PastTwoGiB, TexturesLoadThroughTheHooks) {
    PlantLoadTargets();
    LoadWhatLoadsLow();
    testtexture::RealDevice device;
    if (device.get() == nullptr) {
        GTEST_SKIP() << "no Direct3D device: " << device.failure();
    }
    testhost::AddressSpaceFiller filler;
    TakeTheLowTwoGiB(filler);
    ASSERT_FALSE(HasFatalFailure());
    testhost::Extender loader(0x01070000, 0x09200000, false);
    ASSERT_NE(LoadRavelstone(loader, filler), nullptr);
    const auto hooked = reinterpret_cast<CreateTextureExFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("d3dx9_43.dll"), "D3DXCreateTextureFromFileInMemoryEx")));
    // A full chain the own path uploads, a one-level DXT1 file it decodes and completes, and a
    // 24-bit one it converts: the copies spread over worker threads whose stacks and buffers
    // now lie above 2 GiB.
    const testdds::Shape shapes[] = {{ravelstone::d3dfmt::kA8R8G8B8, 256, 256, 9},
                                     {ravelstone::d3dfmt::kDxt1, 512, 512, 1},
                                     {ravelstone::d3dfmt::kR8G8B8, 256, 256, 1}};
    for (const testdds::Shape& shape : shapes) {
        const std::vector<std::uint8_t> file = testdds::MakeFile(shape);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(hooked(device.get(), file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT,
                         D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
                  S_OK)
            << shape.format;
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), S_OK);
        EXPECT_EQ(desc.Width, shape.width);
        EXPECT_GT(texture->GetLevelCount(), 1u) << "a full chain";
        texture->Release();
    }
    for (const std::string& line : testhost::ReadLogWithoutTimeStamps(kLogPath)) {
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
    }
}

// The engine alone, no region yet: the first attach finds nothing within reach of its game
// target and takes the lowest free block anywhere; the second target shares that region; both
// run through their trampolines and the detach gives the bytes and the region back.
using Sum = int(__cdecl*)(int, int);
Sum g_first = nullptr;
Sum g_second = nullptr;
int __cdecl FirstHandler(int a, int b) {
    return g_first(a, b) + 100;
}
int __cdecl SecondHandler(int a, int b) {
    return g_second(a, b) + 200;
}

TEST(PastTwoGiB, AFullWindowGivesARegionAnywhereThatLaterTargetsShare) {
    namespace detour = ravelstone::detour;
    constexpr std::uintptr_t kFirst = 0x00401710, kSecond = 0x01B00000;
    // push ebp; mov ebp, esp; mov eax, [ebp+8]; add eax, [ebp+12]; pop ebp; ret
    const std::vector<std::uint8_t> sum = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08,
                                           0x03, 0x45, 0x0C, 0x5D, 0xC3};
    for (std::uintptr_t at : {kFirst, kSecond}) {
        testhost::Plant(at, sum.data(), sum.size());
        testhost::SetProtection(at, sum.size(), PAGE_EXECUTE_READ);
    }
    testhost::AddressSpaceFiller filler;
    ASSERT_TRUE(filler.FillBelow(kGameWindowTop));
    g_first = reinterpret_cast<Sum>(kFirst);
    g_second = reinterpret_cast<Sum>(kSecond);
    ASSERT_EQ(detour::BeginHookTransaction(), 0u);
    ASSERT_EQ(detour::AttachHook(&g_first, &FirstHandler), 0u);
    ASSERT_EQ(detour::AttachHook(&g_second, &SecondHandler), 0u);
    ASSERT_EQ(detour::CommitHookTransaction(), 0u);
    const auto first = Address(reinterpret_cast<void*>(g_first));
    const auto second = Address(reinterpret_cast<void*>(g_second));
    std::printf("trampolines at 0x%08x and 0x%08x\n", static_cast<unsigned>(first),
                static_cast<unsigned>(second));
    EXPECT_GE(first, kGameWindowTop);
    EXPECT_GT(first - kFirst, detour::kReach) << "out of the usual reach";
    EXPECT_EQ(first & ~std::uintptr_t{0xFFFF}, second & ~std::uintptr_t{0xFFFF})
        << "one region for both";
    EXPECT_EQ(reinterpret_cast<Sum>(kFirst)(2, 3), 105);
    EXPECT_EQ(reinterpret_cast<Sum>(kSecond)(2, 3), 205);
    EXPECT_EQ(g_first(2, 3), 5);

    ASSERT_EQ(detour::BeginHookTransaction(), 0u);
    ASSERT_EQ(detour::DetachHook(&g_first, &FirstHandler), 0u);
    ASSERT_EQ(detour::DetachHook(&g_second, &SecondHandler), 0u);
    ASSERT_EQ(detour::CommitHookTransaction(), 0u);
    EXPECT_EQ(testhost::ReadBytes(kFirst, sum.size()), sum);
    EXPECT_EQ(testhost::ReadBytes(kSecond, sum.size()), sum);
    EXPECT_TRUE(TrampolineRegions().empty()) << "the empty region is released";
}

} // namespace
