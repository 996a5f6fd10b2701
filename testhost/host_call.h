// Calls a game address as the game's compiler would (ECX = object, arguments pushed last to
// first) and measures what the callee removed from the stack, so a handler with the wrong
// convention shows up as a count, not as a later crash. Serves thiscall and stdcall alike.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

extern "C" {
std::uint32_t testhost_call_game(std::uintptr_t function, std::uint32_t ecx, std::uint32_t count,
                                 const std::uint32_t* arguments, std::uint32_t* popped);
}

namespace testhost {

struct CallResult {
    std::uint32_t eax;
    std::uint32_t popped; // bytes of arguments the callee removed
};

inline CallResult CallGame(std::uintptr_t function, const void* self,
                           std::initializer_list<std::uint32_t> arguments) {
    const std::vector<std::uint32_t> list(arguments);
    CallResult r{};
    r.eax = testhost_call_game(function,
                               static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(self)),
                               static_cast<std::uint32_t>(list.size()), list.data(), &r.popped);
    return r;
}

inline std::uint32_t Word(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

} // namespace testhost
