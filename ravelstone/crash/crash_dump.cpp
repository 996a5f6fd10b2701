// The minidump beside the log, replaced by each crash.
#include "host/unique_resource.h"
#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/fault_guard.h"

namespace ravelstone {
namespace {

using MiniDumpWriteDumpFn = CrashApis::MiniDumpWriteDumpFn;

constexpr char kDumpPath[] = "data/skse/plugins/Ravelstone.dmp";

struct DumpCall {
    MiniDumpWriteDumpFn write;
    HANDLE file;
    MINIDUMP_TYPE type;
    MINIDUMP_EXCEPTION_INFORMATION* exception;
    DWORD error;
};

void CallMiniDumpWriteDump(void* parameter) {
    auto* call = static_cast<DumpCall*>(parameter);
    SetLastError(ERROR_SUCCESS);
    if (!call->write(GetCurrentProcess(), GetCurrentProcessId(), call->file, call->type,
                     call->exception, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        call->error = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
}

// The error of a failed dump: its own code, the one of the missing library function, or the
// code of a fault inside the library (it faults instead of failing when it cannot grow its
// heap).
DWORD WriteDumpTo(HANDLE file, EXCEPTION_POINTERS* pointers, DWORD threadId, bool fullMemory) {
    const CrashApis& apis = BindCrashApis();
    if (apis.miniDumpWriteDump == nullptr) {
        return ERROR_PROC_NOT_FOUND;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = threadId;
    exception.ExceptionPointers = pointers;
    exception.ClientPointers = FALSE;
    DumpCall call = {apis.miniDumpWriteDump, file,
                     fullMemory ? MiniDumpWithFullMemory : MiniDumpNormal, &exception,
                     ERROR_SUCCESS};
    // The debug-help library reads every module's debug information when the dump sets up its
    // symbol handler, one private heap per module; in an address space that is running out that
    // is what fails. Loaded on demand instead, the dump needs far less room and the same file.
    // Whoever set the options before finds them as they were.
    const bool canDefer = apis.getOptions != nullptr && apis.setOptions != nullptr;
    const DWORD optionsBefore = canDefer ? apis.getOptions() : 0;
    if (canDefer) {
        static_cast<void>(apis.setOptions(optionsBefore | SYMOPT_DEFERRED_LOADS)); // the old ones
    }
    const host::ScopeExit restoreOptions([&] {
        if (canDefer) {
            static_cast<void>(apis.setOptions(optionsBefore)); // the options just set
        }
    });
    DWORD faultCode = 0;
    if (!CallGuarded(&CallMiniDumpWriteDump, &call, faultCode)) {
        return faultCode;
    }
    return call.error;
}

} // namespace

void WriteCrashDump(EXCEPTION_POINTERS* pointers, bool fullMemory) {
    WriteCrashDump(pointers, GetCurrentThreadId(), fullMemory);
}

// The line says the dump was saved only when it was: a player asked for it must not look for a
// file that is empty or missing.
void WriteCrashDump(EXCEPTION_POINTERS* pointers, DWORD threadId, bool fullMemory) {
    DWORD error = ERROR_SUCCESS;
    bool created = false;
    {
        const host::UniqueFileHandle file(CreateFileA(
            kDumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        created = file.valid();
        error = created ? WriteDumpTo(file.get(), pointers, threadId, fullMemory) : GetLastError();
    }
    // What a failed dump leaves is empty or cut short: no file is better than one that looks
    // like the dump.
    if (error != ERROR_SUCCESS && created) {
        DeleteFileA(kDumpPath);
    }
    if (error == ERROR_SUCCESS) {
        LogMessage(GetLog(), kLogError, "Minidump saved in Ravelstone.dmp");
    } else {
        LogMessage(GetLog(), kLogError, "Minidump not saved in Ravelstone.dmp: error 0x%08x",
                   static_cast<unsigned>(error));
    }
}

} // namespace ravelstone
