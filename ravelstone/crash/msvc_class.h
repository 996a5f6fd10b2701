// The class of an object built by Microsoft's compiler with run-time type information (the game
// and most plug-ins), found from the object's first word as the report reads a register or a
// stack word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ravelstone/crash/module_table.h"

namespace ravelstone {

// Writes the undecorated class name ("class GameActor") of the object at address into out;
// false, out empty, unless every step of the layout reads and looks as the compiler writes it.
bool ClassOfObject(std::uintptr_t address, const ModuleTable& modules, char* out, std::size_t size);

} // namespace ravelstone
