// What a value of the crashed thread (a register, a stack word) points at, as the report shows
// it: "module+0xoffset" or "stack+0xoffset" (from ESP), then the class of an object or a text
// in quotes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ravelstone/crash/module_table.h"

namespace ravelstone {

// The crashed thread's stack: from its lowest committed byte up to (not including) its base.
struct StackSpan {
    std::uintptr_t low, high;
    std::uintptr_t esp;
};

// Enough for a file name, an offset, a class name and a cut text.
inline constexpr std::size_t kReadingSize = 640;

// Writes what value points at into out (kReadingSize bytes); empty when it points at nothing
// the report can name.
void ReadValue(std::uint32_t value, const ModuleTable& modules, const StackSpan& stack,
               char (&out)[kReadingSize]);

} // namespace ravelstone
