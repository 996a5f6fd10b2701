#include "ravelstone/engine/sleep_cave.h"

#include "ravelstone/core/write_jump.h"

// Emitted from inside a function that is never called, so that the game's addresses reach the
// code as operands of their named constants.
extern "C" __attribute__((used, noinline)) void ravelstone_sleep_cave_code() {
    asm volatile(
        R"(
    .intel_syntax noprefix
    jmp 1f
    .globl _WaitSiteSleepCave
_WaitSiteSleepCave:
    push 25
    call dword ptr [__imp__Sleep@4]
    mov ecx, dword ptr ds:[%c[global]]
    mov eax, %c[resume]
    jmp eax
1:
    .att_syntax prefix
)"
        :
        : [global] "i"(ravelstone::HostWaitSiteGlobal), [resume] "i"(
                                                            ravelstone::HostWaitSiteReturn));
}

namespace ravelstone {

void InstallSleepCave() {
    InstallJump(HostWaitSite, reinterpret_cast<const void*>(&WaitSiteSleepCave));
}

} // namespace ravelstone
