// Each test case of a stand-in host program runs as a scenario: its own process, started from
// a copy of the program in a fresh folder that is both the exe's folder and the current
// directory, so the plug-ins' INI and log paths land there.
#pragma once

#include <string>

namespace testhost {

// Runs every selected test case in its own scenario process; returns the exit code.
int RunScenarios(int argc, char** argv);

// True inside a scenario process.
bool InScenario();

// The exit code of a scenario whose case reported itself skipped (GTEST_SKIP): the parent counts
// it as skipped, never as passed.
inline constexpr int kScenarioSkipped = 0x534B4950;

// The scenario's exit code for gtest's result of its one case.
int ScenarioExitCode(int gtestResult);

// gtest's filter syntax: positive patterns, then optionally '-' and negative ones, ':'-separated.
bool FilterMatches(const std::string& filter, const std::string& name);

} // namespace testhost
