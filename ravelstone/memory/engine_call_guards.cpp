#include "ravelstone/memory/engine_call_guards.h"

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

// Holds a lock for one scope.
class LockHolder {
public:
    explicit LockHolder(RecursiveSpinLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~LockHolder() { lock_.Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    RecursiveSpinLock& lock_;
};

} // namespace

std::uint32_t HOST_THISCALL GuardedFunctionAHook(void* self) {
    LockHolder hold(GuardedFunctionALock());
    return g_guardedFunctionA(self);
}

std::uint32_t HOST_THISCALL GuardedFunctionBHook(void* self, std::uint32_t floatBits,
                                                 std::uint32_t b, std::uint32_t c,
                                                 std::uint32_t d) {
    LockHolder hold(GuardedFunctionBLock());
    return g_guardedFunctionB(self, floatBits, b, c, d);
}

void AttachGuardedFunctions() {
    detour::AttachHook(&g_guardedFunctionA, &GuardedFunctionAHook);
    detour::AttachHook(&g_guardedFunctionB, &GuardedFunctionBHook);
}

void DetachGuardedFunctions() {
    detour::DetachAttachedHook(&g_guardedFunctionA, &GuardedFunctionAHook);
    detour::DetachAttachedHook(&g_guardedFunctionB, &GuardedFunctionBHook);
}

} // namespace ravelstone
