// Every game address the engine routine replacements hook, jump from or read (runtime 1.9.32.0).
#pragma once

#include <cstdint>

#include "host/host_addresses.h"

namespace ravelstone {

// The five math routines, hooked.
inline constexpr std::uintptr_t HostMatrixMultiply = 0x00447ED0;
inline constexpr std::uintptr_t HostTransformCompose = 0x004EC9C0;
inline constexpr std::uintptr_t HostBoundInsidePlanes = 0x00AFC100;
inline constexpr std::uintptr_t HostCounterIncrement = 0x00406890;
inline constexpr std::uintptr_t HostCounterDecrement = 0x004068C0;

// The third-person camera's routine: thiscall-like (ECX may be a this-pointer), one stack
// argument it removes, a 32-bit result in EAX.
inline constexpr std::uintptr_t HostCameraScaleRoutine = 0x0083FCF0;
// Two 5-byte calls inside it, each replaced by a jump to a cave that makes the call itself.
inline constexpr std::uintptr_t HostScaledFloatSite = 0x0083FD6D;
inline constexpr std::uintptr_t HostScaledFloatCallee = 0x006B8800; // float on the x87 top
inline constexpr std::uintptr_t HostScaledFloatReturn = 0x0083FD72;
inline constexpr std::uintptr_t HostScaledVectorSite = 0x0083FE03;
inline constexpr std::uintptr_t HostScaledVectorCallee = 0x00474CD0; // EAX -> three floats
inline constexpr std::uintptr_t HostScaledVectorReturn = 0x0083FE08;
// thiscall on a node's name field; non-zero lets the node take part in the scale copy.
inline constexpr std::uintptr_t HostNodeNameCheck = 0x00A50AC0;
using host::HostPlayer;

// The wait site holds a six-byte "mov ecx, [HostWaitSiteGlobal]"; the jump written over it
// sends threads to the sleep cave, which re-executes that load and returns to HostWaitSiteReturn.
inline constexpr std::uintptr_t HostWaitSite = 0x006F4099;
inline constexpr std::uintptr_t HostWaitSiteReturn = 0x006F409F;
inline constexpr std::uintptr_t HostWaitSiteGlobal = 0x01BC0294;

} // namespace ravelstone
