// The engine on live code: every function that a set of Wine's own system DLLs exports from
// its code is hooked in place with a pass-through handler, in transactions of about 64 hooks,
// wherever the modules were loaded. With all hooks in place each target begins with the jump to
// its handler and no other byte of the modules' code has changed; functions safe to call with
// known arguments give the same results through their hooks as before. Then every hook is taken
// out again: every byte of the modules' code is as it was, and every trampoline region is gone.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/trampoline.h"
#include "tests/detour/live_hooks_left_out.h"
#include "tests/detour/live_hooks_safe_calls.h"
#include "tests/detour/module_code.h"
#include "tests/detour/pass_through_stubs.h"
#include "tests/memory/thread_group.h"

namespace {

using namespace ravelstone::detour;
using namespace detourtest;

// LoadModules fills modules_ in this order and copies_ follows modules_, so an index here is also
// the module index in Candidate::module, modules_, copies_ and the per-module counts of
// PrintCounts.
const char* const kModules[] = {"ntdll.dll",    "kernelbase.dll",   "kernel32.dll", "msvcrt.dll",
                                "user32.dll",   "gdi32.dll",        "ole32.dll",    "combase.dll",
                                "d3dx9_43.dll", "windowscodecs.dll"};
// This sets only how many transactions AttachAll makes. With 2500 candidates the stride is (2500 +
// 63) / 64 = 40, giving 40 transactions of 62 or 63 hooks. Below 20 × 64 = 1280 candidates the
// stride stays at 20, so each transaction holds fewer than 64.
constexpr std::size_t kHooksPerTransaction = 64;
// The most target bytes one hook takes: at most four bytes before an instruction of at most 15.
constexpr std::uintptr_t kLongestTaken = 19;
// EXPECT_GE checks this count once AttachAll has run, so a run in which most targets are refused
// or skipped fails even when every hook that was made behaves.
constexpr std::size_t kMinimumHooked = 1000;

// One export to hook, kept only if it is the first to reach its target. Candidates are sorted by
// target, and that sorted position is also the stub index.
struct Candidate {
    std::size_t module; // index into kModules
    std::string name;
    // The export's own address. AttachTransaction writes it into the stub variable before
    // attaching. When the export begins with jump stubs it differs from target, and the engine
    // must end up at target.
    std::uintptr_t export_;
    std::uintptr_t target; // where the jump goes: the export behind any jump stub
};

// A committed hook. trampoline is read back from the stub variable after the commit, when the
// engine has replaced the export address there.
struct Hook {
    std::size_t candidate;
    const Trampoline* trampoline;
};

std::uint8_t* Bytes(std::uintptr_t address) {
    return reinterpret_cast<std::uint8_t*>(address);
}

// Destination of a 5-byte relative jump: the rel32 after the opcode, added to the address of the
// next instruction. For example, a jump at 0x1000 with displacement 0x10 lands at 0x1015.
std::uintptr_t JumpDestination(std::uintptr_t at) {
    std::int32_t displacement;
    std::memcpy(&displacement, Bytes(at + 1), 4);
    return at + 5 + static_cast<std::uint32_t>(displacement);
}

// Linear search that matches the module name case-insensitively and the function name exactly. It
// returns the first matching entry, or nullptr.
const LeftOutFunction* LeftOut(const char* module, const std::string& function) {
    for (const LeftOutFunction& f : kLeftOutFunctions) {
        if (_stricmp(f.module, module) == 0 && function == f.function) {
            return &f;
        }
    }
    return nullptr;
}

class LiveModuleHooks : public ::testing::Test {
protected:
    // LoadLibraryA also just returns a module that is already loaded. The first failure ends the
    // test through ASSERT_NE, which is why HookCallAndRestore wraps this call in
    // ASSERT_NO_FATAL_FAILURE.
    void LoadModules() {
        for (const char* name : kModules) {
            HMODULE module = LoadLibraryA(name);
            ASSERT_NE(module, nullptr) << name << ": error " << GetLastError();
            modules_.push_back(ReadModuleCode(name, module));
        }
    }

