// Exported functions the live-module hook test does not hook, and why.
#pragma once

namespace detourtest {

struct LeftOutFunction {
    const char* module;
    const char* function;
    const char* reason;
};

// The commit writes each jump, its filler and a detached target's saved bytes with std::memset
// and std::memcpy. A build that does not inline them calls the C runtime's, and a function
// cannot have its first bytes replaced while it is the code writing them.
inline constexpr LeftOutFunction kLeftOutFunctions[] = {
    {"msvcrt.dll", "memset", "the commit may write each jump's filler with it"},
    {"msvcrt.dll", "memcpy", "the commit may write a detached target's bytes back with it"},
};

} // namespace detourtest
