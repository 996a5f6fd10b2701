// A crash whose registers and first stack words the test sets to values the report must read:
// objects of planted classes, texts, code in the program and in a DLL, and values that point at
// nothing or at class information that is wrong. Before it crashes, the child writes what the
// report should say of each value, and the module list as the system gives it.
#pragma once

#include <cstdint>

namespace crashtest {

// "<where> <value> <reading>" per line: where is a register name ("EAX") or a stack word
// ("ESP+0x004"); reading is empty when the report must say nothing of the value.
inline constexpr char kPlantedValuesFile[] = "planted_values.txt";
// "<base> <size> <file version or -> <file name>" per module, in the system's list order.
inline constexpr char kChildModulesFile[] = "child_modules.txt";
// Written when the page check was told that the unreadable page can be read.
inline constexpr char kPageCheckLiedFile[] = "page_check_lied.txt";

// The game's code that loads the registers, pushes the stack words and writes to 0x10.
inline constexpr std::uintptr_t kGamePlantedValuesSite = 0x00CAC200;

// Plants the values and crashes. With lyingPageCheck the system's page query calls the
// unreadable page readable, so the report's read of it faults and its guard must hold.
void CrashWithPlantedValues(bool lyingPageCheck);

} // namespace crashtest
