// The crashes the crash child can be asked for, and what it tells its parent.
#pragma once

#include <cstdint>

namespace crashtest {

inline constexpr char kChildRead[] = "read";   // game code reads 0x10
inline constexpr char kChildWrite[] = "write"; // game code writes 0x20
inline constexpr char kChildThrow[] = "throw"; // the game's runtime throws game::out_of_cheese
inline constexpr char kChildStackOverflow[] = "stack-overflow";
inline constexpr char kChildTwoThreads[] = "two-threads"; // a read and a write together
inline constexpr char kChildFaultInReport[] = "fault-in-report";
inline constexpr char kChildStackOverflowFaultInReport[] = "stack-overflow-fault-in-report";
inline constexpr char kChildSaveFaults[] = "save-faults";  // a read, then the save writes 0x30
inline constexpr char kChildInPlugin[] = "in-plugin";      // the plug-in's FaultAtEntry writes 0x20
inline constexpr char kChildInSystem[] = "in-system";      // msvcrt's strlen reads from 0x10
inline constexpr char kChildInNoModule[] = "in-no-module"; // a call to address 0x10
// A write with registers and stack words the test chose (planted_values.h); the second one with
// a page check that calls an unreadable page readable.
inline constexpr char kChildPlantedValues[] = "planted-values";
inline constexpr char kChildPlantedValuesLyingPageCheck[] = "planted-values-lying-page-check";

// The plug-in DLL of kChildInPlugin, beside the child.
inline constexpr char kCrashPlugin[] = "crash_plugin.dll";
// A read with the address space full: no free block of the second argument's MiB is left. An
// optional third argument gives back that many MiB of it just before the crash.
inline constexpr char kChildReadWithoutRoom[] = "read-without-room";
// A read whose minidump call faults inside the library after writing the file's first bytes.
inline constexpr char kChildDumpFaults[] = "dump-faults";
// A read whose call stack faults inside the library while it names the second frame.
inline constexpr char kChildSymbolsFault[] = "symbols-fault";
// A read with dump and save switched on whose Nth fallible call fails (the second argument,
// 0 for none); see failing_calls.h.
inline constexpr char kChildFailingCall[] = "failing-call";

// A read in code above 2 GiB, in a large-address-aware child whose low 2 GiB were taken before
// the guard was installed (crash_child_laa.exe).
inline constexpr char kChildPastTwoGiB[] = "past-2gib";
inline constexpr char kLargeAddressChild[] = "crash_child_laa.exe";

// The game's code that faults.
inline constexpr std::uintptr_t kGameReadSite = 0x00CAC000;
inline constexpr std::uintptr_t kGameWriteSite = 0x00CAC100;

// One thread id per line, written just before that thread crashes.
inline constexpr char kCrashingThreadsFile[] = "crashing_threads.txt";

// Exit codes of a child that did not crash as asked.
inline constexpr int kChildUsage = 90;
inline constexpr int kChildNoGuard = 91;
inline constexpr int kChildDidNotCrash = 92;
inline constexpr int kChildCannotFill = 93;
inline constexpr int kChildNoSeam = 94;

} // namespace crashtest
