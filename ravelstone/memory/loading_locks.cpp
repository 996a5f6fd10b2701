#include "ravelstone/memory/loading_locks.h"

#include <cstddef>

#include <windows.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/memory/host_addresses.h"
#include "ravelstone/memory/main_thread.h"
#include "ravelstone/memory/recursive_spin_lock.h"

static_assert(offsetof(ravelstone::GameSpinLock, owner) == 0);
static_assert(offsetof(ravelstone::GameSpinLock, count) == 4);
static_assert(sizeof(std::atomic<std::uint8_t>) == 1);

namespace ravelstone {

constinit std::atomic<std::uint8_t> MainThreadWaiting{0};
constinit std::atomic<std::uint32_t> LoaderSectionThread{0};

} // namespace ravelstone

// The deferrable call's detour pointer, shared with the assembly below.
extern "C" {
__attribute__((used)) void* ravelstone_deferrable_call =
    reinterpret_cast<void*>(ravelstone::HostDeferrableCall);
}

// GetCurrentThreadId keeps ebx, esi, edi and ebp; ecx (this) is kept around it.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl _DeferrableCallHook
_DeferrableCallHook:
    push ecx
    call dword ptr [__imp__GetCurrentThreadId@0]
    pop ecx
    cmp eax, dword ptr [_ravelstone_MainThreadId]
    je 1f
    cmp byte ptr [_ravelstone_MainThreadWaiting], 1
    jne 1f
    jmp dword ptr [_ravelstone_deferrable_call]
1:
    ret
    .att_syntax prefix
)");

namespace ravelstone {

namespace {

using LoaderSection = std::uint32_t(HOST_THISCALL*)(void* self);

// Detour pointers: the game functions before commit, their trampolines after. The wait's and the
// spin lock's trampolines are never called: their handlers replace the game's code.
void* g_waitForEvent = reinterpret_cast<void*>(HostWaitForEvent);
LoaderSection g_loaderSection = reinterpret_cast<LoaderSection>(HostLoaderSection);
void* g_spinLockAcquire = reinterpret_cast<void*>(HostSpinLockAcquire);

// Reads a word the game may change on another thread.
std::uintptr_t ReadWord(std::uintptr_t address) {
    return *reinterpret_cast<const volatile std::uintptr_t*>(address);
}

} // namespace

bool IsGameMainThread(std::uint32_t thread) {
    const std::uintptr_t object = ReadWord(HostMainThreadRecord);
    if (object == 0) {
        return false;
    }
    const std::uintptr_t record = ReadWord(object + kMainThreadRecordOffset);
    return record != 0 && ReadWord(record + kRecordThreadIdOffset) == thread;
}

bool IsThreadNamedByLoader(std::uint32_t thread) {
    const std::uintptr_t object = ReadWord(HostLoaderRecord);
    if (object == 0) {
        return false;
    }
    const std::uintptr_t recordPointer = ReadWord(object + kLoaderRecordOffset);
    if (recordPointer == 0) {
        return false;
    }
    const std::uintptr_t record = ReadWord(recordPointer);
    return record != 0 && ReadWord(record + kRecordThreadIdOffset) == thread;
}

void HOST_THISCALL WaitForEventHook(void* self) {
    const HANDLE event =
        *reinterpret_cast<const HANDLE*>(static_cast<std::uint8_t*>(self) + kWaitEventHandleOffset);
    if (IsGameMainThread(GetCurrentThreadId())) {
        MainThreadWaiting.exchange(1);
        WaitForSingleObject(event, INFINITE);
        MainThreadWaiting.exchange(0);
    } else {
        WaitForSingleObject(event, INFINITE);
    }
}

std::uint32_t HOST_THISCALL LoaderSectionHook(void* self) {
    RecursiveSpinLock& lock = LoaderSectionLock();
    lock.Acquire();
    LoaderSectionThread.store(GetCurrentThreadId());
    const std::uint32_t result = g_loaderSection(self);
    // A nested call returns into the same thread's outer call, which is still inside: the
    // record is cleared only when the outermost call leaves, before the lock is free for others.
    if (lock.count == 1) {
        LoaderSectionThread.store(0);
    }
    lock.Release();
    return result;
}

void HOST_THISCALL SpinLockAcquireHook(GameSpinLock* lock, std::uint32_t) {
    const std::uint32_t me = GetCurrentThreadId();
    if (lock->owner.load() != me) {
        std::uint32_t found = 0;
        if (!lock->owner.compare_exchange_strong(found, me)) {
            // The thread the loader names may pass a lock held by the thread inside the loading
            // section: that one waits for it, so waiting here would never end.
            while (!(found == LoaderSectionThread.load() && IsThreadNamedByLoader(me))) {
                SwitchToThread();
                found = 0;
                if (lock->owner.compare_exchange_strong(found, me)) {
                    break;
                }
            }
        }
    }
    lock->count.fetch_add(1);
}

void AttachLoadingLocks() {
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(
        detour::AttachHook(&g_waitForEvent, reinterpret_cast<void*>(&WaitForEventHook)));
    static_cast<void>(detour::AttachHook(&ravelstone_deferrable_call,
                                         reinterpret_cast<void*>(&DeferrableCallHook)));
    static_cast<void>(detour::AttachHook(&g_loaderSection, &LoaderSectionHook));
    static_cast<void>(
        detour::AttachHook(&g_spinLockAcquire, reinterpret_cast<void*>(&SpinLockAcquireHook)));
}

void DetachLoadingLocks() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(
        detour::DetachAttachedHook(&g_waitForEvent, reinterpret_cast<void*>(&WaitForEventHook)));
    static_cast<void>(detour::DetachAttachedHook(&ravelstone_deferrable_call,
                                                 reinterpret_cast<void*>(&DeferrableCallHook)));
}

} // namespace ravelstone
