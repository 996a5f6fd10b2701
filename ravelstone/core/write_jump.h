// Sends a game code site to plug-in code with a 5-byte relative jump.
#pragma once

#include <cstdint>

#include <windows.h>

namespace ravelstone {

// Writes E9 and the displacement handler - (site + 5) at site, at once (not at a hook
// commit), never undone. The opcode and the displacement are written in two rounds, each
// making its bytes writable and restoring the protection afterwards. The jump is written whole
// or not at all: when the displacement round is refused, the site's own first byte is put back
// (an opcode alone would send the game to wherever its old bytes point). The result is
// ERROR_SUCCESS, or the error of the refused protection change.
[[nodiscard]] DWORD WriteJump(std::uintptr_t site, const void* handler);

// WriteJump for an installation step: a jump that could not be written is logged at ERROR with
// its site and error, and the game keeps its own code there. True when the jump is in place.
bool InstallJump(std::uintptr_t site, const void* handler);

} // namespace ravelstone
