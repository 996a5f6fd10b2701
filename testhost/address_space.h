// A 32-bit address space that is running out, made on purpose: reservations fill this process's
// free address space until no contiguous block of a given size is left. Reserving is enough,
// since what runs out in the game is room for the next region, not memory; small allocations
// still succeed in the holes left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testhost {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether a reservation of bytes is granted now (it is released again at once). Under Wine,
// VirtualQuery reports address space as reserved whether or not anything is there, so only a
// reservation tells what is really free.
bool CanReserve(std::size_t bytes);

// The address space reservations can still take: every free block of 64 KiB or more, summed
// (found by reserving them all, then giving them back).
std::size_t ReservableBytes();

class AddressSpaceFiller {
public:
    AddressSpaceFiller();
    ~AddressSpaceFiller(); // releases every reservation
    AddressSpaceFiller(const AddressSpaceFiller&) = delete;
    AddressSpaceFiller& operator=(const AddressSpaceFiller&) = delete;

    // Reserves the largest blocks first, halving the size down to bytes, until not even a block
    // of bytes can be reserved. False when the bookkeeping ran out of room first.
    bool FillUntilNoBlockOf(std::size_t bytes);
    // Reserves every free block of 64 KiB or more below limit and nothing at or above it: a
    // large-address-aware process whose low 2 GiB are taken. False when the bookkeeping ran out
    // of room first.
    bool FillBelow(std::uintptr_t limit);
    // Gives back one block of at least bytes (the smallest such), so that exactly that much room
    // opens in a full address space; false when none is held.
    bool ReleaseOneOf(std::size_t bytes);
    std::size_t reservedBytes() const { return reserved_; }
    std::size_t blocks() const { return blocks_.size(); }

private:
    bool Keep(void* base, std::size_t size); // false (and given back) when the list is full
    struct Block {
        void* base;
        std::size_t size;
    };
    std::vector<Block> blocks_; // its room is taken before the space runs out
    std::size_t reserved_ = 0;
};

} // namespace testhost
