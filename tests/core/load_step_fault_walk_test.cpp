// Ravelstone's load and detach steps with every fallible call of Ravelstone.dll failed in turn:
// VirtualAlloc, VirtualProtect and FlushInstructionCache, and the heap (VirtualQuery is walked
// by the hook transaction walk: here the launch-header search would make it one call per
// region of the address space). The load step's commit takes every hook or none (and then says so
// in the log), the detach step's commit removes every hook it removes or none, and a failed commit
// keeps no trampoline region.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ravelstone/detour/detour.h"
#include "testhost/extender.h"
#include "testhost/text_file.h"
#include "tests/core/load_step_targets.h"
#include "tests/fault/fault_imports.h"
#include "tests/fault/fault_plan.h"
#include "tests/fault/fault_walk.h"

namespace {

using namespace ravelstone_test;

// Bytes at the start of a function, as the game or the system has them.
struct Code {
    std::uint8_t* at;
    std::uint8_t original[8];

    explicit Code(std::uint8_t* a) : at(a) { std::memcpy(original, a, sizeof original); }
    bool Changed() const { return std::memcmp(at, original, 5) != 0; }
    // Puts the bytes back after a detach that left a hook pointing into the unloaded DLL.
    void Restore() const {
        DWORD old = 0;
        VirtualProtect(at, sizeof original, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(at, original, sizeof original);
        VirtualProtect(at, sizeof original, old, &old);
        FlushInstructionCache(GetCurrentProcess(), at, sizeof original);
    }
};

// A function the steps may hook: the code that runs and the export's jump stub in front of it
// (the same for the game's functions); a hook on either counts.
struct Target {
    Code code;
    Code stub;
    bool hookedByLoad = false; // learned from an undisturbed load and detach
    bool keptAtDetach = false;

    bool Hooked() const { return code.Changed() || stub.Changed(); }
    void Restore() const {
        code.Restore();
        stub.Restore();
    }
};

std::uint8_t* Export(const char* module, const char* function) {
    return reinterpret_cast<std::uint8_t*>(GetProcAddress(LoadLibraryA(module), function));
}

class LoadStepFaultWalk : public ::testing::Test {
protected:
    void SetUp() override {
        PlantLoadTargets();
        auto add = [this](std::uint8_t* exported) {
            auto* code = static_cast<std::uint8_t*>(ravelstone::detour::SkipJumpStubs(exported));
            targets.push_back({Code(code), Code(exported)});
        };
        for (auto site : kMemoryHooks) {
            add(reinterpret_cast<std::uint8_t*>(site));
        }
        for (auto site : kVectorRoutines) {
            add(reinterpret_cast<std::uint8_t*>(site));
        }
        for (auto site : kKeptHooks) {
            add(reinterpret_cast<std::uint8_t*>(site));
        }
        add(Export("kernel32.dll", "SetUnhandledExceptionFilter"));
        add(Export("d3dx9_42.dll", "D3DXCreateTextureFromFileInMemory"));
        add(Export("d3dx9_43.dll", "D3DXCreateTextureFromFileInMemoryEx"));
    }

    // A fresh load of the DLL up to its query, its imports redirected.
    void Attach() {
        for (const Target& t : targets) {
            t.Restore();
        }
        PlantLoadTargets();
        loader.reset(); // one extender at a time: the record's functions find it globally
        loader = std::make_unique<testhost::Extender>(0x01070000, 0x09200000, false);
        plugin = loader->LoadPlugin("Ravelstone.dll");
        ASSERT_NE(plugin, nullptr);
        faults::RedirectHeapImports(plugin);
        faults::RedirectMemoryImports(plugin);
        host::PluginInfo info{};
        ASSERT_TRUE(loader->Query(info));
    }

    // Hooked targets among those the load hooks (or, without the kept ones, the detach removes).
    int HookedCount(bool includeKept) const {
        return static_cast<int>(std::count_if(targets.begin(), targets.end(), [&](const Target& t) {
            return t.hookedByLoad && (includeKept || !t.keptAtDetach) && t.Hooked();
        }));
    }
    int Count(bool includeKept) const {
        return static_cast<int>(std::count_if(targets.begin(), targets.end(), [&](const Target& t) {
            return t.hookedByLoad && (includeKept || !t.keptAtDetach);
        }));
    }

