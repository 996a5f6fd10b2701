// Parallel loops on the Windows thread pool. The calling thread takes part: it and up to
// HardwareConcurrency - 1 pool callbacks draw indices from one shared counter until none is
// left, so uneven iterations balance themselves; then the caller waits for the callbacks.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "host/unique_resource.h"
#include "ravelstone/texture/parallel_loop.h"
#include "ravelstone/texture/parallel_loop_totals.h"

namespace ravelstone {
namespace {

struct Loop {
    std::size_t count;
    LoopBody body;
    void* context;
    std::atomic<std::size_t> next{0};

    void Drain() {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) {
                return;
            }
            body(context, i);
        }
    }
};

void CALLBACK DrainCallback(PTP_CALLBACK_INSTANCE, void* loop, PTP_WORK) {
    static_cast<Loop*>(loop)->Drain();
}

// Closes the work object once no callback of it runs any more. It is closed after the caller has
// drawn the last index, so a callback that has not started yet would find nothing left: it is
// cancelled rather than waited for. Waiting for the pool to schedule it costs more than a small
// loop's work (a new thread at the pool's first use, milliseconds when other processes hold the
// cores); callbacks already running are waited for, since one may be inside an iteration.
void CloseWorkAfterCallbacks(PTP_WORK work) noexcept {
    WaitForThreadpoolWorkCallbacks(work, TRUE);
    CloseThreadpoolWork(work);
}
using WorkHandle = host::UniqueResource<PTP_WORK, &CloseWorkAfterCallbacks>;

} // namespace

void RunParallelLoop(std::size_t count, LoopBody body, void* context) {
    CountParallelLoop(count);
    Loop loop{count, body, context};
    const std::size_t helpers = std::min<std::size_t>(
        count > 0 ? count - 1 : 0, HardwareConcurrency > 1 ? HardwareConcurrency - 1 : 1);
    if (helpers > 0) {
        WorkHandle work(CreateThreadpoolWork(&DrainCallback, &loop, nullptr));
        if (work.get() != nullptr) {
            for (std::size_t i = 0; i < helpers; ++i) {
                SubmitThreadpoolWork(work.get());
            }
        }
        loop.Drain();
        return; // ~WorkHandle waits for running helpers before the loop goes out of scope
    }
    loop.Drain();
}

} // namespace ravelstone
