/*
 * Holds the counters that every platform's RunParallelLoop updates through CountParallelLoop, and
 * the hardware thread count read once at static initialization.
 */
#include <atomic>
#include <thread>

#include "ravelstone/texture/parallel_loop.h"
#include "ravelstone/texture/parallel_loop_totals.h"

namespace ravelstone {

const unsigned HardwareConcurrency = std::thread::hardware_concurrency();

namespace {
std::atomic<std::size_t> g_loops{0};
std::atomic<std::size_t> g_iterations{0};
} // namespace

void CountParallelLoop(std::size_t iterations) {
    // Relaxed order is enough here, because these are only running totals and order no other data.
    g_loops.fetch_add(1, std::memory_order_relaxed);
    g_iterations.fetch_add(iterations, std::memory_order_relaxed);
}

ParallelLoopCounts ParallelLoopTotals() {
    return {g_loops.load(std::memory_order_relaxed), g_iterations.load(std::memory_order_relaxed)};
}

} // namespace ravelstone
