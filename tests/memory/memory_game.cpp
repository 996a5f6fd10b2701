#include "tests/memory/memory_game.h"

#include <cstdint>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "host/calling.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/memory/host_addresses.h"
#include "ravelstone/memory/memory.h"
#include "testhost/game_range.h"
#include "testhost/text_file.h"

namespace memtest {

std::atomic<int> g_standInCalls{0};

namespace {

using namespace ravelstone;

std::uint32_t HOST_THISCALL ThisNoArguments(void*) {
    ++g_standInCalls;
    return 0;
}
std::uint32_t HOST_THISCALL ThisOneArgument(void*, std::uint32_t) {
    ++g_standInCalls;
    return 0;
}
std::uint32_t HOST_THISCALL ThisFourArguments(void*, std::uint32_t, std::uint32_t, std::uint32_t,
                                              std::uint32_t) {
    ++g_standInCalls;
    return 0;
}
std::uint32_t HOST_STDCALL StdOneArgument(std::uint32_t) {
    ++g_standInCalls;
    return 0;
}
std::uint32_t HOST_STDCALL StdTwoArguments(std::uint32_t, std::uint32_t) {
    ++g_standInCalls;
    return 0;
}
std::uint32_t HOST_STDCALL StdThreeArguments(std::uint32_t, std::uint32_t, std::uint32_t) {
    ++g_standInCalls;
    return 0;
}

} // namespace

void PlantHookTargets() {
    const struct {
        std::uintptr_t address;
        const void* standIn;
    } targets[] = {
        {HostFormHeapAllocate, reinterpret_cast<const void*>(&StdThreeArguments)},
        {HostWaitForEvent, reinterpret_cast<const void*>(&ThisNoArguments)},
        {HostDeferrableCall, reinterpret_cast<const void*>(&ThisNoArguments)},
        {HostLoaderSection, reinterpret_cast<const void*>(&ThisNoArguments)},
        {HostSpinLockAcquire, reinterpret_cast<const void*>(&ThisOneArgument)},
        {HostHavokBlockAllocate, reinterpret_cast<const void*>(&StdOneArgument)},
        {HostHavokBlockFree, reinterpret_cast<const void*>(&StdTwoArguments)},
        {HostGetSlotString, reinterpret_cast<const void*>(&ThisOneArgument)},
        {HostGuardedFunctionA, reinterpret_cast<const void*>(&ThisNoArguments)},
        {HostGuardedFunctionB, reinterpret_cast<const void*>(&ThisFourArguments)},
        {HostReleaseHavokResource, reinterpret_cast<const void*>(&StdOneArgument)},
    };
    for (const auto& t : targets) {
        testhost::PlantFunction(t.address, t.standIn);
    }
}

void CreatePluginFolder() {
    // create_directories makes every missing level and does nothing when the folder exists, so
    // repeated calls in one scenario do not fail.
    std::filesystem::create_directories(testhost::ExeDir() + "\\data\\skse\\plugins");
}

// keys is appended after the section header as it is, so each key needs its own trailing newline;
// an empty string leaves only the [Memory] header.
void WriteMemoryIni(const std::string& keys) {
    testhost::WriteTextFile(testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini",
                            "[Memory]\n" + keys);
}

void InstallMemorySubsystem() {
    // Every install step runs between BeginHookTransaction and CommitHookTransaction, so their
    // hooks are committed together. A failed assertion only returns from this helper, so the
    // calling test keeps running unless it checks for a fatal failure.
    ASSERT_EQ(detour::BeginHookTransaction(), 0u);
    const Settings settings = Settings::ReadAtStart();
    InstallMemoryFixes(settings);
    ReadHavokReleaseSwitch(settings);
    AttachEngineCallGuards();
    const detour::HookError error = detour::CommitHookTransaction();
    // The failure is read right after the commit so its operation and target can name the hook
    // that failed; a null operation is reported as the commit itself.
    const detour::HookFailure failure = detour::LastHookFailure();
    ASSERT_EQ(error, 0u) << (failure.operation != nullptr ? failure.operation : "commit") << " on "
                         << failure.target;
}

std::vector<std::string> LogLines() {
    return testhost::ReadLogWithoutTimeStamps("data/skse/plugins/Ravelstone.log");
}

} // namespace memtest
