// Parallel loops over an index range: every index runs exactly once, spread over the worker
// threads of the platform's pool, and the calling thread returns only when all have finished.
#pragma once

#include <cstddef>
#include <type_traits>

namespace ravelstone {

// The number of hardware threads the standard library reported when the module was loaded.
// Zero when it could not tell.
extern const unsigned HardwareConcurrency;

using LoopBody = void (*)(void* context, std::size_t index);

// Runs body(context, i) for i in [0, count). Falls back to the calling thread alone when the
// platform cannot start the work, so the loop never loses an iteration.
void RunParallelLoop(std::size_t count, LoopBody body, void* context);

template <class F> void ParallelFor(std::size_t count, F&& body) {
    RunParallelLoop(
        count,
        [](void* context, std::size_t index) {
            (*static_cast<std::remove_reference_t<F>*>(context))(index);
        },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// How many parallel loops this process has run, and their iterations in total: lets a caller
// see whether a piece of work went to the pool at all.
struct ParallelLoopCounts {
    std::size_t loops;
    std::size_t iterations;
};
ParallelLoopCounts ParallelLoopTotals();

} // namespace ravelstone
