// Ravelstone.dll's dummy slot string at the library's end: released through the game only when
// the game gave it a string, and never made (nor released) when no caller needed it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "ravelstone/memory/host_addresses.h"
#include "testhost/extender.h"
#include "testhost/game_range.h"
#include "testhost/host_call.h"
#include "tests/memory/memory_game.h"

namespace {

using namespace ravelstone;
using testhost::CallGame;

// Each case sets this before the plug-in is loaded. The planted constructor writes it into the
// handle, so the case chooses whether the dummy ends up non-zero or zero.
std::uint32_t g_wordGiven = 0;
std::vector<std::uint32_t> g_created, g_released;
// Stands in for the game's string-handle constructor: it records the handle's address, ignores the
// text and fills the handle with g_wordGiven.
void* HOST_THISCALL GameStringHandleCreate(std::uint32_t* handle, const char*) {
    g_created.push_back(testhost::Word(handle));
    *handle = g_wordGiven;
    return handle;
}
// Records the released handle's address without touching it, so the test can compare it with the
// one created.
void HOST_THISCALL GameStringHandleRelease(std::uint32_t* handle) {
    g_released.push_back(testhost::Word(handle));
}

struct ExitCase {
    const char* name;
    bool needed;             // a caller asked for a slot past the array
    std::uint32_t wordGiven; // what the game's constructor leaves in the handle
    bool released;
};
const ExitCase kExitCases[] = {
    {"ReleasedWhenTheGameGaveItAString", true, 0x5EED0001, true},
    {"KeptWhenItsHandleIsZero", true, 0, false},
    {"NeverMadeNeverReleased", false, 0x5EED0001, false},
};
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class DummySlotStringAtExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DummySlotStringAtExit, IsReleasedOnlyWhenItHoldsAString) {
    const ExitCase& c = GetParam();
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostStringHandleCreate, &GameStringHandleCreate);
    testhost::PlantFunction(HostStringHandleRelease, &GameStringHandleRelease);
    g_wordGiven = c.wordGiven;
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(plugin, nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    // Query and Load must both succeed, in this order, before the accessor is called through the
    // loaded plug-in.
    ASSERT_TRUE(loader.Load());
    std::uint8_t owner[0x40] = {};
    std::uint32_t dummy = 0;
    if (c.needed) {
        dummy = CallGame(HostGetSlotString, owner, {8}).eax;
        EXPECT_EQ(g_created, std::vector<std::uint32_t>{dummy});
    }
    EXPECT_TRUE(g_released.empty()) << "nothing released while the library is loaded";
    // Unloading the library runs its exit path. Only a non-zero handle may be released there. In
    // the NeverMade case no dummy exists, so dummy stays 0 and both vectors stay empty.
    ASSERT_TRUE(FreeLibrary(plugin));
    EXPECT_EQ(g_released,
              c.released ? std::vector<std::uint32_t>{dummy} : std::vector<std::uint32_t>{});
    EXPECT_EQ(g_created.size(), c.needed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DummySlotStringAtExit, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
