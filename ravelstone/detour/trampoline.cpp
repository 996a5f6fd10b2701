/*
 * Hands out trampoline cells from 64 KiB regions of executable memory, allocated with VirtualAlloc
 * and aligned to 64 KiB. Each region keeps its free cells in a singly linked list threaded through
 * resumeAddress. Regions are chained through g_regions, newest first, and g_current caches the
 * last region chosen. AllocateTrampoline first tries g_current, then any region whose next free
 * cell lies within reach of the target, then a new region near the target, then any region with
 * room, then the lowest free block anywhere. IsEmpty and IsEngineTrampoline treat a cell as used
 * when its resumeAddress is nonzero and outside its own region; free-list links are zero or inside
 * it.
 */
#include "ravelstone/detour/trampoline.h"

#include <cstring>

#include <windows.h>

namespace ravelstone::detour {
namespace {

// Sits at the start of each region, in the space of cells 0 to 2, which are never handed out.
struct RegionHeader {
    // ReleaseEmptyRegions frees a region only when this matches kRegionSignature.
    std::uint32_t signature;
    RegionHeader* next;
    // Head of the region's free list; null when every usable cell is taken.
    Trampoline* firstFree;
};

// New regions are pushed at the front, so the walks see the newest region first.
RegionHeader* g_regions = nullptr;
// May point to a released region, so ReleaseEmptyRegions resets it.
RegionHeader* g_current = nullptr;

// Regions are exactly this size and aligned to it, so rounding a cell's address down gives its
// region header (FreeTrampoline relies on this).
constexpr std::uintptr_t kAllocationGranularity = 0x10000;
constexpr std::uintptr_t kPreferredDistance = 0x40000000;

// RoundDown(0x1FFFF) is 0x10000, and RoundUp(0x12345) is 0x20000. RoundUp leaves 0x10000
// unchanged.
std::uintptr_t RoundDown(std::uintptr_t a) {
    return a & ~(kAllocationGranularity - 1);
}
std::uintptr_t RoundUp(std::uintptr_t a) {
    return RoundDown(a + kAllocationGranularity - 1);
}

// The subtraction form cannot overflow for a region at the top of the address space.
bool InRegion(const RegionHeader* region, std::uintptr_t address) {
    const auto base = reinterpret_cast<std::uintptr_t>(region);
    return address >= base && address - base < kRegionSize;
}

// The last cell, 909, spans bytes 65448 to 65519, which stay inside the 65536-byte region.
Trampoline* Cell(RegionHeader* region, std::uint32_t index) {
    return reinterpret_cast<Trampoline*>(reinterpret_cast<std::uint8_t*>(region) +
                                         index * sizeof(Trampoline));
}

// Only the next free cell is tested, so a null head (a full region) never matches.
bool InWindow(const void* cell, std::uintptr_t lo, std::uintptr_t hi) {
    const auto a = reinterpret_cast<std::uintptr_t>(cell);
    return cell != nullptr && a >= lo && a <= hi;
}

// Outcome of looking at one candidate address.
enum class Probe { Allocated, Occupied, Failed };

// Occupied covers a free block that is too small and an allocation VirtualAlloc refuses, so the
// search moves on. Failed means VirtualQuery rejected the address, which ends the search.
Probe ProbeAt(std::uintptr_t a, void** region, MEMORY_BASIC_INFORMATION& info) {
    if (VirtualQuery(reinterpret_cast<void*>(a), &info, sizeof info) == 0) {
        return Probe::Failed;
    }
    if (info.State == MEM_FREE && info.RegionSize >= kRegionSize) {
        *region = VirtualAlloc(reinterpret_cast<void*>(a), kRegionSize, MEM_COMMIT | MEM_RESERVE,
                               PAGE_EXECUTE_READWRITE);
        return *region != nullptr ? Probe::Allocated : Probe::Occupied;
    }
    return Probe::Occupied;
}

void* SearchDownward(std::uintptr_t start, std::uintptr_t limit) {
    if (start < kAllocationGranularity) {
        return nullptr;
    }
    // The first candidate lies at least one granule below start; start 0x40018000 gives
    // 0x40000000.
    std::uintptr_t a = RoundDown(start - kAllocationGranularity);
    for (;;) {
        if (a <= limit) {
            return nullptr;
        }
        if (a >= kForbiddenLow && a <= kForbiddenHigh) {
            // The search resumes just below the window, at 0x4FFF0000.
            a = kForbiddenLow - kAllocationGranularity;
            continue;
        }
        void* region = nullptr;
        MEMORY_BASIC_INFORMATION info;
        switch (ProbeAt(a, &region, info)) {
        case Probe::Allocated:
            return region;
        case Probe::Failed:
            return nullptr;
        case Probe::Occupied:
            break;
        }
        // A free but too small block steps one granule lower. An occupied block skips below its
        // whole allocation.
        const std::uintptr_t next =
            info.State == MEM_FREE ? a : reinterpret_cast<std::uintptr_t>(info.AllocationBase);
        if (next < kAllocationGranularity) {
            return nullptr;
        }
        a = RoundDown(next - kAllocationGranularity);
    }
}

// skipWindow: the usual search, which never places a region in [kForbiddenLow, kForbiddenHigh].
void* SearchUpward(std::uintptr_t start, std::uintptr_t limit, bool skipWindow = true) {
    std::uintptr_t a = RoundUp(start);
    for (;;) {
        // a < start catches RoundUp wrapping past the top of the address space.
        if (a >= limit || a < start) {
            return nullptr;
        }
        if (skipWindow && a >= kForbiddenLow && a <= kForbiddenHigh) {
            // The search resumes at 0x80010000, the first granule above the window.
            a = kForbiddenHigh + kAllocationGranularity;
            continue;
        }
        void* region = nullptr;
        MEMORY_BASIC_INFORMATION info;
        switch (ProbeAt(a, &region, info)) {
        case Probe::Allocated:
            return region;
        case Probe::Failed:
            return nullptr;
        case Probe::Occupied:
            break;
        }
        const std::uintptr_t next =
            info.State == MEM_FREE
                ? a + kAllocationGranularity
                : RoundUp(reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize);
        // Catches a block end that wraps to zero at the top of the address space.
        if (next <= a) {
            return nullptr;
        }
        a = next;
    }
}

// Writes the header of new region memory and chains its cells, the free list running upward.
RegionHeader* StartRegion(void* memory) {
    auto* region = static_cast<RegionHeader*>(memory);
    region->signature = kRegionSignature;
    region->next = g_regions;
    region->firstFree = nullptr;
    // The loop walks down from cell 909 to cell 3, so the list starts at cell 3 and each link
    // points to the next higher cell. Cell 909 holds 0, which ends the list. The pointer is stored
    // in 32 bits.
    for (std::uint32_t i = kLastCell; i >= kFirstUsableCell; --i) {
        Trampoline* cell = Cell(region, i);
        cell->resumeAddress =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region->firstFree));
        region->firstFree = cell;
    }
    g_regions = region;
    return region;
}

