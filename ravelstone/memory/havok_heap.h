// The physics engine's block allocator moved onto the runtime library's aligned heap, and the
// switch that can keep the game from releasing a physics resource.
#pragma once

#include <cstdint>

#include "host/calling.h"
#include "ravelstone/core/settings.h"

namespace ravelstone {

inline constexpr std::uint32_t kHavokBlockAlignment = 16;

// Replace HostHavokBlockAllocate and HostHavokBlockFree; the game's functions are never called.
// A failed allocation is logged at "ERROR" with its decimal size and gives null; so is a
// negative size, which is never handed to the heap.
void* HOST_STDCALL HavokBlockAllocateHook(std::int32_t size);
void HOST_STDCALL HavokBlockFreeHook(void* block, std::int32_t size);

// Sets the switch that the release hook consults from "doNotReleaseHavokResource", once,
// before the hook is attached.
void ReadHavokReleaseSwitch(const Settings& settings);

// Queue in the caller's open transaction.
void AttachHavokHeap();
void DetachHavokHeap();
void AttachHavokReleaseSwitch();
void DetachHavokReleaseSwitch();

} // namespace ravelstone

// Replaces HostReleaseHavokResource (stdcall, one argument). Switch off: a jump into the game's
// function through the trampoline, argument, return address and result untouched. Switch on:
// returns at once, removing the argument; EAX holds no defined value.
extern "C" void ReleaseHavokResourceHook();
