// The guard on SetUnhandledExceptionFilter: the game's filter is swapped for Ravelstone's,
// every other filter passes unchanged, and nothing is swapped before the load.
#include <cstdint>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/crash/crash.h"
#include "ravelstone/crash/host_addresses.h"
#include "ravelstone/detour/detour.h"
#include "testhost/extender.h"

namespace {

using Filter = LPTOP_LEVEL_EXCEPTION_FILTER;

LONG WINAPI FirstFilter(EXCEPTION_POINTERS*) {
    return 0;
}
LONG WINAPI OtherFilter(EXCEPTION_POINTERS*) {
    return 0;
}
const Filter kGameFilter = reinterpret_cast<Filter>(ravelstone::HostExceptionFilter);

struct Install {
    Filter installed;
    Filter previous; // what the call must return
};

void Expect(const Install (&steps)[5]) {
    for (const auto& step : steps) {
        EXPECT_EQ(SetUnhandledExceptionFilter(step.installed), step.previous)
            << reinterpret_cast<void*>(step.installed);
    }
}

TEST(FilterGuard, SwapsOnlyTheGamesFilterWhileAttached) {
    SetUnhandledExceptionFilter(&FirstFilter);
    ASSERT_EQ(ravelstone::detour::BeginHookTransaction(), 0u);
    ravelstone::AttachExceptionFilterGuard();
    ASSERT_EQ(ravelstone::detour::CommitHookTransaction(), 0u);
    Expect({{kGameFilter, &FirstFilter},
            {&OtherFilter, &ravelstone::CrashFilter},
            {nullptr, &OtherFilter},
            {kGameFilter, nullptr},
            {&FirstFilter, &ravelstone::CrashFilter}});

    ASSERT_EQ(ravelstone::detour::BeginHookTransaction(), 0u);
    ravelstone::DetachExceptionFilterGuard();
    ASSERT_EQ(ravelstone::detour::CommitHookTransaction(), 0u);
    Expect({{kGameFilter, &FirstFilter},
            {nullptr, kGameFilter},
            {&OtherFilter, nullptr},
            {kGameFilter, &OtherFilter},
            {nullptr, kGameFilter}});
}

// The plug-in loaded and queried but not yet loaded by the extender leaves every filter alone.
TEST(FilterGuard, RavelstoneSwapsNothingBeforeItsLoad) {
    testhost::Extender loader(0x01070000, 0x09200000, false);
    ASSERT_NE(loader.LoadPlugin("Ravelstone.dll"), nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    SetUnhandledExceptionFilter(&FirstFilter);
    Expect({{kGameFilter, &FirstFilter},
            {nullptr, kGameFilter},
            {kGameFilter, nullptr},
            {&OtherFilter, kGameFilter},
            {nullptr, &OtherFilter}});
}

} // namespace
