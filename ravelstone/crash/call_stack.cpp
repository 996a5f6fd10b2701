// The call stack: the debug-help library walks the crashing thread's stack from the exception's
// context; one line per frame with the module and, where known, function, file and line.
#include "ravelstone/crash/call_stack.h"

#include <cstring>
#include <new>

#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/fault_guard.h"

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

namespace {

// What the guarded walk needs; it lives in LogCallStack's frame, so a fault that ends the walk
// leaves it intact.
struct FrameWalk {
    const CONTEXT* context;
    HANDLE thread;
    HANDLE process;
    const CrashApis* apis;
    ModuleNameTable* modules;
    bool ownHandler; // the report set the symbol handler up and adds the frames' modules
    DWORD error;     // set when the walk ends early for want of memory
};

void ListModules(void* argument) {
    auto& walk = *static_cast<FrameWalk*>(argument);
    try {
        walk.ownHandler = ListSymbolHandlerModules(*walk.apis, walk.process, *walk.modules);
    } catch (const std::bad_alloc&) {
        walk.ownHandler = false;
    }
}

void WalkFrames(void* argument) {
    auto& walk = *static_cast<FrameWalk*>(argument);
    const CrashApis& apis = *walk.apis;
    // The module table grows as frames are named: in a process that has run out of memory that
    // can throw, and nothing may leave the crash filter.
    try {
        if (apis.stackWalk == nullptr) {
            return;
        }
        STACKFRAME frame;
        std::memset(&frame, 0, sizeof frame);
        frame.AddrPC.Offset = walk.context->Eip;
        frame.AddrPC.Mode = AddrModeFlat;
        frame.AddrStack.Offset = walk.context->Esp;
        frame.AddrStack.Mode = AddrModeFlat;
        frame.AddrFrame.Offset = walk.context->Ebp;
        frame.AddrFrame.Mode = AddrModeFlat;
        // The walk rewrites the context it is given; the minidump written afterwards must still
        // show the crashing thread's registers as they were.
        CONTEXT walked = *walk.context;
        for (unsigned frames = 0; frames < kMaxFrames; ++frames) {
            if (!apis.stackWalk(IMAGE_FILE_MACHINE_I386, walk.process, walk.thread, &frame, &walked,
                                nullptr, apis.functionTableAccess, apis.getModuleBase, nullptr) ||
                frame.AddrPC.Offset == 0) {
                return;
            }
            if (walk.ownHandler) {
                AddFrameModule(apis, walk.process, frame.AddrPC.Offset, *walk.modules);
            }
            LogFrame(apis, walk.process, *walk.modules, frame.AddrPC.Offset);
        }
    } catch (const std::bad_alloc&) {
        walk.error = static_cast<DWORD>(E_OUTOFMEMORY);
    }
}

} // namespace

void LogCallStack(const CONTEXT& context, HANDLE thread) {
    LogMessage(GetLog(), kLogError,
               "Call Stack (Skyrim ignored the frame pointer register (ebp) so it may not "
               "correct) :");
    const CrashApis& apis = BindCrashApis();
    ModuleNameTable modules;
    FrameWalk walk{&context, thread, GetCurrentProcess(), &apis, &modules, false, 0};
    // The debug-help library allocates as it sets itself up and loads a module's symbols; in an
    // address space that has run out it can fault inside itself. A set-up that faults is one
    // that failed: the frames are walked without names, with the options as they were.
    const DWORD options = apis.getOptions != nullptr ? apis.getOptions() : 0;
    DWORD faultCode = 0;
    if (!CallGuarded(&ListModules, &walk, faultCode)) {
        if (apis.setOptions != nullptr) {
            apis.setOptions(options);
        }
        walk.ownHandler = false;
        modules.clear();
    }
    // A fault while walking ends the call stack, not the report: the dump and the save follow.
    if (!CallGuarded(&WalkFrames, &walk, faultCode)) {
        walk.error = faultCode;
    }
    if (walk.error != 0) {
        LogMessage(GetLog(), kLogError, "Call stack not complete: error 0x%08x",
                   static_cast<unsigned>(walk.error));
    }
}

} // namespace ravelstone
