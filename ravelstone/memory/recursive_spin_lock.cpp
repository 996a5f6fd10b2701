/*
 * Implements the recursive spin lock and hands out the three process-wide instances by reference.
 */
#include "ravelstone/memory/recursive_spin_lock.h"

#include <windows.h>

namespace ravelstone {

void RecursiveSpinLock::Acquire() {
    const std::uint32_t me = GetCurrentThreadId();
    // Only the owner can read its own id here, so a nested acquire just deepens count.
    if (owner.load() == me) {
        ++count;
        return;
    }
    std::uint32_t expected = 0;
    while (!owner.compare_exchange_strong(expected, me)) {
        // A failed exchange writes the current owner into expected, so it is reset to make the
        // next try wait for 0 again.
        expected = 0;
        SwitchToThread();
    }
    count = 1;
}

void RecursiveSpinLock::Release() {
    if (--count == 0) {
        std::uint32_t current = owner.load();
        owner.compare_exchange_strong(current, 0);
    }
}

// Constant initialisation: no guard variable, no constructor that could run twice.
namespace {
constinit RecursiveSpinLock g_guardedFunctionALock;
constinit RecursiveSpinLock g_guardedFunctionBLock;
constinit RecursiveSpinLock g_loaderSectionLock;
} // namespace

RecursiveSpinLock& GuardedFunctionALock() {
    return g_guardedFunctionALock;
}
RecursiveSpinLock& GuardedFunctionBLock() {
    return g_guardedFunctionBLock;
}
RecursiveSpinLock& LoaderSectionLock() {
    return g_loaderSectionLock;
}

} // namespace ravelstone
