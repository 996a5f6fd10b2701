// The fakes' C function tables: every slot starts as a trap, and only the calls the texture
// path makes get an implementation, so any other call ends the test program at once.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace fake {

// A call the texture path must not make, or a fake used against its rules (released more often
// than referenced, unlocked without a lock).
inline void Unexpected() {
    std::fprintf(stderr, "texture fakes: a call the texture path must not make\n");
    std::fflush(stderr);
    std::abort();
}

template <class Table> void FillWithTraps(Table* table) {
    auto trap = reinterpret_cast<void*>(&Unexpected);
    void** slots = reinterpret_cast<void**>(table);
    for (std::size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
        slots[i] = trap;
    }
}

} // namespace fake
