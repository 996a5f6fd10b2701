// Hook transactions with every fallible call failed in turn: the trampoline regions'
// VirtualQuery and VirtualAlloc, the page protections, the instruction-cache flushes and the
// engine's own allocations. A commit either installs every change or reports the error with
// every target exactly as before it, and no trampoline region is left that holds nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ravelstone/detour/detour.h"
#include "testhost/game_range.h"
#include "tests/fault/fault_imports.h"
#include "tests/fault/fault_plan.h"
#include "tests/fault/fault_walk.h"

namespace {

using namespace ravelstone::detour;

// Functions far enough apart that each has its own planted prologue.
constexpr std::array<std::uintptr_t, 6> kTargets = {0x00600000, 0x00600100, 0x00600200,
                                                    0x00A00000, 0x01000000, 0x01800000};
// Each entry is the variable handed to AttachHook or DetachHook for the target at the same index.
// ResetPointers points it at the target, an attach swaps it for that hook's trampoline, and a
// detach puts the target address back.
std::array<void*, kTargets.size()> g_pointers;

// This is planted at every target and returns 1. Handler returns 2, so a real call tells an
// untouched target from one whose jump leads to the handler.
int __cdecl Original() {
    return 1;
}
int __cdecl Handler() {
    return 2;
}

std::vector<std::uint8_t> Bytes(std::uintptr_t at) {
    return testhost::ReadBytes(at, testhost::kPlantedFunctionSize);
}

int CallTarget(std::uintptr_t at) {
    return reinterpret_cast<int(__cdecl*)()>(at)();
}

// Returns true only when the query succeeds and reports MEM_FREE. The detach case uses it to see
// that each trampoline's region was released.
bool IsFree(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_FREE;
}

class HookTransactionFaultWalk : public ::testing::Test {
protected:
    // Plants and protects the six targets, then keeps their bytes in planted as the reference for
    // telling hooked from untouched.
    void SetUp() override {
        for (std::uintptr_t at : kTargets) {
            testhost::PlantFunction(at, &Original);
            testhost::SetProtection(at, testhost::kPlantedFunctionSize, PAGE_EXECUTE_READ);
        }
        for (std::size_t i = 0; i < kTargets.size(); ++i) {
            planted[i] = Bytes(kTargets[i]);
        }
        // The imports are redirected only after the targets are planted and their bytes read, so
        // that setup work runs against the unredirected imports.
        faults::RedirectMemoryImports(GetModuleHandleW(nullptr));
        faults::RedirectQueryImport(GetModuleHandleW(nullptr));
    }

    // One transaction over every target; the commit's (or the first failure's) error.
    HookError Transaction(bool attach) {
        {
            // These protection reads sit in a faults::Uncounted scope, apart from the engine's
            // calls. The values are compared only when the transaction returns an error.
            faults::Uncounted look;
            for (std::size_t i = 0; i < kTargets.size(); ++i) {
                protectionBefore[i] = testhost::ProtectionAt(kTargets[i]);
            }
        }
        if (const HookError error = BeginHookTransaction()) {
            return error;
        }
        // Each operation's failure sticks to the transaction; the commit returns it.
        static_cast<void>(EnlistThread(GetCurrentThread()));
        for (void*& pointer : g_pointers) {
            if (attach) {
                static_cast<void>(AttachHook(&pointer, reinterpret_cast<void*>(&Handler)));
            } else {
                static_cast<void>(DetachHook(&pointer, reinterpret_cast<void*>(&Handler)));
            }
        }
        return CommitHookTransaction();
    }

    // Sets each variable back to its target's address, the value an attach starts from. The attach
    // case runs it before every round.
    void ResetPointers() {
        for (std::size_t i = 0; i < kTargets.size(); ++i) {
            g_pointers[i] = reinterpret_cast<void*>(kTargets[i]);
        }
    }

    // Every target as planted, or every target jumping to the handler: nothing in between.
    std::string AllOrNone(HookError error, bool attachedIfSucceeded) {
        // Counts the targets whose bytes differ from the planted copy. For each target it also
        // checks that the variable, the bytes and a real call all agree.
        int hooked = 0;
        for (std::size_t i = 0; i < kTargets.size(); ++i) {
            const bool isHooked = Bytes(kTargets[i]) != planted[i];
            hooked += isHooked ? 1 : 0;
            EXPECT_EQ(isHooked, g_pointers[i] != reinterpret_cast<void*>(kTargets[i]))
                << "pointer and target disagree for target " << i;
            EXPECT_EQ(CallTarget(kTargets[i]), isHooked ? 2 : 1);
            if (error != 0) {
                EXPECT_EQ(testhost::ProtectionAt(kTargets[i]), protectionBefore[i]);
            }
        }
        // Worked cases: an attach that succeeds gives true == true, so all six are hooked. A
        // failed attach gives false == true, so none are. A detach that succeeds gives true ==
        // false, so none are. A failed detach gives false == false, so all six stay hooked.
        const bool expectHooked = (error == 0) == attachedIfSucceeded;
        EXPECT_EQ(hooked, expectHooked ? static_cast<int>(kTargets.size()) : 0)
            << "error " << error;
        if (error != 0) {
            // A failed commit must also leave a nonzero error in LastHookFailure.
            EXPECT_NE(LastHookFailure().error, 0u);
            return "error " + std::to_string(error) + ", every target as before";
        }
        return attachedIfSucceeded ? "all hooked" : "all restored";
    }

    std::array<std::vector<std::uint8_t>, kTargets.size()> planted;
    std::array<DWORD, kTargets.size()> protectionBefore{};
};

TEST_F(HookTransactionFaultWalk, EveryCommitIsAllOrNoneAndReleasesItsRegions) {
    std::vector<void*> trampolines;
    // Each operation holds a name, a preparation, and a body whose returned string names the
    // outcome. faults::WalkAll takes the whole list.
    const std::vector<faults::Operation> operations = {
        {"attach commit, 6 hooks", [this] { ResetPointers(); },
         [this] {
             const HookError error = Transaction(true);
             faults::Uncounted checks;
             const std::string outcome = AllOrNone(error, true);
             if (error != 0) {
                 // A failed attach must hold no trampoline region afterwards, since any region
                 // left would hold nothing.
                 EXPECT_EQ(faults::Held(faults::Resource::Region), 0u)
                     << "a failed attach keeps a trampoline region";
             } else {
                 // A successful attach is undone so the next round starts from the planted bytes.
                 EXPECT_EQ(Transaction(false), 0u);
             }
             return outcome;
         }},
        {"detach commit, 6 hooks",
         [this, &trampolines] {
             ResetPointers();
             // The detach case needs all six hooks installed first. The assert stops the test if
             // that attach fails.
             ASSERT_EQ(Transaction(true), 0u);
             // Copied after the attach, when the variables hold the trampolines, so their regions
             // can be checked once a detach succeeds.
             trampolines.assign(g_pointers.begin(), g_pointers.end());
         },
         [this, &trampolines] {
             const HookError error = Transaction(false);
             faults::Uncounted checks;
             const std::string outcome = AllOrNone(error, false);
             if (error == 0) {
                 for (void* t : trampolines) {
                     EXPECT_TRUE(IsFree(t)) << "the region of trampoline " << t << " is kept";
                 }
             } else {
                 // A failed detach leaves all six hooked, so a second detach clears them before
                 // the next round.
                 EXPECT_EQ(Transaction(false), 0u);
             }
             return outcome;
         }},
    };
    faults::WalkAll(operations);
}

} // namespace
