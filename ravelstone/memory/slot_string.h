// The game's slot-string accessor reads an array of 8 string handles without a bounds check;
// its replacement hands out a shared empty string for any index past the array.
#pragma once

#include <cstdint>

#include "host/calling.h"

namespace ravelstone {

// A game string handle: one 32-bit word, 0 when it holds no string.
struct GameStringHandle {
    std::uint32_t word;
};

// Replaces HostGetSlotString: index 0..7 gives this + 0x10 + 4 * index; any other index gives
// DummySlotString, created on the first such call (once, whichever threads race for it) and
// released when the library goes, if the game gave it a string. The game's function is never
// called.
GameStringHandle* HOST_THISCALL GetSlotStringHook(void* self, std::uint32_t index);

// Queue in the caller's open transaction.
void AttachSlotString();
void DetachSlotString();

} // namespace ravelstone
