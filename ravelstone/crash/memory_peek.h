// Reads of memory that may not be there, for the report's last sections, which follow whatever
// values the crashed thread held. Each read checks its pages first (committed, readable, not a
// guard page: touching another thread's stack guard would take away that stack's growth), then
// copies under the fault guard, since a page can go away between the check and the copy. No
// heap: a crash may have left it broken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelstone {

// Forgets the pages checked so far; each report starts afresh.
void ForgetPeekedPages();

// Copies size bytes from address; false (out left as it may be) when any byte cannot be read.
[[nodiscard]] bool PeekMemory(std::uintptr_t address, void* out, std::size_t size);

template <class T> bool Peek(std::uintptr_t address, T& out) {
    return PeekMemory(address, &out, sizeof out);
}

} // namespace ravelstone
