// The call stack: the debug-help library walks the crashing thread's stack from the exception's
// context; one line per frame with the module and, where known, function, file and line.
#include "ravelstone/crash/call_stack.h"

#include <cstring>

#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"

namespace ravelstone {
namespace {

constexpr DWORD kMaxSymbolName = 1024;
// A damaged stack can make the walk go round in circles; the report must still end. No real
// 32-bit stack holds more frames than this.
constexpr unsigned kMaxFrames = 65536;

struct SymbolRecord {
    SYMBOL_INFO info;
    char name[kMaxSymbolName];
};

const char* NameOf(const ModuleNameTable& table, DWORD base) {
    const auto found = base != 0 ? table.find(base) : table.end();
    return found != table.end() ? found->second.c_str() : "";
}

void LogFrame(const CrashApis& apis, HANDLE process, const ModuleNameTable& modules, DWORD pc) {
    Log* log = GetLog();
    const char* module =
        NameOf(modules, apis.getModuleBase != nullptr ? apis.getModuleBase(process, pc) : 0);
    SymbolRecord symbol;
    std::memset(&symbol, 0, sizeof symbol);
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol.info.MaxNameLen = kMaxSymbolName;
    if (apis.fromAddr == nullptr || !apis.fromAddr(process, pc, nullptr, &symbol.info)) {
        LogMessage(log, kLogError, "\t%s : 0x%08x", module, static_cast<unsigned>(pc));
        return;
    }
    // The name may fill the whole room without its terminator.
    symbol.name[kMaxSymbolName - 1] = '\0';
    IMAGEHLP_LINE line;
    std::memset(&line, 0, sizeof line);
    line.SizeOfStruct = sizeof line;
    DWORD displacement = 0;
    if (apis.getLineFromAddr != nullptr &&
        apis.getLineFromAddr(process, pc, &displacement, &line) && line.FileName != nullptr) {
        LogMessage(log, kLogError, "\t%s : %s in %s line %u", module, symbol.info.Name,
                   line.FileName, static_cast<unsigned>(line.LineNumber));
    } else {
        LogMessage(log, kLogError, "\t%s : %s", module, symbol.info.Name);
    }
}

} // namespace

static_assert(sizeof(IMAGEHLP_LINE) == 20, "the 32-bit line record");

BOOL CALLBACK AddModuleName(PCSTR name, ULONG base, PVOID table) {
    static_cast<ModuleNameTable*>(table)->emplace(static_cast<std::uint32_t>(base),
                                                  name != nullptr ? name : "");
    return TRUE;
}

void LogCallStack(const CONTEXT& context) {
    LogCallStack(context, GetCurrentThread());
}

void LogCallStack(const CONTEXT& context, HANDLE thread) {
    STACKFRAME frame;
    std::memset(&frame, 0, sizeof frame);
    frame.AddrPC.Offset = context.Eip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context.Esp;
    frame.AddrStack.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context.Ebp;
    frame.AddrFrame.Mode = AddrModeFlat;
    LogMessage(GetLog(), kLogError,
               "Call Stack (Skyrim ignored the frame pointer register (ebp) so it may not "
               "correct) :");
    const HANDLE process = GetCurrentProcess();
    const CrashApis& apis = BindCrashApis();
    ModuleNameTable modules;
    const bool ownHandler = ListSymbolHandlerModules(apis, process, modules);
    if (apis.stackWalk == nullptr) {
        return;
    }
    // The walk rewrites the context it is given; the minidump written afterwards must still
    // show the crashing thread's registers as they were.
    CONTEXT walked = context;
    for (unsigned frames = 0; frames < kMaxFrames; ++frames) {
        if (!apis.stackWalk(IMAGE_FILE_MACHINE_I386, process, thread, &frame, &walked, nullptr,
                            apis.functionTableAccess, apis.getModuleBase, nullptr) ||
            frame.AddrPC.Offset == 0) {
            return;
        }
        if (ownHandler) {
            AddFrameModule(apis, process, frame.AddrPC.Offset, modules);
        }
        LogFrame(apis, process, modules, frame.AddrPC.Offset);
    }
}

} // namespace ravelstone
