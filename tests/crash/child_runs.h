// Running the crash child and reading the reports its crash leaves in the log.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "tests/crash/report_files.h"

namespace crashtest {

using Lines = std::vector<std::string>;

// (Appending in steps: GCC 12 warns wrongly about a literal joined to a string with +.)
std::string Joined(const char* prefix, const std::string& value);

struct ChildEnd {
    bool ended;
    DWORD exitCode;
};

// Runs the crash child (or another child program of the crash tests) from the scenario's folder,
// so that its INI, log and dump are there.
ChildEnd RunChild(const char* crash, const std::string& argument = "",
                  const char* child = "crash_child.exe");

// The ids the child wrote to kCrashingThreadsFile.
std::vector<DWORD> CrashingThreads();

// The log cut into reports, each from its "Fatal error occured" on; a run of call-stack frame
// lines becomes one "<frames>" line so that reports compare whole. The last sections (registers,
// stack words, modules) are left out unless asked for; they are then kept whole.
std::vector<Lines> Reports(bool keepFrames = false, bool keepSections = false);

std::string ChildPath();

inline const std::string kCallStack =
    "ERROR: Call Stack (Skyrim ignored the frame pointer register (ebp) so it may not correct) :";

} // namespace crashtest
