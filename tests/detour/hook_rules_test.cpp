// The transaction rules, enlisted threads, system DLL exports and where regions are placed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/host_addresses.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/trampoline.h"
#include "testhost/game_range.h"

namespace {

using namespace ravelstone::detour;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uintptr_t kTargetA = 0x00610000;
constexpr std::uintptr_t kTargetB = 0x00610100;
// A 16-byte cdecl function that returns the sum of its two arguments: push ebp; mov ebp, esp; sub
// esp, 8; mov eax, [ebp+8]; add eax, [ebp+12]; mov esp, ebp; pop ebp; ret. Its first three
// instructions end on byte 6, the first whole-instruction boundary at or past the five bytes of an
// E9 jump.
const Bytes kFrame = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x8B, 0x45,
                      0x08, 0x03, 0x45, 0x0C, 0x8B, 0xE5, 0x5D, 0xC3};

// Leaving the code at exactly PAGE_EXECUTE_READ lets the tests check that a commit or abort puts
// back that same protection, not merely some executable one.
void PlantCode(std::uintptr_t at, const Bytes& bytes) {
    testhost::Plant(at, bytes.data(), bytes.size());
    testhost::SetProtection(at, bytes.size(), PAGE_EXECUTE_READ);
}

// Only its address is used. The tests check what the engine writes and where, and nothing here
// calls through a hooked target into this handler.
int __cdecl Handler(int, int) {
    return 0;
}
// Gives the handler as a plain void*, so that AttachHook and DetachHook are called with a void**
// variable and a void* handler.
void* HandlerAddress() {
    return reinterpret_cast<void*>(&Handler);
}

// Runs on a second thread and stores Begin's result through the caller's pointer, so the test can
// see the refusal from a thread that never opened the transaction.
DWORD WINAPI TryBegin(void* result) {
    *static_cast<HookError*>(result) = BeginHookTransaction();
    return 0;
}

