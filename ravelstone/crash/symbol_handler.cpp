// The symbol handler the call stack names its frames with. Only a handler that nobody set up is
// set up here; one that the game or a mod set up keeps its options and its module list.
#include "ravelstone/crash/call_stack.h"

#include <psapi.h>

namespace ravelstone {
namespace {

// Deferred loads: a game has a hundred modules or more, and only the few on the stack need
// their symbols. Undecorated names: a report is read by people.
constexpr DWORD kOwnOptions = SYMOPT_DEFERRED_LOADS | SYMOPT_UNDNAME;

// Set once a report has set the handler up; it is never cleaned up (the process is ending), and
// a later report (another thread's crash) goes on adding modules to it. Reports are written one
// at a time.
bool g_ownHandler = false;

bool SetUp(const CrashApis& apis, HANDLE process) {
    if (apis.initialize == nullptr || apis.getOptions == nullptr || apis.setOptions == nullptr ||
        apis.loadModule == nullptr) {
        return false;
    }
    const DWORD options = apis.getOptions();
    apis.setOptions(options | kOwnOptions);
    // Without the module list: loading it whole costs each module a file mapping (tens of
    // milliseconds each under Wine), which a report of a large process cannot afford.
    if (!apis.initialize(process, nullptr, FALSE)) {
        apis.setOptions(options);
        return false;
    }
    return true;
}

} // namespace

bool ListSymbolHandlerModules(const CrashApis& apis, HANDLE process, ModuleNameTable& table) {
    if (apis.enumerateModules == nullptr) {
        return false;
    }
    // The list can be had only from a handler that is set up for this process.
    if (apis.enumerateModules(process, &AddModuleName, &table)) {
        return g_ownHandler;
    }
    g_ownHandler = SetUp(apis, process);
    return g_ownHandler;
}

void AddFrameModule(const CrashApis& apis, HANDLE process, DWORD address, ModuleNameTable& table) {
    if (apis.getModuleBase == nullptr || apis.getModuleBase(process, address) != 0) {
        return;
    }
    // Found by the address space alone, not by the loader's lists: the crashing thread may hold
    // the loader's lock, or another thread may hold it for ever.
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &region,
                     sizeof region) == 0 ||
        region.Type != MEM_IMAGE) {
        return;
    }
    const auto module = static_cast<HMODULE>(region.AllocationBase);
    char path[MAX_PATH] = {};
    if (K32GetModuleFileNameExA(process, module, path, MAX_PATH) == 0) {
        return;
    }
    const auto base = static_cast<DWORD64>(reinterpret_cast<std::uintptr_t>(module));
    if (apis.loadModule(process, nullptr, path, nullptr, base, 0) != 0) {
        apis.enumerateModules(process, &AddModuleName, &table);
    }
}

} // namespace ravelstone
