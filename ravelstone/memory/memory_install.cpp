/*
 * Runs the memory fixes' install and removal steps. The keys that decide which hooks get queued
 * are copied into file-level flags at install, so DetachMemoryFixes queues the removal of exactly
 * those hooks. The two jumps written here are never undone.
 */
#include "ravelstone/memory/memory.h"

#include <windows.h>

#include "ravelstone/core/log.h"
#include "ravelstone/memory/destroy_loop.h"
#include "ravelstone/memory/engine_call_guards.h"
#include "ravelstone/memory/form_heap.h"
#include "ravelstone/memory/havok_heap.h"
#include "ravelstone/memory/loading_locks.h"
#include "ravelstone/memory/main_thread.h"
#include "ravelstone/memory/slot_string.h"

namespace ravelstone {

// Stays 0 until InstallMemoryFixes records the calling thread.
std::uint32_t MainThreadId = 0;

namespace {

// The keys as the load step read them: the detach removes what they installed.
bool g_recordFormHeapAllocateFailed = false;
bool g_fixInfiniteLoad = false;
bool g_replaceDefaultHavokHeap = false;

} // namespace

void InstallMemoryFixes(const Settings& settings) {
    // Recorded before any hook is queued, so the loading-lock hooks can compare against it as soon
    // as the transaction commits.
    MainThreadId = GetCurrentThreadId();
    g_recordFormHeapAllocateFailed = settings[Setting::RecordFormHeapAllocateFailed];
    if (g_recordFormHeapAllocateFailed) {
        AttachFormHeapAllocate();
    }
    if (settings[Setting::FormHeapAllocateFromLargerSpace]) {
        InstallFormHeapLargerSpace();
    }
    g_fixInfiniteLoad = settings[Setting::FixInfiniteLoad];
    if (g_fixInfiniteLoad) {
        AttachLoadingLocks();
    }
    g_replaceDefaultHavokHeap = settings[Setting::ReplaceDefaultHavokHeap];
    if (g_replaceDefaultHavokHeap) {
        AttachHavokHeap();
    }
    AttachSlotString();
    InstallEntryDestroyLoop();
    LogMessage(GetLog(), kLogInfo, "Memory Hooked");
}

// Attached unconditionally, unlike the keyed hooks above.
void AttachEngineCallGuards() {
    AttachGuardedFunctions();
    AttachHavokReleaseSwitch();
}

// Reads the flags stored at install, not the settings, so the removal matches what was queued.
void DetachMemoryFixes() {
    if (g_recordFormHeapAllocateFailed) {
        DetachFormHeapAllocate();
    }
    if (g_fixInfiniteLoad) {
        DetachLoadingLocks();
    }
    if (g_replaceDefaultHavokHeap) {
        DetachHavokHeap();
    }
    DetachSlotString();
}

void DetachEngineCallGuards() {
    DetachGuardedFunctions();
    DetachHavokReleaseSwitch();
}

} // namespace ravelstone