// Only one transaction can be open in the process at a time. An abort closes it, and the final
// commit closes an empty one, so no open transaction is carried into later tests.
TEST(TransactionRules, SecondBeginFromAnyThreadIsRefused) {
    ASSERT_EQ(BeginHookTransaction(), 0u);
    EXPECT_EQ(BeginHookTransaction(), static_cast<HookError>(ERROR_INVALID_OPERATION));
    // A sentinel that no call returns, so the check fails if the thread never wrote its result.
    HookError other = 0xDEADBEEF;
    HANDLE thread = CreateThread(nullptr, 0, &TryBegin, &other, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(other, static_cast<HookError>(ERROR_INVALID_OPERATION));
    EXPECT_EQ(AbortHookTransaction(), 0u);
    EXPECT_EQ(BeginHookTransaction(), 0u) << "closed again after the abort";
    EXPECT_EQ(CommitHookTransaction(), 0u);
}

// The variable the foreign thread tries to hook, and one result slot for each call it makes.
struct ForeignCalls {
    void* variable;
    HookError attach, detach, commit, abort, enlist;
};

// Every call comes from a thread that does not own the open transaction. Commit and abort are
// included to show that such a thread can neither finish the owner's transaction nor throw it
// away.
DWORD WINAPI CallFromForeignThread(void* context) {
    auto* calls = static_cast<ForeignCalls*>(context);
    calls->attach = AttachHook(&calls->variable, HandlerAddress());
    calls->detach = DetachHook(&calls->variable, HandlerAddress());
    calls->enlist = EnlistThread(GetCurrentThread());
    calls->commit = CommitHookTransaction();
    calls->abort = AbortHookTransaction();
    return 0;
}

TEST(TransactionRules, ErrorTable) {
    PlantCode(kTargetA, kFrame);
    PlantCode(kTargetB, kFrame);
    const HookError kInvalidOperation = ERROR_INVALID_OPERATION;

    // No transaction open: every operation belongs to no one.
    void* a = reinterpret_cast<void*>(kTargetA);
    EXPECT_EQ(AttachHook(&a, HandlerAddress()), kInvalidOperation);
    EXPECT_EQ(CommitHookTransaction(), kInvalidOperation);
    EXPECT_EQ(AbortHookTransaction(), kInvalidOperation);

    ASSERT_EQ(BeginHookTransaction(), 0u);
    // Each result starts at 1, so a slot passes only if the foreign call really wrote
    // ERROR_INVALID_OPERATION into it.
    ForeignCalls foreign{a, 1, 1, 1, 1, 1};
    HANDLE thread = CreateThread(nullptr, 0, &CallFromForeignThread, &foreign, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(foreign.attach, kInvalidOperation);
    EXPECT_EQ(foreign.detach, kInvalidOperation);
    EXPECT_EQ(foreign.enlist, kInvalidOperation);
    EXPECT_EQ(foreign.commit, kInvalidOperation);
    EXPECT_EQ(foreign.abort, kInvalidOperation);

    // A null pointer is refused without poisoning the transaction.
    EXPECT_EQ(AttachHook(static_cast<void**>(nullptr), HandlerAddress()),
              static_cast<HookError>(ERROR_INVALID_HANDLE));
    // Attaching a variable that already holds the handler queues nothing.
    void* already = HandlerAddress();
    // Returns success without queuing anything, so the later commit has no entry for this
    // variable.
    EXPECT_EQ(AttachHook(&already, HandlerAddress()), 0u);
    // The owning thread may enlist itself.
    EXPECT_EQ(EnlistThread(GetCurrentThread()), 0u);
    // A valid attach, then a null variable that poisons the rest.
    EXPECT_EQ(AttachHook(&a, HandlerAddress()), 0u);
    // The variable holds null rather than being null. From here on, every call in the transaction
    // returns ERROR_INVALID_HANDLE, including the commit.
    void* null = nullptr;
    EXPECT_EQ(AttachHook(&null, HandlerAddress()), static_cast<HookError>(ERROR_INVALID_HANDLE));
    void* b = reinterpret_cast<void*>(kTargetB);
    // A valid target is refused once the transaction is poisoned.
    EXPECT_EQ(AttachHook(&b, HandlerAddress()), static_cast<HookError>(ERROR_INVALID_HANDLE));
    // The failed commit undoes the valid attach of a that was queued before the poison, as the
    // checks below show.
    EXPECT_EQ(CommitHookTransaction(), static_cast<HookError>(ERROR_INVALID_HANDLE));

    // Nothing installed, protections restored, variables untouched.
    EXPECT_EQ(a, reinterpret_cast<void*>(kTargetA));
    EXPECT_EQ(b, reinterpret_cast<void*>(kTargetB));
    EXPECT_EQ(testhost::ReadBytes(kTargetA, kFrame.size()), kFrame);
    EXPECT_EQ(testhost::ReadBytes(kTargetB, kFrame.size()), kFrame);
    // The page was writable while a's attach was queued, and the failed commit set it back to what
    // PlantCode set.
    EXPECT_EQ(testhost::ProtectionAt(kTargetA), static_cast<DWORD>(PAGE_EXECUTE_READ));

    // A detach of something that is no trampoline, or with the wrong handler.
    ASSERT_EQ(BeginHookTransaction(), 0u);
    // a still holds kTargetA, which is plain code and not a trampoline, so the detach is refused
    // as an invalid block.
    EXPECT_EQ(DetachHook(&a, HandlerAddress()), static_cast<HookError>(ERROR_INVALID_BLOCK));
    EXPECT_EQ(AbortHookTransaction(), 0u);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(AttachHook(&a, HandlerAddress()), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    // a now holds a trampoline, but the handler given (PlantCode) is not the one it was attached
    // with.
    EXPECT_EQ(DetachHook(&a, reinterpret_cast<void*>(&PlantCode)),
              static_cast<HookError>(ERROR_INVALID_BLOCK));
    // The detach error carries over to the commit, so the commit fails and the hook stays in
    // place.
    EXPECT_EQ(CommitHookTransaction(), static_cast<HookError>(ERROR_INVALID_BLOCK));
    EXPECT_NE(a, reinterpret_cast<void*>(kTargetA)) << "still hooked";
}

TEST(TransactionRules, AbortRestoresProtectionsAndFreesTrampolines) {
    PlantCode(kTargetA, kFrame);
    void* a = reinterpret_cast<void*>(kTargetA);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(AttachHook(&a, HandlerAddress()), 0u);
    // An attach makes the target writable at once, not only at commit.
    EXPECT_NE(testhost::ProtectionAt(kTargetA), static_cast<DWORD>(PAGE_EXECUTE_READ))
        << "writable while the transaction is open";
    EXPECT_EQ(AbortHookTransaction(), 0u);
    EXPECT_EQ(testhost::ProtectionAt(kTargetA), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(a, reinterpret_cast<void*>(kTargetA));
    EXPECT_EQ(testhost::ReadBytes(kTargetA, kFrame.size()), kFrame);
    // The freed cell is the one the next attach receives.
    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(AttachHook(&a, HandlerAddress()), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);
    const auto cell = reinterpret_cast<std::uintptr_t>(a);
    // Regions are aligned to kRegionSize, so cell % kRegionSize is the cell's offset inside its
    // region. Matching the first usable cell shows that the abort gave the cell back.
    EXPECT_EQ(cell % kRegionSize, kFirstUsableCell * sizeof(Trampoline));
}

// A function whose first bytes are short straight-line code and which then spins while g_spin
// is set: mov edi, edi; mov eax, eax; nop; spin: cmp dword [g_spin], 0; jne spin; mov eax, 42;
// ret.
volatile LONG g_spin = 1;
// The spinner lies where code is planted in the game's range.
constexpr std::uintptr_t kSpinner = 0x00620000;
// Bytes 0–4 are mov edi, edi (2), mov eax, eax (2) and nop (1), exactly the five bytes the jump
// covers. The cmp at offset 5 and the jne at 0x0C form the loop, and 0x0E is the mov eax, 42 that
// follows it.
constexpr std::uintptr_t kSpinLoopEnd = kSpinner + 0x0E;
using Spinner = int(__cdecl*)();
// Starts as the target. The attach replaces it with the trampoline, which SpinnerHandler then
// calls.
Spinner g_spinnerOriginal = nullptr;
// 42 from the original plus 1000, so 1042 shows the call went through the hook.
int __cdecl SpinnerHandler() {
    return g_spinnerOriginal() + 1000;
}

// Calls the entry address directly, before any hook exists.
DWORD WINAPI RunSpinner(void* result) {
    *static_cast<int*>(result) = reinterpret_cast<Spinner>(kSpinner)();
    return 0;
}

TEST(EnlistedThread, ThreadInsideTheTargetIsMovedIntoTheTrampoline) {
    // The 32-bit address of g_spin, stored little-endian as the absolute operand of cmp dword
    // [imm32], 0. The test assumes a 32-bit process.
    const auto flag = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&g_spin));
    PlantCode(kSpinner, {0x8B,
                         0xFF,
                         0x8B,
                         0xC0,
                         0x90,
                         0x83,
                         0x3D,
                         static_cast<std::uint8_t>(flag),
                         static_cast<std::uint8_t>(flag >> 8),
                         static_cast<std::uint8_t>(flag >> 16),
                         static_cast<std::uint8_t>(flag >> 24),
                         0x00,
                         0x75,
                         0xF7,
                         0xB8,
                         0x2A,
                         0x00,
                         0x00,
                         0x00,
                         0xC3});
    int result = 0;
    HANDLE thread = CreateThread(nullptr, 0, &RunSpinner, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Gives the thread time to enter the spin loop before it is suspended.
    Sleep(50);
    // Hold the thread at the second instruction of the stretch the jump overwrites.
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    ASSERT_GE(context.Eip, kSpinner);
    ASSERT_LT(context.Eip, kSpinLoopEnd) << "the thread spins inside the planted function";
    // As if it had been suspended just behind mov edi, edi, inside the bytes the jump takes.
    context.Eip = kSpinner + 2;
    ASSERT_TRUE(SetThreadContext(thread, &context));

    g_spinnerOriginal = reinterpret_cast<Spinner>(kSpinner);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    // The thread is enlisted before the attach, so the commit can adjust its context while it
    // stays suspended.
    ASSERT_EQ(EnlistThread(thread), 0u);
    ASSERT_EQ(AttachHook(&g_spinnerOriginal, &SpinnerHandler), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);

    // Still held by the first suspension: the commit moved it into the trampoline, just behind
    // the copy of mov edi, edi.
    context.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    // Offset 2 in the original maps to offset 2 in the trampoline, because the 5 copied bytes hold
    // no relative operands.
    EXPECT_EQ(context.Eip, reinterpret_cast<std::uintptr_t>(g_spinnerOriginal) + 2);
    // After mov eax, eax and nop run from the copy, the trampoline jumps back to kSpinner+5, into
    // the original loop, which ends only when g_spin is cleared.
    ResumeThread(thread);
    Sleep(20);
    InterlockedExchange(&g_spin, 0);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 0;
    GetExitCodeThread(thread, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(thread);
    // It ran the relocated instructions, resumed behind the jump and finished the call it
    // had entered before the hook existed.
    EXPECT_EQ(result, 42);
    // The spinner now returns 42 at once, because g_spin stays 0.
    EXPECT_EQ(reinterpret_cast<Spinner>(kSpinner)(), 1042) << "later calls reach the handler";
}

// Real exports of Wine's system DLLs.
using StringLength = int(WINAPI*)(LPCSTR);
StringLength g_lstrlenA = nullptr;
int WINAPI LstrlenHandler(LPCSTR s) {
    return g_lstrlenA(s) + 100;
}

using MulDivFunction = int(WINAPI*)(int, int, int);
MulDivFunction g_mulDiv = nullptr;
int WINAPI MulDivHandler(int a, int b, int c) {
    return g_mulDiv(a, b, c) + 100;
}

using CharTest = BOOL(WINAPI*)(CHAR);
CharTest g_isCharAlpha = nullptr;
BOOL WINAPI IsCharAlphaHandler(CHAR c) {
    // Only '1' is changed, to TRUE, and every other character reaches the original function.
    return c == '1' ? TRUE : g_isCharAlpha(c);
}

using Atoi = int(__cdecl*)(const char*);
Atoi g_atoi = nullptr;
int __cdecl AtoiHandler(const char* s) {
    return g_atoi(s) + 100;
}

// LoadLibraryA makes sure the module is loaded before the export is looked up.
template <class F> F Export(const char* module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA(module), name)));
}

TEST(SystemExports, HookedAndRestoredExactly) {
    g_lstrlenA = Export<StringLength>("kernel32.dll", "lstrlenA");
    g_mulDiv = Export<MulDivFunction>("kernel32.dll", "MulDiv");
    g_isCharAlpha = Export<CharTest>("user32.dll", "IsCharAlphaA");
    g_atoi = Export<Atoi>("msvcrt.dll", "atoi");
    ASSERT_TRUE(g_lstrlenA && g_mulDiv && g_isCharAlpha && g_atoi);
    // The entries are kept, because AttachHook overwrites each g_ variable with its trampoline.
    // Calls through the entries then run the handlers.
    const StringLength lstrlenEntry = g_lstrlenA;
    const MulDivFunction mulDivEntry = g_mulDiv;
    const CharTest isCharAlphaEntry = g_isCharAlpha;
    const Atoi atoiEntry = g_atoi;
    // The bytes are read at the address SkipJumpStubs gives for each entry, which is also where
    // they are compared after the detach.
    void* targets[] = {SkipJumpStubs(reinterpret_cast<void*>(g_lstrlenA)),
                       SkipJumpStubs(reinterpret_cast<void*>(g_mulDiv)),
                       SkipJumpStubs(reinterpret_cast<void*>(g_isCharAlpha)),
                       SkipJumpStubs(reinterpret_cast<void*>(g_atoi))};
    std::vector<Bytes> before;
    for (void* t : targets) {
        before.push_back(testhost::ReadBytes(reinterpret_cast<std::uintptr_t>(t), 24));
    }

    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(AttachHook(&g_lstrlenA, &LstrlenHandler), 0u);
    ASSERT_EQ(AttachHook(&g_mulDiv, &MulDivHandler), 0u);
    ASSERT_EQ(AttachHook(&g_isCharAlpha, &IsCharAlphaHandler), 0u);
    ASSERT_EQ(AttachHook(&g_atoi, &AtoiHandler), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);

    EXPECT_EQ(lstrlenEntry("abcd"), 104);
    EXPECT_EQ(g_lstrlenA("abcd"), 4);
    // MulDiv(6, 7, 2) is 21, and the handler adds 100.
    EXPECT_EQ(mulDivEntry(6, 7, 2), 121);
    EXPECT_EQ(g_mulDiv(6, 7, 2), 21);
    EXPECT_TRUE(isCharAlphaEntry('1'));
    EXPECT_FALSE(g_isCharAlpha('1'));
    EXPECT_TRUE(g_isCharAlpha('q'));
    EXPECT_EQ(atoiEntry("23"), 123);
    EXPECT_EQ(g_atoi("23"), 23);

    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(DetachHook(&g_lstrlenA, &LstrlenHandler), 0u);
    ASSERT_EQ(DetachHook(&g_mulDiv, &MulDivHandler), 0u);
    ASSERT_EQ(DetachHook(&g_isCharAlpha, &IsCharAlphaHandler), 0u);
    ASSERT_EQ(DetachHook(&g_atoi, &AtoiHandler), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);
    // All 24 bytes must match after the detach, not only the five the jump took.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(testhost::ReadBytes(reinterpret_cast<std::uintptr_t>(targets[i]), 24), before[i])
            << "target " << i;
    }
    EXPECT_EQ(lstrlenEntry("abcd"), 4);
    EXPECT_EQ(atoiEntry("23"), 23);
}

