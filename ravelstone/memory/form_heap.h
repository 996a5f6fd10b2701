// The form heap: failed allocations logged, and the larger size the game can be made to ask for.
#pragma once

#include <cstdint>

#include "host/calling.h"
#include "ravelstone/memory/host_addresses.h"

namespace ravelstone {

// The size pushed in place of the game's own at HostFormHeapSizePush.
inline constexpr std::uint32_t kFormHeapLargerSize = 0x102000;

// Wraps HostFormHeapAllocate: calls the game's function with the same three arguments and logs
// "Allocate <size> bytes with alignment <alignment> bytes failed" at "ERROR" when it gives null.
void* HOST_STDCALL FormHeapAllocateHook(std::int32_t size, std::int32_t alignment,
                                        std::uint32_t flag);

// Queue in the caller's open transaction.
void AttachFormHeapAllocate();
void DetachFormHeapAllocate();

// Writes the jump at HostFormHeapSizePush (at once; never undone).
void InstallFormHeapLargerSpace();

} // namespace ravelstone

// Raw code reached by the jump at HostFormHeapSizePush: push 0x102000, push eax, then on at
// HostFormHeapSizePushReturn with eax = that address. Every other register is untouched.
extern "C" void FormHeapLargerSpaceCode();
