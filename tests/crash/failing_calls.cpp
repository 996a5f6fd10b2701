/*
 * Makes the crash reporter's system calls fail on demand in the crash child. InstallFailingCalls
 * swaps seven kernel32 imports of the child's own module for wrappers and keeps each real address
 * in g_real; one of those wrappers, for GetProcAddress, in turn hands out wrappers for eight
 * debug-help and ntdll functions looked up by name, keeping their real addresses as it goes. The
 * wrappers ask FailsNow, which counts calls only after ArmFailingCalls and fails just the numbered
 * one, noting it in kFailedCallFile. The Failure mode set at install adds faults inside
 * SymFromAddr or MiniDumpWriteDump that do not depend on arming.
 */
#include "tests/crash/failing_calls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <windows.h>

#include <dbghelp.h>
#include <psapi.h>

#include "testhost/import_patch.h"

namespace crashtest {
namespace {

// Set only by InstallFailingCalls; read by the SymFromAddr and MiniDumpWriteDump wrappers.
Failure g_failure = Failure::ReturnsError;
// These three are touched only through Interlocked calls, so each counted call gets its own number
// whichever thread makes it.
volatile LONG g_calls = 0;
// The number of the call to fail; counting starts at 1, so 0 is never reached and fails nothing.
volatile LONG g_failAt = 0;
// Stays 0 until ArmFailingCalls, so calls made while the child starts up do not shift the
// numbering.
volatile LONG g_armed = 0;

// Counts one call of function; true when it is the one to fail (the last error is then set).
bool FailsNow(const char* function) {
    // A compare-exchange of 0 with 0 is an atomic read that never changes the value.
    if (InterlockedCompareExchange(&g_armed, 0, 0) == 0) {
        return false;
    }
    // With failAt 3, calls 1 and 2 pass, call 3 fails, and calls 4, 5 and on pass again: a run
    // fails at most one call.
    const LONG number = InterlockedIncrement(&g_calls);
    if (number != g_failAt) {
        return false;
    }
    // Written as, for example, "3 CreateFileA"; if the file cannot be opened the call still fails,
    // only unrecorded.
    if (std::FILE* file = std::fopen(kFailedCallFile, "w")) {
        std::fprintf(file, "%ld %s\n", number, function);
        std::fclose(file);
    }
    // Set before returning so that the reporter's GetLastError after the failed call sees it.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

// --- The system's own functions, as they were before the redirection. --------------------------

struct Real {
    // Each wrapper calls through its field here, so a field must be filled before its wrapper can
    // be reached: imports by InstallFailingCalls, by-name functions in the same GetProcAddress
    // call that hands out the wrapper.
    decltype(&GetProcAddress) getProcAddress;
    decltype(&CreateFileA) createFile;
    decltype(&CreateThread) createThread;
    decltype(&K32EnumProcessModules) enumProcessModules;
    decltype(&K32GetModuleInformation) getModuleInformation;
    decltype(&GetModuleFileNameA) getModuleFileName;
    decltype(&ReadProcessMemory) readProcessMemory;
    decltype(&SymEnumerateModules) enumerateModules;
    decltype(&StackWalk) stackWalk;
    decltype(&SymFunctionTableAccess) functionTableAccess;
    decltype(&SymGetModuleBase) getModuleBase;
    decltype(&SymFromAddr) fromAddr;
    decltype(&SymGetLineFromAddr) getLineFromAddr;
    decltype(&MiniDumpWriteDump) miniDumpWriteDump;
    LONG(WINAPI* queryThread)(HANDLE, int, PVOID, ULONG, PULONG);
};
// Zeroed until the install and the lookups fill it.
Real g_real{};

// A null path is matched as an empty string, so strstr is never given null; any path holding the
// dump's name, with or without a folder, counts.
HANDLE WINAPI FakeCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD attributes, HANDLE templateFile) {
    // Only the dump's: the log and the settings have walks of their own.
    const char* dump = std::strstr(path != nullptr ? path : "", "Ravelstone.dmp");
    if (dump != nullptr && FailsNow("CreateFileA")) {
        return INVALID_HANDLE_VALUE;
    }
    return g_real.createFile(path, access, share, security, disposition, attributes, templateFile);
}

// Each wrapper fails with its function's own failure value: null here, FALSE or 0 in the others.
HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                               LPDWORD id) {
    if (FailsNow("CreateThread")) {
        return nullptr;
    }
    return g_real.createThread(security, stack, start, parameter, flags, id);
}

BOOL WINAPI FakeEnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, LPDWORD needed) {
    if (FailsNow("K32EnumProcessModules")) {
        return FALSE;
    }
    return g_real.enumProcessModules(process, modules, size, needed);
}

