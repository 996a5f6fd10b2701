// The library's two texture functions behind the hooks (the hooks' fallbacks), counted: a hooked
// load that called neither was served by the own path.
#pragma once

namespace testtexture {

struct LibraryCalls {
    int ex = 0;
    int plain = 0;
};
extern LibraryCalls g_libraryCalls;

// Installs and commits the texture hooks, then puts the counting functions between them and the
// library's own code. Fails the test (fatally) when a step fails.
void InstallHooksCountingLibraryCalls();

} // namespace testtexture