RegionHeader* CreateRegionNear(std::uintptr_t target, std::uintptr_t lo, std::uintptr_t hi) {
    const std::uintptr_t ta = RoundDown(target);
    void* memory = nullptr;
    // Target 0x60000000 first searches down from 0x20000000 to lo, then up from 0x20000000 to the
    // target, then from the target itself. A target of exactly 1 GiB skips straight to the last
    // two searches.
    if (ta > kPreferredDistance) {
        memory = SearchDownward(ta - kPreferredDistance, lo);
    }
    if (memory == nullptr && ta < kPreferredDistance) {
        memory = SearchUpward(ta + kPreferredDistance, hi);
    }
    if (memory == nullptr && ta > kPreferredDistance) {
        memory = SearchUpward(ta - kPreferredDistance, ta);
    }
    if (memory == nullptr && ta < kPreferredDistance) {
        memory = SearchDownward(ta + kPreferredDistance, ta);
    }
    if (memory == nullptr) {
        memory = SearchDownward(ta, lo);
    }
    if (memory == nullptr) {
        memory = SearchUpward(ta, hi);
    }
    return memory != nullptr ? StartRegion(memory) : nullptr;
}

// When the window around the target is full (a large-address-aware process whose low 2 GiB are
// taken): in a 32-bit process a jump's 32-bit displacement wraps around and reaches every
// address, so any cell will do. An existing region with room first, so that every later target
// in the same state shares it instead of taking 64 KiB each.
RegionHeader* AnyRegionWithRoom() {
    for (RegionHeader* r = g_regions; r != nullptr; r = r->next) {
        if (r->firstFree != nullptr) {
            return r;
        }
    }
    return nullptr;
}

// Then the lowest free block of the whole address space: every block serves every target
// equally and the region is shared by all later ones, so nearness buys nothing, while a walk
// from the bottom is one pass that always ends. The window the usual search keeps free (where
// the system's libraries want to load) comes last.
RegionHeader* CreateRegionAnywhere() {
    // The lowest 64 KiB of the address space is never probed.
    constexpr std::uintptr_t kLowest = kAllocationGranularity;
    constexpr std::uintptr_t kHighest = 0xFFFF0000u;
    void* memory = SearchUpward(kLowest, kHighest);
    if (memory == nullptr) {
        // Only the window itself is left. The limit is one granule past kForbiddenHigh so that
        // kForbiddenHigh is still probed.
        memory = SearchUpward(kForbiddenLow, kForbiddenHigh + kAllocationGranularity, false);
    }
    return memory != nullptr ? StartRegion(memory) : nullptr;
}

