// The physics engine's block functions on the runtime library's aligned heap, and the release
// switch, driven through the game's addresses with the game's stdcall conventions.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "ravelstone/memory/host_addresses.h"
#include "testhost/game_range.h"
#include "testhost/host_call.h"
#include "tests/memory/memory_game.h"

namespace {

using namespace ravelstone;
using testhost::CallGame;

// Returns the log with its first line removed after checking that line is the installation
// message, so callers compare only what the hooks logged later; an empty log fails the test.
std::vector<std::string> LinesAfterInstallation() {
    auto lines = memtest::LogLines();
    EXPECT_GE(lines.size(), 1u);
    if (!lines.empty()) {
        EXPECT_EQ(lines.front(), "INFO: Memory Hooked");
        lines.erase(lines.begin());
    }
    return lines;
}

// Each failure adds three lines in order: the fixed error, the size in signed decimal, and an
// empty line; popped 4 means the single stdcall argument was removed.
TEST(HavokHeap, ImpossibleSizesLogThreeLinesWithTheDecimalSizeAndGiveNull) {
    memtest::CreatePluginFolder();
    memtest::PlantHookTargets();
    memtest::InstallMemorySubsystem();
    const struct {
        std::int32_t size;
        const char* line;
    } cases[] = {
        {0x7FFFFFFF, "Allocate 2147483647 bytes failed"},
        // Negative sizes fail too: as unsigned sizes they wrap inside the allocator's own
        // arithmetic (-1 plus the alignment room) into a tiny block.
        {-1, "Allocate -1 bytes failed"},
        {-8, "Allocate -8 bytes failed"},
        {static_cast<std::int32_t>(0x80000000), "Allocate -2147483648 bytes failed"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Sizes are passed in their unsigned 32-bit form, so -8 arrives as 0xFFFFFFF8.
        const auto r =
            CallGame(HostHavokBlockAllocate, nullptr, {static_cast<std::uint32_t>(c.size)});
        EXPECT_EQ(r.eax, 0u) << c.size;
        EXPECT_EQ(r.popped, 4u);
        expected.insert(expected.end(), {"ERROR: Havok memory allocate failed", c.line, ""});
    }
    EXPECT_EQ(LinesAfterInstallation(), expected);
    EXPECT_EQ(memtest::g_standInCalls.load(), 0) << "the game's allocator is never called";
}

TEST(HavokHeap, BlocksAreSixteenByteAlignedUsableAndFreed) {
    memtest::CreatePluginFolder();
    memtest::PlantHookTargets();
    memtest::InstallMemorySubsystem();
    // Zero is included: even an empty request must give a non-null, 16-byte-aligned block.
    for (const std::uint32_t size : {0u, 1u, 15u, 16u, 100u, 4096u, 1u << 20}) {
        const auto a = CallGame(HostHavokBlockAllocate, nullptr, {size});
        EXPECT_EQ(a.popped, 4u);
        ASSERT_NE(a.eax, 0u) << size;
        EXPECT_EQ(a.eax % 16, 0u) << std::hex << a.eax << " for " << std::dec << size;
        // Filling every requested byte shows the block is usable over its full length; for size 0
        // nothing is written.
        std::memset(reinterpret_cast<void*>(a.eax), 0xA5, size);
        // Free takes the block and a size, and 8 bytes popped means both arguments were removed.
        const auto f = CallGame(HostHavokBlockFree, nullptr, {a.eax, size});
        EXPECT_EQ(f.popped, 8u) << size;
    }
    // Free hands the block back: the heap gives the same block again to the same request.
    const std::uint32_t first = CallGame(HostHavokBlockAllocate, nullptr, {4000}).eax;
    // Freed with a size of 0, not the 4000 requested, and the next request for 4000 still gets the
    // same address back.
    CallGame(HostHavokBlockFree, nullptr, {first, 0});
    const std::uint32_t again = CallGame(HostHavokBlockAllocate, nullptr, {4000}).eax;
    EXPECT_EQ(again, first) << "the freed block is reused";
    // Successful allocations and frees log nothing.
    EXPECT_TRUE(LinesAfterInstallation().empty());
    EXPECT_EQ(memtest::g_standInCalls.load(), 0) << "the game's functions are never called";
}

std::vector<std::uint32_t> g_released;
// Planted at the release address; its marker return value shows whether the game's result reaches
// the caller.
std::uint32_t HOST_STDCALL GameReleaseHavokResource(std::uint32_t argument) {
    g_released.push_back(argument);
    return 0x5E1EA5ED;
}

class ReleaseSwitch : public ::testing::TestWithParam<bool> {};

// With the switch on, the hook returns without entering the game function yet still removes the
// argument; the result is checked only when the game function runs.
TEST_P(ReleaseSwitch, EntersTheGameFunctionOnlyWhenOff) {
    const bool doNotRelease = GetParam();
    memtest::WriteMemoryIni(doNotRelease ? "doNotReleaseHavokResource=1\n"
                                         : "doNotReleaseHavokResource=0\n");
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostReleaseHavokResource, &GameReleaseHavokResource);
    memtest::InstallMemorySubsystem();
    ASSERT_EQ(testhost::Peek<std::uint8_t>(HostReleaseHavokResource), 0xE9) << "hooked";
    // Zero and all-ones show the argument passes through unchanged at both extremes.
    for (const std::uint32_t argument : {0x1234u, 0u, 0xFFFFFFFFu}) {
        const auto r = CallGame(HostReleaseHavokResource, nullptr, {argument});
        EXPECT_EQ(r.popped, 4u) << "stack balanced";
        if (!doNotRelease) {
            EXPECT_EQ(r.eax, 0x5E1EA5EDu) << "the game's result reaches the caller";
        }
    }
    const std::vector<std::uint32_t> reached =
        doNotRelease ? std::vector<std::uint32_t>{}
                     : std::vector<std::uint32_t>{0x1234u, 0u, 0xFFFFFFFFu};
    EXPECT_EQ(g_released, reached);
}

INSTANTIATE_TEST_SUITE_P(Switch, ReleaseSwitch, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "DoNotRelease" : "Release");
});

} // namespace
