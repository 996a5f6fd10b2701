// The parallel loop on the Windows thread pool, with the pool's scheduling played by the test: a
// helper the loop submitted is held back as if no pool thread were free yet (a busy machine, or
// the pool's first use, which starts a thread).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "ravelstone/texture/parallel_loop.h"
#include "testhost/import_patch.h"

namespace ravelstone {
namespace {

struct HeldBack {
    PTP_WORK_CALLBACK callback = nullptr;
    void* context = nullptr;
    int pending = 0; // submitted, not started
    int submitted = 0;
    int startedLate = 0; // started only because the caller waited for it
};
HeldBack g_pool;

using CreateWorkFunction = PTP_WORK(WINAPI*)(PTP_WORK_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON);
using WaitFunction = VOID(WINAPI*)(PTP_WORK, BOOL);
CreateWorkFunction g_realCreate = nullptr;
WaitFunction g_realWait = nullptr;

PTP_WORK WINAPI CreateWorkRecorded(PTP_WORK_CALLBACK callback, PVOID context,
                                   PTP_CALLBACK_ENVIRON environment) {
    g_pool.callback = callback;
    g_pool.context = context;
    return g_realCreate(callback, context, environment);
}

VOID WINAPI SubmitHeldBack(PTP_WORK) {
    ++g_pool.submitted;
    ++g_pool.pending;
}

// A wait that does not cancel returns only after the pool has run every submitted callback: the
// held-back helpers start now, and the caller waits for them.
VOID WINAPI WaitRunningHeldBack(PTP_WORK work, BOOL cancelPending) {
    for (; g_pool.pending > 0; --g_pool.pending) {
        if (!cancelPending) {
            ++g_pool.startedLate;
            g_pool.callback(nullptr, g_pool.context, work);
        }
    }
    g_realWait(work, cancelPending);
}

TEST(ParallelLoopOnThePool, DoesNotWaitForHelpersThatFindNothingLeft) {
    const HMODULE self = GetModuleHandleA(nullptr);
    g_realCreate = reinterpret_cast<CreateWorkFunction>(
        testhost::ReplaceImport(self, "kernel32.dll", "CreateThreadpoolWork",
                                reinterpret_cast<void*>(&CreateWorkRecorded)));
    void* realSubmit = testhost::ReplaceImport(self, "kernel32.dll", "SubmitThreadpoolWork",
                                               reinterpret_cast<void*>(&SubmitHeldBack));
    g_realWait = reinterpret_cast<WaitFunction>(
        testhost::ReplaceImport(self, "kernel32.dll", "WaitForThreadpoolWorkCallbacks",
                                reinterpret_cast<void*>(&WaitRunningHeldBack)));
    ASSERT_NE(g_realCreate, nullptr);
    ASSERT_NE(realSubmit, nullptr);
    ASSERT_NE(g_realWait, nullptr);

    // Four chunks, as a 1 MiB copy makes: the caller runs them all while the helper waits for
    // a thread.
    std::vector<std::atomic<int>> runs(4);
    ParallelFor(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });

    testhost::ReplaceImport(self, "kernel32.dll", "CreateThreadpoolWork",
                            reinterpret_cast<void*>(g_realCreate));
    testhost::ReplaceImport(self, "kernel32.dll", "SubmitThreadpoolWork", realSubmit);
    testhost::ReplaceImport(self, "kernel32.dll", "WaitForThreadpoolWorkCallbacks",
                            reinterpret_cast<void*>(g_realWait));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].load(), 1) << "index " << i;
    }
    EXPECT_GE(g_pool.submitted, 1) << "the loop offered the pool no helper";
    EXPECT_EQ(g_pool.startedLate, 0) << "helpers started only because the caller waited";
}

} // namespace
} // namespace ravelstone