// Cells 1 and 2 are never written, so they hold the zero that VirtualAlloc gave them and count as
// free.
bool IsEmpty(RegionHeader* region) {
    for (std::uint32_t i = 1; i <= kLastCell; ++i) {
        const std::uint32_t word = Cell(region, i)->resumeAddress;
        if (word != 0 && !InRegion(region, word)) {
            return false;
        }
    }
    return true;
}

} // namespace

Trampoline* AllocateTrampoline(std::uintptr_t target) {
    // Target 0x00401000 gives lo 0x10000 and hi 0x80381000. A target at or above kForbiddenHigh
    // gives hi 0xFFF80000.
    const std::uintptr_t lo = target > kReach ? target - kReach : kAllocationGranularity;
    const std::uintptr_t hi = target < kForbiddenHigh ? target + kReach : 0xFFF80000u;
    RegionHeader* region = nullptr;
    if (g_current != nullptr && InWindow(g_current->firstFree, lo, hi)) {
        region = g_current;
    } else {
        for (RegionHeader* r = g_regions; r != nullptr; r = r->next) {
            if (InWindow(r->firstFree, lo, hi)) {
                region = r;
                break;
            }
        }
        if (region == nullptr) {
            region = CreateRegionNear(target, lo, hi);
        }
        if (region == nullptr) {
            region = AnyRegionWithRoom();
        }
        if (region == nullptr) {
            region = CreateRegionAnywhere();
        }
        if (region == nullptr) {
            return nullptr;
        }
        // The cache moves only on the slow path; a hit leaves g_current as it is.
        g_current = region;
    }
    Trampoline* cell = region->firstFree;
    if (cell == nullptr) {
        return nullptr;
    }
    // Pops the head: a free cell's resumeAddress holds the link to the next free cell.
    region->firstFree =
        reinterpret_cast<Trampoline*>(static_cast<std::uintptr_t>(cell->resumeAddress));
    // The whole cell, link included, is filled with int3 bytes until the caller writes code into
    // it.
    std::memset(cell, 0xCC, sizeof *cell);
    return cell;
}

void FreeTrampoline(Trampoline* trampoline) {
    auto* region =
        reinterpret_cast<RegionHeader*>(RoundDown(reinterpret_cast<std::uintptr_t>(trampoline)));
    // Zeroing first means the freed cell holds only the link, which is zero or inside the region,
    // so it reads as free.
    std::memset(trampoline, 0, sizeof *trampoline);
    trampoline->resumeAddress =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region->firstFree));
    // The list works last in, first out, so this cell is handed out next.
    region->firstFree = trampoline;
}

bool IsEngineTrampoline(const void* address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (RegionHeader* r = g_regions; r != nullptr; r = r->next) {
        if (!InRegion(r, a)) {
            continue;
        }
        const std::uintptr_t offset = a - reinterpret_cast<std::uintptr_t>(r);
        // Addresses that are not on a cell boundary, or that fall in cells 0 to 2, are not
        // trampolines.
        if (offset % sizeof(Trampoline) != 0 || offset / sizeof(Trampoline) < kFirstUsableCell) {
            return false;
        }
        const std::uint32_t word = static_cast<const Trampoline*>(address)->resumeAddress;
        return word != 0 && !InRegion(r, word);
    }
    return false;
}

void ReleaseEmptyRegions() {
    RegionHeader** link = &g_regions;
    while (*link != nullptr) {
        RegionHeader* region = *link;
        if (region->signature == kRegionSignature && IsEmpty(region)) {
            *link = region->next;
            // A size of 0 with MEM_RELEASE frees the whole 64 KiB allocation.
            VirtualFree(region, 0, MEM_RELEASE);
        } else {
            link = &region->next;
        }
    }
    g_current = nullptr;
}

const void* SetRegionsWritable(bool writable, std::uint32_t* error) {
    const void* failed = nullptr;
    for (RegionHeader* r = g_regions; r != nullptr; r = r->next) {
        DWORD old;
        // Every region is still tried after a failure, but only the first failure is reported.
        if (!VirtualProtect(r, kRegionSize, writable ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ,
                            &old) &&
            failed == nullptr) {
            failed = r;
            if (error != nullptr) {
                *error = GetLastError();
            }
        }
        if (!writable) {
            // The cache is flushed as the regions go back to read-execute, so code written into
            // the cells is what runs.
            FlushInstructionCache(GetCurrentProcess(), r, kRegionSize);
        }
    }
    return failed;
}

} // namespace ravelstone::detour
