// Functions of the hooked system modules that are safe to call with known arguments, each
// reduced to one number: what it returns, or a digest of what it wrote.
#pragma once

#include <cstdint>

namespace detourtest {

struct SafeCall {
    const char* module;
    const char* function;
    // Calls the function at address with fixed arguments.
    std::uint64_t (*call)(void* address);
    // A clock: its results may only grow, instead of staying equal.
    bool clock;
};

extern const SafeCall kSafeCalls[];
extern const unsigned kSafeCallCount;

} // namespace detourtest
