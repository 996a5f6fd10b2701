// The engine routine replacements' steps in Ravelstone's start-up and detach.
#pragma once

#include <cstdint>

#include "ravelstone/core/settings.h"

namespace ravelstone {

// Writes the jump at the wait site to the sleep cave (at once; never undone).
void InstallSleepCave();

// When "fix3rdPersonCameraScale" is set, queues the hook on
// the camera routine in the caller's open transaction and writes the two cave jumps (at once).
void InstallCameraFix(const Settings& settings);

// Queues the five math hooks in the caller's open hook transaction, choosing the vector
// routines' variants from the feature word (CpuFeatures()).
void AttachMathRoutines(std::uint32_t cpuFeatures);
// Queues the removal of the three vector routines' hooks, naming the same variants as the
// attach did for the same feature word. The counter hooks stay.
void DetachMathRoutines(std::uint32_t cpuFeatures);

} // namespace ravelstone
