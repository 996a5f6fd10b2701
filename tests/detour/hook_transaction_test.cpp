// Hooking real code in the stand-in host's game range: prologues as compilers emit them,
// system DLL exports, an enlisted thread inside the target, and the transaction rules.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/trampoline.h"
#include "testhost/game_range.h"

namespace {

using namespace ravelstone::detour;
using Bytes = std::vector<std::uint8_t>;

// kHelper lies 0x40 past kTarget, which leaves room for the longest planted case before the helper
// starts.
constexpr std::uintptr_t kTarget = 0x00600000;
constexpr std::uintptr_t kHelper = 0x00600040;

using Sum = int(__cdecl*)(int, int);

Sum g_original = nullptr;
// Adds 1000 to what the trampoline in g_original returns. A result of a + b + bias + 1000
// therefore shows the call went through the hook and then through the original code.
int __cdecl SumHandler(int a, int b) {
    return g_original(a, b) + 1000;
}

// Writes the bytes, gives them execute-read protection as compiled code has, and flushes the
// instruction cache so the new bytes are what runs.
void PlantCode(std::uintptr_t at, const Bytes& bytes) {
    testhost::Plant(at, bytes.data(), bytes.size());
    testhost::SetProtection(at, bytes.size(), PAGE_EXECUTE_READ);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), bytes.size());
}

