/*
 * Plants the game-side code that Ravelstone's load step expects at fixed host addresses: a
 * recognisable prologue at each hooked function, and the original instruction bytes at each site
 * it patches with a jump. The fault-walk test calls PlantLoadTargets again before every fresh
 * load, after restoring the changed bytes, so each load starts from the same state.
 */
#include "tests/core/load_step_targets.h"

#include <windows.h>

#include "testhost/game_range.h"

namespace ravelstone_test {

using namespace ravelstone;

// Kept as a vector so tests can compare a site's bytes against it after a load or a detach.
const std::vector<std::uint8_t> kSizePush = {0x68, 0x00, 0x00, 0x08, 0x00, 0x50};

// Used only as the body copied by PlantFunction at each hooked site, so the commit finds a real
// function there.
int HOST_THISCALL UnhookedHostFunction(void*) {
    return 0;
}

void PlantWaitSite() {
    // Ties the planted instruction's operand to the global's address, so a change of the address
    // stops the build instead of leaving a stale operand.
    static_assert(HostWaitSiteGlobal == 0x01BC0294, "the planted instruction's operand");
    testhost::Plant(HostWaitSite, {0x8B, 0x0D, 0x94, 0x02, 0xBC, 0x01});
    // The site is left executable and read-only, as code normally is, so the load step must change
    // the protection itself to patch it.
    testhost::SetProtection(HostWaitSite, 6, PAGE_EXECUTE_READ);
    testhost::Poke<std::uint32_t>(HostWaitSiteGlobal, 0x5EED1234);
}

void PlantLoadTargets() {
    PlantWaitSite();
    for (auto site : kMemoryHooks) {
        testhost::PlantFunction(site, &UnhookedHostFunction);
    }
    for (auto site : kVectorRoutines) {
        testhost::PlantFunction(site, &UnhookedHostFunction);
    }
    for (auto site : kKeptHooks) {
        testhost::PlantFunction(site, &UnhookedHostFunction);
    }
    for (auto site : kCameraJumps) {
        // The load step looks for this opcode at each camera site; the zero address operand is
        // never executed here.
        testhost::Plant(site, {0xD9, 0x05, 0x00, 0x00, 0x00, 0x00}); // fld dword ptr [...]
    }
    testhost::Plant(HostFormHeapSizePush, kSizePush.data(), kSizePush.size());
    testhost::Plant(HostEntryDestroyLoop, {0x8B, 0x46, 0x20, 0x85, 0xC0}); // mov eax,[esi+20h]
}

} // namespace ravelstone_test
