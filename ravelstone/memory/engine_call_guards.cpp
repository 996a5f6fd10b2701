#include "ravelstone/memory/engine_call_guards.h"

#include "host/unique_resource.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/memory/host_addresses.h"
#include "ravelstone/memory/recursive_spin_lock.h"

namespace ravelstone {

namespace {

using GuardedFunctionA = std::uint32_t(HOST_THISCALL*)(void* self);
using GuardedFunctionB = std::uint32_t(HOST_THISCALL*)(void* self, std::uint32_t floatBits,
                                                       std::uint32_t b, std::uint32_t c,
                                                       std::uint32_t d);

// Detour pointers: the game functions before commit, their trampolines after.
GuardedFunctionA g_guardedFunctionA = reinterpret_cast<GuardedFunctionA>(HostGuardedFunctionA);
GuardedFunctionB g_guardedFunctionB = reinterpret_cast<GuardedFunctionB>(HostGuardedFunctionB);

void ReleaseLock(RecursiveSpinLock* lock) noexcept {
    lock->Release();
}

// Holds the lock until the owner goes.
host::UniqueResource<RecursiveSpinLock*, &ReleaseLock> Hold(RecursiveSpinLock& lock) {
    lock.Acquire();
    return host::UniqueResource<RecursiveSpinLock*, &ReleaseLock>(&lock);
}

} // namespace

std::uint32_t HOST_THISCALL GuardedFunctionAHook(void* self) {
    const auto hold = Hold(GuardedFunctionALock());
    return g_guardedFunctionA(self);
}

std::uint32_t HOST_THISCALL GuardedFunctionBHook(void* self, std::uint32_t floatBits,
                                                 std::uint32_t b, std::uint32_t c,
                                                 std::uint32_t d) {
    const auto hold = Hold(GuardedFunctionBLock());
    return g_guardedFunctionB(self, floatBits, b, c, d);
}

void AttachGuardedFunctions() {
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::AttachHook(&g_guardedFunctionA, &GuardedFunctionAHook));
    static_cast<void>(detour::AttachHook(&g_guardedFunctionB, &GuardedFunctionBHook));
}

void DetachGuardedFunctions() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::DetachAttachedHook(&g_guardedFunctionA, &GuardedFunctionAHook));
    static_cast<void>(detour::DetachAttachedHook(&g_guardedFunctionB, &GuardedFunctionBHook));
}

} // namespace ravelstone
