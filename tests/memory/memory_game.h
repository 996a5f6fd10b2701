// The stand-in game for the memory fixes' tests: every function the subsystem hooks planted at
// its address with a real prologue and its own convention, the subsystem installed as the load
// step installs it, and the log read back.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace memtest {

// Calls that reached a planted stand-in which the test did not replace.
extern std::atomic<int> g_standInCalls;

// Plants a counting stand-in at every hooked address; tests plant their own over it.
void PlantHookTargets();

// Creates the scenario's "data/skse/plugins" folder, so the log is written there and can be read
// back (without it the log goes to standard error).
void CreatePluginFolder();

// "[Memory]" keys for the scenario's INI file, e.g. "FixInfiniteLoad=0\n".
void WriteMemoryIni(const std::string& keys);

// One transaction, as the load step runs it: the memory installation, the release switch read,
// the guards and the release hook; fails the test when the commit fails.
void InstallMemorySubsystem();

// The log's lines with the "[time stamp]" of each levelled line removed.
std::vector<std::string> LogLines();

} // namespace memtest
