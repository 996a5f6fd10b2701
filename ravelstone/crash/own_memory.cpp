/*
 * Reads through ReadProcessMemory on the current process, which reports failure where a plain read
 * would fault. ReadOwnText builds text page by page on top of ReadOwnMemory.
 */
#include "ravelstone/crash/own_memory.h"

#include <cstring>

#include <windows.h>

namespace ravelstone {

// A short read counts as a failure, as an unreadable one does.
bool ReadOwnMemory(std::uintptr_t address, void* out, std::size_t size) {
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out, size,
                             &read) != FALSE &&
           read == size;
}

bool ReadOwnText(std::uintptr_t address, std::size_t maxLength, std::string& out) {
    constexpr std::uintptr_t kPage = 0x1000;
    out.clear();
    std::uintptr_t at = address;
    char chunk[kPage];
    // Each pass reads from at up to the next page boundary. At 0x1FF0 that is 16 bytes, and after
    // that whole pages of 4096.
    while (out.size() <= maxLength) {
        // Never across a page: the next page may be unreadable although the text ends before.
        const std::size_t size = kPage - (at & (kPage - 1));
        // If at + size wraps, the text has run to the top of the address space.
        if (at + size < at || !ReadOwnMemory(at, chunk, size)) {
            return false;
        }
        const void* end = std::memchr(chunk, '\0', size);
        const std::size_t length =
            end == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(end) - chunk);
        out.append(chunk, length);
        if (end != nullptr) {
            // A NUL ends the text, which is accepted only within maxLength characters.
            return out.size() <= maxLength;
        }
        at += size;
    }
    return false;
}

} // namespace ravelstone
