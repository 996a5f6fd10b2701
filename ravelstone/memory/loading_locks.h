// Four hooks that break a wait cycle between the game's main thread and its loading threads:
// the main thread announces its waits on an event; a game function it would otherwise run is
// run by other threads only while it waits; the loading section is serialised and its thread
// recorded; and the game's spin lock lets the thread the loader names pass a lock that the
// thread inside the loading section holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/calling.h"

namespace ravelstone {

// 1 while the game's main thread waits inside HostWaitForEvent; set and cleared by exchange.
extern std::atomic<std::uint8_t> MainThreadWaiting asm("_ravelstone_MainThreadWaiting");
// The thread inside HostLoaderSection, 0 when none.
extern std::atomic<std::uint32_t> LoaderSectionThread;

// The game's spin lock as HostSpinLockAcquire finds it.
struct GameSpinLock {
    std::atomic<std::uint32_t> owner; // thread id, 0 when free
    std::atomic<std::uint32_t> count;
};

// Replaces HostWaitForEvent: waits on the event handle at this + 0x30 with no timeout; on the
// game's main thread (as the game's own record names it) MainThreadWaiting is 1 meanwhile. The
// game's function is not called.
void HOST_THISCALL WaitForEventHook(void* self);
// Wraps HostLoaderSection under the loader-section lock, recording the thread inside; the
// game's result comes back unchanged.
std::uint32_t HOST_THISCALL LoaderSectionHook(void* self);
// Replaces HostSpinLockAcquire; the stack argument is ignored and the game's function is not
// called.
void HOST_THISCALL SpinLockAcquireHook(GameSpinLock* lock, std::uint32_t ignored);

// The game's main thread as its record names it, and the thread its loader record names; a null
// pointer anywhere on either chain means "not that thread".
[[nodiscard]] bool IsGameMainThread(std::uint32_t thread);
[[nodiscard]] bool IsThreadNamedByLoader(std::uint32_t thread);

// Queue the four hooks in the caller's open transaction, in the installation order.
void AttachLoadingLocks();
// Queue the removal of the wait and deferrable-call hooks; the loader section and the spin lock
// stay hooked.
void DetachLoadingLocks();

} // namespace ravelstone

// Replaces HostDeferrableCall (thiscall, no stack arguments): on MainThreadId, and on any thread
// while the main thread is not waiting, returns at once without the game's function (EAX then
// holds no defined value); otherwise jumps into it through the trampoline, so its result
// reaches the caller.
extern "C" void DeferrableCallHook();
