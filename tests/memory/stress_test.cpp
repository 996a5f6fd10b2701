// Several threads over the two engine-call guards, the loader section and the game's spin lock
// at once, for a bounded number of iterations: no count lost, never two owners, and the run
// ends within a bound (a deadlock ends the scenario as a failure instead of hanging it).
#include <atomic>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "ravelstone/memory/host_addresses.h"
#include "ravelstone/memory/loading_locks.h"
#include "ravelstone/memory/recursive_spin_lock.h"
#include "testhost/game_range.h"
#include "testhost/host_call.h"
#include "tests/memory/memory_game.h"
#include "tests/memory/thread_group.h"

namespace {

using namespace ravelstone;
using testhost::CallGame;

constexpr int kThreads = 6;
constexpr int kIterations = 10000;
constexpr DWORD kBoundMs = 60000;

// One guarded region: how many threads were inside at once, and a plain counter that loses
// updates when two threads are inside together.
struct Region {
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    volatile int count = 0;

    void Pass() {
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        const int before = count;
        for (int spin = 0; spin < 50; ++spin) {
            asm volatile("pause");
        }
        count = before + 1;
        --inside;
    }
};

Region g_a, g_b, g_section, g_gameLockA, g_gameLockB;
GameSpinLock g_lockA{}, g_lockB{};
std::atomic<int> g_foreignOwner{0}; // a holder that found someone else as the owner

void AcquireGameLock(GameSpinLock& lock) {
    CallGame(HostSpinLockAcquire, &lock, {0});
}
void ReleaseGameLock(GameSpinLock& lock) {
    if (lock.count.fetch_sub(1) == 1) {
        lock.owner.store(0);
    }
}
void CheckOwner(const GameSpinLock& lock) {
    if (lock.owner.load() != GetCurrentThreadId()) {
        ++g_foreignOwner;
    }
}

std::uint32_t HOST_THISCALL GameFunctionA(void* self) {
    g_a.Pass();
    // Every tenth call re-enters on its own thread.
    if (self != nullptr && (*static_cast<int*>(self) % 10) == 0) {
        CallGame(HostGuardedFunctionA, nullptr, {});
    }
    return 0;
}
std::uint32_t HOST_THISCALL GameFunctionB(void*, std::uint32_t, std::uint32_t, std::uint32_t,
                                          std::uint32_t) {
    g_b.Pass();
    return 0;
}
// The loader section takes game lock A inside, as the game's loading code does.
std::uint32_t HOST_THISCALL GameLoaderSection(void*) {
    g_section.Pass();
    AcquireGameLock(g_lockA);
    CheckOwner(g_lockA);
    g_gameLockA.Pass();
    ReleaseGameLock(g_lockA);
    return 1;
}

void Iterate(int i) {
    int tag = i;
    CallGame(HostGuardedFunctionA, &tag, {});
    CallGame(HostGuardedFunctionB, &tag, {0x3F800000, 1, 2, 3});
    CallGame(HostLoaderSection, &tag, {});
    // Lock A outside the section too; lock B taken twice by its owner.
    AcquireGameLock(g_lockA);
    CheckOwner(g_lockA);
    g_gameLockA.Pass();
    ReleaseGameLock(g_lockA);
    AcquireGameLock(g_lockB);
    AcquireGameLock(g_lockB);
    CheckOwner(g_lockB);
    g_gameLockB.Pass();
    ReleaseGameLock(g_lockB);
    ReleaseGameLock(g_lockB);
}

TEST(MemoryStress, GuardsSectionAndGameLocksUnderSixThreads) {
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostGuardedFunctionA, &GameFunctionA);
    testhost::PlantFunction(HostGuardedFunctionB, &GameFunctionB);
    testhost::PlantFunction(HostLoaderSection, &GameLoaderSection);
    testhost::Poke<void*>(HostLoaderRecord, nullptr); // nobody may pass a held lock
    memtest::InstallMemorySubsystem();

    memtest::Event go;
    memtest::ThreadGroup group;
    for (int t = 0; t < kThreads; ++t) {
        group.Start([&go] {
            go.WaitOrFail("the start signal");
            for (int i = 1; i <= kIterations; ++i) {
                Iterate(i);
            }
        });
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    go.Set();
    group.JoinOrFail("the stress run", kBoundMs);
    QueryPerformanceCounter(&end);
    std::printf("stress: %d threads x %d iterations in %.0f ms\n", kThreads, kIterations,
                1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart);

    const int calls = kThreads * kIterations;
    EXPECT_EQ(g_a.count, calls + calls / 10) << "with the re-entered calls";
    EXPECT_EQ(g_b.count, calls);
    EXPECT_EQ(g_section.count, calls);
    EXPECT_EQ(g_gameLockA.count, 2 * calls);
    EXPECT_EQ(g_gameLockB.count, calls);
    for (const Region* r : {&g_a, &g_b, &g_section, &g_gameLockA, &g_gameLockB}) {
        EXPECT_EQ(r->mostInside.load(), 1);
    }
    EXPECT_EQ(g_foreignOwner.load(), 0);
    for (const GameSpinLock* lock : {&g_lockA, &g_lockB}) {
        EXPECT_EQ(lock->owner.load(), 0u);
        EXPECT_EQ(lock->count.load(), 0u);
    }
    for (RecursiveSpinLock* lock :
         {&GuardedFunctionALock(), &GuardedFunctionBLock(), &LoaderSectionLock()}) {
        EXPECT_EQ(lock->owner.load(), 0u);
        EXPECT_EQ(lock->count, 0u);
    }
    EXPECT_EQ(LoaderSectionThread.load(), 0u);
}

} // namespace
