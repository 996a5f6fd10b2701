// The library's two texture functions behind the hooks (the hooks' fallbacks), counted: a hooked
// load that called neither was served by the own path.
#pragma once

namespace testtexture {

struct LibraryCalls {
    int ex = 0;
    int plain = 0;
};
extern LibraryCalls g_libraryCalls;

// Puts the counting functions between the hooks and the library's own code; after the hooks
// are committed.
void CountLibraryCalls();

} // namespace testtexture
