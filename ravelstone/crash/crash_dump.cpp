// The minidump beside the log, replaced by each crash.
#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/fault_guard.h"

namespace ravelstone {
namespace {

using MiniDumpWriteDumpFn = CrashApis::MiniDumpWriteDumpFn;

constexpr char kDumpPath[] = "data/skse/plugins/Ravelstone.dmp";

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_;
};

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

// The debug-help library reads every module's debug information when the dump sets up its
// symbol handler, one private heap per module; in an address space that is running out that
// is what fails. Loaded on demand instead, the dump needs far less room and the same file.
class DeferredSymbolLoads {
public:
    explicit DeferredSymbolLoads(const CrashApis& apis) : apis_(apis) {
        if (apis_.getOptions != nullptr && apis_.setOptions != nullptr) {
            before_ = apis_.getOptions();
            apis_.setOptions(before_ | SYMOPT_DEFERRED_LOADS);
            changed_ = true;
        }
    }
    ~DeferredSymbolLoads() {
        if (changed_) {
            apis_.setOptions(before_);
        }
    }
    DeferredSymbolLoads(const DeferredSymbolLoads&) = delete;
    DeferredSymbolLoads& operator=(const DeferredSymbolLoads&) = delete;

private:
    const CrashApis& apis_;
    DWORD before_ = 0;
    bool changed_ = false;
};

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
    const DeferredSymbolLoads deferred(apis);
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
        FileHandle file(CreateFileA(kDumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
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
