// Two game functions that are not safe to run on two threads at once: every call goes through
// a guard that holds a recursive lock of its own around the game's code.
#pragma once

#include <cstdint>

#include "host/calling.h"

namespace ravelstone {

// HostGuardedFunctionA's guard: the game's result is passed back unchanged.
std::uint32_t HOST_THISCALL GuardedFunctionAHook(void* self);
// HostGuardedFunctionB's guard. The first argument is a float, carried here as its 32 bits so
// that no floating-point register touches it on the way (a signalling NaN stays one). The game
// function returns nothing; whatever it leaves in EAX is handed back all the same.
std::uint32_t HOST_THISCALL GuardedFunctionBHook(void* self, std::uint32_t floatBits,
                                                 std::uint32_t b, std::uint32_t c, std::uint32_t d);

// Queue in the caller's open transaction.
void AttachGuardedFunctions();
void DetachGuardedFunctions();

} // namespace ravelstone
