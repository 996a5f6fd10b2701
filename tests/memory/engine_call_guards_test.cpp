// The two engine-call guards in the stand-in host, with real threads: the game functions
// planted at their addresses count how many threads are inside at once; the guards are driven
// through the hooked addresses with the game's conventions.
#include <atomic>
#include <cstdint>
#include <mutex>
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

// How many threads are inside one game function at once, and how many calls it saw. The plain
// counter is changed inside the function only, so a second thread inside loses updates.
struct Occupancy {
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    int calls = 0;

    void Enter() {
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        const int before = calls;
        // Stay a while, giving the other threads every chance to come in too.
        for (int i = 0; i < 20; ++i) {
            SwitchToThread();
        }
        calls = before + 1;
        --inside;
    }
};

Occupancy g_a, g_b;

std::uint32_t HOST_THISCALL GameFunctionA(void* self) {
    g_a.Enter();
    return 0xA000 + *static_cast<std::uint32_t*>(self);
}

struct BCall {
    const void* self;
    std::uint32_t args[4];
};
std::vector<BCall> g_bCalls;
std::mutex g_bCallsLock;
std::uint32_t HOST_THISCALL GameFunctionB(void* self, std::uint32_t f, std::uint32_t b,
                                          std::uint32_t c, std::uint32_t d) {
    g_b.Enter();
    // Unguarded (the control below) several threads come here at once: the record has a lock
    // of its own, taken after the occupancy count so that it does not serialise what is counted.
    const std::lock_guard<std::mutex> hold(g_bCallsLock);
    if (g_bCalls.size() < 16) {
        g_bCalls.push_back({self, {f, b, c, d}});
    }
    return 0xB0B0B0B0;
}

void PlantAndInstall() {
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostGuardedFunctionA, &GameFunctionA);
    testhost::PlantFunction(HostGuardedFunctionB, &GameFunctionB);
    testhost::SetProtection(HostGuardedFunctionA, testhost::kPlantedFunctionSize,
                            PAGE_EXECUTE_READ);
    memtest::InstallMemorySubsystem();
}

// Every thread calls A and B kCalls times each.
constexpr int kCalls = 40;
void Hammer(int threads) {
    memtest::Event go;
    memtest::ThreadGroup group;
    for (int t = 0; t < threads; ++t) {
        group.Start([&go, t] {
            go.WaitOrFail("the start signal");
            std::uint32_t self = t;
            for (int i = 0; i < kCalls; ++i) {
                CallGame(HostGuardedFunctionA, &self, {});
                CallGame(HostGuardedFunctionB, &self, {0x3F800000, 2, 3, 4});
            }
        });
    }
    go.Set();
    group.JoinOrFail("the guarded calls");
}

class GuardsUnderThreads : public ::testing::TestWithParam<int> {};

TEST_P(GuardsUnderThreads, NeverLetTwoThreadsIn) {
    PlantAndInstall();
    const int threads = GetParam();
    Hammer(threads);
    EXPECT_EQ(g_a.mostInside.load(), 1);
    EXPECT_EQ(g_b.mostInside.load(), 1);
    EXPECT_EQ(g_a.calls, threads * kCalls) << "calls lost to a second thread inside";
    EXPECT_EQ(g_b.calls, threads * kCalls);
}

INSTANTIATE_TEST_SUITE_P(Threads, GuardsUnderThreads, ::testing::Values(2, 4));

// The control: the same threads on the unguarded game functions do meet inside, so the
// occupancy count above can see a missing guard.
TEST(GuardsUnderThreads, WithoutTheGuardsTheThreadsMeetInside) {
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostGuardedFunctionA, &GameFunctionA);
    testhost::PlantFunction(HostGuardedFunctionB, &GameFunctionB);
    Hammer(4);
    EXPECT_GT(g_a.mostInside.load(), 1);
    EXPECT_GT(g_b.mostInside.load(), 1);
}

TEST(GuardA, PassesObjectAndResultAndRemovesNoArguments) {
    PlantAndInstall();
    std::uint32_t self = 0x77;
    const auto r = CallGame(HostGuardedFunctionA, &self, {});
    EXPECT_EQ(r.eax, 0xA077u);
    EXPECT_EQ(r.popped, 0u);
    EXPECT_EQ(g_a.calls, 1);
}

TEST(GuardB, PassesTheFourArgumentsBitForBitAndRemovesThem) {
    PlantAndInstall();
    // Floats that a trip through a floating-point register would change or could change: a
    // signalling NaN (quietened by x87 loads), a denormal, negative zero, a NaN with payload.
    const std::uint32_t floats[] = {0x7F800001, 0x00000001, 0x80000000, 0xFFC12345, 0x3F800000};
    int self = 0;
    for (const std::uint32_t f : floats) {
        g_bCalls.clear();
        const auto r = CallGame(HostGuardedFunctionB, &self, {f, 0xFFFFFFFF, 0, 0x12345678});
        EXPECT_EQ(r.popped, 16u) << std::hex << f;
        EXPECT_EQ(r.eax, 0xB0B0B0B0u) << "what the game left in EAX comes back";
        ASSERT_EQ(g_bCalls.size(), 1u);
        EXPECT_EQ(g_bCalls[0].self, &self);
        EXPECT_EQ(g_bCalls[0].args[0], f) << std::hex << f;
        EXPECT_EQ(g_bCalls[0].args[1], 0xFFFFFFFFu);
        EXPECT_EQ(g_bCalls[0].args[2], 0u);
        EXPECT_EQ(g_bCalls[0].args[3], 0x12345678u);
    }
}

// A game function A that calls A again on its own thread: the inner call goes straight in,
// while a second thread waits until the outermost call has returned.
memtest::Event* g_outerInside;
memtest::Event* g_letOuterReturn;
std::vector<std::uint32_t> g_entered; // tags in the order the game function was entered

std::uint32_t HOST_THISCALL ReenteringGameFunctionA(void* self) {
    const std::uint32_t tag = *static_cast<std::uint32_t*>(self);
    g_entered.push_back(tag);
    if (tag == 1) {
        std::uint32_t inner = 2;
        CallGame(HostGuardedFunctionA, &inner, {});
        g_outerInside->Set();
        g_letOuterReturn->WaitOrFail("the outer call's release");
    }
    return tag;
}

TEST(GuardA, ItsOwnThreadReentersWhileAnotherWaitsForTheOutermostReturn) {
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostGuardedFunctionA, &ReenteringGameFunctionA);
    memtest::InstallMemorySubsystem();
    memtest::Event outerInside, letOuterReturn;
    g_outerInside = &outerInside;
    g_letOuterReturn = &letOuterReturn;

    memtest::ThreadGroup group;
    group.Start([] {
        std::uint32_t outer = 1;
        CallGame(HostGuardedFunctionA, &outer, {});
    });
    outerInside.WaitOrFail("the nested call");
    group.Start([] {
        std::uint32_t other = 3;
        CallGame(HostGuardedFunctionA, &other, {});
    });
    EXPECT_TRUE(group.StillRunningAfter(1, 200)) << "the second thread got in";
    EXPECT_EQ(g_entered, (std::vector<std::uint32_t>{1, 2}));
    letOuterReturn.Set();
    group.JoinOrFail("both threads");
    EXPECT_EQ(g_entered, (std::vector<std::uint32_t>{1, 2, 3}));
}

} // namespace
