// The guard that keeps Ravelstone's filter in place of the game's, and the filter itself: one
// report at a time, each complete, and the process always ends afterwards.
#include <cstdint>

#include "host/unique_resource.h"
#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/host_addresses.h"
#include "ravelstone/detour/detour.h"

namespace ravelstone {
namespace {

using SetFilterFn = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

// Ravelstone's own import of the function, taken when the library initialises; the hook makes
// it the trampoline.
SetFilterFn g_setUnhandledExceptionFilter = &SetUnhandledExceptionFilter;

constexpr DWORD kStackOverflow = 0xC00000FD;
// No wait of a crashing thread is unbounded: a report that cannot finish in this time (a dump
// of a huge process on a slow disk takes the longest) gives way to the end of the process.
constexpr DWORD kWaitBoundMs = 120000;
constexpr DWORD kReporterStack = 1u << 20;

// The thread writing a report, 0 when none is.
volatile LONG g_reportWriter = 0;
// Crashes that entered the filter and have not finished their report.
volatile LONG g_crashesInFlight = 0;
volatile LONG g_secondFaultSeen = 0;

bool WithinBound(DWORD start) {
    return GetTickCount() - start < kWaitBoundMs;
}

bool AcquireReport(DWORD self) {
    const DWORD start = GetTickCount();
    while (InterlockedCompareExchange(&g_reportWriter, static_cast<LONG>(self), 0) != 0) {
        if (!WithinBound(start)) {
            return false;
        }
        Sleep(1);
    }
    return true;
}

// The first thread to finish holds the process open until the others have written theirs:
// returning from the filter ends the process.
void WaitForOtherReports() {
    const DWORD start = GetTickCount();
    while (InterlockedCompareExchange(&g_crashesInFlight, 0, 0) != 0 && WithinBound(start)) {
        Sleep(1);
    }
}

LONG ReportSerialised(const CrashingThread& crash) {
    InterlockedIncrement(&g_crashesInFlight);
    LONG result = EXCEPTION_EXECUTE_HANDLER;
    if (AcquireReport(GetCurrentThreadId())) {
        result = WriteCrashReport(crash);
        InterlockedExchange(&g_reportWriter, 0);
    }
    InterlockedDecrement(&g_crashesInFlight);
    WaitForOtherReports();
    return result;
}

// A fault while writing a report: entering the report again would fault again or wait on
// itself. One line says so (unless that faults too), then the process ends.
[[noreturn]] void EndAfterFaultInReport(DWORD code) {
    if (InterlockedExchange(&g_secondFaultSeen, 1) == 0) {
        LogMessage(GetLog(), kLogError, "Fatal error occured while writing the report: 0x%08x",
                   static_cast<unsigned>(code));
    }
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);
}

struct FreshStackReport {
    EXCEPTION_POINTERS* pointers;
    DWORD crashingThread;
    void* havokRouter;
    volatile LONG result;
};

DWORD WINAPI ReportOnFreshStack(void* parameter) {
    auto* job = static_cast<FreshStackReport*>(parameter);
    const host::UniqueHandle thread(
        OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME, FALSE,
                   job->crashingThread));
    const CrashingThread crash = {job->pointers, job->crashingThread, thread.get(),
                                  job->havokRouter};
    InterlockedExchange(&job->result, ReportSerialised(crash));
    return 0;
}

// An exhausted stack has no room for the report: it is written by a new thread while the
// crashing one waits, with as little of its own stack as possible.
LONG ReportFromFreshStack(EXCEPTION_POINTERS* pointers, DWORD self) {
    FreshStackReport job = {pointers, self, CurrentHavokRouter(), EXCEPTION_EXECUTE_HANDLER};
    const host::UniqueHandle reporter(CreateThread(nullptr, kReporterStack, &ReportOnFreshStack,
                                                   &job, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                                   nullptr));
    if (!reporter) {
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const DWORD waited = WaitForSingleObject(reporter.get(), kWaitBoundMs);
    return waited == WAIT_OBJECT_0 ? job.result : EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI ExceptionFilterGuard(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    if (reinterpret_cast<std::uintptr_t>(filter) == HostExceptionFilter) {
        filter = &CrashFilter;
    }
    return g_setUnhandledExceptionFilter(filter);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    if (pointers == nullptr || pointers->ExceptionRecord == nullptr ||
        pointers->ContextRecord == nullptr) {
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const DWORD self = GetCurrentThreadId();
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (static_cast<DWORD>(g_reportWriter) == self) {
        EndAfterFaultInReport(code);
    }
    if (code == kStackOverflow) {
        return ReportFromFreshStack(pointers, self);
    }
    const CrashingThread crash = {pointers, self, GetCurrentThread(), CurrentHavokRouter()};
    return ReportSerialised(crash);
}

void AttachExceptionFilterGuard() {
    BindCrashApis();
    HoldRoomForCrashSave();
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::AttachHook(&g_setUnhandledExceptionFilter, &ExceptionFilterGuard));
}

void DetachExceptionFilterGuard() {
    ReleaseRoomForCrashSave();
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(
        detour::DetachAttachedHook(&g_setUnhandledExceptionFilter, &ExceptionFilterGuard));
}

} // namespace ravelstone
