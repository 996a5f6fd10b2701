// The process's modules for the report's last sections: where each image lies, its file name and
// the file version its version resource gives, all read without the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelstone {

struct ModuleSpan {
    std::uintptr_t base, end; // end: the first byte after the image
};

struct ModuleTable {
    static constexpr std::size_t kMaxModules = 1024;
    ModuleSpan spans[kMaxModules]; // sorted by base
    std::size_t count;
    unsigned long listError; // 0, or why the process's module list could not be had
};

// Lists the process's modules into a table of its own (one report at a time uses it).
const ModuleTable& ListProcessModules();

// The module whose image holds address, or null.
const ModuleSpan* ModuleHolding(const ModuleTable& table, std::uintptr_t address);

// The module's file name without its folder, cut to fit size; "?" when it cannot be had.
void ModuleFileName(std::uintptr_t base, char* out, std::size_t size);

// The four parts of the file version in the image's version resource; false when it has none.
bool ModuleFileVersion(const ModuleSpan& module, unsigned (&version)[4]);

} // namespace ravelstone
