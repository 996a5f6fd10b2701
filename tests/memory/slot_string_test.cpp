// The slot-string accessor's replacement in the stand-in host: the array's slots for indices
// 0..7, the one shared dummy handle for every other index, made once even when threads race.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "ravelstone/memory/host_addresses.h"
#include "testhost/game_range.h"
#include "testhost/host_call.h"
#include "tests/memory/memory_game.h"
#include "tests/memory/thread_group.h"

namespace {

using namespace ravelstone;
using testhost::CallGame;
using testhost::Word;

// Counted atomically because the race test can enter the constructor from several threads; the
// plain globals beside it are written by the single expected call.
std::atomic<int> g_creates{0};
std::string g_createdFrom;
std::uint32_t g_createdAt = 0;
void* HOST_THISCALL GameStringHandleCreate(std::uint32_t* handle, const char* text) {
    ++g_creates;
    g_createdFrom = text;
    g_createdAt = Word(handle);
    Sleep(50); // a racing second thread would come in meanwhile
    *handle = 0x5EED0001;
    return handle;
}

// Mirrors the owner as the tests lay it out: 0x10 bytes of head, the eight slots the accessor
// indexes, then a word whose address the dummy must not be. An out-of-range index that read past
// the array would therefore be caught.
struct SlotOwner {
    std::uint8_t head[0x10];
    std::uint32_t slots[8];
    std::uint32_t after;
};

void PlantAndInstall() {
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostStringHandleCreate, &GameStringHandleCreate);
    memtest::InstallMemorySubsystem();
}

TEST(SlotString, IndicesInsideTheArrayGiveTheirSlotsOthersTheSharedDummy) {
    PlantAndInstall();
    SlotOwner owner{};
    const struct {
        std::uint32_t index;
        const void* expected; // null: the dummy
    } cases[] = {
        {0, &owner.slots[0]}, {1, &owner.slots[1]},  {7, &owner.slots[7]},  {8, nullptr},
        {9, nullptr},         {0x80000000, nullptr}, {0xFFFFFFFF, nullptr},
    };
    std::uint32_t dummy = 0;
    for (const auto& c : cases) {
        // A popped count of 4 shows that the replacement removes its one argument as the callee.
        // It is checked for every index, in range or not.
        const auto r = CallGame(HostGetSlotString, &owner, {c.index});
        EXPECT_EQ(r.popped, 4u) << c.index;
        if (c.expected != nullptr) {
            EXPECT_EQ(r.eax, Word(c.expected)) << c.index;
            continue;
        }
        // The first out-of-range index fixes the dummy's address. Each later one, here 9,
        // 0x80000000 and 0xFFFFFFFF, must return that same address.
        if (dummy == 0) {
            dummy = r.eax;
        }
        EXPECT_EQ(r.eax, dummy) << "index " << c.index << " shares the one dummy";
    }
    ASSERT_NE(dummy, 0u);
    EXPECT_NE(dummy, Word(&owner.after)) << "not the memory behind the array";
    EXPECT_EQ(g_creates.load(), 1);
    EXPECT_EQ(g_createdAt, dummy) << "the game made the dummy in place";
    // The dummy is made from an empty string.
    EXPECT_EQ(g_createdFrom, "");
    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(dummy), 0x5EED0001u);
    EXPECT_EQ(memtest::g_standInCalls.load(), 0) << "the game's accessor is never called";
}

TEST(SlotString, FourRacingThreadsGetOneDummy) {
    PlantAndInstall();
    SlotOwner owner{};
    memtest::Event go;
    std::uint32_t got[4] = {};
    memtest::ThreadGroup group;
    // Each thread waits for the shared start signal and then asks for a different out-of-range
    // index, 8 to 11. All four therefore reach the first creation together, and the constructor's
    // sleep widens the window for the race.
    for (int t = 0; t < 4; ++t) {
        group.Start([&, t] {
            go.WaitOrFail("the start signal");
            got[t] = CallGame(HostGetSlotString, &owner, {8u + t}).eax;
        });
    }
    go.Set();
    group.JoinOrFail("the racing threads");
    EXPECT_EQ(g_creates.load(), 1);
    for (int t = 0; t < 4; ++t) {
        // Every thread must get the one address the single creation was made at.
        EXPECT_EQ(got[t], g_createdAt) << t;
    }
}

} // namespace
