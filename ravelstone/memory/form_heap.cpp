#include "ravelstone/memory/form_heap.h"

#include <cstdio>

#include "ravelstone/core/log.h"
#include "ravelstone/core/write_jump.h"
#include "ravelstone/detour/detour.h"

// The constants are spelled out in the assembly; keep them tied to the names above.
static_assert(ravelstone::kFormHeapLargerSize == 0x102000);
static_assert(ravelstone::HostFormHeapSizePushReturn == 0x00A493D7);

asm(R"(
    .intel_syntax noprefix
    .text
    .globl _FormHeapLargerSpaceCode
_FormHeapLargerSpaceCode:
    push 0x102000
    push eax
    mov eax, 0x00A493D7
    jmp eax
    .att_syntax prefix
)");

namespace ravelstone {

namespace {

using FormHeapAllocate = void*(HOST_STDCALL*)(std::int32_t size, std::int32_t alignment,
                                              std::uint32_t flag);
FormHeapAllocate g_formHeapAllocate = reinterpret_cast<FormHeapAllocate>(HostFormHeapAllocate);

} // namespace

void* HOST_STDCALL FormHeapAllocateHook(std::int32_t size, std::int32_t alignment,
                                        std::uint32_t flag) {
    void* block = g_formHeapAllocate(size, alignment, flag);
    if (block == nullptr) {
        char reason[100];
        std::snprintf(reason, sizeof reason, "Allocate %d bytes with alignment %d bytes failed",
                      static_cast<int>(size), static_cast<int>(alignment));
        LogMessage(GetLog(), kLogError, "%s", reason);
    }
    return block;
}

void AttachFormHeapAllocate() {
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::AttachHook(&g_formHeapAllocate, &FormHeapAllocateHook));
}

void DetachFormHeapAllocate() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::DetachAttachedHook(&g_formHeapAllocate, &FormHeapAllocateHook));
}

void InstallFormHeapLargerSpace() {
    InstallJump(HostFormHeapSizePush, reinterpret_cast<const void*>(&FormHeapLargerSpaceCode));
}

} // namespace ravelstone
