// Every game address the crash reporter compares with, reads or calls (runtime 1.9.32.0).
#pragma once

#include <cstdint>

namespace ravelstone {

// The game's own top-level exception filter: compared by address only, never called.
inline constexpr std::uintptr_t HostExceptionFilter = 0x00CAC8A0;

// 32-bit global: the TLS index under which the physics engine keeps each thread's memory
// router (a pointer; null on threads the physics engine never used).
inline constexpr std::uintptr_t HostHavokRouterTlsIndex = 0x01BB6B08;

// 32-bit global: the game's save manager, null until the game has created it.
inline constexpr std::uintptr_t HostSaveManager = 0x01B2E3A8;
// thiscall on the save manager; stack arguments (name, -1, 0), removed by the callee.
inline constexpr std::uintptr_t HostSaveManagerSave = 0x006814D0;

} // namespace ravelstone
