// The four loading-lock hooks in the stand-in host with real threads: the main thread's waits,
// the deferrable call, the loader section and the game's spin lock, driven through the game's
// addresses as the game's threads would.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "ravelstone/memory/host_addresses.h"
#include "ravelstone/memory/loading_locks.h"
#include "testhost/game_range.h"
#include "testhost/host_call.h"
#include "tests/memory/game_records.h"
#include "tests/memory/loading_lock_cases.h"
#include "tests/memory/memory_game.h"
#include "tests/memory/thread_group.h"

namespace {

using namespace ravelstone;
using memtest::Chain;
using memtest::kLockCases;
using memtest::kWaitCases;
using memtest::LockCase;
using memtest::WaitCase;
using testhost::CallGame;

// --- The main thread's wait and the deferrable call ------------------------------------------

struct Waitable {
    // The object handed to the wait hook as its this pointer; its event handle sits at the offset
    // checked below.
    std::uint8_t head[0x30];
    HANDLE event;
};
static_assert(offsetof(Waitable, event) == kWaitEventHandleOffset);

// Thread ids, one per entry into the game's deferrable function, so the tests see both whether the
// hook let a call through and on which thread.
std::vector<DWORD> g_deferredOn; // threads the game's deferrable function ran on
std::uint32_t HOST_THISCALL GameDeferrableCall(void*) {
    g_deferredOn.push_back(GetCurrentThreadId());
    return 0xDEF0CA11;
}

// The hook may return without entering the game function, so a run is detected by the record
// growing, not by the call's result.
bool DeferredCallRan(const void* self) {
    const std::size_t before = g_deferredOn.size();
    CallGame(HostDeferrableCall, self, {});
    return g_deferredOn.size() != before;
}

// Polls MainThreadWaiting for up to ms; returns the highest value seen.
std::uint8_t HighestWaitingFlag(DWORD ms) {
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap. The loop stops
    // at the first nonzero value, so a result of 0 means the flag stayed down for the whole ms.
    const DWORD start = GetTickCount();
    std::uint8_t highest = 0;
    while (GetTickCount() - start < ms && highest == 0) {
        highest = std::max(highest, MainThreadWaiting.load());
        SwitchToThread();
    }
    return highest;
}

// Shared by the tests; NameMainThread and NameLoaderThread point the game's globals at these
// records.
memtest::GameRecords g_records;

void PlantAndInstall() {
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostDeferrableCall, &GameDeferrableCall);
    memtest::InstallMemorySubsystem(); // on this thread: it becomes MainThreadId
}

// Of the five calls, only the one made on another thread while the main thread sits in the game's
// wait gets through; calls on the main thread, and from other threads before or after the wait, do
// not.
TEST(DeferrableCall, RunsOnAnotherThreadOnlyWhileTheMainThreadWaits) {
    memtest::Watchdog watchdog("the deferrable-call scenario");
    PlantAndInstall();
    g_records.NameMainThread(GetCurrentThreadId());
    int self = 0;

    EXPECT_FALSE(DeferredCallRan(&self)) << "never on the main thread";
    memtest::ThreadGroup before;
    before.Start([&] { EXPECT_FALSE(DeferredCallRan(&self)) << "main thread not waiting"; });
    before.JoinOrFail("a call before the wait");

    memtest::Event event;
    Waitable waitable{};
    waitable.event = event.get();
    std::atomic<std::uint32_t> resultDuringWait{0}, poppedDuringWait{0xFF};
    DWORD helper = 0;
    memtest::ThreadGroup during;
    // The helper calls only once it has seen the flag at 1, and sets the event either way, so the
    // main thread's wait ends even if the flag never rises.
    helper = during.Start([&] {
        if (HighestWaitingFlag(10000) == 1) {
            const auto r = CallGame(HostDeferrableCall, &self, {});
            resultDuringWait = r.eax;
            poppedDuringWait = r.popped;
        }
        event.Set();
    });
    // The main thread blocks here in the game's wait; the wait takes no stack arguments, so
    // nothing is popped.
    const auto wait = CallGame(HostWaitForEvent, &waitable, {});
    during.JoinOrFail("the call during the wait");
    EXPECT_EQ(wait.popped, 0u);
    EXPECT_EQ(MainThreadWaiting.load(), 0) << "cleared when the wait ends";
    EXPECT_EQ(g_deferredOn, std::vector<DWORD>{helper});
    EXPECT_EQ(resultDuringWait.load(), 0xDEF0CA11u) << "the game's result reaches the caller";
    EXPECT_EQ(poppedDuringWait.load(), 0u);

    memtest::ThreadGroup after;
    after.Start([&] { EXPECT_FALSE(DeferredCallRan(&self)) << "the wait is over"; });
    after.JoinOrFail("a call after the wait");
    EXPECT_FALSE(DeferredCallRan(&self));
    EXPECT_EQ(g_deferredOn.size(), 1u);
}

class MainThreadWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(MainThreadWait, RaisesTheFlagOnlyForTheThreadTheGameNames) {
    const WaitCase& c = GetParam();
    memtest::Watchdog watchdog("the wait scenario");
    PlantAndInstall();
    // When the case does not name this thread, the record names 0x7FFF0001 instead; a cut chain
    // counts as naming no thread even though its record would name this one.
    g_records.NameMainThread(c.namesThisThread ? GetCurrentThreadId() : 0x7FFF0001, c.chain);
    memtest::Event event;
    Waitable waitable{};
    waitable.event = event.get();
    std::atomic<int> seen{-1};
    memtest::ThreadGroup watcher;
    watcher.Start([&] {
        // A flag expected at 1 ends the poll as soon as it is seen, so the long limit costs
        // nothing; a flag expected at 0 must stay down for the full 300 ms.
        seen = HighestWaitingFlag(c.flagDuringWait == 1 ? 10000 : 300);
        event.Set();
    });
    CallGame(HostWaitForEvent, &waitable, {});
    watcher.JoinOrFail("the watcher");
    EXPECT_EQ(seen.load(), c.flagDuringWait);
    EXPECT_EQ(MainThreadWaiting.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Chains, MainThreadWait, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The record names this thread, but the wait happens on another one, so the flag must stay at 0
// throughout the poll.
TEST(MainThreadWait, AnotherThreadsWaitLeavesTheFlagAtZero) {
    memtest::Watchdog watchdog("the other thread's wait");
    PlantAndInstall();
    g_records.NameMainThread(GetCurrentThreadId());
    memtest::Event event;
    Waitable waitable{};
    waitable.event = event.get();
    memtest::ThreadGroup waiter;
    waiter.Start([&] { CallGame(HostWaitForEvent, &waitable, {}); });
    EXPECT_EQ(HighestWaitingFlag(300), 0);
    EXPECT_TRUE(waiter.StillRunningAfter(0, 0)) << "the other thread was waiting all along";
    event.Set();
    waiter.JoinOrFail("the other thread's wait");
    EXPECT_EQ(MainThreadWaiting.load(), 0);
}

// --- The loader section and the game's spin lock ---------------------------------------------

GameSpinLock g_lock{};

// Goes through the hooked acquire with the lock as its this pointer and one stack argument, which
// the hook must remove.
void AcquireGameLock() {
    const auto r = CallGame(HostSpinLockAcquire, &g_lock, {0xA5A5A5A5});
    EXPECT_EQ(r.popped, 4u);
}
// The game's own release: the count down, the lock free when it reaches zero.
void ReleaseGameLock() {
    // fetch_sub returns the old count, so 1 means this release brought it to zero; the owner is
    // cleared only after the count.
    if (g_lock.count.fetch_sub(1) == 1) {
        g_lock.owner.store(0);
    }
}

// The game's loader section: optionally a nested call first, then it takes the game lock and
// holds it until told to let go.
std::atomic<bool> g_nestFirst{false};
// Only the outermost call, at depth 1, takes the lock; a nested call returns at once. With
// nestFirst the nested call has already returned when the section thread is read.
std::atomic<int> g_depth{0};
std::atomic<std::uint32_t> g_threadSeenInside{0};
// Pointers to the test's events, because the game function is planted as a plain function and
// cannot capture them.
memtest::Event* g_holding;
memtest::Event* g_letGo;
std::uint32_t HOST_THISCALL GameLoaderSection(void* self) {
    if (++g_depth == 1) {
        if (g_nestFirst) {
            CallGame(HostLoaderSection, self, {});
        }
        // Records which thread the hooks report inside the section, read before the lock is taken.
        g_threadSeenInside = LoaderSectionThread.load();
        AcquireGameLock();
        g_holding->Set();
        g_letGo->WaitOrFail("the loader section's release");
        ReleaseGameLock();
    }
    --g_depth;
    return 0x7E57AB01;
}

class GameLock : public ::testing::TestWithParam<LockCase> {};

// A holder takes the game lock, inside the loader section or directly, and waits; a requester then
// asks for it once the loader record is set, and must either pass at once or spin until the holder
// lets go.
TEST_P(GameLock, HeldInsideTheLoaderSection) {
    const LockCase& c = GetParam();
    memtest::Watchdog watchdog("the game lock scenario");
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostLoaderSection, &GameLoaderSection);
    memtest::InstallMemorySubsystem();
    memtest::Event holding, letGo;
    g_holding = &holding;
    g_letGo = &letGo;
    g_nestFirst = c.nestFirst;

    memtest::ThreadGroup holder;
    std::atomic<std::uint32_t> sectionResult{0};
    const DWORD holderId = holder.Start([&] {
        if (c.holderInSection) {
            sectionResult = CallGame(HostLoaderSection, &sectionResult, {}).eax;
        } else {
            AcquireGameLock();
            holding.Set();
            letGo.WaitOrFail("the holder's release");
            ReleaseGameLock();
        }
    });
    holding.WaitOrFail("the holder taking the lock");
    // Before anyone else asks, the owner is the holder's thread id and the count is 1.
    ASSERT_EQ(g_lock.owner.load(), holderId);
    ASSERT_EQ(g_lock.count.load(), 1u);
    if (c.holderInSection) {
        EXPECT_EQ(g_threadSeenInside.load(), holderId);
        EXPECT_EQ(LoaderSectionThread.load(), holderId) << "still inside the section";
    }

    memtest::Event named;
    std::atomic<std::uint32_t> ownerSeen{0}, countSeen{0};
    memtest::ThreadGroup requester;
    const DWORD requesterId = requester.Start([&] {
        // Waiting on this event keeps the request from reaching the lock before the loader record
        // is written.
        named.WaitOrFail("the loader record");
        AcquireGameLock();
        ownerSeen = g_lock.owner.load();
        countSeen = g_lock.count.load();
        ReleaseGameLock();
    });
    // A requester that the case does not name meets a record naming the holder's id plus one.
    g_records.NameLoaderThread(c.loaderNamesRequester ? requesterId : holderId + 1, c.chain);
    named.Set();

    if (c.passes) {
        // A passing request counts itself in, making 2, while the holder stays the owner; its own
        // release then brings the count back to 1.
        requester.JoinOrFail("the named thread's request");
        EXPECT_EQ(ownerSeen.load(), holderId) << "passed without becoming the owner";
        EXPECT_EQ(countSeen.load(), 2u) << "counted itself in";
        EXPECT_EQ(g_lock.owner.load(), holderId);
        EXPECT_EQ(g_lock.count.load(), 1u);
    } else {
        // A spinning requester is still running after 300 ms, and the holder still owns the lock.
        EXPECT_TRUE(requester.StillRunningAfter(0, 300)) << "the request did not wait";
        EXPECT_EQ(g_lock.owner.load(), holderId);
    }
    // Letting go frees the lock, so a spinning requester then takes it and sees itself as owner
    // with a count of 1.
    letGo.Set();
    holder.JoinOrFail("the holder");
    requester.JoinOrFail("the requester");
    if (!c.passes) {
        EXPECT_EQ(ownerSeen.load(), requesterId) << "owns the lock once it is free";
        EXPECT_EQ(countSeen.load(), 1u);
    }
    // Every case ends with both threads' releases done: no owner and a count of 0.
    EXPECT_EQ(g_lock.owner.load(), 0u);
    EXPECT_EQ(g_lock.count.load(), 0u);
    if (c.holderInSection) {
        EXPECT_EQ(sectionResult.load(), 0x7E57AB01u) << "the game's result comes back";
        EXPECT_EQ(LoaderSectionThread.load(), 0u) << "nobody inside any more";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GameLock, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second acquire on the owning thread only raises the count, without waiting; the watchdog turns
// a hang into a failure.
TEST(GameLockOwner, AcquiringTwiceCountsTwoWithoutWaiting) {
    memtest::Watchdog watchdog("the second acquire");
    memtest::PlantHookTargets();
    memtest::InstallMemorySubsystem();
    AcquireGameLock();
    AcquireGameLock();
    EXPECT_EQ(g_lock.owner.load(), GetCurrentThreadId());
    EXPECT_EQ(g_lock.count.load(), 2u);
    EXPECT_EQ(memtest::g_standInCalls.load(), 0) << "the game's acquire is never called";
}

} // namespace
