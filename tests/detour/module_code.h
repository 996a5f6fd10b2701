// A loaded module's executable sections and the functions it exports from them, and copies of
// those sections' bytes to compare with later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace detourtest {

struct CodeRange {
    std::uintptr_t start;
    std::size_t size;
};

struct ModuleCode {
    std::string name;
    HMODULE module;
    std::vector<CodeRange> ranges; // the sections marked executable
};

struct ExportedFunction {
    std::string name; // "#ordinal" for an export without a name
    std::uintptr_t address;
};

// The module's executable sections (its headers are the loader's, trusted).
ModuleCode ReadModuleCode(const char* name, HMODULE module);

bool InCode(const ModuleCode& code, std::uintptr_t address);

// Exports that lie in executable sections; forwarders and data exports are left out.
std::vector<ExportedFunction> ExportedFunctions(const ModuleCode& code);

// The bytes of every executable section, in the order of ranges.
std::vector<std::vector<std::uint8_t>> CopyCode(const ModuleCode& code);

} // namespace detourtest
