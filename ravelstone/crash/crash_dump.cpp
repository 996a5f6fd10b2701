// The minidump beside the log, replaced by each crash.
#include "ravelstone/core/log.h"
#include "ravelstone/core/unique_resource.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"

namespace ravelstone {
namespace {

constexpr char kDumpPath[] = "data/skse/plugins/Ravelstone.dmp";

// The error of a failed dump: its own code, or the one of the missing library function.
DWORD WriteDump(EXCEPTION_POINTERS* pointers, DWORD threadId, bool fullMemory) {
    const UniqueFileHandle file(CreateFileA(kDumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return GetLastError();
    }
    const auto write = BindCrashApis().miniDumpWriteDump;
    if (write == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = threadId;
    exception.ExceptionPointers = pointers;
    exception.ClientPointers = FALSE;
    const MINIDUMP_TYPE type = fullMemory ? MiniDumpWithFullMemory : MiniDumpNormal;
    SetLastError(ERROR_SUCCESS);
    if (!write(GetCurrentProcess(), GetCurrentProcessId(), file.get(), type, &exception, nullptr,
               nullptr)) {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

} // namespace

void WriteCrashDump(EXCEPTION_POINTERS* pointers, bool fullMemory) {
    WriteCrashDump(pointers, GetCurrentThreadId(), fullMemory);
}

// The line says the dump was saved only when it was: a player asked for it must not look for a
// file that is empty or missing.
void WriteCrashDump(EXCEPTION_POINTERS* pointers, DWORD threadId, bool fullMemory) {
    const DWORD error = WriteDump(pointers, threadId, fullMemory);
    if (error == ERROR_SUCCESS) {
        LogMessage(GetLog(), kLogError, "Minidump saved in Ravelstone.dmp");
    } else {
        LogMessage(GetLog(), kLogError, "Minidump not saved in Ravelstone.dmp: error 0x%08x",
                   static_cast<unsigned>(error));
    }
}

} // namespace ravelstone
