// The thread on which the extender runs the load step: the game's main thread.
#pragma once

#include <cstdint>

namespace ravelstone {

// Set by the memory installation step; read by raw code too, hence the fixed symbol name.
extern std::uint32_t MainThreadId asm("_ravelstone_MainThreadId");

} // namespace ravelstone
