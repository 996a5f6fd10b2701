// Writing into the game's or a module's code: make the bytes writable, write, restore the
// protection. Every single write into such code goes through ScopedPageProtection (WriteHostCode,
// the launch-header restore). The hook transaction is the one exception: it must keep each
// target's pages writable from the attach to the commit or abort, across calls, so it changes and
// restores their protection itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "host/unique_resource.h"

namespace host {

// Pages whose protection is to be put back to protection.
struct PageProtection {
    void* address;
    std::size_t size;
    DWORD protection;
    bool operator==(const PageProtection&) const = default;
};

inline void RestoreProtection(PageProtection pages) noexcept {
    // The pages stay as they are if refused; an owner on its way out has nobody to tell.
    DWORD ignored = 0;
    static_cast<void>(VirtualProtect(pages.address, pages.size, pages.protection, &ignored));
}

// A temporary page protection, restored when it goes out of scope.
class ScopedPageProtection {
public:
    ScopedPageProtection(void* address, std::size_t size, DWORD protection) noexcept {
        DWORD old = 0;
        if (VirtualProtect(address, size, protection, &old) != FALSE) {
            restore_.reset({address, size, old});
        }
    }

    bool changed() const noexcept { return restore_.valid(); }
    DWORD old() const noexcept { return restore_.get().protection; }

private:
    host::UniqueResource<PageProtection, &RestoreProtection> restore_;
};

// Makes the protectSize bytes at address PAGE_EXECUTE_READWRITE, copies count bytes there and
// restores the old protection. When the protection cannot be changed nothing is written (a
// write into a page that stayed read-only would fault inside the game) and the result is false.
[[nodiscard]] bool WriteHostCode(std::uintptr_t address, const void* bytes, std::size_t count,
                                 std::size_t protectSize);

[[nodiscard]] inline bool WriteHostCode(std::uintptr_t address, const void* bytes,
                                        std::size_t count) {
    return WriteHostCode(address, bytes, count, count);
}

} // namespace host
