// Hook transactions: attaches and detaches are checked and prepared one by one, and only the
// commit writes the targets, all together, with the enlisted threads suspended.
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include <windows.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/instruction_copier.h"
#include "ravelstone/detour/trampoline.h"

namespace ravelstone::detour {
namespace {

constexpr std::uint8_t kJumpOpcode = 0xE9;
constexpr std::uint8_t kBreakpoint = 0xCC;
constexpr std::uint8_t kNop = 0x90;
// A near jump is opcode E9 plus a 32-bit displacement, so at least this many target bytes are
// replaced and saved, and every trampoline ends with one such jump back into the target.
constexpr int kJumpLength = 5;
constexpr int kCodeSize = sizeof(Trampoline::code);
// The relocated instructions may take the code bytes that the jump back leaves free.
constexpr int kMaxRelocatedLength = kCodeSize - kJumpLength;
// One map entry per relocated instruction, so this also caps how many instructions BuildTrampoline
// may take from a target.
constexpr int kMapEntries = sizeof(Trampoline::addressMap);

// One queued attach or detach, kept in a list with the newest first; the target's bytes were made
// writable when it was queued, and previousProtection is what the commit or abort puts back over
// the first savedLength bytes.
struct HookOperation {
    HookOperation* next;
    BOOL isDetach;
    void** pointer;
    std::uint8_t* target;
    Trampoline* trampoline;
    DWORD previousProtection;
    bool leftInPlace; // a detach whose target was taken over before the commit wrote it
};

// A thread suspended by EnlistThread; only threads whose suspension succeeded are listed, so
// ResumeEnlistedThreads undoes exactly those suspensions.
struct EnlistedThread {
    EnlistedThread* next;
    HANDLE thread;
};

// Id of the thread that owns the open transaction, 0 while none is open; every operation but
// BeginHookTransaction compares it with the caller.
std::atomic<DWORD> g_owner{0};
// Nonzero once an operation of the open transaction has failed; later operations return it, and
// the commit turns into an abort.
HookError g_pendingError = 0;
HookFailure g_failure{};
HookOperation* g_operations = nullptr;
EnlistedThread* g_threads = nullptr;
// More than every hook of one library; the rest are only counted.
HookLeftInPlace g_leftInPlace[32];
int g_leftCount = 0;
int g_leftUnlisted = 0;

bool OwnedByCaller() {
    return g_owner.load() == GetCurrentThreadId();
}

// The first failure of a transaction stops it; what failed is kept for the caller's report.
HookError Record(HookError error, const char* operation, const void* target) {
    g_pendingError = error;
    g_failure = HookFailure{operation, target, error};
    return error;
}

std::uint32_t Address(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Writes a jump into bytes the transaction has already made writable (the game's own jump
// writer handles the page protection itself).
void WriteJumpInPlace(std::uint8_t* at, std::uint32_t destination) {
    at[0] = kJumpOpcode;
    // Relative to the end of the jump: a jump at 0x1000 to 0x2000 gets 0x2000 - 0x1005 = 0xFFB,
    // and a backward jump wraps modulo 2^32.
    const std::uint32_t displacement = destination - (Address(at) + kJumpLength);
    std::memcpy(at + 1, &displacement, 4);
}

// Instruction boundaries of the saved target bytes (offsets just behind each instruction), as
// the copier measured them when the trampoline was built.
int SavedBoundaries(const Trampoline& t, int (&offsets)[kMapEntries]) {
    // The saved bytes go into a zero-padded buffer so decoding the last instruction never reads
    // past them; scratch only takes the copier's output, which is thrown away.
    std::uint8_t scratch[kMaxCopyLength];
    std::uint8_t saved[sizeof(t.savedBytes) + kMaxInstructionLength] = {};
    std::memcpy(saved, t.savedBytes, sizeof t.savedBytes);
    int count = 0, taken = 0;
    // The map keeps only the low 3 bits of each source offset, so the lengths are measured again;
    // unused entries were zeroed by BuildTrampoline, which ends the loop.
    while (count < kMapEntries && t.addressMap[count] != 0) {
        const CopiedInstruction c = CopyInstructionStaged(scratch, 0, saved + taken);
        taken = static_cast<int>(c.nextSource - saved);
        offsets[count++] = taken;
    }
    return count;
}

// The high 5 bits of an entry: the offset in the trampoline's code just behind that relocated
// instruction.
int TrampolineOffset(const Trampoline& t, int entry) {
    return t.addressMap[entry] >> 3;
}

// Where a thread suspended at target + offset continues in the trampoline.
std::uint32_t IntoTrampoline(const Trampoline& t, std::uint32_t offset) {
    if (offset == 0) {
        return Address(&t);
    }
    int boundaries[kMapEntries];
    const int count = SavedBoundaries(t, boundaries);
    for (int i = 0; i < count; ++i) {
        if (static_cast<std::uint32_t>(boundaries[i]) == offset) {
            return Address(&t) + TrampolineOffset(t, i);
        }
    }
    return Address(&t);
}

// Where a thread suspended at trampoline + offset continues in the target.
std::uint32_t OutOfTrampoline(const Trampoline& t, std::uint8_t* target, std::uint32_t offset) {
    int boundaries[kMapEntries];
    const int count = SavedBoundaries(t, boundaries);
    for (int i = 0; i < count; ++i) {
        if (static_cast<std::uint32_t>(TrampolineOffset(t, i)) == offset) {
            return Address(target) + boundaries[i];
        }
    }
    return Address(target);
}

// Relocates the target's first instructions into the trampoline. ERROR_INVALID_BLOCK for a
// target whose trampoline would not run as the target did.
HookError BuildTrampoline(Trampoline* t, std::uint8_t* target, std::uint32_t handler) {
    std::memset(t->addressMap, 0, sizeof t->addressMap);
    // Larger than the trampoline's code by one maximal copy, so an instruction that overshoots
    // lands here and is rejected by the length check before anything reaches t->code; int3 fills
    // whatever is not written.
    std::uint8_t code[kCodeSize + kMaxCopyLength];
    std::memset(code, kBreakpoint, sizeof code);
    int taken = 0, output = 0, entries = 0;
    // Copies whole instructions until the 5 bytes the jump overwrites are covered, each relocated
    // for the address it will have in the trampoline (Address(t) + output).
    while (taken < kJumpLength) {
        if (entries == kMapEntries) {
            return ERROR_INVALID_BLOCK;
        }
        const CopiedInstruction copied =
            CopyInstructionStaged(code + output, Address(t) + output, target + taken);
        if (copied.trouble != CopyTrouble::None) {
            return ERROR_INVALID_BLOCK;
        }
        const int nextTaken = static_cast<int>(copied.nextSource - target);
        // extra is what relocation adds beyond the instruction's own length; the jump back must
        // still fit after the relocated code.
        const int nextOutput = output + (nextTaken - taken) + copied.extra;
        if (nextOutput > kMaxRelocatedLength) {
            return ERROR_INVALID_BLOCK;
        }
        // Packs the source end offset (low 3 bits only) with the trampoline end offset: after a
        // 3-byte instruction copied as 3 bytes the entry is 3 | 3 << 3 = 27.
        t->addressMap[entries++] = static_cast<std::uint8_t>((nextTaken & 7) | (nextOutput << 3));
        // Tested on the original bytes before advancing: after a return, jump or int3 nothing of
        // this function follows, so copying stops there.
        const bool ends = EndsFunction(target + taken);
        taken = nextTaken;
        output = nextOutput;
        if (ends) {
            break;
        }
    }
    // Bytes still short of 5 after such an instruction may only be NOP padding, which the jump can
    // overwrite; C3 90 90 90 90 saves 5 bytes but relocates only the C3.
    while (taken < kJumpLength && target[taken] == kNop) {
        ++taken;
    }
    if (taken < kJumpLength) {
        return ERROR_INVALID_BLOCK;
    }
    // Only now, with every check passed, is the trampoline's code filled; its map was written
    // along the way, and AttachHook frees the trampoline on failure.
    std::memcpy(t->code, code, static_cast<std::size_t>(output));
    t->codeLength = static_cast<std::uint8_t>(output);
    t->savedLength = static_cast<std::uint8_t>(taken);
    std::memcpy(t->savedBytes, target, static_cast<std::size_t>(taken));
    // The jump back goes to the first byte not saved, past any NOP padding.
    t->resumeAddress = Address(target) + static_cast<std::uint32_t>(taken);
    t->handler = handler;
    WriteJumpInPlace(t->code + output, t->resumeAddress);
    std::memset(t->code + output + kJumpLength, kBreakpoint,
                static_cast<std::size_t>(kCodeSize - output - kJumpLength));
    return 0;
}

// True when the target starts with the jump this engine's attach wrote to the trampoline's
// handler; otherwise notes the hook as left in place. The target must be readable.
bool StillOurs(const std::uint8_t* target, const Trampoline& t) {
    std::uint8_t expected[kJumpLength];
    expected[0] = kJumpOpcode;
    const std::uint32_t displacement = t.handler - (Address(target) + kJumpLength);
    std::memcpy(expected + 1, &displacement, 4);
    if (std::memcmp(target, expected, kJumpLength) == 0) {
        return true;
    }
    // Each detach call lists a taken-over hook at most once, since DetachHook does not queue one
    // it rejects; past the array's end only the count grows.
    if (g_leftCount < static_cast<int>(std::size(g_leftInPlace))) {
        HookLeftInPlace& left = g_leftInPlace[g_leftCount++];
        left.target = target;
        std::memcpy(left.found, target, kJumpLength);
    } else {
        ++g_leftUnlisted;
    }
    return false;
}

// Covers the same savedLength bytes that AttachHook or DetachHook made writable; the trampoline
// must still be allocated when this runs.
void RestoreProtection(const HookOperation& op) {
    DWORD ignored;
    VirtualProtect(op.target, op.trampoline->savedLength, op.previousProtection, &ignored);
}

// Empties the list: each thread is resumed once and its entry freed.
void ResumeEnlistedThreads() {
    while (g_threads != nullptr) {
        EnlistedThread* entry = g_threads;
        g_threads = entry->next;
        ResumeThread(entry->thread);
        delete entry;
    }
}

// Runs after the commit wrote the targets, while the thread is still suspended; only the control
// registers are read and written back.
void MoveThreadOutOfChangedCode(HANDLE thread) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) {
        return;
    }
    for (HookOperation* op = g_operations; op != nullptr; op = op->next) {
        // A hook left in place has unchanged target bytes and keeps its trampoline, so no thread
        // needs moving for it.
        if (op->leftInPlace) {
            continue;
        }
        const Trampoline& t = *op->trampoline;
        const std::uint32_t ip = context.Eip;
        std::uint32_t moved = ip;
        if (!op->isDetach) {
            // Unsigned: an instruction pointer below the target wraps to a large offset, so one
            // comparison tests both ends of the range.
            const std::uint32_t offset = ip - Address(op->target);
            if (offset < t.savedLength) {
                moved = IntoTrampoline(t, offset);
            }
        } else {
            const std::uint32_t offset = ip - Address(&t);
            // The range includes the jump back at codeLength, since the detach frees the whole
            // trampoline.
            if (offset < static_cast<std::uint32_t>(t.codeLength + kJumpLength)) {
                moved = OutOfTrampoline(t, op->target, offset);
            }
        }
        // The first operation that moves the thread decides, and only then is the context written
        // back.
        if (moved != ip) {
            context.Eip = moved;
            SetThreadContext(thread, &context);
            return;
        }
    }
}

// A caller that does not own the transaction, and a null pointer variable, get an error without
// touching the transaction; a variable holding null fails the transaction.
HookError CheckOperationStart(void** pointer, const char* operation) {
    if (!OwnedByCaller()) {
        return ERROR_INVALID_OPERATION;
    }
    if (g_pendingError != 0) {
        return g_pendingError;
    }
    if (pointer == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (*pointer == nullptr) {
        return Record(ERROR_INVALID_HANDLE, operation, nullptr);
    }
    return 0;
}

} // namespace

HookError BeginHookTransaction() {
    DWORD expected = 0;
    // The plain load avoids the exchange while another thread owns the transaction; the
    // compare-exchange lets only one of two racing callers become owner.
    if (g_owner.load() != 0 || !g_owner.compare_exchange_strong(expected, GetCurrentThreadId())) {
        return ERROR_INVALID_OPERATION;
    }
    // The previous transaction's lists were emptied by its commit or abort, so they are only reset
    // here.
    g_operations = nullptr;
    g_threads = nullptr;
    g_pendingError = 0;
    g_failure = HookFailure{};
    g_leftCount = 0;
    g_leftUnlisted = 0;
    // A region left read-only would fault at the first trampoline written into it: the
    // transaction stays open, but every operation and the commit report the error.
    HookError error = 0;
    if (const void* region = SetRegionsWritable(true, &error)) {
        // A region reported without an error code still gets one, so the pending error is never 0
        // after this failure.
        Record(error != 0 ? error : ERROR_ACCESS_DENIED, "BeginHookTransaction", region);
    }
    // Success even then: the caller owns the transaction and must end it with a commit or abort,
    // which gives ownership back.
    return 0;
}

HookError EnlistThread(void* thread) {
    if (!OwnedByCaller()) {
        return ERROR_INVALID_OPERATION;
    }
    if (g_pendingError != 0) {
        return g_pendingError;
    }
    // Suspending the calling thread would stop the commit itself.
    if (thread == GetCurrentThread()) {
        return 0;
    }
    // Allocated before the suspension, so a failed allocation never leaves a thread suspended but
    // unlisted.
    auto* entry = new (std::nothrow) EnlistedThread{g_threads, thread};
    if (entry == nullptr) {
        return Record(ERROR_NOT_ENOUGH_MEMORY, "EnlistThread", thread);
    }
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
        const HookError error = Record(GetLastError(), "EnlistThread", thread);
        delete entry;
        return error;
    }
    g_threads = entry;
    return 0;
}

HookError AttachHook(void** pointer, void* handler) {
    if (const HookError error = CheckOperationStart(pointer, "AttachHook")) {
        return error;
    }
    // Both target and handler are resolved past import thunks and hot-patch jumps, so the jump is
    // written into the code that really runs and later compared with the real handler.
    auto* target = static_cast<std::uint8_t*>(SkipJumpStubs(*pointer));
    handler = SkipJumpStubs(handler);
    // Hooking a function to itself is accepted as doing nothing and queues nothing.
    if (handler == target) {
        return 0;
    }
    auto* op = new (std::nothrow) HookOperation{};
    if (op == nullptr) {
        return Record(ERROR_NOT_ENOUGH_MEMORY, "AttachHook", target);
    }
    // The trampoline is requested near the target's address; its code is relocated for wherever it
    // is placed.
    Trampoline* t = AllocateTrampoline(reinterpret_cast<std::uintptr_t>(target));
    HookError error =
        t == nullptr ? ERROR_NOT_ENOUGH_MEMORY : BuildTrampoline(t, target, Address(handler));
    DWORD previous = 0;
    // The target is made writable now, at queue time, so the commit cannot fail on page
    // protection; only the savedLength bytes the commit writes.
    if (error == 0 && !VirtualProtect(target, t->savedLength, PAGE_EXECUTE_READWRITE, &previous)) {
        error = GetLastError();
    }
    if (error != 0) {
        if (t != nullptr) {
            FreeTrampoline(t);
        }
        delete op;
        return Record(error, "AttachHook", target);
    }
    *op = HookOperation{g_operations, FALSE, pointer, target, t, previous, false};
    // Newest first, so the commit applies operations in the reverse order of their queuing; the
    // pointer variable stays unchanged until then.
    g_operations = op;
    return 0;
}

HookError DetachHook(void** pointer, void* handler) {
    if (const HookError error = CheckOperationStart(pointer, "DetachHook")) {
        return error;
    }
    auto* op = new (std::nothrow) HookOperation{};
    if (op == nullptr) {
        return Record(ERROR_NOT_ENOUGH_MEMORY, "DetachHook", *pointer);
    }
    // For a hook in place the variable holds the trampoline, possibly behind a jump stub.
    auto* t = static_cast<Trampoline*>(SkipJumpStubs(*pointer));
    handler = SkipJumpStubs(handler);
    HookError error = 0;
    // Only a used cell of the engine's regions is read as a trampoline.
    if (!IsEngineTrampoline(t) || t->savedLength == 0 || t->savedLength > kCodeSize ||
        t->handler != Address(handler)) {
        // Any mismatch means the variable does not hold a used trampoline this engine built for
        // this handler.
        error = ERROR_INVALID_BLOCK;
    }
    std::uint8_t* target = nullptr;
    DWORD previous = 0;
    if (error == 0) {
        // The target is where the trampoline jumps back to, minus the bytes saved from it.
        target = reinterpret_cast<std::uint8_t*>(
            static_cast<std::uintptr_t>(t->resumeAddress - t->savedLength));
        if (!VirtualProtect(target, t->savedLength, PAGE_EXECUTE_READWRITE, &previous)) {
            error = GetLastError();
        }
    }
    if (error != 0) {
        delete op;
        return Record(error, "DetachHook",
                      target != nullptr ? static_cast<const void*>(target) : *pointer);
    }
    // Checked already here so the transaction can go on: the hook is not queued, its protection is
    // put back, and kHookTakenOver is returned without being recorded.
    if (!StillOurs(target, *t)) {
        DWORD ignored;
        VirtualProtect(target, t->savedLength, previous, &ignored);
        delete op;
        return kHookTakenOver;
    }
    *op = HookOperation{g_operations, TRUE, pointer, target, t, previous, false};
    g_operations = op;
    return 0;
}

HookError DetachAttachedHook(void** pointer, void* handler) {
    // A null pointer variable still goes to DetachHook, which rejects it without failing the
    // transaction.
    if (pointer != nullptr &&
        (*pointer == nullptr || !IsEngineTrampoline(SkipJumpStubs(*pointer)))) {
        return 0;
    }
    return DetachHook(pointer, handler);
}

HookError CommitHookTransaction() {
    if (!OwnedByCaller()) {
        return ERROR_INVALID_OPERATION;
    }
    if (g_pendingError != 0) {
        const HookError error = g_pendingError;
        // The abort of an owned transaction cannot fail; the error to report is the first one.
        static_cast<void>(AbortHookTransaction());
        return error;
    }
    // Every target is already writable and every enlisted thread suspended, so all writes happen
    // before any thread runs again.
    for (HookOperation* op = g_operations; op != nullptr; op = op->next) {
        Trampoline* t = op->trampoline;
        if (!op->isDetach) {
            // An attach replaces the first savedLength bytes: the jump, then int3 over the rest
            // (savedLength is at least 5).
            WriteJumpInPlace(op->target, t->handler);
            std::memset(op->target + kJumpLength, kBreakpoint,
                        static_cast<std::size_t>(t->savedLength - kJumpLength));
            *op->pointer = t;
        } else if (StillOurs(op->target, *t)) {
            // The saved bytes go back only after checking once more that this engine's jump is
            // still there.
            std::memcpy(op->target, t->savedBytes, t->savedLength);
            *op->pointer = op->target;
        } else {
            // Taken over since DetachHook looked: the trampoline stays with the hook.
            op->leftInPlace = true;
        }
    }
    // Threads are moved only after all writes, so each is placed by the final layout.
    for (EnlistedThread* e = g_threads; e != nullptr; e = e->next) {
        MoveThreadOutOfChangedCode(e->thread);
    }
    bool freed = false;
    while (g_operations != nullptr) {
        HookOperation* op = g_operations;
        g_operations = op->next;
        // Read before the trampoline may be freed below; RestoreProtection also reads the
        // trampoline, so it runs before FreeTrampoline.
        const std::uint8_t length = op->trampoline->savedLength;
        RestoreProtection(*op);
        // The processor may still hold the old bytes; flushing makes the new code the one that
        // runs.
        FlushInstructionCache(GetCurrentProcess(), op->target, length);
        // An attach's trampoline is now in use and kept; a detach's is freed unless the hook was
        // left in place, whose trampoline still belongs to that hook.
        if (op->isDetach && !op->leftInPlace) {
            FreeTrampoline(op->trampoline);
            freed = true;
        }
        delete op;
    }
    if (freed) {
        ReleaseEmptyRegions();
    }
    SetRegionsWritable(false);
    ResumeEnlistedThreads();
    // Ownership ends last, so no new transaction can begin while this one's threads are still
    // suspended.
    g_owner.store(0);
    return 0;
}

HookFailure LastHookFailure() {
    // Kept until the next BeginHookTransaction resets it, so it can still be read after the commit
    // or abort.
    return g_failure;
}

std::span<const HookLeftInPlace> HooksLeftInPlace() {
    return {g_leftInPlace, static_cast<std::size_t>(g_leftCount)};
}

int HooksLeftUnlisted() {
    return g_leftUnlisted;
}

HookError AbortHookTransaction() {
    if (!OwnedByCaller()) {
        return ERROR_INVALID_OPERATION;
    }
    while (g_operations != nullptr) {
        HookOperation* op = g_operations;
        g_operations = op->next;
        RestoreProtection(*op);
        // An attach's trampoline was never used and is freed; a detach's belongs to a hook that
        // stays in place and is kept.
        if (!op->isDetach) {
            FreeTrampoline(op->trampoline);
        }
        delete op;
    }
    // A region made for this transaction's attaches holds nothing now.
    ReleaseEmptyRegions();
    SetRegionsWritable(false);
    ResumeEnlistedThreads();
    g_owner.store(0);
    return 0;
}

} // namespace ravelstone::detour
