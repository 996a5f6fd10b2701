#include "ravelstone/memory/havok_heap.h"

#include <cstdio>
#include <malloc.h>

#include "ravelstone/core/log.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/memory/host_addresses.h"

// Shared with the assembly below. The switch is written once in the load step, before the hook
// can run; the pointer is the game's function before commit, its trampoline after.
extern "C" {
__attribute__((used)) std::uint8_t ravelstone_do_not_release_havok_resource = 0;
__attribute__((used)) void* ravelstone_release_havok_resource =
    reinterpret_cast<void*>(ravelstone::HostReleaseHavokResource);
}

asm(R"(
    .intel_syntax noprefix
    .text
    .globl _ReleaseHavokResourceHook
_ReleaseHavokResourceHook:
    cmp byte ptr [_ravelstone_do_not_release_havok_resource], 0
    jne 1f
    jmp dword ptr [_ravelstone_release_havok_resource]
1:
    ret 4
    .att_syntax prefix
)");

namespace ravelstone {

namespace {

void* g_havokBlockAllocate = reinterpret_cast<void*>(HostHavokBlockAllocate);
void* g_havokBlockFree = reinterpret_cast<void*>(HostHavokBlockFree);

} // namespace

void* HOST_STDCALL HavokBlockAllocateHook(std::int32_t size) {
    // A negative size is no size at all. It must not reach the allocator as a huge unsigned
    // one: an allocator that adds its alignment room to it wraps around and hands back a tiny
    // block, which the physics engine would then overrun.
    void* block =
        size < 0 ? nullptr : _aligned_malloc(static_cast<std::size_t>(size), kHavokBlockAlignment);
    if (block == nullptr) {
        char reason[1000];
        std::snprintf(reason, sizeof reason, "Allocate %d bytes failed\n", static_cast<int>(size));
        LogMessage(GetLog(), kLogError, "Havok memory allocate failed\n%s", reason);
    }
    return block;
}

void HOST_STDCALL HavokBlockFreeHook(void* block, std::int32_t) {
    _aligned_free(block);
}

void ReadHavokReleaseSwitch(const Settings& settings) {
    ravelstone_do_not_release_havok_resource = settings[Setting::DoNotReleaseHavokResource] ? 1 : 0;
}

void AttachHavokHeap() {
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::AttachHook(&g_havokBlockAllocate,
                                         reinterpret_cast<void*>(&HavokBlockAllocateHook)));
    static_cast<void>(
        detour::AttachHook(&g_havokBlockFree, reinterpret_cast<void*>(&HavokBlockFreeHook)));
}

void DetachHavokHeap() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::DetachAttachedHook(&g_havokBlockAllocate,
                                                 reinterpret_cast<void*>(&HavokBlockAllocateHook)));
    static_cast<void>(detour::DetachAttachedHook(&g_havokBlockFree,
                                                 reinterpret_cast<void*>(&HavokBlockFreeHook)));
}

void AttachHavokReleaseSwitch() {
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::AttachHook(&ravelstone_release_havok_resource,
                                         reinterpret_cast<void*>(&ReleaseHavokResourceHook)));
}

void DetachHavokReleaseSwitch() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::DetachAttachedHook(
        &ravelstone_release_havok_resource, reinterpret_cast<void*>(&ReleaseHavokResourceHook)));
}

} // namespace ravelstone
