// The memory fixes' steps in Ravelstone's start-up and detach. Hooks are queued in the caller's
// open hook transaction and take effect at its commit; jumps take effect at once.
#pragma once

#include "ravelstone/core/settings.h"

namespace ravelstone {

// Records the main thread, then installs by these keys, in this order:
// "RecordFormHeapAllocateFailed" (the form-allocation hook), "FormHeapAllocateFromLargerSpace" (the
// jump at the size push), "FixInfiniteLoad" (the four loading-lock hooks),
// "ReplaceDefaultHavokHeap" (the two physics heap hooks); then the slot-string hook and the
// destroy-loop jump, which are always installed; and logs "Memory Hooked". The first, third and
// fourth keys are remembered for the detach.
void InstallMemoryFixes(const Settings& settings);

// Sets the switch the release hook consults from "doNotReleaseHavokResource".
void ReadHavokReleaseSwitch(const Settings& settings);

// The two engine-call guards and the physics release switch's hook, always attached.
void AttachEngineCallGuards();

// Removes the form-allocation hook, the wait and deferrable-call hooks and the physics heap
// hooks, each under the key the load step read, then the slot-string hook.
void DetachMemoryFixes();
// Removes the two engine-call guards and the release switch's hook.
void DetachEngineCallGuards();

} // namespace ravelstone
