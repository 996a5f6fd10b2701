// Ravelstone and another plug-in's hooking engine on the same functions, as in a game with
// many plug-ins: the system's SetUnhandledExceptionFilter, the texture library's Ex creation
// and two game functions. Both handlers run on every call and the replaced code is reached;
// whichever side goes first at the end, every function is left hooked by whoever is still
// there or back to its own bytes, and no call recurses or runs into released code.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <d3d9.h>
#include <d3dx9tex.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "ravelstone/crash/host_addresses.h"
#include "ravelstone/memory/host_addresses.h"
#include "testhost/extender.h"
#include "testhost/game_range.h"
#include "testhost/text_file.h"
#include "tests/core/load_step_targets.h"
#include "tests/crowd/other_engine.h"

namespace {

constexpr char kLogPath[] = "data/skse/plugins/Ravelstone.log";

using SetFilterFunction = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);
using CreateTextureExFunction = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, UINT, UINT,
                                                 UINT, DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD,
                                                 D3DCOLOR, D3DXIMAGE_INFO*, PALETTEENTRY*,
                                                 IDirect3DTexture9**);
using GuardedAFunction = std::uint32_t(HOST_THISCALL*)(void*);
using GuardedBFunction = std::uint32_t(HOST_THISCALL*)(void*, std::uint32_t, std::uint32_t,
                                                       std::uint32_t, std::uint32_t);

HMODULE g_ravelstone = nullptr;

bool InModule(const void* code, HMODULE module) {
    MEMORY_BASIC_INFORMATION where{};
    return module != nullptr && VirtualQuery(code, &where, sizeof where) == sizeof where &&
           where.AllocationBase == module;
}

enum Target { kFilter, kTexture, kGuardA, kGuardB, kTargetCount };
const char* const kTargetNames[] = {"SetUnhandledExceptionFilter",
                                    "D3DXCreateTextureFromFileInMemoryEx", "HostGuardedFunctionA",
                                    "HostGuardedFunctionB"};

// Calls of the game's two functions, and calls that came straight from Ravelstone's handler:
// counted where the game's function or the other handler finds Ravelstone's code as its caller
// (whichever of the two Ravelstone's handler calls, by the order the hooks were installed).
constexpr std::uint32_t kGameResult = 0x600D0A11;
std::atomic<int> g_gameCalls[kTargetCount];
std::atomic<int> g_callsFromRavelstone[kTargetCount];

void CountCallFromRavelstone(Target target, const void* caller) {
    if (InModule(caller, g_ravelstone)) {
        ++g_callsFromRavelstone[target];
    }
}

void CountGameCall(Target target, const void* caller) {
    ++g_gameCalls[target];
    CountCallFromRavelstone(target, caller);
}

// --- The other plug-in: its hooks and handlers ------------------------------------------------

crowd::OtherHook g_theirs[kTargetCount];
std::atomic<int> g_theirCalls[kTargetCount];

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI TheirFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    ++g_theirCalls[kFilter];
    return reinterpret_cast<SetFilterFunction>(g_theirs[kFilter].original())(filter);
}

HRESULT WINAPI TheirTexture(IDirect3DDevice9* device, const void* source, UINT size, UINT width,
                            UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            DWORD filter, DWORD mipFilter, D3DCOLOR key, D3DXIMAGE_INFO* info,
                            PALETTEENTRY* palette, IDirect3DTexture9** texture) {
    ++g_theirCalls[kTexture];
    return reinterpret_cast<CreateTextureExFunction>(g_theirs[kTexture].original())(
        device, source, size, width, height, levels, usage, format, pool, filter, mipFilter, key,
        info, palette, texture);
}

__attribute__((noinline)) std::uint32_t HOST_THISCALL TheirGuardA(void* self) {
    ++g_theirCalls[kGuardA];
    CountCallFromRavelstone(kGuardA, __builtin_return_address(0));
    return reinterpret_cast<GuardedAFunction>(g_theirs[kGuardA].original())(self);
}

__attribute__((noinline)) std::uint32_t HOST_THISCALL TheirGuardB(void* self, std::uint32_t a,
                                                                  std::uint32_t b, std::uint32_t c,
                                                                  std::uint32_t d) {
    ++g_theirCalls[kGuardB];
    CountCallFromRavelstone(kGuardB, __builtin_return_address(0));
    return reinterpret_cast<GuardedBFunction>(g_theirs[kGuardB].original())(self, a, b, c, d);
}

void* const kTheirHandlers[] = {
    reinterpret_cast<void*>(&TheirFilter), reinterpret_cast<void*>(&TheirTexture),
    reinterpret_cast<void*>(&TheirGuardA), reinterpret_cast<void*>(&TheirGuardB)};

