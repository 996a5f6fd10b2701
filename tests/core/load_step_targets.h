// The game's side of Ravelstone's load step in the stand-in: every function it hooks, planted
// with a real prologue so the commit succeeds, and the game's own bytes at every site it writes
// a jump to. Shared by the entry tests and the demo's stand-in game.
#pragma once

#include <cstdint>
#include <vector>

#include "host/calling.h"
#include "ravelstone/engine/host_addresses.h"
#include "ravelstone/memory/host_addresses.h"

namespace ravelstone_test {

inline constexpr std::uintptr_t kVectorRoutines[] = {ravelstone::HostMatrixMultiply,
                                                     ravelstone::HostTransformCompose,
                                                     ravelstone::HostBoundInsidePlanes};
// Hooks the detach step leaves in place.
inline constexpr std::uintptr_t kKeptHooks[] = {ravelstone::HostCounterIncrement,
                                                ravelstone::HostCounterDecrement,
                                                ravelstone::HostCameraScaleRoutine};
inline constexpr std::uintptr_t kCameraJumps[] = {ravelstone::HostScaledFloatSite,
                                                  ravelstone::HostScaledVectorSite};
// The memory fixes' hooked functions.
inline constexpr std::uintptr_t kMemoryHooks[] = {
    ravelstone::HostFormHeapAllocate,    ravelstone::HostWaitForEvent,
    ravelstone::HostDeferrableCall,      ravelstone::HostLoaderSection,
    ravelstone::HostSpinLockAcquire,     ravelstone::HostHavokBlockAllocate,
    ravelstone::HostHavokBlockFree,      ravelstone::HostGetSlotString,
    ravelstone::HostGuardedFunctionA,    ravelstone::HostGuardedFunctionB,
    ravelstone::HostReleaseHavokResource};
// The game's six bytes at the form heap's size push: push 0x00080000; push eax.
extern const std::vector<std::uint8_t> kSizePush;

// Stands for a hooked game function: returns 0.
int HOST_THISCALL UnhookedHostFunction(void*);

// The game's instruction at the wait site: mov ecx, [HostWaitSiteGlobal].
void PlantWaitSite();
// Everything the load step hooks or jumps from, as the game has it before the load.
void PlantLoadTargets();

} // namespace ravelstone_test
