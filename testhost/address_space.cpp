#include "testhost/address_space.h"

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