__attribute__((noinline)) std::uint32_t HOST_THISCALL GameGuardA(void*) {
    CountGameCall(kGuardA, __builtin_return_address(0));
    return kGameResult;
}

__attribute__((noinline)) std::uint32_t HOST_THISCALL GameGuardB(void*, std::uint32_t a,
                                                                 std::uint32_t b, std::uint32_t c,
                                                                 std::uint32_t d) {
    CountGameCall(kGuardB, __builtin_return_address(0));
    return kGameResult + a + b + c + d;
}

// --- One call of each target, and who took part -----------------------------------------------

struct Call {
    bool ours, theirs, original;
};

int TextureFailureLines() {
    int count = 0;
    for (const std::string& line : testhost::ReadLogWithoutTimeStamps(kLogPath)) {
        count += line.rfind("WARNING: Create texture failed !!", 0) == 0 ? 1 : 0;
    }
    return count;
}

void* TargetAddress(Target target) {
    switch (target) {
    case kFilter:
        return reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetUnhandledExceptionFilter"));
    case kTexture:
        return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("d3dx9_43.dll"),
                                                      "D3DXCreateTextureFromFileInMemoryEx"));
    case kGuardA:
        return reinterpret_cast<void*>(ravelstone::HostGuardedFunctionA);
    default:
        return reinterpret_cast<void*>(ravelstone::HostGuardedFunctionB);
    }
}

Call CallTarget(Target target) {
    const int theirsBefore = g_theirCalls[target];
    Call call{};
    switch (target) {
    case kFilter: {
        // Ravelstone's guard puts its own filter in place of the game's; the system hands back
        // the filter it holds.
        auto set = reinterpret_cast<SetFilterFunction>(TargetAddress(kFilter));
        set(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(ravelstone::HostExceptionFilter));
        const auto held = set(nullptr);
        call.ours = InModule(reinterpret_cast<const void*>(held), g_ravelstone);
        call.original = held != nullptr && (call.ours || reinterpret_cast<std::uintptr_t>(held) ==
                                                             ravelstone::HostExceptionFilter);
        break;
    }
    case kTexture: {
        // No device: every path fails, and Ravelstone's handler says so in its log.
        const int linesBefore = TextureFailureLines();
        const std::uint8_t file[4] = {'D', 'D', 'S', ' '};
        IDirect3DTexture9* texture = nullptr;
        const HRESULT hr = reinterpret_cast<CreateTextureExFunction>(TargetAddress(kTexture))(
            nullptr, file, sizeof file, 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
            D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
        call.ours = TextureFailureLines() > linesBefore;
        call.original = hr == D3DERR_INVALIDCALL;
        break;
    }
    case kGuardA:
    case kGuardB: {
        const int gameBefore = g_gameCalls[target];
        const int fromRavelstoneBefore = g_callsFromRavelstone[target];
        const std::uint32_t result =
            target == kGuardA
                ? host::CallThiscall<std::uint32_t>(ravelstone::HostGuardedFunctionA, nullptr)
                : host::CallThiscall<std::uint32_t>(ravelstone::HostGuardedFunctionB, nullptr, 1u,
                                                    2u, 3u, 4u);
        call.original = g_gameCalls[target] == gameBefore + 1 &&
                        result == kGameResult + (target == kGuardB ? 10 : 0);
        call.ours = g_callsFromRavelstone[target] == fromRavelstoneBefore + 1;
        break;
    }
    default:
        break;
    }
    call.theirs = g_theirCalls[target] > theirsBefore;
    return call;
}

// Who a target's first bytes send the call to.
enum class Top { Own, Ours, Theirs, Other };
const char* const kTopNames[] = {"its own bytes", "Ravelstone", "the other engine", "elsewhere"};

std::vector<std::vector<std::uint8_t>> g_ownBytes;

Top TopOf(Target target) {
    const auto* code = static_cast<const std::uint8_t*>(TargetAddress(target));
    if (std::memcmp(code, g_ownBytes[target].data(), g_ownBytes[target].size()) == 0) {
        return Top::Own;
    }
    if (code[0] != 0xE9) {
        return Top::Other;
    }
    std::uint32_t displacement;
    std::memcpy(&displacement, code + 1, 4);
    const auto* destination = reinterpret_cast<const void*>(
        static_cast<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(code) + 5 + displacement));
    if (destination == kTheirHandlers[target]) {
        return Top::Theirs;
    }
    return InModule(destination, g_ravelstone) ? Top::Ours : Top::Other;
}

// --- The scenario ------------------------------------------------------------------------------

// Ravelstone's detach step as at the game's end: the library's entry with "process detach",
// and the library stays mapped (the process ends without unloading anything; the scenario
// ends at once, before its own exit would run the step again).
bool g_detachStepRan = false;

