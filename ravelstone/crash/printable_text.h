// Text that a value of the crashed thread points at: printable characters up to a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelstone {

// The length of the printable text (space to tilde) at address when a NUL ends it within
// maxLength characters; -1 when a byte before the NUL is not printable, cannot be read, or
// there is no NUL in reach. Its first characters go into keep (size bytes, NUL-terminated).
long ReadPrintableText(std::uintptr_t address, std::size_t maxLength, char* keep, std::size_t size);

} // namespace ravelstone
