// Every game address Glimmerward calls or reads (runtime 1.9.32.0), besides the shared ones of
// host/host_addresses.h (the player, the event dispatchers and their sink functions).
#pragma once

#include <cstdint>

#include "host/host_addresses.h"

namespace glimmerward {

// cdecl, one argument: the form with that id, or null.
inline constexpr std::uintptr_t HostLookupFormById = 0x00451A30;
// The runtime's dynamic cast: cdecl (object, 0, source type, target type, 0).
inline constexpr std::uintptr_t HostDynamicCast = 0x00F51DAE;
inline constexpr std::uintptr_t HostInventoryChangesOf = 0x0040C090;
inline constexpr std::uintptr_t HostEquipItem = 0x006EF3E0;
inline constexpr std::uintptr_t HostUnequipItem = 0x006EE560;
inline constexpr std::uintptr_t HostRefreshAfterRemoval = 0x00664B90;
inline constexpr std::uintptr_t HostUpdateEquipment = 0x007031A0;
inline constexpr std::uintptr_t HostApplyEquippedArmor = 0x006E8650;
inline constexpr std::uintptr_t HostQueue3DRebuild = 0x00730EE0;
// The data handler: a global pointer, null until HostCreateDataHandler has made it.
inline constexpr std::uintptr_t HostDataHandler = 0x012E2CB8;
inline constexpr std::uintptr_t HostDataHandlerFactory = 0x012E3600;
inline constexpr std::uintptr_t HostCreateDataHandler = 0x0043DE50;
// Type descriptors for the dynamic casts.
inline constexpr std::uintptr_t HostFormTypeForName = 0x0123EA2C;
inline constexpr std::uintptr_t HostNameComponentType = 0x0123B0D8;
inline constexpr std::uintptr_t HostFormTypeForKeywords = 0x0123B000;
inline constexpr std::uintptr_t HostKeywordComponentType = 0x0123B0F4;

} // namespace glimmerward
