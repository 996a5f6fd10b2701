// Reads of the process's own memory that fail instead of faulting: the crash report follows
// pointers out of a process that has just crashed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ravelstone {

// Copies size bytes from address; false (nothing copied in part) when any byte is unreadable.
[[nodiscard]] bool ReadOwnMemory(std::uintptr_t address, void* out, std::size_t size);

template <class T> bool ReadOwn(std::uintptr_t address, T& out) {
    return ReadOwnMemory(address, &out, sizeof out);
}

// The NUL-terminated text at address, of at most maxLength characters; false when it is
// unreadable or longer.
[[nodiscard]] bool ReadOwnText(std::uintptr_t address, std::size_t maxLength, std::string& out);

} // namespace ravelstone