    // Returns modules_.size() when no executable section of any listed module holds address.
    // CollectCandidates counts that case as outside.
    std::size_t ModuleOf(std::uintptr_t address) const {
        for (std::size_t m = 0; m < modules_.size(); ++m) {
            if (InCode(modules_[m], address)) {
                return m;
            }
        }
        return modules_.size();
    }

    // Every exported function once, by the address its jump goes to, in address order.
    void CollectCandidates() {
        // Targets already taken. A later export that reaches the same code, directly or through
        // jump stubs, is counted as an alias and gets no hook of its own.
        std::set<std::uintptr_t> seen;
        for (std::size_t m = 0; m < modules_.size(); ++m) {
            for (const ExportedFunction& f : ExportedFunctions(modules_[m])) {
                ++exported_;
                // This check comes before resolving, so a left-out export never puts its target
                // into seen. Another export that reaches the same code can still be hooked.
                if (const LeftOutFunction* left = LeftOut(kModules[m], f.name)) {
                    leftOut_.push_back(std::string(kModules[m]) + "!" + f.name + " (" +
                                       left->reason + ")");
                    continue;
                }
                const auto target =
                    reinterpret_cast<std::uintptr_t>(SkipJumpStubs(Bytes(f.address)));
                // The jump stubs may lead into a module that is not listed, or out of any
                // executable section. Such a target is counted and skipped, so every hook lands in
                // code that ChangedBytes compares.
                if (ModuleOf(target) == modules_.size()) {
                    ++outside_;
                    continue;
                }
                if (!seen.insert(target).second) {
                    ++aliases_;
                    continue;
                }
                candidates_.push_back({m, f.name, f.address, target});
            }
        }
        // Ascending target order is what lets AttachAll's stride keep the members of one
        // transaction apart in memory.
        std::sort(candidates_.begin(), candidates_.end(),
                  [](const Candidate& a, const Candidate& b) { return a.target < b.target; });
    }

    std::string NameOf(std::size_t c) const {
        return std::string(kModules[candidates_[c].module]) + "!" + candidates_[c].name;
    }

    // Takes the last patched target at or below address and checks whether address falls within
    // the bytes that target took. For example, with a target at 0x1000 that took 7 bytes, 0x1006
    // is inside and 0x1007 is not.
    bool InsidePatchedBytes(std::uintptr_t address) const {
        auto next = patched_.upper_bound(address);
        if (next == patched_.begin()) {
            return false;
        }
        --next;
        return address - next->first < next->second;
    }

