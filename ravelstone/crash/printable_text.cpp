/*
 * Reads through PeekMemory in chunks of at most 64 bytes, stopping each chunk at a page boundary.
 * Every byte is checked as it arrives, and as much as fits is copied into keep.
 */
#include "ravelstone/crash/printable_text.h"

#include "ravelstone/crash/memory_peek.h"

namespace ravelstone {

long ReadPrintableText(std::uintptr_t address, std::size_t maxLength, char* keep,
                       std::size_t size) {
    constexpr std::uintptr_t kPage = 0x1000;
    constexpr std::size_t kChunk = 64;
    keep[0] = '\0';
    std::size_t length = 0;
    char chunk[kChunk];
    while (length <= maxLength) {
        const std::uintptr_t at = address + length;
        // Never across a page: the next may be unreadable though the text ends before it.
        std::size_t count = kPage - (at & (kPage - 1));
        // At 0x2FF0 a chunk is 16 bytes, up to the page end; inside a page it is 64.
        count = count < kChunk ? count : kChunk;
        // at < address means the text wrapped past the top of the address space.
        if (at < address || !PeekMemory(at, chunk, count)) {
            return -1;
        }
        for (std::size_t i = 0; i < count; ++i, ++length) {
            if (chunk[i] == '\0') {
                return length <= maxLength ? static_cast<long>(length) : -1;
            }
            if (chunk[i] < ' ' || chunk[i] > '~') {
                return -1;
            }
            // keep holds at most size - 1 characters plus the NUL, while the returned length still
            // counts the whole text.
            if (length + 1 < size) {
                keep[length] = chunk[i];
                keep[length + 1] = '\0';
            }
        }
    }
    return -1;
}

} // namespace ravelstone
