/*
 * Checks that a range of pages can be read by asking the system region by region, keeping the last
 * sixteen answers in a small ring. It then copies the bytes under CallGuarded. ForgetPeekedPages
 * empties the ring, so one report's answers never carry into the next.
 */
#include "ravelstone/crash/memory_peek.h"

#include <cstring>

#include <windows.h>

#include "ravelstone/crash/fault_guard.h"

namespace ravelstone {
namespace {

// The last regions asked about: a report's values point into few regions, and asking the
// system costs far more than a copy. Reports are written one at a time.
struct Region {
    // begin and end bound one whole region as VirtualQuery reported it, and readable holds the
    // answer for every page in it.
    std::uintptr_t begin, end; // end 0: an empty slot
    bool readable;
};
constexpr std::size_t kRegions = 16;
Region g_regions[kRegions];
std::size_t g_nextRegion = 0;

// PAGE_GUARD can be set alongside a readable protection, so it is tested separately below.
constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The cache is searched first. On a miss, the region around address replaces the oldest slot: the
// counter wraps by modulo, so after sixteen misses slot 0 is reused.
const Region* RegionOf(std::uintptr_t address) {
    for (const Region& region : g_regions) {
        if (region.end != 0 && address >= region.begin && address < region.end) {
            return &region;
        }
    }
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0) {
        return nullptr;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    std::uintptr_t end = begin + info.RegionSize;
    if (end <= begin) { // the top of the address space
        end = ~std::uintptr_t{0};
    }
    if (address < begin || address >= end) {
        return nullptr;
    }
    Region& slot = g_regions[g_nextRegion++ % kRegions];
    slot = {begin, end,
            info.State == MEM_COMMIT && (info.Protect & kReadable) != 0 &&
                (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0};
    return &slot;
}

// Walks from address to its last byte, one region at a time. For example, 8 bytes starting 4 bytes
// before a region's end need the next region as well. A size of 0 counts as readable; a range that
// wraps past the top of the address space does not.
bool PagesReadable(std::uintptr_t address, std::size_t size) {
    const std::uintptr_t last = address + size - 1;
    if (size == 0 || last < address) {
        return size == 0;
    }
    for (std::uintptr_t at = address;;) {
        const Region* region = RegionOf(at);
        if (region == nullptr || !region->readable) {
            return false;
        }
        if (last < region->end) {
            return true;
        }
        // Go on at the first byte of the following region.
        at = region->end;
    }
}

struct Copy {
    const void* from;
    void* to;
    std::size_t size;
};

// CallGuarded passes a single pointer, so the copy's three arguments travel together in a Copy.
void CopyBytes(void* argument) {
    const auto& copy = *static_cast<const Copy*>(argument);
    std::memcpy(copy.to, copy.from, copy.size);
}

} // namespace

void ForgetPeekedPages() {
    std::memset(g_regions, 0, sizeof g_regions);
    g_nextRegion = 0;
}

// If a page goes away between the check and the copy, the guard turns the fault into false, and
// out may then be partly written.
bool PeekMemory(std::uintptr_t address, void* out, std::size_t size) {
    if (!PagesReadable(address, size)) {
        return false;
    }
    Copy copy{reinterpret_cast<const void*>(address), out, size};
    DWORD faultCode = 0;
    return CallGuarded(&CopyBytes, &copy, faultCode);
}

} // namespace ravelstone
