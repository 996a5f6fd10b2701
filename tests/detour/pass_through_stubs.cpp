/*
 * Builds count 16-byte stubs in one allocation and their Slot records in another. Each stub bumps
 * its slot's calls with a locked increment, then jumps through its slot's variable. Changing
 * variable therefore redirects the stub without touching its code, which stays execute-read once
 * built.
 */
#include "tests/detour/pass_through_stubs.h"

#include <cstring>

#include <windows.h>

namespace detourtest {
namespace {

// pushfd; lock inc dword [calls]; popfd; jmp dword [variable]; int3. The flags are saved in the
// dword below the caller's stack pointer, which a callee may use freely at its entry.
constexpr std::size_t kStubBytes = 16;

// Writes the low 32 bits of address, little-endian, as the stubs' absolute operands expect.
void PutAddress(std::uint8_t* at, const void* address) {
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
    std::memcpy(at, &value, 4);
}

} // namespace

// If either allocation fails, both are released and empty() reports true.
PassThroughStubs::PassThroughStubs(std::size_t count) : count_(count) {
    slots_ = static_cast<Slot*>(
        VirtualAlloc(nullptr, count * sizeof(Slot), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    code_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, count * kStubBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (slots_ == nullptr || code_ == nullptr) {
        Release();
        return;
    }
    // The four bytes at offset 4 hold the address of calls, and those at offset 11 hold the
    // address of variable. The layout follows the comment on kStubBytes.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* stub = code_ + i * kStubBytes;
        stub[0] = 0x9C;
        stub[1] = 0xF0;
        stub[2] = 0xFF;
        stub[3] = 0x05;
        PutAddress(stub + 4, const_cast<std::uint32_t*>(&slots_[i].calls));
        stub[8] = 0x9D;
        stub[9] = 0xFF;
        stub[10] = 0x25;
        PutAddress(stub + 11, &slots_[i].variable);
        stub[15] = 0xCC;
    }
    DWORD previous = 0;
    // The stubs are written while the memory is writable, then it is made execute-read and the
    // instruction cache is flushed before any stub runs.
    VirtualProtect(code_, count * kStubBytes, PAGE_EXECUTE_READ, &previous);
    FlushInstructionCache(GetCurrentProcess(), code_, count * kStubBytes);
}

PassThroughStubs::~PassThroughStubs() {
    Release();
}

void PassThroughStubs::Release() {
    if (code_ != nullptr) {
        VirtualFree(code_, 0, MEM_RELEASE);
        code_ = nullptr;
    }
    if (slots_ != nullptr) {
        VirtualFree(slots_, 0, MEM_RELEASE);
        slots_ = nullptr;
    }
}

void* PassThroughStubs::Stub(std::size_t i) const {
    return code_ + i * kStubBytes;
}

void** PassThroughStubs::Variable(std::size_t i) const {
    return &slots_[i].variable;
}

std::uint32_t PassThroughStubs::Calls(std::size_t i) const {
    return slots_[i].calls;
}

} // namespace detourtest