BOOL WINAPI FakeGetModuleInformation(HANDLE process, HMODULE module, LPMODULEINFO info,
                                     DWORD size) {
    if (FailsNow("K32GetModuleInformation")) {
        return FALSE;
    }
    return g_real.getModuleInformation(process, module, info, size);
}

DWORD WINAPI FakeGetModuleFileName(HMODULE module, LPSTR path, DWORD size) {
    if (FailsNow("GetModuleFileNameA")) {
        return 0;
    }
    return g_real.getModuleFileName(module, path, size);
}

// Counted like the rest, so one armed run can fail the report's memory reads at any chosen read.
BOOL WINAPI FakeReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size,
                                  SIZE_T* read) {
    if (FailsNow("ReadProcessMemory")) {
        return FALSE;
    }
    return g_real.readProcessMemory(process, address, buffer, size, read);
}

// A write near address 0, where the library faults when its heap cannot grow.
void FaultNearNull() {
    // Through a volatile address: the compiler must emit the write as it is.
    volatile std::uintptr_t nearNull = 0x54;
    *reinterpret_cast<volatile int*>(nearNull) = 0;
}

BOOL WINAPI FakeEnumerateModules(HANDLE process, PSYM_ENUMMODULES_CALLBACK callback,
                                 PVOID context) {
    if (FailsNow("SymEnumerateModules")) {
        return FALSE;
    }
    return g_real.enumerateModules(process, callback, context);
}

BOOL WINAPI FakeStackWalk(DWORD machine, HANDLE process, HANDLE thread, LPSTACKFRAME frame,
                          PVOID context, PREAD_PROCESS_MEMORY_ROUTINE readMemory,
                          PFUNCTION_TABLE_ACCESS_ROUTINE functionTable,
                          PGET_MODULE_BASE_ROUTINE moduleBase,
                          PTRANSLATE_ADDRESS_ROUTINE translate) {
    if (FailsNow("StackWalk")) {
        return FALSE;
    }
    return g_real.stackWalk(machine, process, thread, frame, context, readMemory, functionTable,
                            moduleBase, translate);
}

PVOID WINAPI FakeFunctionTableAccess(HANDLE process, DWORD address) {
    if (FailsNow("SymFunctionTableAccess")) {
        return nullptr;
    }
    return g_real.functionTableAccess(process, address);
}

DWORD WINAPI FakeGetModuleBase(HANDLE process, DWORD address) {
    if (FailsNow("SymGetModuleBase")) {
        return 0;
    }
    return g_real.getModuleBase(process, address);
}

BOOL WINAPI FakeFromAddr(HANDLE process, DWORD64 address, PDWORD64 displacement,
                         PSYMBOL_INFO symbol) {
    // Never reset and counting every call, armed or not: with SymbolsFault the first call ever
    // returns normally and each later one faults before FailsNow, so a faulting call is not
    // counted.
    static int named = 0;
    if (g_failure == Failure::SymbolsFault && ++named > 1) {
        FaultNearNull();
    }
    if (FailsNow("SymFromAddr")) {
        return FALSE;
    }
    return g_real.fromAddr(process, address, displacement, symbol);
}

BOOL WINAPI FakeGetLineFromAddr(HANDLE process, DWORD address, PDWORD displacement,
                                PIMAGEHLP_LINE line) {
    if (FailsNow("SymGetLineFromAddr")) {
        return FALSE;
    }
    return g_real.getLineFromAddr(process, address, displacement, line);
}

BOOL WINAPI FakeMiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
                                  PMINIDUMP_EXCEPTION_INFORMATION exception,
                                  PMINIDUMP_USER_STREAM_INFORMATION streams,
                                  PMINIDUMP_CALLBACK_INFORMATION callback) {
    // Puts the dump signature into the file first, so the file exists with content when the fault
    // hits; the real function is then never reached.
    if (g_failure == Failure::DumpFaults) {
        DWORD written = 0;
        WriteFile(file, "MDMP", 4, &written, nullptr);
        FaultNearNull();
    }
    if (FailsNow("MiniDumpWriteDump")) {
        return FALSE;
    }
    return g_real.miniDumpWriteDump(process, processId, file, type, exception, streams, callback);
}

