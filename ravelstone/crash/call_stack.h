// The call-stack section's module-name table.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <windows.h>

namespace ravelstone {

// Module base -> name, as the symbol handler lists them; the first name of a base is kept.
using ModuleNameTable = std::unordered_map<std::uint32_t, std::string>;

// The module-enumeration callback: records the pair and goes on.
BOOL CALLBACK AddModuleName(PCSTR name, ULONG base, PVOID table);

} // namespace ravelstone
