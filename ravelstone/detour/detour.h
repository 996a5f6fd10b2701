// The detour engine: functions replaced in place by a jump to a handler, the replaced code kept
// callable through a trampoline; changes grouped in transactions that install all or nothing.
#pragma once

#include <cstdint>
#include <span>

namespace ravelstone::detour {

// Windows error codes; 0 is success.
using HookError = std::uint32_t;

// One open transaction per process, owned by the thread that began it. When the engine's
// trampoline regions cannot be made writable the transaction still opens, and every operation
// and the commit fail with that error ("BeginHookTransaction" in LastHookFailure).
//
// The first error sticks: the first EnlistThread, AttachHook or DetachHook of a transaction that
// fails records its error (see LastHookFailure); every later operation of that transaction does
// nothing, and the commit installs none of the transaction's changes and returns that error. An
// installation step may therefore queue its operations without looking at each result and leave the
// verdict to whoever commits.
[[nodiscard]] HookError BeginHookTransaction();
// Suspends the thread until the end of the commit or abort and moves its instruction pointer
// out of the bytes the commit overwrites. The current thread's pseudo-handle enlists nothing.
[[nodiscard]] HookError EnlistThread(void* thread);
// pointer: the variable holding the target's address; it holds the trampoline's after commit.
[[nodiscard]] HookError AttachHook(void** pointer, void* handler);
// pointer: the variable holding the trampoline's address; it holds the target's after commit.
// A target that no longer starts with the jump this engine wrote to the handler has been taken
// over (another engine's hook written on top of ours, or the target's bytes written back over
// ours): writing the saved bytes would remove the other hook or resurrect a stale jump, so such
// a hook is left as it is (target bytes, trampoline, variable) and listed in HooksLeftInPlace.
// DetachHook answers kHookTakenOver for it, which is not an error of the transaction: the
// transaction goes on. The commit looks once more, just before it writes.
[[nodiscard]] HookError DetachHook(void** pointer, void* handler);
inline constexpr HookError kHookTakenOver = 1431; // ERROR_HOOK_NOT_INSTALLED
// Installs every queued change, or none when any operation failed (returning that error).
// DetachHook for a hook that is in place (pointer holds one of this engine's trampolines);
// nothing, and success, for one whose attach never took effect or whose target was never found
// (a null pointer). A library's detach step uses
// it: removing a hook that is not there would fail the whole transaction and leave every other
// hook of that library jumping into it after it is unloaded.
[[nodiscard]] HookError DetachAttachedHook(void** pointer, void* handler);
[[nodiscard]] HookError CommitHookTransaction();
[[nodiscard]] HookError AbortHookTransaction();

// The operation that stopped the last transaction begun: its name ("AttachHook", "DetachHook",
// "EnlistThread", "BeginHookTransaction"), its target (the function, the thread handle, or the
// trampoline region) and the error. All zero
// while no operation of that transaction has failed.
struct HookFailure {
    const char* operation;
    const void* target;
    HookError error;
};
[[nodiscard]] HookFailure LastHookFailure();

// The hooks the last transaction begun left in place because they had been taken over.
struct HookLeftInPlace {
    const void* target;
    std::uint8_t found[5]; // the target's first bytes when they were looked at
};
[[nodiscard]] std::span<const HookLeftInPlace> HooksLeftInPlace();
// Hooks left in place beyond those HooksLeftInPlace can list.
[[nodiscard]] int HooksLeftUnlisted();

// Follows import thunks (jmp [iat]) and hot-patch jumps to the code that really runs.
[[nodiscard]] void* SkipJumpStubs(void* code);
// True for an instruction that leaves the function: jumps, returns, int3, jmp [mem].
[[nodiscard]] bool EndsFunction(const void* instruction);

// Typed forms for function-pointer variables.
template <class F> [[nodiscard]] HookError AttachHook(F** pointer, F* handler) {
    return AttachHook(reinterpret_cast<void**>(pointer), reinterpret_cast<void*>(handler));
}
template <class F> [[nodiscard]] HookError DetachHook(F** pointer, F* handler) {
    return DetachHook(reinterpret_cast<void**>(pointer), reinterpret_cast<void*>(handler));
}
template <class F> [[nodiscard]] HookError DetachAttachedHook(F** pointer, F* handler) {
    return DetachAttachedHook(reinterpret_cast<void**>(pointer), reinterpret_cast<void*>(handler));
}

// An export of the module (loaded if need be, kept loaded), else a symbol known to the
// debug-help symbol engine; null when neither has it.
[[nodiscard]] void* LookupFunction(const char* module, const char* function);
// Writes back the executable's headers saved by a launcher in a ".detour" section of one of
// the process's modules; false with the reason as last-error code when there is none to use.
[[nodiscard]] bool RestoreLaunchHeaders();

} // namespace ravelstone::detour