// Builds the little-endian 32-bit displacement from the end of a five-byte jump or call to its
// destination. For example, from = kTarget + 5 = 0x00600005 and to = kHelper = 0x00600040 give
// 0x3B, stored as 3B 00 00 00. The unsigned subtraction wraps, so a backward destination comes out
// in two's complement.
Bytes Rel32(std::uintptr_t from, std::uintptr_t to) {
    const auto d = static_cast<std::uint32_t>(to - from);
    return {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
            static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Returns true only when the query succeeds and the page is MEM_FREE. It shows that a trampoline's
// region was released after its last detach.
bool IsFree(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_FREE;
}

// One prologue shape to hook, with the result the function must keep giving before the hook,
// through it, and after the detach.
struct PrologueCase {
    const char* name;
    Bytes code;              // planted at kTarget; returns a + b + bias
    Bytes helper;            // planted at kHelper
    int bias;                // what the planted function adds to a + b
    std::uintptr_t hookedAt; // where the jump lands (a leading short jump is followed)
};

const Bytes kAddArgs = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08}; // eax = a + b

// In the call case the bias is 7. So function(2, 3) gives 12 before the hook and 1012 through it,
// and g_original(20, 30) gives 57. The leading short jump case is hooked at kTarget + 6.
std::vector<PrologueCase> PrologueCases() {
    return {
        {"frame with sub esp, imm8",
         {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x8B, 0xE5, 0x5D,
          0xC3},
         {},
         0,
         kTarget},
        {"frame with sub esp, imm32",
         {0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C,
          0x8B, 0xE5, 0x5D, 0xC3},
         {},
         0,
         kTarget},
        {"mov edi, edi",
         {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x5D, 0xC3},
         {},
         0,
         kTarget},
        {"leading short jump",
         Join({{0xEB, 0x04, 0xCC, 0xCC, 0xCC, 0xCC}, kAddArgs, {0xC3}}),
         {},
         0,
         kTarget + 6},
        {"leading near jump", Join({{0xE9}, Rel32(kTarget + 5, kHelper)}), Join({kAddArgs, {0xC3}}),
         0, kTarget},
        {"call in the first bytes",
         Join({{0xE8},
               Rel32(kTarget + 5, kHelper),
               {0x03, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3}}),
         {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3},
         7,
         kTarget},
        {"short conditional jump widened",
         Join({{0x33, 0xC9, 0x74, 0x03, 0xCC, 0xCC, 0xCC}, kAddArgs, {0xC3}}),
         {},
         0,
         kTarget},
    };
}

class HookedPrologue : public ::testing::TestWithParam<PrologueCase> {};

TEST_P(HookedPrologue, RunsThroughHandlerAndTrampolineAndDetachesExactly) {
    const PrologueCase& c = GetParam();
    PlantCode(kTarget, c.code);
    if (!c.helper.empty()) {
        PlantCode(kHelper, c.helper);
    }
    auto function = reinterpret_cast<Sum>(kTarget);
    // Confirms the planted code gives its expected result before anything is hooked, so a later
    // mismatch points at the hook.
    ASSERT_EQ(function(2, 3), 5 + c.bias);
    // Read at hookedAt, where the jump goes, and compared after the detach to show that every byte
    // came back.
    const Bytes before = testhost::ReadBytes(c.hookedAt, 24);

    g_original = function;
    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(AttachHook(&g_original, &SumHandler), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);
    // After the commit the variable holds the trampoline. It must differ from the target and lie
    // within kReach of it. The distance is taken in whichever direction keeps it unsigned.
    const auto trampoline = reinterpret_cast<std::uintptr_t>(g_original);
    EXPECT_NE(trampoline, kTarget);
    EXPECT_LE(trampoline > kTarget ? trampoline - kTarget : kTarget - trampoline, kReach);
    // The jump is written where the case expects it, and the page keeps the protection it had.
    EXPECT_EQ(testhost::ReadBytes(c.hookedAt, 1), Bytes{0xE9});
    EXPECT_EQ(testhost::ProtectionAt(c.hookedAt), static_cast<DWORD>(PAGE_EXECUTE_READ));

    EXPECT_EQ(function(2, 3), 1005 + c.bias) << "through the hooked function";
    EXPECT_EQ(g_original(20, 30), 50 + c.bias) << "through the trampoline";

    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(DetachHook(&g_original, &SumHandler), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);
    // The detach sets the variable to hookedAt, not to kTarget. In the leading short jump case
    // that is kTarget + 6.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(g_original), c.hookedAt);
    EXPECT_EQ(testhost::ReadBytes(c.hookedAt, 24), before);
    EXPECT_EQ(testhost::ProtectionAt(c.hookedAt), static_cast<DWORD>(PAGE_EXECUTE_READ));
    // This trampoline was the only one in its region, so detaching it must release the region.
    EXPECT_TRUE(IsFree(reinterpret_cast<void*>(trampoline))) << "the empty region is released";
    EXPECT_EQ(function(2, 3), 5 + c.bias);
}

INSTANTIATE_TEST_SUITE_P(Compiled, HookedPrologue, ::testing::ValuesIn(PrologueCases()));

// ReturnOnlyHandler counts its calls and then runs the original code through the trampoline in
// g_returnOnly.
int g_calls = 0;
void(__cdecl* g_returnOnly)() = nullptr;
void __cdecl ReturnOnlyHandler() {
    ++g_calls;
    g_returnOnly();
}

// The target is a one-byte return followed by filler. The attach succeeds, one call reaches the
// handler exactly once, and the sixth byte stays as planted after the five-byte jump.
TEST(HookedReturn, OneByteReturnCompletedByNopsIsHookable) {
    PlantCode(kTarget, {0xC3, 0x90, 0x90, 0x90, 0x90, 0xCC});
    g_returnOnly = reinterpret_cast<void(__cdecl*)()>(kTarget);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(AttachHook(&g_returnOnly, &ReturnOnlyHandler), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);
    reinterpret_cast<void(__cdecl*)()>(kTarget)();
    EXPECT_EQ(g_calls, 1);
    const Bytes jumpAndFiller = testhost::ReadBytes(kTarget, 6);
    EXPECT_EQ(jumpAndFiller[0], 0xE9);
    EXPECT_EQ(jumpAndFiller[5], 0xCC);
}

// Here the bytes after the return are breakpoints, and the attach is refused with
// ERROR_INVALID_BLOCK. The variable and the bytes must stay as planted.
TEST(HookedReturn, OneByteReturnFollowedByBreakpointsIsRefused) {
    PlantCode(kTarget, {0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
    g_returnOnly = reinterpret_cast<void(__cdecl*)()>(kTarget);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    EXPECT_EQ(AttachHook(&g_returnOnly, &ReturnOnlyHandler),
              static_cast<HookError>(ERROR_INVALID_BLOCK));
    // The attach's failure stays with the transaction, so the commit reports the same error.
    EXPECT_EQ(CommitHookTransaction(), static_cast<HookError>(ERROR_INVALID_BLOCK));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(g_returnOnly), kTarget);
    EXPECT_EQ(testhost::ReadBytes(kTarget, 6), (Bytes{0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
}

// Each code shape is planted at kTarget in turn. The refusal must come from AttachHook and again
// from the commit, with bytes and protection left as planted.
TEST(RefusedTargets, UnusableTrampolinesAreNeverBuilt) {
    struct Case {
        const char* what;
        Bytes code;
    };
    const Case cases[] = {
        {"invalid opcode", {0xD6, 0x90, 0x90, 0x90, 0x90, 0xC3}},
        {"three-byte escape", {0x0F, 0x38, 0x00, 0xC0, 0x90, 0xC3}},
        {"loop cannot reach from the trampoline", {0xE2, 0x10, 0x90, 0x90, 0x90, 0xC3}},
        {"operand-size short jump", {0x66, 0xEB, 0x10, 0x90, 0x90, 0xC3}},
        {"run of prefixes over 15 bytes", Bytes(20, 0x2E)},
        {"widened jumps and a long instruction overflow the code bytes",
         {0x74, 0x00, 0x75, 0x00, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0xC7,
          0x84, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlantCode(kTarget, c.code);
        void* variable = reinterpret_cast<void*>(kTarget);
        // Each round opens a new transaction, and this succeeding shows that the failed commit
        // before it closed its transaction.
        ASSERT_EQ(BeginHookTransaction(), 0u);
        EXPECT_EQ(AttachHook(&variable, reinterpret_cast<void*>(&SumHandler)),
                  static_cast<HookError>(ERROR_INVALID_BLOCK));
        EXPECT_EQ(CommitHookTransaction(), static_cast<HookError>(ERROR_INVALID_BLOCK));
        EXPECT_EQ(testhost::ReadBytes(kTarget, c.code.size()), c.code);
        EXPECT_EQ(testhost::ProtectionAt(kTarget), static_cast<DWORD>(PAGE_EXECUTE_READ));
    }
}

} // namespace

namespace {

// A hook another engine has taken over since the attach: its jump written over ours, or the
// function's own bytes written back. The detach leaves it exactly as it is (the bytes, the
// variable, a trampoline that still runs the function), lists it, and the rest of the
// transaction goes on; whether the change came before DetachHook or between it and the commit.
constexpr std::uintptr_t kSecondTarget = 0x00600080;
constexpr std::uintptr_t kForeignHandler = 0x006000C0;
const Bytes kFrameSum = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x5D, 0xC3};

// Hooked in the same transaction as kTarget and never taken over. Its normal detach shows that the
// rest of the transaction goes on.
Sum g_second = nullptr;
int __cdecl SecondHandler(int a, int b) {
    return g_second(a, b) + 2000;
}

struct TakeOverCase {
    const char* name;
    bool beforeDetachHook; // else between DetachHook and the commit
    bool foreignJump;      // else the function's own bytes written back
};

class TakenOverHook : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(TakenOverHook, IsLeftAsItIsAndTheRestIsRemoved) {
    const TakeOverCase& c = GetParam();
    PlantCode(kTarget, kFrameSum);
    PlantCode(kSecondTarget, kFrameSum);
    // The other engine's handler: returns a + b + 7 without calling anything.
    PlantCode(kForeignHandler,
              {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0x83, 0xC0, 0x07, 0xC3});
    g_original = reinterpret_cast<Sum>(kTarget);
    g_second = reinterpret_cast<Sum>(kSecondTarget);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    ASSERT_EQ(AttachHook(&g_original, &SumHandler), 0u);
    ASSERT_EQ(AttachHook(&g_second, &SecondHandler), 0u);
    ASSERT_EQ(CommitHookTransaction(), 0u);
    // This trampoline must survive the detach, because the taken-over target is not unhooked.
    const Sum trampoline = g_original;

    // Builds either a jump from kTarget to kForeignHandler, made with Rel32 like any near jump, or
    // the function's own frame-sum bytes to write back over our jump.
    const Bytes takenOver =
        c.foreignJump ? Join({{0xE9}, Rel32(kTarget + 5, kForeignHandler)}) : kFrameSum;
    // Writes without changing protection, then flushes the 16 bytes that the checks read.
    const auto takeOver = [&] {
        testhost::Plant(kTarget, takenOver.data(), takenOver.size());
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(kTarget), 16);
    };
    if (c.beforeDetachHook) {
        takeOver();
    }
    // Records what the target holds before DetachHook runs. In the before cases this is already
    // the taken-over code.
    const Bytes found = testhost::ReadBytes(kTarget, 16);
    ASSERT_EQ(BeginHookTransaction(), 0u);
    const HookError first = DetachHook(&g_original, &SumHandler);
    // DetachHook reports kHookTakenOver only when the change is already present. A later change is
    // found by the commit, which still returns zero.
    EXPECT_EQ(first, c.beforeDetachHook ? kHookTakenOver : 0u);
    EXPECT_EQ(DetachHook(&g_second, &SecondHandler), 0u) << "the transaction goes on";
    if (!c.beforeDetachHook) {
        takeOver();
    }
    const Bytes atCommit = testhost::ReadBytes(kTarget, 16);
    ASSERT_EQ(CommitHookTransaction(), 0u);

    // The target keeps what it held when the change was found and never gets our saved bytes back.
    EXPECT_EQ(testhost::ReadBytes(kTarget, 16), c.beforeDetachHook ? found : atCommit)
        << "the taken-over target is not written";
    EXPECT_EQ(g_original, trampoline) << "the variable keeps the trampoline";
    EXPECT_EQ(g_original(20, 30), 50) << "which still runs the function";
    // A foreign jump reaches the planted handler, so 2 and 3 give 2 + 3 + 7 = 12. With the
    // function's own bytes back, the result is 5.
    EXPECT_EQ(reinterpret_cast<Sum>(kTarget)(2, 3), c.foreignJump ? 12 : 5);
    EXPECT_EQ(testhost::ProtectionAt(kTarget), static_cast<DWORD>(PAGE_EXECUTE_READ));
    // The second target was detached normally, so its bytes and its variable are as planted.
    EXPECT_EQ(testhost::ReadBytes(kSecondTarget, kFrameSum.size()), kFrameSum);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(g_second), kSecondTarget);

    // The single entry names kTarget and keeps the first five bytes found there, the length of a
    // jump.
    const auto left = HooksLeftInPlace();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(left[0].target), kTarget);
    EXPECT_EQ(Bytes(left[0].found, left[0].found + 5),
              Bytes(takenOver.begin(), takenOver.begin() + 5));
    EXPECT_EQ(HooksLeftUnlisted(), 0);

    // The next transaction starts with an empty list.
    ASSERT_EQ(BeginHookTransaction(), 0u);
    // The next begin clears the list from the last commit. The abort then ends that transaction
    // without changes.
    EXPECT_TRUE(HooksLeftInPlace().empty());
    ASSERT_EQ(AbortHookTransaction(), 0u);
}

const TakeOverCase kTakeOverCases[] = {
    {"ForeignJumpBeforeDetachHook", true, true},
    {"OwnBytesBeforeDetachHook", true, false},
    {"ForeignJumpBeforeCommit", false, true},
    {"OwnBytesBeforeCommit", false, false},
};

// Lets googletest print a case by its name in failure messages.
void PrintTo(const TakeOverCase& c, std::ostream* os) {
    *os << c.name;
}

// The name generator uses each case's name as the instance suffix.
INSTANTIATE_TEST_SUITE_P(Changes, TakenOverHook, ::testing::ValuesIn(kTakeOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
