// The game's loop that destroys a range of entries, replaced through a jump at its start by one
// that skips a missing table object and a missing entry.
#pragma once

#include "ravelstone/memory/host_addresses.h"

// Raw code reached by the jump at HostEntryDestroyLoop with esi = the owning object, edi = the
// first index, ebp = the end index. For each index, starting with the one on arrival before
// any comparison: when the owner's table object (esi + 0x20) is non-null, HostLookupEntry(table,
// edi); a non-null entry gets its field at 0x24 cleared and its slot 0 called with 1 (destroy
// and free). Then edi + 1, and on while edi < ebp (unsigned). Arrives at
// HostEntryDestroyLoopReturn with eax = that address, edi = the end index, ebx, esi, ebp and
// esp unchanged; ecx and edx hold what the calls left.
extern "C" void EntryDestroyLoopCode();

namespace ravelstone {

// Writes the jump (at once; never undone).
void InstallEntryDestroyLoop();

} // namespace ravelstone
