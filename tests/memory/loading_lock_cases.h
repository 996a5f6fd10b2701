// The loading-lock cases: which thread the game's records name, cut at which link, and what the
// hooks must then do.
#pragma once

#include <cstdint>
#include <ostream>

#include "tests/memory/game_records.h"

namespace memtest {

// The main thread waits; the flag is raised only when the game's record, followed link by
// link, names it. A null at any link means "not the main thread".
struct WaitCase {
    const char* name;
    Chain chain;
    bool namesThisThread;
    std::uint8_t flagDuringWait;
};
inline const WaitCase kWaitCases[] = {
    {"NamedMainThread", Chain::kWhole, true, 1},
    {"RecordNamesAnotherThread", Chain::kWhole, false, 0},
    {"NullGlobal", Chain::kGlobalNull, true, 0},
    {"NullRecordLink", Chain::kLinkNull, true, 0},
};
inline void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

// A game lock held by one thread (inside the loader section or not) and requested by another
// that the loader record may name.
struct LockCase {
    const char* name;
    Chain chain;
    bool loaderNamesRequester;
    bool holderInSection; // the holder took the lock inside the loader section
    bool nestFirst;
    bool passes;
};
inline const LockCase kLockCases[] = {
    {"NamedThreadPasses", Chain::kWhole, true, true, false, true},
    // After a nested call has returned, the outer call is still inside the section.
    {"NamedThreadPassesAfterANestedCall", Chain::kWhole, true, true, true, true},
    {"AnotherThreadSpins", Chain::kWhole, false, true, false, false},
    {"NullLoaderGlobalSpins", Chain::kGlobalNull, true, true, false, false},
    {"NullLoaderLinkSpins", Chain::kLinkNull, true, true, false, false},
    {"NullLoaderRecordSpins", Chain::kRecordNull, true, true, false, false},
    {"HolderOutsideTheSectionMakesTheNamedThreadSpin", Chain::kWhole, true, false, false, false},
};
inline void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace memtest