    // Transaction k takes candidates k, k + stride, k + 2 x stride, ... of the address order:
    // with a stride above the longest stretch one hook takes, no two targets of a transaction
    // share bytes, and a target that starts inside bytes an earlier transaction patched is seen
    // before it is attached.
    void AttachAll() {
        // Targets are distinct and ascending, so candidates stride indices apart are at least
        // stride bytes apart. The minimum of 20 therefore exceeds the 19 bytes one hook can take.
        const std::size_t stride = std::max<std::size_t>(
            kLongestTaken + 1,
            (candidates_.size() + kHooksPerTransaction - 1) / kHooksPerTransaction);
        // Each candidate index has exactly one remainder k, so every candidate is offered to
        // exactly one transaction.
        for (std::size_t k = 0; k < stride; ++k) {
            std::vector<std::size_t> members;
            for (std::size_t c = k; c < candidates_.size(); c += stride) {
                // patched_ holds only targets committed by earlier transactions. Within this
                // transaction the stride keeps members apart.
                if (InsidePatchedBytes(candidates_[c].target)) {
                    insidePatched_.push_back(NameOf(c));
                } else {
                    members.push_back(c);
                }
            }
            AttachTransaction(members);
            // A failed ASSERT inside AttachTransaction only returns from that helper. This check
            // stops the remaining transactions.
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    // A refused attach spoils its whole transaction: the refusal is counted and the transaction
    // run again without that target.
    void AttachTransaction(std::vector<std::size_t> members) {
        // Each pass attaches in order until the first refusal. For example, with members {3, 23,
        // 43} and 23 refused, the pass is aborted, 23 is erased, and the next pass commits 3 and
        // 43. If every member is refused, the loop ends by committing an empty transaction.
        for (;;) {
            ASSERT_EQ(BeginHookTransaction(), 0u);
            // members.size() means nothing has been refused yet, and the loop condition stops at
            // the first refusal.
            std::size_t refused = members.size();
            for (std::size_t i = 0; i < members.size() && refused == members.size(); ++i) {
                // The engine receives the export address, not the resolved target. The check on
                // resumeAddress after the commit confirms that the engine followed the same jump
                // stubs to the same target.
                void** variable = stubs_->Variable(members[i]);
                *variable = Bytes(candidates_[members[i]].export_);
                const HookError error = AttachHook(variable, stubs_->Stub(members[i]));
                if (error != 0) {
                    refusals_[error].push_back(NameOf(members[i]));
                    refused = i;
                }
            }
            if (refused == members.size()) {
                ASSERT_EQ(CommitHookTransaction(), 0u);
                break;
            }
            // The abort undoes the attaches made in this pass before the refused member is removed
            // and the rest are tried again.
            ASSERT_EQ(AbortHookTransaction(), 0u);
            members.erase(members.begin() + static_cast<std::ptrdiff_t>(refused));
        }
        std::vector<Hook> committed;
        for (std::size_t c : members) {
            // After the commit the variable holds the trampoline. Its saved bytes must start
            // exactly at the target, and it resumes right after them.
            const auto* t = static_cast<const Trampoline*>(*stubs_->Variable(c));
            ASSERT_TRUE(IsEngineTrampoline(t)) << NameOf(c);
            ASSERT_EQ(t->resumeAddress - t->savedLength, candidates_[c].target) << NameOf(c);
            // This is what InsidePatchedBytes reads, both for later transactions and for
            // ChangedBytes(true).
            patched_[candidates_[c].target] = t->savedLength;
            // Rounded down to a 64 KiB boundary, so trampolines that share one 64 KiB block give
            // one entry, which is checked once after detaching.
            regions_.insert(reinterpret_cast<std::uintptr_t>(t) & ~std::uintptr_t{0xFFFF});
            committed.push_back({c, t});
        }
        transactions_.push_back(std::move(committed));
    }

    // Last transaction first, so that bytes one hook saved are put back before any hook whose
    // saved bytes include them.
    void DetachAll() {
        for (auto t = transactions_.rbegin(); t != transactions_.rend(); ++t) {
            ASSERT_EQ(BeginHookTransaction(), 0u);
            // Within one transaction no two hooks share bytes, so their order here does not
            // matter.
            for (const Hook& hook : *t) {
                ASSERT_EQ(
                    DetachHook(stubs_->Variable(hook.candidate), stubs_->Stub(hook.candidate)), 0u)
                    << NameOf(hook.candidate);
            }
            ASSERT_EQ(CommitHookTransaction(), 0u);
            // After the commit the variable must hold the target, not the export it was set from.
            // An export behind jump stubs is then left pointing straight at its code.
            for (const Hook& hook : *t) {
                ASSERT_EQ(*stubs_->Variable(hook.candidate),
                          Bytes(candidates_[hook.candidate].target))
                    << NameOf(hook.candidate);
            }
        }
    }

    // Bytes of the modules' code that differ from the copies taken before the first attach,
    // leaving out the bytes the hooks patched when skipPatched.
    std::size_t ChangedBytes(bool skipPatched) const {
        std::size_t changed = 0;
        for (std::size_t m = 0; m < modules_.size(); ++m) {
            for (std::size_t r = 0; r < modules_[m].ranges.size(); ++r) {
                const CodeRange& range = modules_[m].ranges[r];
                const std::vector<std::uint8_t>& before = copies_[m][r];
                // Compares every byte with the copy taken before attaching. It counts all
                // differences but prints only the first 10, as offsets from the module base.
                for (std::size_t i = 0; i < range.size; ++i) {
                    if (Bytes(range.start)[i] != before[i] &&
                        !(skipPatched && InsidePatchedBytes(range.start + i))) {
                        if (changed++ < 10) {
                            std::printf("  changed: %s+0x%zx\n", kModules[m],
                                        range.start + i -
                                            reinterpret_cast<std::uintptr_t>(modules_[m].module));
                        }
                    }
                }
            }
        }
        return changed;
    }

    std::size_t HookedCount() const {
        std::size_t n = 0;
        for (const auto& t : transactions_) {
            n += t.size();
        }
        return n;
    }

    // Reports the per-module counts, the reasons exports were not attached, and up to five names
    // per refusal error. It checks nothing.
    void PrintCounts() const {
        std::vector<std::size_t> perModule(modules_.size());
        for (const auto& t : transactions_) {
            for (const Hook& hook : t) {
                ++perModule[candidates_[hook.candidate].module];
            }
        }
        std::printf("exported functions: %zu; hooked: %zu in %zu transactions\n", exported_,
                    HookedCount(), transactions_.size());
        for (std::size_t m = 0; m < modules_.size(); ++m) {
            std::printf("  %-18s %zu hooked\n", kModules[m], perModule[m]);
        }
        std::printf("not attached: %zu aliases of another export's code, %zu resolve to code of "
                    "other modules, %zu start inside bytes another hook patched, %zu left out\n",
                    aliases_, outside_, insidePatched_.size(), leftOut_.size());
        for (const std::string& name : leftOut_) {
            std::printf("  left out: %s\n", name.c_str());
        }
        for (const auto& [error, names] : refusals_) {
            std::printf("refused with error %u: %zu, e.g.", error, names.size());
            for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
                std::printf(" %s", names[i].c_str());
            }
            std::printf("\n");
        }
    }

    // A safe call tied to the candidate whose hook it runs through. expected is its result taken
    // before any hook.
    struct ResolvedCall {
        const SafeCall* call;
        void* address;
        std::size_t candidate;
        std::uint64_t expected;
    };

    // The safe functions' results before any hook, and the hook each of them runs through.
    void PrepareSafeCalls() {
        for (unsigned i = 0; i < kSafeCallCount; ++i) {
            const SafeCall& call = kSafeCalls[i];
            // LoadModules has already loaded these modules. The assert fails if a module is not
            // loaded or does not export the function.
            void* address = reinterpret_cast<void*>(
                GetProcAddress(GetModuleHandleA(call.module), call.function));
            ASSERT_NE(address, nullptr) << call.module << "!" << call.function;
            const auto target = reinterpret_cast<std::uintptr_t>(SkipJumpStubs(address));
            // The search is by target, so a safe function whose export is an alias still resolves
            // to the one candidate that hooks its code. If no candidate has that target, the test
            // fails.
            const auto found = std::find_if(candidates_.begin(), candidates_.end(),
                                            [&](const Candidate& c) { return c.target == target; });
            ASSERT_NE(found, candidates_.end()) << call.module << "!" << call.function;
            // call.call(address) runs here, before any hook, and its result becomes expected.
            safeCalls_.push_back({&call, address,
                                  static_cast<std::size_t>(found - candidates_.begin()),
                                  call.call(address)});
        }
    }

    // Runs every safe call rounds times on this thread; returns the results that differ.
    std::size_t CallSafeFunctions(int rounds) const {
        std::size_t wrong = 0;
        for (int round = 0; round < rounds; ++round) {
            for (const ResolvedCall& c : safeCalls_) {
                const std::uint64_t result = c.call->call(c.address);
                // A clock passes as long as its result does not fall below the value taken before
                // the hooks. Every other safe call must give exactly that value.
                if (c.call->clock ? result < c.expected : result != c.expected) {
                    if (wrong++ < 10) {
                        std::printf("  %s!%s gave %llu, before the hooks %llu\n", c.call->module,
                                    c.call->function, static_cast<unsigned long long>(result),
                                    static_cast<unsigned long long>(c.expected));
                    }
                }
            }
        }
        return wrong;
    }

    // Both conditions must hold: the target was committed, and the stub variable holds an engine
    // trampoline rather than the export address written before attaching.
    bool Hooked(std::size_t candidate) const {
        return patched_.count(candidates_[candidate].target) != 0 &&
               IsEngineTrampoline(*stubs_->Variable(candidate));
    }

    // The whole run, the safe calls made from callerThreads threads at once (0: this thread).
    void HookCallAndRestore(int callerThreads) {
        // The order matters. Modules and candidates come first, then the expected results, then
        // the byte copies, and all of these are taken before the first attach.
        ASSERT_NO_FATAL_FAILURE(LoadModules());
        CollectCandidates();
        ASSERT_NO_FATAL_FAILURE(PrepareSafeCalls());
        for (const ModuleCode& m : modules_) {
            copies_.push_back(CopyCode(m));
        }
        // One stub per candidate, indexed by candidate. stubs_ points at this local and is cleared
        // at the end.
        PassThroughStubs stubs(candidates_.size());
        ASSERT_FALSE(stubs.empty());
        stubs_ = &stubs;

        ASSERT_NO_FATAL_FAILURE(AttachAll());
        PrintCounts();
        EXPECT_GE(HookedCount(), kMinimumHooked);

        std::size_t wrongJumps = 0;
        for (const auto& t : transactions_) {
            for (const Hook& hook : t) {
                const std::uintptr_t target = candidates_[hook.candidate].target;
                // Each hooked target must begin with the 5-byte relative jump opcode, and that
                // jump must go to its own stub and no other.
                if (Bytes(target)[0] != 0xE9 ||
                    JumpDestination(target) !=
                        reinterpret_cast<std::uintptr_t>(stubs.Stub(hook.candidate))) {
                    ++wrongJumps;
                    ADD_FAILURE() << NameOf(hook.candidate) << " does not jump to its handler";
                }
            }
        }
        // Measured while every hook is in place, ignoring the bytes the hooks patched.
        const std::size_t changedWhileHooked = ChangedBytes(true);

        // Counter values before the rounds. Only the calls made from here on are compared with
        // kRounds × callers.
        std::vector<std::uint32_t> callsBefore;
        for (const ResolvedCall& c : safeCalls_) {
            EXPECT_TRUE(Hooked(c.candidate)) << c.call->module << "!" << c.call->function;
            callsBefore.push_back(stubs.Calls(c.candidate));
        }
        constexpr int kRounds = 200;
        // Atomic because each caller thread adds its own count of wrong results.
        std::atomic<std::size_t> wrongResults{0};
        if (callerThreads == 0) {
            wrongResults += CallSafeFunctions(kRounds);
        } else {
            memtest::ThreadGroup callers;
            for (int i = 0; i < callerThreads; ++i) {
                callers.Start([&] { wrongResults += CallSafeFunctions(kRounds); });
            }
            callers.JoinOrFail("the callers of the hooked functions");
        }
        // Zero caller threads means this thread made the calls alone, which counts as one caller.
        const int callers = callerThreads == 0 ? 1 : callerThreads;
        std::size_t unreached = 0;
        for (std::size_t i = 0; i < safeCalls_.size(); ++i) {
            // Unsigned subtraction still gives the right difference if the 32-bit counter wrapped
            // in between.
            const std::uint32_t calls = stubs.Calls(safeCalls_[i].candidate) - callsBefore[i];
            // Fewer calls than made means some call bypassed the handler. More calls are allowed,
            // because the counter also counts every other call of the function while it is hooked.
            if (calls < static_cast<std::uint32_t>(kRounds * callers)) {
                ++unreached;
                ADD_FAILURE() << safeCalls_[i].call->module << "!" << safeCalls_[i].call->function
                              << ": its handler ran " << calls << " times for " << kRounds * callers
                              << " calls";
            }
        }
        // Summed over every hook, including calls from anywhere in the process. These figures are
        // printed and not checked.
        std::size_t handlerCalls = 0, handlersReached = 0;
        for (const auto& t : transactions_) {
            for (const Hook& hook : t) {
                handlerCalls += stubs.Calls(hook.candidate);
                handlersReached += stubs.Calls(hook.candidate) != 0;
            }
        }

        // Detaching comes before both the byte comparison and the region check, since each needs
        // every hook to be gone.
        ASSERT_NO_FATAL_FAILURE(DetachAll());
        const std::size_t changedAfter = ChangedBytes(false);
        std::size_t regionsLeft = 0;
        // A region passes if VirtualQuery fails or reports MEM_FREE. Any other state means a
        // trampoline block is still allocated.
        for (std::uintptr_t region : regions_) {
            MEMORY_BASIC_INFORMATION info{};
            if (VirtualQuery(Bytes(region), &info, sizeof info) != 0 && info.State != MEM_FREE) {
                ++regionsLeft;
                ADD_FAILURE() << "trampoline region at " << Bytes(region) << " not released";
            }
        }
        std::printf("safe functions: %zu, called %d times from %d thread(s), %zu results "
                    "differing, %zu handlers not reached; handlers reached overall: %zu of %zu, "
                    "%zu calls\n",
                    safeCalls_.size(), kRounds, callers, wrongResults.load(), unreached,
                    handlersReached, HookedCount(), handlerCalls);
        std::printf("jumps wrong: %zu; bytes changed outside the patched ones while hooked: %zu; "
                    "bytes differing after detaching: %zu; trampoline regions used: %zu, left: "
                    "%zu\n",
                    wrongJumps, changedWhileHooked, changedAfter, regions_.size(), regionsLeft);
        EXPECT_EQ(wrongResults.load(), 0u);
        EXPECT_EQ(changedWhileHooked, 0u);
        EXPECT_EQ(changedAfter, 0u);
        // Cleared before the local stubs goes out of scope.
        stubs_ = nullptr;
    }

    std::vector<ModuleCode> modules_;
    std::vector<std::vector<std::vector<std::uint8_t>>> copies_;
    std::vector<Candidate> candidates_;
    std::size_t exported_ = 0, aliases_ = 0, outside_ = 0;
    std::vector<std::string> leftOut_, insidePatched_;
    std::map<HookError, std::vector<std::string>> refusals_;
    std::map<std::uintptr_t, std::uintptr_t> patched_; // target -> bytes taken
    std::set<std::uintptr_t> regions_;
    std::vector<std::vector<Hook>> transactions_;
    std::vector<ResolvedCall> safeCalls_;
    PassThroughStubs* stubs_ = nullptr;
};

// A distinct exit code lets ThreadsRun tell that the thread really ran this function.
DWORD WINAPI ReturnSeven(void*) {
    return 7;
}

// Whether this process can run a second thread (Wine under QEMU's user-mode emulator may not).
bool ThreadsRun() {
    // A thread that cannot be created, does not finish within 20 seconds, or exits with another
    // code counts as threads not running.
    HANDLE thread = CreateThread(nullptr, 0, &ReturnSeven, nullptr, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    DWORD code = 0;
    const bool ran = WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0 &&
                     GetExitCodeThread(thread, &code) && code == 7;
    CloseHandle(thread);
    return ran;
}

// All the safe calls are made on the test thread.
TEST_F(LiveModuleHooks, HookedCalledAndRestoredByteForByte) {
    HookCallAndRestore(0);
}

// The same run with four threads making the safe calls at once. It is skipped where ThreadsRun
// fails.
TEST_F(LiveModuleHooks, SameResultsThroughHooksFromFourThreads) {
    if (!ThreadsRun()) {
        GTEST_SKIP() << "no second thread runs in this process here";
    }
    HookCallAndRestore(4);
}

} // namespace
