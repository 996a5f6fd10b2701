// Every game address and record layout the memory fixes hook, jump from or read (runtime
// 1.9.32.0).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelstone {

// --- Engine-call guards -----------------------------------------------------------------------
// thiscall, no stack arguments, a 32-bit result.
inline constexpr std::uintptr_t HostGuardedFunctionA = 0x00BC0490;
// thiscall, four 32-bit stack arguments (the first a float) that the callee removes, no result.
inline constexpr std::uintptr_t HostGuardedFunctionB = 0x00BAE260;

// --- Slot strings -----------------------------------------------------------------------------
// thiscall (index), callee removes it; returns the address of a 4-byte string handle.
inline constexpr std::uintptr_t HostGetSlotString = 0x005A8220;
// The object's array of slot string handles.
inline constexpr std::size_t kSlotStringArrayOffset = 0x10;
inline constexpr std::uint32_t kSlotStringCount = 8;
// thiscall on the 4-byte handle to construct, one stack argument: a null-terminated string.
inline constexpr std::uintptr_t HostStringHandleCreate = 0x00A511C0;
// thiscall on the handle.
inline constexpr std::uintptr_t HostStringHandleRelease = 0x00A511B0;

// --- The entry destroy loop -------------------------------------------------------------------
// Reached with esi = the owning object, edi = the current index, ebp = the end index.
inline constexpr std::uintptr_t HostEntryDestroyLoop = 0x0055E050;
inline constexpr std::uintptr_t HostEntryDestroyLoopReturn = 0x0055E075;
// The owner's table object.
inline constexpr std::size_t kEntryTableOffset = 0x20;
// thiscall on the table object (index), callee removes it; returns an entry or null.
inline constexpr std::uintptr_t HostLookupEntry = 0x004885E0;
// An entry's 32-bit field cleared before its destroying slot 0 (thiscall, argument 1) runs.
inline constexpr std::size_t kEntryClearedFieldOffset = 0x24;

// --- Physics (Havok) heap ---------------------------------------------------------------------
// stdcall (signed 32-bit size) -> block or null; callee removes 4 bytes.
inline constexpr std::uintptr_t HostHavokBlockAllocate = 0x00E3A260;
// stdcall (block, size); callee removes 8 bytes.
inline constexpr std::uintptr_t HostHavokBlockFree = 0x00E3A2C0;
// stdcall (one 32-bit argument); callee removes 4 bytes.
inline constexpr std::uintptr_t HostReleaseHavokResource = 0x00BAAD80;

// --- Form heap --------------------------------------------------------------------------------
// stdcall (size, alignment, 8-bit flag in a 32-bit slot) -> block or null; callee removes 12.
inline constexpr std::uintptr_t HostFormHeapAllocate = 0x00A48D60;
// Six bytes: push imm32 (the size the game asks for); push eax. The game goes on after them.
inline constexpr std::uintptr_t HostFormHeapSizePush = 0x00A493D1;
inline constexpr std::uintptr_t HostFormHeapSizePushReturn = 0x00A493D7;

// --- Loading locks ----------------------------------------------------------------------------
// thiscall, no stack arguments; the object keeps an event handle.
inline constexpr std::uintptr_t HostWaitForEvent = 0x00AF8630;
inline constexpr std::size_t kWaitEventHandleOffset = 0x30;
// thiscall, no stack arguments.
inline constexpr std::uintptr_t HostDeferrableCall = 0x00436740;
// thiscall, no stack arguments, 8-bit result.
inline constexpr std::uintptr_t HostLoaderSection = 0x00AF8EF0;
// thiscall on the game's lock (owner thread id at 0, count at 4), one 32-bit stack argument
// that the callee removes.
inline constexpr std::uintptr_t HostSpinLockAcquire = 0x00401710;

// Global pointer -> object; object + 0x78 -> record; record + 0x24 = the game's main thread id.
inline constexpr std::uintptr_t HostMainThreadRecord = 0x012E3534;
inline constexpr std::size_t kMainThreadRecordOffset = 0x78;
// Global pointer (may be null) -> object; object + 0x4C -> a pointer to the record; the
// record (may be null) + 0x24 = the thread the loader names.
inline constexpr std::uintptr_t HostLoaderRecord = 0x01B97ECC;
inline constexpr std::size_t kLoaderRecordOffset = 0x4C;
// The thread id's place in both records.
inline constexpr std::size_t kRecordThreadIdOffset = 0x24;

} // namespace ravelstone