// ntdll's thread query, which tells where the crashed thread's stack lies.
LONG WINAPI FakeQueryThread(HANDLE thread, int kind, PVOID information, ULONG size,
                            PULONG written) {
    // Fails with an NT status rather than a BOOL, as the wrapped function reports its results that
    // way.
    if (FailsNow("NtQueryInformationThread")) {
        return static_cast<LONG>(0xC0000001); // STATUS_UNSUCCESSFUL
    }
    return g_real.queryThread(thread, kind, information, size, written);
}

// The functions bound by name: the real one is kept, the wrapper handed out.
struct ByName {
    const char* name;
    // A g_real field seen as a void pointer, written through when the name is looked up.
    void** real;
    void* fake;
};

// Lets both tables hold fields of different function-pointer types as one slot type, which needs
// function and data pointers of the same size.
template <class F> void** Slot(F& real) {
    return reinterpret_cast<void**>(&real);
}

template <class F> void* Fake(F fake) {
    return reinterpret_cast<void*>(fake);
}

// Names are compared exactly, and a match from any module is redirected.
const ByName kByName[] = {
    {"SymEnumerateModules", Slot(g_real.enumerateModules), Fake(&FakeEnumerateModules)},
    {"StackWalk", Slot(g_real.stackWalk), Fake(&FakeStackWalk)},
    {"SymFunctionTableAccess", Slot(g_real.functionTableAccess), Fake(&FakeFunctionTableAccess)},
    {"SymGetModuleBase", Slot(g_real.getModuleBase), Fake(&FakeGetModuleBase)},
    {"SymFromAddr", Slot(g_real.fromAddr), Fake(&FakeFromAddr)},
    {"SymGetLineFromAddr", Slot(g_real.getLineFromAddr), Fake(&FakeGetLineFromAddr)},
    {"MiniDumpWriteDump", Slot(g_real.miniDumpWriteDump), Fake(&FakeMiniDumpWriteDump)},
    {"NtQueryInformationThread", Slot(g_real.queryThread), Fake(&FakeQueryThread)},
};

// The real lookup comes first, so an unknown name still yields null and no wrapper is handed out
// for a function that does not exist; a repeated lookup overwrites the slot with the latest
// address.
FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC real = g_real.getProcAddress(module, name);
    // An ordinal is no name.
    if (real == nullptr || reinterpret_cast<ULONG_PTR>(name) >> 16 == 0) {
        return real;
    }
    for (const ByName& entry : kByName) {
        if (std::strcmp(entry.name, name) == 0) {
            *entry.real = reinterpret_cast<void*>(real);
            return reinterpret_cast<FARPROC>(entry.fake);
        }
    }
    return real;
}

// The imports redirected in the child's own module.
struct ByImport {
    const char* name;
    void** real;
    void* fake;
};

// Only the module GetModuleHandleW(nullptr) names is patched; calls from other DLLs reach kernel32
// unchanged.
const ByImport kByImport[] = {
    {"GetProcAddress", Slot(g_real.getProcAddress), Fake(&FakeGetProcAddress)},
    {"CreateFileA", Slot(g_real.createFile), Fake(&FakeCreateFile)},
    {"CreateThread", Slot(g_real.createThread), Fake(&FakeCreateThread)},
    {"K32EnumProcessModules", Slot(g_real.enumProcessModules), Fake(&FakeEnumProcessModules)},
    {"K32GetModuleInformation", Slot(g_real.getModuleInformation), Fake(&FakeGetModuleInformation)},
    {"GetModuleFileNameA", Slot(g_real.getModuleFileName), Fake(&FakeGetModuleFileName)},
    {"ReadProcessMemory", Slot(g_real.readProcessMemory), Fake(&FakeReadProcessMemory)},
};

} // namespace

void InstallFailingCalls(Failure failure) {
    g_failure = failure;
    // Removes an earlier run's note, so a file after this run means this run failed a call.
    DeleteFileA(kFailedCallFile);
    // The address ReplaceImport returns is kept as the real function for the wrapper to call.
    for (const ByImport& entry : kByImport) {
        *entry.real = testhost::ReplaceImport(GetModuleHandleW(nullptr), "kernel32.dll", entry.name,
                                              entry.fake);
    }
}

void ArmFailingCalls(unsigned failAt) {
    // Target and count are set before arming, so a call on another thread during the arm never
    // counts against an old target or an old count; with failAt beyond the calls made, nothing
    // fails and no file appears.
    InterlockedExchange(&g_failAt, static_cast<LONG>(failAt));
    InterlockedExchange(&g_calls, 0);
    InterlockedExchange(&g_armed, 1);
}

} // namespace crashtest
