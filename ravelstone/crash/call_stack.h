// The call-stack section's module-name table, and the symbol handler it is filled from.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <windows.h>

#include "ravelstone/crash/crash_apis.h"

namespace ravelstone {

// Module base -> name, as the symbol handler lists them; the first name of a base is kept.
using ModuleNameTable = std::unordered_map<std::uint32_t, std::string>;

// The module-enumeration callback: records the pair and goes on.
BOOL CALLBACK AddModuleName(PCSTR name, ULONG base, PVOID table);

// Fills table from the symbol handler's module list for process. A handler that someone set
// up is used as it is found: nothing in it changes, and the result is false. When nobody set
// one up (it has no list for the process), sets one up for the rest of the process's life with
// deferred symbol loads and undecorated names, but without listing every module, and returns
// true: the walk then adds each module that a frame lies in (AddFrameModule). A set-up that
// fails leaves the handler as it was and returns false.
bool ListSymbolHandlerModules(const CrashApis& apis, HANDLE process, ModuleNameTable& table);

// For a handler that ListSymbolHandlerModules set up: gives it the module that holds address,
// if it does not know it yet, and names that module in table. An address in no module changes
// nothing.
void AddFrameModule(const CrashApis& apis, HANDLE process, DWORD address, ModuleNameTable& table);

} // namespace ravelstone