// Targets across the address space: in the game's code, and planted in memory reserved at
// spread-out addresses. An address already taken in this process is left out and named; the
// test fails when no target could be placed at all, as it would then have checked nothing.
TEST(Regions, WithinReachAndNeverInTheForbiddenWindow) {
    // 0x00620000 lies in the game's range. The others are spread up to just below 2 GiB and must
    // be reserved at exactly that address.
    const std::uintptr_t wanted[] = {0x00620000, 0x10000000, 0x30000000,
                                     0x48000000, 0x70000000, 0x7FF00000};
    int placed = 0;
    for (std::uintptr_t at : wanted) {
        void* memory = reinterpret_cast<void*>(at);
        if (at >= host::kHostRangeBegin && at < host::kHostRangeEnd) {
            PlantCode(at, kFrame);
        } else {
            // Reserves at the exact address, which fails if anything already occupies it.
            memory = VirtualAlloc(memory, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
            if (memory == nullptr) {
                std::printf("target 0x%08lx: taken in this process (error %lu), left out\n",
                            static_cast<unsigned long>(at), GetLastError());
                continue;
            }
            std::memcpy(memory, kFrame.data(), kFrame.size());
        }
        ++placed;
        void* variable = memory;
        ASSERT_EQ(BeginHookTransaction(), 0u);
        ASSERT_EQ(AttachHook(&variable, HandlerAddress()), 0u) << std::hex << at;
        ASSERT_EQ(CommitHookTransaction(), 0u);
        const auto target = reinterpret_cast<std::uintptr_t>(memory);
        const auto cell = reinterpret_cast<std::uintptr_t>(variable);
        // Taking the smaller address from the larger gives the distance in either direction
        // without unsigned wraparound.
        const std::uintptr_t distance = cell > target ? cell - target : target - cell;
        EXPECT_LE(distance, kReach) << std::hex << target << " -> " << cell;
        // Rounds the cell down to its 64 KiB boundary, the base of its region.
        const std::uintptr_t region = cell & ~std::uintptr_t{0xFFFF};
        EXPECT_TRUE(region < kForbiddenLow || region > kForbiddenHigh)
            << std::hex << target << " -> " << cell;
    }
    EXPECT_GT(placed, 1) << "targets placed: the game's code and at least one reservation";
}

} // namespace
