#include "testhost/game_range.h"

#include <gtest/gtest.h>

#include "host/host_addresses.h"
#include "host/relative_jump.h"

extern "C" char testhost_game_range_start[];
extern "C" char testhost_game_range_end[];

// The game's range as an uninitialised, writable, executable section (.game), as large as the
// range; the generated linker script places it right after the headers, at its real address.
// The size comes from the range's constants. The function only carries the section and is never
// called.
extern "C" __attribute__((used, noinline)) void testhost_game_range_section() {
    asm volatile(".section .game,\"bwx\"\n\t"
                 ".globl _testhost_game_range_start\n"
                 "_testhost_game_range_start:\n\t"
                 ".space %c0\n\t"
                 ".globl _testhost_game_range_end\n"
                 "_testhost_game_range_end:\n\t"
                 ".text"
                 :
                 : "i"(host::kHostRangeEnd - host::kHostRangeBegin));
}

namespace testhost {

namespace {

// The linker script must have put the range at its real address; a program linked without it
// would plant into memory it does not own.
const bool kRangeAtRealAddress = [] {
    const auto begin = reinterpret_cast<std::uintptr_t>(testhost_game_range_start);
    const auto end = reinterpret_cast<std::uintptr_t>(testhost_game_range_end);
    if (begin != host::kHostRangeBegin || end != host::kHostRangeEnd) {
        std::fprintf(stderr, "testhost: game range at 0x%08X-0x%08X, not at 0x%08X-0x%08X\n",
                     static_cast<unsigned>(begin), static_cast<unsigned>(end),
                     static_cast<unsigned>(host::kHostRangeBegin),
                     static_cast<unsigned>(host::kHostRangeEnd));
        std::abort();
    }
    return true;
}();

} // namespace

bool CheckInGameRange(std::uintptr_t address, std::size_t size) {
    const bool inside = address >= host::kHostRangeBegin && address < host::kHostRangeEnd &&
                        size <= host::kHostRangeEnd - address;
    EXPECT_TRUE(inside) << std::hex << "0x" << address << "+" << size << " leaves the game range";
    return inside;
}

void Plant(std::uintptr_t address, const void* bytes, std::size_t size) {
    if (!CheckInGameRange(address, size)) {
        return;
    }
    DWORD old = 0;
    auto* target = reinterpret_cast<void*>(address);
    if (!VirtualProtect(target, size, PAGE_EXECUTE_READWRITE, &old)) {
        ADD_FAILURE() << "VirtualProtect failed: " << GetLastError();
        return;
    }
    std::memcpy(target, bytes, size);
    VirtualProtect(target, size, old, &old);
}

void Plant(std::uintptr_t address, std::initializer_list<std::uint8_t> bytes) {
    Plant(address, bytes.begin(), bytes.size());
}

std::vector<std::uint8_t> ReadBytes(std::uintptr_t address, std::size_t size) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(address);
    return std::vector<std::uint8_t>(p, p + size);
}

void PlantFunction(std::uintptr_t address, const void* implementation) {
    const auto jump = host::EncodeRelativeJump(static_cast<std::uint32_t>(address + 4),
                                               reinterpret_cast<std::uintptr_t>(implementation));
    const std::uint8_t code[kPlantedFunctionSize] = {0x55,          // push ebp
                                                     0x8B,    0xEC, // mov ebp, esp
                                                     0x5D,          // pop ebp
                                                     jump[0], jump[1], jump[2], jump[3], jump[4]};
    Plant(address, code, sizeof code);
}

void SetProtection(std::uintptr_t address, std::size_t size, DWORD protection) {
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(address), size, protection, &old))
        << "VirtualProtect: " << GetLastError();
}

DWORD ProtectionAt(std::uintptr_t address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) != sizeof info) {
        return 0;
    }
    return info.Protect;
}

} // namespace testhost
