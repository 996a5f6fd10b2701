// The report's last sections, after the dump and the save: the crashed thread's registers and
// stack words by what they point at, and every module with its base and version. Players post
// logs, not dumps; these lines are what names the culprit in most of them. All of it runs from
// fixed buffers and guarded reads: the heap or any pointer may be what crashed.
#include <cstring>

#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/memory_peek.h"
#include "ravelstone/crash/module_table.h"
#include "ravelstone/crash/register_table.h"
#include "ravelstone/crash/value_reading.h"

namespace ravelstone {
namespace {

constexpr unsigned kMaxStackWords = 256;
constexpr int kThreadBasicInformation = 0;

// NtQueryInformationThread's basic record (32-bit).
struct ThreadBasics {
    LONG exitStatus;
    std::uintptr_t teb;
    std::uintptr_t clientId[2];
    std::uintptr_t affinity;
    LONG priority, basePriority;
};

// The crashed thread's stack from its thread block, which the writing thread can read too (a
// report for an exhausted stack is written by another thread). Without it: the region ESP
// lies in.
StackSpan StackOf(const CONTEXT& context, HANDLE thread) {
    StackSpan stack{context.Esp, context.Esp, context.Esp};
    const auto query = BindCrashApis().queryThread;
    ThreadBasics basics{};
    NT_TIB block{};
    if (query != nullptr && thread != nullptr &&
        query(thread, kThreadBasicInformation, &basics, sizeof basics, nullptr) >= 0 &&
        Peek(basics.teb, block)) {
        const auto base = reinterpret_cast<std::uintptr_t>(block.StackBase);
        const auto limit = reinterpret_cast<std::uintptr_t>(block.StackLimit);
        if (limit < base && context.Esp < base) {
            stack.low = limit;
            stack.high = base;
            // ESP may lie below the limit when the stack ran out, but not below the stack's
            // reservation.
            MEMORY_BASIC_INFORMATION reserved;
            if (context.Esp < limit &&
                VirtualQuery(reinterpret_cast<const void*>(limit), &reserved, sizeof reserved) !=
                    0 &&
                context.Esp >= reinterpret_cast<std::uintptr_t>(reserved.AllocationBase)) {
                stack.low = context.Esp;
            }
            return stack;
        }
    }
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(context.Esp), &region, sizeof region) != 0) {
        stack.low = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        stack.high = stack.low + region.RegionSize;
    }
    return stack;
}

void LogRegisters(const CONTEXT& context, const ModuleTable& modules, const StackSpan& stack) {
    Log* log = GetLog();
    LogMessage(log, kLogError, "Registers:");
    char reading[kReadingSize];
    for (const RegisterRow& row : kReportedRegisters) {
        DWORD value;
        std::memcpy(&value, reinterpret_cast<const char*>(&context) + row.offset, sizeof value);
        reading[0] = '\0';
        if (row.pointsAtMemory) {
            ReadValue(value, modules, stack, reading);
        }
        if (reading[0] != '\0') {
            LogMessage(log, kLogError, "\t%s 0x%08x %s", row.name, static_cast<unsigned>(value),
                       reading);
        } else {
            LogMessage(log, kLogError, "\t%s 0x%08x", row.name, static_cast<unsigned>(value));
        }
    }
}

void LogStackWords(const ModuleTable& modules, const StackSpan& stack) {
    Log* log = GetLog();
    LogMessage(log, kLogError, "Stack (words from ESP that point at something):");
    char reading[kReadingSize];
    for (unsigned i = 0; i < kMaxStackWords; ++i) {
        const std::uintptr_t at = stack.esp + i * sizeof(DWORD);
        DWORD word;
        if (at < stack.esp || at >= stack.high || stack.high - at < sizeof word) {
            break;
        }
        if (!Peek(at, word)) {
            continue;
        }
        ReadValue(word, modules, stack, reading);
        if (reading[0] != '\0') {
            LogMessage(log, kLogError, "\tESP+0x%03x 0x%08x %s",
                       static_cast<unsigned>(at - stack.esp), static_cast<unsigned>(word), reading);
        }
    }
}

void LogModules(const ModuleTable& modules) {
    Log* log = GetLog();
    LogMessage(log, kLogError, "Modules:");
    if (modules.listError != 0) {
        LogMessage(log, kLogError, "\tModule list not available: error 0x%08x",
                   static_cast<unsigned>(modules.listError));
    }
    for (std::size_t i = 0; i < modules.count; ++i) {
        const ModuleSpan& module = modules.spans[i];
        char name[MAX_PATH];
        ModuleFileName(module.base, name, sizeof name);
        unsigned version[4];
        char versionText[24] = "";
        if (ModuleFileVersion(module, version)) {
            std::snprintf(versionText, sizeof versionText, "%u.%u.%u.%u", version[0], version[1],
                          version[2], version[3]);
        }
        LogMessage(log, kLogError, "\t0x%08x-0x%08x %-16s %s", static_cast<unsigned>(module.base),
                   static_cast<unsigned>(module.end), versionText, name);
    }
}

} // namespace

void LogCrashSections(const CONTEXT& context, HANDLE thread) {
    ForgetPeekedPages();
    const ModuleTable& modules = ListProcessModules();
    const StackSpan stack = StackOf(context, thread);
    LogRegisters(context, modules, stack);
    LogStackWords(modules, stack);
    LogModules(modules);
}

} // namespace ravelstone
