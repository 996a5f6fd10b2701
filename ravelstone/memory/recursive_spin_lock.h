// A lock that its owner may take again, for code that the game calls on any thread: waiters
// give up their time slice instead of sleeping, there is no timeout and no fairness.
#pragma once

#include <atomic>
#include <cstdint>

namespace ravelstone {

struct RecursiveSpinLock {
    // The owning thread's id, 0 while free; changed only by compare-and-exchange.
    std::atomic<std::uint32_t> owner{0};
    // Recursion depth; changed only by the owner.
    std::uint32_t count = 0;

    void Acquire();
    void Release();
};

// The three process-wide locks. Each is constant-initialised (both fields 0) before any code
// runs, so the first users on several threads all find the same free lock.
RecursiveSpinLock& GuardedFunctionALock();
RecursiveSpinLock& GuardedFunctionBLock();
RecursiveSpinLock& LoaderSectionLock();

} // namespace ravelstone
