// Following the jumps that stand in front of the code that really runs: import thunks and
// hot-patch jumps.
#include <cstdint>
#include <cstring>

#include <windows.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/memory_probe.h"
#include "ravelstone/detour/pe_image.h"

namespace ravelstone::detour {
namespace {

// True when address lies in the import address table of the module that contains code.
bool InImportAddressTable(const std::uint8_t* code, std::uintptr_t address) {
    MEMORY_BASIC_INFORMATION info;
    // The module is taken as the allocation that holds code, and its import address table as a
    // data directory of that image.
    if (VirtualQuery(code, &info, sizeof info) == 0 || info.AllocationBase == nullptr) {
        return false;
    }
    const PeImage image(reinterpret_cast<std::uintptr_t>(info.AllocationBase));
    const IMAGE_DATA_DIRECTORY table = image.Directory(IMAGE_DIRECTORY_ENTRY_IAT);
    const std::uintptr_t begin = image.base() + table.VirtualAddress;
    // An address of 0 means no table; subtracting begin before comparing keeps the range test from
    // overflowing.
    return table.VirtualAddress != 0 && address >= begin && address - begin < table.Size;
}

// FF 25 a with a in the module's import address table: the address stored at a.
bool FollowImportThunk(const std::uint8_t* code, const std::uint8_t** next) {
    // jmp dword ptr [slot]: FF 25 followed by the slot's 32-bit absolute address.
    std::uint8_t bytes[6];
    if (!SafeRead(reinterpret_cast<std::uintptr_t>(code), bytes, sizeof bytes) ||
        bytes[0] != 0xFF || bytes[1] != 0x25) {
        return false;
    }
    std::uint32_t slot;
    std::memcpy(&slot, bytes + 2, 4);
    std::uint32_t stored;
    // Only a slot in the import table of the thunk's own module is followed, so other indirect
    // jumps are left as they are.
    if (!InImportAddressTable(code, slot) || !SafeRead(slot, &stored, sizeof stored)) {
        return false;
    }
    *next = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(stored));
    return true;
}

} // namespace

void* SkipJumpStubs(void* address) {
    if (address == nullptr) {
        return nullptr;
    }
    const auto* code = static_cast<const std::uint8_t*>(address);
    const std::uint8_t* followed = nullptr;
    // At most one import thunk is followed first, then at most one short jump and what it leads
    // to.
    if (FollowImportThunk(code, &followed)) {
        code = followed;
    }
    std::uint8_t bytes[2];
    if (SafeRead(reinterpret_cast<std::uintptr_t>(code), bytes, 2) && bytes[0] == 0xEB) {
        // A short jump's displacement counts from its end: EB F9 at 0x1000 goes to 0x1002 - 7 =
        // 0xFFB.
        const std::uint8_t* jumpTarget = code + 2 + static_cast<std::int8_t>(bytes[1]);
        if (FollowImportThunk(jumpTarget, &followed)) {
            return const_cast<std::uint8_t*>(followed);
        }
        std::uint8_t nearJump[5];
        // A near jump found there is followed to jumpTarget + 5 + displacement; otherwise the
        // short jump's destination is taken as the code.
        if (SafeRead(reinterpret_cast<std::uintptr_t>(jumpTarget), nearJump, 5) &&
            nearJump[0] == 0xE9) {
            std::int32_t d32;
            std::memcpy(&d32, nearJump + 1, 4);
            return const_cast<std::uint8_t*>(jumpTarget + 5 + d32);
        }
        return const_cast<std::uint8_t*>(jumpTarget);
    }
    return const_cast<std::uint8_t*>(code);
}

bool EndsFunction(const void* instruction) {
    const auto* b = static_cast<const std::uint8_t*>(instruction);
    switch (b[0]) {
    case 0xEB:
    case 0xE9:
    case 0xE0:
    case 0xC2:
    case 0xC3:
    case 0xCC:
        return true;
    // A segment prefix before FF 25 is still a jump through memory; up to three bytes are read, so
    // the instruction must be readable that far.
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
        return b[1] == 0xFF && b[2] == 0x25;
    default:
        // FF 25 is a jump through memory; other FF forms are not counted as ending the function.
        return b[0] == 0xFF && b[1] == 0x25;
    }
}

} // namespace ravelstone::detour