    bool LogHas(const std::string& start) const {
        for (const std::string& line :
             testhost::ReadLogWithoutTimeStamps("data/skse/plugins/Ravelstone.log")) {
            if (line.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::vector<Target> targets;
    std::unique_ptr<testhost::Extender> loader;
    HMODULE plugin = nullptr;
};

TEST_F(LoadStepFaultWalk, EachCommitTakesEveryHookOrNone) {
    // What an undisturbed load hooks and its detach keeps (the INI's defaults choose).
    ASSERT_NO_FATAL_FAILURE(Attach());
    faults::Arm(0);
    ASSERT_TRUE(loader->Load());
    const faults::RunRecord undisturbed = faults::Disarm();
    for (Target& t : targets) {
        t.hookedByLoad = t.Hooked();
    }
    ASSERT_TRUE(FreeLibrary(plugin));
    for (Target& t : targets) {
        t.keptAtDetach = t.hookedByLoad && t.Hooked();
    }
    const int all = Count(true);
    const int removable = Count(false);
    // The first exception thrown in a module instance (here: the allocation failure a nothrow
    // new turns into null) has the statically linked runtime set up state it keeps for the
    // process: lazily made mutexes, per-thread exception globals, the unwinder's sorted frame
    // table. In the game that happens once; here each run loads a fresh instance.
    // The load's first allocation is failed for that (calls before it, such as the crash save's
    // reserve of room, are failed on the way and cost nothing).
    for (int n = 1;; ++n) {
        ASSERT_LT(n, undisturbed.calls) << "the load allocates nothing";
        faults::ForgetHeld();
        ASSERT_NO_FATAL_FAILURE(Attach());
        faults::Arm(n);
        ASSERT_TRUE(loader->Load());
        const std::string failed = faults::Disarm().failedCall;
        ASSERT_TRUE(FreeLibrary(plugin));
        if (failed == "malloc") {
            break;
        }
    }
    const std::size_t runtimeBlocks = faults::Held(faults::Resource::HeapBlock);
    faults::ForgetHeld();
    std::printf("undisturbed load: %d fallible calls, %d hooks, %d removed at detach; runtime "
                "state of a first exception: %u blocks\n",
                undisturbed.calls, all, removable, static_cast<unsigned>(runtimeBlocks));
    // Blocks still held after the unload: none, or exactly the runtime's first-exception state.
    auto expectNoLeak = [runtimeBlocks] {
        const std::size_t held = faults::Held(faults::Resource::HeapBlock);
        EXPECT_TRUE(held == 0 || held == runtimeBlocks) << held << " heap blocks left";
        faults::ForgetHeld(faults::Resource::HeapBlock);
    };
    const std::vector<faults::Operation> operations = {
        {"load step commit", [this] { Attach(); },
         [this, all, &expectNoLeak] {
             EXPECT_TRUE(loader->Load());
             faults::Uncounted checks;
             const int hooked = HookedCount(true);
             const bool reported = LogHas("ERROR: Hooks not installed: ");
             std::string outcome = "all hooked";
             if (hooked == 0) {
                 EXPECT_TRUE(reported) << "a failed commit is not in the log";
                 outcome = "error logged, none hooked";
             } else {
                 EXPECT_EQ(hooked, all) << "some hooks only";
                 EXPECT_FALSE(reported);
             }
             EXPECT_TRUE(FreeLibrary(plugin));
             // Checked after the unload: until then the crash save's room is held on purpose.
             if (hooked == 0) {
                 EXPECT_EQ(faults::Held(faults::Resource::Region), 0u)
                     << "a failed commit keeps a trampoline region";
             }
             expectNoLeak();
             // The kept hooks' trampolines stay with their hooks after the detach.
             faults::ForgetHeld(faults::Resource::Region);
             return outcome;
         }},
        {"detach step commit",
         [this, all] {
             Attach();
             ASSERT_TRUE(loader->Load());
             ASSERT_EQ(HookedCount(true), all);
         },
         [this, removable, &expectNoLeak] {
             EXPECT_TRUE(FreeLibrary(plugin));
             faults::Uncounted checks;
             expectNoLeak();
             const int left = HookedCount(false);
             const bool reported = LogHas("ERROR: Hooks not removed: ");
             if (left == 0) {
                 EXPECT_FALSE(reported);
                 return std::string("all removed");
             }
             EXPECT_EQ(left, removable) << "some hooks only";
             EXPECT_TRUE(reported) << "a failed detach commit is not in the log";
             return std::string("error logged, every hook left in place");
         }},
    };
    faults::WalkAll(operations);
    for (const Target& t : targets) {
        t.Restore();
    }
}

} // namespace