void RunDetachStep(HMODULE module) {
    g_detachStepRan = true;
    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);
    const auto entry = reinterpret_cast<Entry>(const_cast<std::uint8_t*>(base) +
                                               nt->OptionalHeader.AddressOfEntryPoint);
    ASSERT_TRUE(entry(module, DLL_PROCESS_DETACH, reinterpret_cast<void*>(1)));
}

// A call that recurses or runs into released code ends the scenario as a failure at once (a
// process that dies of a stack overflow may otherwise end with exit code 0).
LONG WINAPI FailOnFault(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_ACCESS_VIOLATION) {
        std::fprintf(stderr, "FAILED: exception 0x%08lx at 0x%p (%s)\n", code,
                     pointers->ExceptionRecord->ExceptionAddress,
                     code == EXCEPTION_STACK_OVERFLOW ? "a call recursed" : "a call faulted");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void PlantGame() {
    AddVectoredExceptionHandler(1, &FailOnFault);
    ravelstone_test::PlantLoadTargets();
    testhost::PlantFunction(ravelstone::HostGuardedFunctionA, &GameGuardA);
    testhost::PlantFunction(ravelstone::HostGuardedFunctionB, &GameGuardB);
    ASSERT_NE(LoadLibraryA("d3dx9_43.dll"), nullptr);
    g_ownBytes.clear();
    for (int t = 0; t < kTargetCount; ++t) {
        const auto* code = static_cast<const std::uint8_t*>(TargetAddress(Target(t)));
        ASSERT_NE(code, nullptr) << kTargetNames[t];
        g_ownBytes.emplace_back(code, code + 16);
    }
}

void LoadRavelstone(testhost::Extender& loader) {
    g_ravelstone = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(g_ravelstone, nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    ASSERT_TRUE(loader.Load());
    ASSERT_EQ(testhost::ReadLogWithoutTimeStamps(kLogPath).back(), "INFO: SKSEPlugin_Load");
}

void InstallTheirs() {
    for (int t = 0; t < kTargetCount; ++t) {
        ASSERT_TRUE(g_theirs[t].Install(TargetAddress(Target(t)), kTheirHandlers[t]))
            << kTargetNames[t];
    }
}

void RemoveTheirs() {
    for (int t = 0; t < kTargetCount; ++t) {
        ASSERT_TRUE(g_theirs[t].Remove()) << kTargetNames[t];
    }
}

// What each target is and does after one step.
struct Expected {
    Top top;
    bool ours, theirs;
};

void ExpectEveryTarget(const Expected& e, const char* step) {
    for (int t = 0; t < kTargetCount; ++t) {
        SCOPED_TRACE(std::string(step) + ", " + kTargetNames[t]);
        EXPECT_STREQ(kTopNames[int(TopOf(Target(t)))], kTopNames[int(e.top)]);
        // Two calls: a stale jump back into a handler shows as recursion on the first, a
        // released trampoline as a fault.
        for (int round = 0; round < 2; ++round) {
            const Call call = CallTarget(Target(t));
            // Ravelstone's texture handler shows itself by log lines only, and the log closes
            // with the library's exit actions after its detach step.
            if (t != kTexture || !g_detachStepRan) {
                EXPECT_EQ(call.ours, e.ours) << "Ravelstone's handler ran";
            }
            EXPECT_EQ(call.theirs, e.theirs) << "the other engine's handler ran";
            EXPECT_TRUE(call.original) << "the replaced code was reached";
        }
    }
}

// The lines naming each hook Ravelstone's detach left in place.
std::vector<std::string> LeftInPlaceLines() {
    std::vector<std::string> lines;
    const std::regex left("WARNING: Hook on [0-9A-F]{8} \\(.*\\) left in place: .*");
    for (const std::string& line : testhost::ReadLogWithoutTimeStamps(kLogPath)) {
        if (std::regex_match(line, left)) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool NamesTarget(const std::vector<std::string>& lines, Target target) {
    char address[16];
    std::snprintf(address, sizeof address, "%08X",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(TargetAddress(target))));
    for (const std::string& line : lines) {
        if (line.find(address) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct Order {
    const char* name;
    bool theirsInstalledFirst, theirsRemovedFirst;
    Expected afterFirst, afterSecond;
    bool oursLeftInPlace; // the detach step leaves (and logs) every hook
};

const Order kOrders[] = {
    // Theirs on top of ours. Our detach finds their jump and leaves ours under it; their removal
    // then writes back our jump, which still leads through our trampoline to the function.
    {"OursThenTheirs_OursRemovedFirst",
     false,
     false,
     {Top::Theirs, true, true},
     {Top::Ours, true, false},
     true},
    // Their removal gives back our jump; our detach then restores the function.
    {"OursThenTheirs_TheirsRemovedFirst",
     false,
     true,
     {Top::Ours, true, false},
     {Top::Own, false, false},
     false},
    // Ours on top of theirs: our detach gives back their jump, their removal the function.
    {"TheirsThenOurs_OursRemovedFirst",
     true,
     false,
     {Top::Theirs, false, true},
     {Top::Own, false, false},
     false},
    // Their removal writes the function's bytes over our jump (our hook is gone with it); our
    // detach must not write their old jump back, into their released trampoline.
    {"TheirsThenOurs_TheirsRemovedFirst",
     true,
     true,
     {Top::Own, false, false},
     {Top::Own, false, false},
     true},
};

void PrintTo(const Order& order, std::ostream* os) {
    *os << order.name;
}

class CrowdTeardown : public ::testing::TestWithParam<Order> {};

TEST_P(CrowdTeardown, EveryTargetEndsHookedByWhoIsLeftOrAsItWas) {
    const Order& order = GetParam();
    PlantGame();
    testhost::Extender loader(0x01070000, 0x09200000, false);
    if (order.theirsInstalledFirst) {
        InstallTheirs();
        LoadRavelstone(loader);
    } else {
        LoadRavelstone(loader);
        InstallTheirs();
    }
    ASSERT_FALSE(HasFatalFailure());
    ExpectEveryTarget({order.theirsInstalledFirst ? Top::Ours : Top::Theirs, true, true},
                      "both installed");

    if (order.theirsRemovedFirst) {
        RemoveTheirs();
    } else {
        RunDetachStep(g_ravelstone);
    }
    ExpectEveryTarget(order.afterFirst, "after the first removal");
    if (order.theirsRemovedFirst) {
        RunDetachStep(g_ravelstone);
    } else {
        RemoveTheirs();
    }
    ExpectEveryTarget(order.afterSecond, "after both removals");

    const std::vector<std::string> left = LeftInPlaceLines();
    for (const std::string& line : left) {
        std::printf("%s\n", line.c_str());
    }
    EXPECT_EQ(left.size(), order.oursLeftInPlace ? std::size_t{kTargetCount} : 0u);
    if (order.oursLeftInPlace) {
        for (int t = 0; t < kTargetCount; ++t) {
            EXPECT_TRUE(NamesTarget(left, Target(t))) << kTargetNames[t];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, CrowdTeardown, ::testing::ValuesIn(kOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// A game thread calls a hooked function all the time while the other plug-in installs and
// removes its hook on top of Ravelstone's, again and again: every call runs Ravelstone's
// handler and the function, and none is lost or runs into half-written code.
std::atomic<bool> g_stop{false};

DWORD WINAPI CallGuardALoop(void* calls) {
    auto* count = static_cast<std::atomic<int>*>(calls);
    while (!g_stop) {
        if (host::CallThiscall<std::uint32_t>(ravelstone::HostGuardedFunctionA, nullptr) !=
            kGameResult) {
            return 1;
        }
        ++*count;
    }
    return 0;
}

TEST(CrowdThreads, AThreadInTheFunctionWhileTheOtherEngineComesAndGoes) {
    PlantGame();
    testhost::Extender loader(0x01070000, 0x09200000, false);
    LoadRavelstone(loader);
    std::atomic<int> calls{0};
    HANDLE thread = CreateThread(nullptr, 0, &CallGuardALoop, &calls, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    constexpr int kRounds = 200;
    int withTheirs = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(
            g_theirs[kGuardA].Install(TargetAddress(kGuardA), kTheirHandlers[kGuardA], thread));
        const int before = g_theirCalls[kGuardA];
        for (int spin = 0; spin < 1000 && g_theirCalls[kGuardA] == before; ++spin) {
            SwitchToThread();
        }
        withTheirs += g_theirCalls[kGuardA] > before ? 1 : 0;
        // The trampoline stays: the thread may be inside the other handler, about to call it.
        ASSERT_TRUE(g_theirs[kGuardA].Remove(false, thread));
    }
    g_stop = true;
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    std::printf("%d calls, %d of %d rounds reached the other handler, %d calls through it\n",
                calls.load(), withTheirs, kRounds, g_theirCalls[kGuardA].load());
    EXPECT_EQ(exitCode, 0u) << "every call returned the function's result";
    EXPECT_EQ(g_gameCalls[kGuardA], calls.load());
    EXPECT_EQ(g_callsFromRavelstone[kGuardA], calls.load()) << "Ravelstone's handler ran";
    EXPECT_GT(withTheirs, 0);
    EXPECT_EQ(TopOf(kGuardA), Top::Ours);
    RunDetachStep(g_ravelstone);
    EXPECT_EQ(TopOf(kGuardA), Top::Own);
    EXPECT_TRUE(LeftInPlaceLines().empty());
}

} // namespace
