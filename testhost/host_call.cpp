#include "testhost/host_call.h"

// The callee keeps ebx, esi, edi and ebp (the game's convention), so the stack pointer before
// the call is remembered in ebx and the popped count found from esp after it.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl _testhost_call_game
_testhost_call_game:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    mov ecx, [ebp + 16]
    mov esi, [ebp + 20]
    lea edi, [esi + ecx * 4]
1:
    test ecx, ecx
    jz 2f
    sub edi, 4
    push dword ptr [edi]
    dec ecx
    jmp 1b
2:
    mov ebx, esp
    mov ecx, [ebp + 12]
    call dword ptr [ebp + 8]
    mov edx, esp
    sub edx, ebx
    mov ecx, [ebp + 24]
    mov [ecx], edx
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
    .att_syntax prefix
)");
