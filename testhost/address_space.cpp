#include "testhost/address_space.h"

#include <algorithm>

#include <windows.h>

namespace testhost {
namespace {

// More than a full 32-bit space ever needs, down to the smallest block: each halving step takes
// at most one block per hole.
constexpr std::size_t kMaxBlocks = 65536;
constexpr std::size_t kGranularity = std::size_t{64} << 10;
constexpr std::size_t kLargestStep = std::size_t{1} << 30;

void* Reserve(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

} // namespace

bool CanReserve(std::size_t bytes) {
    void* block = Reserve(bytes);
    if (block == nullptr) {
        return false;
    }
    VirtualFree(block, 0, MEM_RELEASE);
    return true;
}

std::size_t ReservableBytes() {
    AddressSpaceFiller all;
    all.FillUntilNoBlockOf(kGranularity);
    return all.reservedBytes();
}

AddressSpaceFiller::AddressSpaceFiller() {
    blocks_.reserve(kMaxBlocks);
}

AddressSpaceFiller::~AddressSpaceFiller() {
    for (const Block& block : blocks_) {
        VirtualFree(block.base, 0, MEM_RELEASE);
    }
}

bool AddressSpaceFiller::FillUntilNoBlockOf(std::size_t bytes) {
    for (std::size_t size = kLargestStep; size >= bytes; size /= 2) {
        while (void* base = Reserve(size)) {
            if (blocks_.size() == kMaxBlocks) {
                VirtualFree(base, 0, MEM_RELEASE);
                return false;
            }
            blocks_.push_back({base, size});
            reserved_ += size;
        }
        if (size == bytes) {
            break;
        }
        // The last step is exactly bytes, whatever the halving gives.
        if (size / 2 < bytes) {
            size = bytes * 2;
        }
    }
    return true;
}

bool AddressSpaceFiller::FillBelow(std::uintptr_t limit) {
    // First what Wine hands out to anyone who asks for room.
    for (std::size_t size = kLargestStep; size >= kGranularity; size /= 2) {
        while (void* base = Reserve(size)) {
            if (reinterpret_cast<std::uintptr_t>(base) + size > limit) {
                VirtualFree(base, 0, MEM_RELEASE);
                break;
            }
            if (!Keep(base, size)) {
                return false;
            }
        }
    }
    // Then the blocks it grants only when asked for by address: every block VirtualQuery reports
    // free (a region search finds them so), and those it reports reserved although nothing is
    // there (a library with that preferred base would load there).
    MEMORY_BASIC_INFORMATION info{};
    for (std::uintptr_t a = kGranularity; a < limit;) {
        if (VirtualQuery(reinterpret_cast<void*>(a), &info, sizeof info) == 0) {
            break;
        }
        const std::uintptr_t end = std::min<std::uintptr_t>(
            limit, reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize);
        // Wine shows its own reserved areas (free to anyone asking by address) as reserved, some
        // with an allocation base off the 64 KiB grid, which no real reservation has: those are
        // tried 64 KiB at a time, the others only whole (one refused call for a real one).
        const bool free = info.State == MEM_FREE;
        const bool offGrid =
            info.State == MEM_RESERVE &&
            (reinterpret_cast<std::uintptr_t>(info.AllocationBase) & (kGranularity - 1)) != 0;
        if (free || info.State == MEM_RESERVE) {
            const std::uintptr_t first = (a + kGranularity - 1) & ~(kGranularity - 1);
            const std::uintptr_t last = end & ~(kGranularity - 1);
            if (last > first) {
                void* whole = VirtualAlloc(reinterpret_cast<void*>(first), last - first,
                                           MEM_RESERVE, PAGE_NOACCESS);
                if (whole != nullptr) {
                    if (!Keep(whole, last - first)) {
                        return false;
                    }
                } else if (free || offGrid) {
                    for (std::uintptr_t b = first; b < last; b += kGranularity) {
                        void* block = VirtualAlloc(reinterpret_cast<void*>(b), kGranularity,
                                                   MEM_RESERVE, PAGE_NOACCESS);
                        if (block != nullptr && !Keep(block, kGranularity)) {
                            return false;
                        }
                    }
                }
            }
        }
        if (end <= a) {
            break;
        }
        a = end;
    }
    return true;
}

bool AddressSpaceFiller::Keep(void* base, std::size_t size) {
    if (blocks_.size() == kMaxBlocks) {
        VirtualFree(base, 0, MEM_RELEASE);
        return false;
    }
    blocks_.push_back({base, size});
    reserved_ += size;
    return true;
}

bool AddressSpaceFiller::ReleaseOneOf(std::size_t bytes) {
    auto best = blocks_.end();
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->size >= bytes && (best == blocks_.end() || it->size < best->size)) {
            best = it;
        }
    }
    if (best == blocks_.end()) {
        return false;
    }
    VirtualFree(best->base, 0, MEM_RELEASE);
    reserved_ -= best->size;
    blocks_.erase(best);
    return true;
}

} // namespace testhost
