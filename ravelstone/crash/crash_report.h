// The crash report's parts, in the order WriteCrashReport writes them.
#pragma once

#include <cstdint>

#include <windows.h>

namespace ravelstone {

// The thread that crashed. The report may be written from another thread (a crash on an
// exhausted stack); every part then still describes the crashing thread.
struct CrashingThread {
    EXCEPTION_POINTERS* pointers;
    DWORD id;
    HANDLE handle; // usable from the writing thread
    // The physics engine's memory router of the crashing thread (its TLS value), read on it.
    void* havokRouter;
};

// The crashing thread's router: the value of its TLS slot named by HostHavokRouterTlsIndex.
void* CurrentHavokRouter();

// The three "Exception" keys, read at each crash in this order.
struct CrashSettings {
    bool fullMemory;      // "MiniDumpWithFullMemory", default off
    bool autoSave;        // "AutoSaveGame", default on
    bool reportToWindows; // "ReportToWindows", default off
};
CrashSettings ReadCrashSettings();

// Writes the whole report for a crash on the current thread; the filter result.
[[nodiscard]] LONG WriteCrashReport(EXCEPTION_POINTERS* pointers);
[[nodiscard]] LONG WriteCrashReport(const CrashingThread& crash);

// "C++ Exception <type>" for an object thrown by the game's C++ runtime; nothing when the
// throw information cannot be read.
void LogThrownTypeName(const EXCEPTION_RECORD& record);

// The statistics of the router's allocators; nothing at all for a null router.
void LogHavokHeapStatistics(void* router);

// The call-stack section, walked from (a copy of) the crashing thread's context.
void LogCallStack(const CONTEXT& context);
void LogCallStack(const CONTEXT& context, HANDLE thread);

// The report's last sections: the crashing thread's registers and stack words by what they
// point at (module and offset, an object's class, a text), and every module with its base, end
// and version. Fixed buffers only; every read of a pointed-at address is guarded.
void LogCrashSections(const CONTEXT& context, HANDLE thread);

// Writes "data/skse/plugins/Ravelstone.dmp" for the crash and says whether it was saved.
void WriteCrashDump(EXCEPTION_POINTERS* pointers, bool fullMemory);
void WriteCrashDump(EXCEPTION_POINTERS* pointers, DWORD threadId, bool fullMemory);

// The save thread's stack room, reserved from the load step to the crash (it costs the game's
// address space the thread's stack size, 1 MiB) and given back when the save thread starts or
// the guard is detached.
void HoldRoomForCrashSave();
void ReleaseRoomForCrashSave();

// Asks the game to save on a thread of its own and waits a bounded time for it.
void SaveGameOnCrash();
// True on a thread that SaveGameOnCrash started (a crash there must not start another save).
[[nodiscard]] bool OnCrashSaveThread();

} // namespace ravelstone
