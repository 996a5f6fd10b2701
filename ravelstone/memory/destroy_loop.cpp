#include "ravelstone/memory/destroy_loop.h"

#include <cstdint>

#include "ravelstone/core/write_jump.h"

// The constants are spelled out in the assembly; keep them tied to the names above.
static_assert(ravelstone::kEntryTableOffset == 0x20);
static_assert(ravelstone::kEntryClearedFieldOffset == 0x24);
static_assert(ravelstone::HostEntryDestroyLoopReturn == 0x0055E075);

// Called through this variable: a direct call from relocatable code to a fixed address cannot
// be encoded.
extern "C" __attribute__((used)) const std::uint32_t ravelstone_lookup_entry =
    ravelstone::HostLookupEntry;

// The game's functions are thiscall and keep ebx, esi, edi and ebp, so the loop's state lives
// in the registers the game gave it.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl _EntryDestroyLoopCode
_EntryDestroyLoopCode:
1:
    mov ecx, dword ptr [esi + 0x20]
    test ecx, ecx
    jz 2f
    push edi
    call dword ptr [_ravelstone_lookup_entry]
    test eax, eax
    jz 2f
    mov dword ptr [eax + 0x24], 0
    push 1
    mov ecx, eax
    mov edx, dword ptr [eax]
    call dword ptr [edx]
2:
    inc edi
    cmp edi, ebp
    jb 1b
    mov eax, 0x0055E075
    jmp eax
    .att_syntax prefix
)");

namespace ravelstone {

void InstallEntryDestroyLoop() {
    InstallJump(HostEntryDestroyLoop, reinterpret_cast<const void*>(&EntryDestroyLoopCode));
}

} // namespace ravelstone
