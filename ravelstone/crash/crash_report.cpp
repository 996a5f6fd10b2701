// The crash report: its lines in their fixed order, then the call stack, the physics heap
// statistics, the minidump, the save, and the registers, stack words and modules.
#include "ravelstone/crash/crash_report.h"

#include <cstdint>

#include <psapi.h>

#include "ravelstone/core/log.h"
#include "ravelstone/core/settings.h"

namespace ravelstone {
namespace {

constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kThrownObject = 0xE06D7363;
constexpr DWORD kMaxModules = 1024;

// The module whose image holds address, 0 when none does; the last match wins.
HMODULE ModuleHolding(std::uintptr_t address) {
    HMODULE modules[kMaxModules] = {};
    DWORD needed = 0;
    const HANDLE process = GetCurrentProcess();
    if (!K32EnumProcessModules(process, modules, sizeof modules, &needed)) {
        return nullptr;
    }
    DWORD count = needed / sizeof(HMODULE);
    if (count > kMaxModules) {
        count = kMaxModules;
    }
    HMODULE holder = nullptr;
    for (DWORD i = 0; i < count; ++i) {
        MODULEINFO info = {};
        if (!K32GetModuleInformation(process, modules[i], &info, sizeof info)) {
            continue;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
        if (base <= address && address - base < info.SizeOfImage) {
            holder = modules[i];
        }
    }
    return holder;
}

} // namespace

CrashSettings ReadCrashSettings() {
    CrashSettings settings;
    settings.fullMemory = ReadSettingNow(Setting::MiniDumpWithFullMemory);
    settings.autoSave = ReadSettingNow(Setting::AutoSaveGame);
    settings.reportToWindows = ReadSettingNow(Setting::ReportToWindows);
    return settings;
}

LONG WriteCrashReport(EXCEPTION_POINTERS* pointers) {
    const CrashingThread crash = {pointers, GetCurrentThreadId(), GetCurrentThread(),
                                  CurrentHavokRouter()};
    return WriteCrashReport(crash);
}

LONG WriteCrashReport(const CrashingThread& crash) {
    Log* log = GetLog();
    const EXCEPTION_RECORD& record = *crash.pointers->ExceptionRecord;
    LogMessage(log, kLogError, "Fatal error occured");
    const CrashSettings settings = ReadCrashSettings();

    const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    const HMODULE module = ModuleHolding(address);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    LogMessage(log, kLogError, "Code : 0x%08x", static_cast<unsigned>(record.ExceptionCode));
    LogMessage(log, kLogError, "Flag : 0x%08x", static_cast<unsigned>(record.ExceptionFlags));
    LogMessage(log, kLogError, "Module : %s", path);
    LogMessage(log, kLogError, "Address : 0x%08x", static_cast<unsigned>(address));
    LogMessage(log, kLogError, "Module Address : 0x%08x",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(module)));

    if (record.ExceptionCode == kAccessViolation) {
        LogMessage(log, kLogError, "AccessViolation, try to %s 0x%08x failed",
                   record.ExceptionInformation[0] != 0 ? "write" : "read",
                   static_cast<unsigned>(record.ExceptionInformation[1]));
    } else if (record.ExceptionCode == kThrownObject) {
        LogThrownTypeName(record);
    }

    LogCallStack(*crash.pointers->ContextRecord, crash.handle);
    LogHavokHeapStatistics(crash.havokRouter);
    WriteCrashDump(crash.pointers, crash.id, settings.fullMemory);
    // A crash of the save itself gets its report, but a second save would only crash again.
    if (settings.autoSave && !OnCrashSaveThread()) {
        SaveGameOnCrash();
    }
    // After the dump and the save, which nothing may delay.
    LogCrashSections(*crash.pointers->ContextRecord, crash.handle);
    return settings.reportToWindows ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
}

} // namespace ravelstone
