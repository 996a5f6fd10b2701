// Ravelstone.dll in the stand-in host: the query's checks and lines, the load sequence, the
// sleep cave at the game's wait site, the hooks and jumps each memory key installs, and the
// detach step.
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "host/extender.h"
#include "ravelstone/engine/host_addresses.h"
#include "ravelstone/memory/host_addresses.h"
#include "testhost/extender.h"
#include "testhost/game_range.h"
#include "testhost/import_patch.h"
#include "testhost/raw_code.h"
#include "testhost/text_file.h"
#include "tests/core/load_step_targets.h"

namespace {

using namespace ravelstone_test;

// The plug-in's log; each test compares its lines against a list that starts at "Ravelstone", the
// line written when the library is loaded.
constexpr char kLogPath[] = "data/skse/plugins/Ravelstone.log";
// The texture hooks' lines: both libraries are there under Wine.
constexpr char kHookedTextureLine[] = "INFO: Hooked D3DX9_42.dll D3DXCreateTextureFromFileInMemory";
constexpr char kHookedTextureExLine[] =
    "INFO: Hooked D3DX9_43.dll D3DXCreateTextureFromFileInMemoryEx";
using ravelstone::HostWaitSite;
using ravelstone::HostWaitSiteGlobal;
using ravelstone::HostWaitSiteReturn;

// Strips the "[time stamp]" of a levelled line, checking its shape; other lines stay as they are.
std::vector<std::string> LogWithoutTimeStamps() {
    // Callers compare the whole returned list, so one stray or reordered line fails the test.
    return testhost::ReadLogWithoutTimeStamps(kLogPath);
}

// The game's instruction at the wait site: mov ecx, [0x01BC0294].

TEST(RavelstoneQuery, RefusesTheEditorAndEarlierRuntimesWithTheirLines) {
    // Each row is one query: the runtime, whether the record says editor, whether the query
    // accepts, and the one line it logs. The cutoff is 0x09200000: that value and any above it
    // pass, while 0x091FFFFF fails. The editor rows show the editor check taking precedence, since
    // runtime 0 in the editor logs only the editor line. The sixth row gives 0x0A0B0C0D -
    // 0x01000000 = 0x090B0C0D, which is below the cutoff and is printed as eight upper-case hex
    // digits.
    const struct {
        std::uint32_t runtime;
        bool editor, accepted;
        const char* line;
    } cases[] = {
        {0x09200000, false, true, "INFO: Queue OK"},
        {0x09200001, false, true, "INFO: Queue OK"}, // later runtimes are accepted
        {0xFFFFFFFF, false, true, "INFO: Queue OK"},
        {0x091FFFFF, false, false, "ERROR: unsupported runtime version 091FFFFF"},
        {0x00000000, false, false, "ERROR: unsupported runtime version 00000000"},
        {0x0A0B0C0D - 0x01000000, false, false, "ERROR: unsupported runtime version 090B0C0D"},
        {0x09200000, true, false, "ERROR: loaded in editor, marking as incompatible"},
        {0x00000000, true, false, "ERROR: loaded in editor, marking as incompatible"},
    };
    // One loaded library answers all eight queries; each pass overwrites the record's runtime and
    // editor fields before calling Query.
    testhost::Extender loader(0x01070000, 0x09200000, false);
    ASSERT_NE(loader.LoadPlugin("Ravelstone.dll"), nullptr);
    // The "Ravelstone" line is written when the library is loaded, before any query, so it heads
    // the expected log.
    std::vector<std::string> expected = {"Ravelstone"};
    for (const auto& c : cases) {
        loader.record().runtimeVersion = c.runtime;
        loader.record().isEditor = c.editor;
        // The 0xCC fill and the null name would show if a refused query returned without writing
        // these fields.
        host::PluginInfo info{0xCCCCCCCC, nullptr, 0xCCCCCCCC};
        EXPECT_EQ(loader.Query(info), c.accepted) << std::hex << c.runtime << " " << c.editor;
        // Filled before any check.
        EXPECT_EQ(info.infoVersion, 1u);
        ASSERT_NE(info.name, nullptr);
        EXPECT_STREQ(info.name, "Ravelstone");
        EXPECT_EQ(info.version, 1u);
        expected.push_back(c.line);
    }
    // Each query logs exactly one line, so the log is the load line followed by the cases' lines
    // in table order.
    EXPECT_EQ(LogWithoutTimeStamps(), expected);
}

TEST(RavelstoneLoad, SendsTheWaitSiteThroughTheSleepCave) {
    // The site must hold the game's instruction before Load overwrites it with the jump.
    PlantWaitSite();
    testhost::Extender loader(0x01070000, 0x09200000, false);
    ASSERT_NE(loader.LoadPlugin("Ravelstone.dll"), nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    ASSERT_TRUE(loader.Load());

    // Six bytes: the five of the jump plus the first byte it leaves of the instruction it covered.
    const auto site = testhost::ReadBytes(HostWaitSite, 6);
    ASSERT_EQ(site[0], 0xE9);
    EXPECT_EQ(site[5], 0x01) << "the displaced instruction's last byte stays";
    EXPECT_EQ(testhost::ProtectionAt(HostWaitSite), static_cast<DWORD>(PAGE_EXECUTE_READ));
    std::uint32_t displacement = 0;
    std::memcpy(&displacement, &site[1], 4);
    // The rel32 displacement counts from the end of the five-byte jump, so the cave is at site + 5
    // + displacement.
    const std::uintptr_t cave = HostWaitSite + 5 + displacement;
    MEMORY_BASIC_INFORMATION where{};
    ASSERT_EQ(VirtualQuery(reinterpret_cast<void*>(cave), &where, sizeof where), sizeof where);
    EXPECT_EQ(where.AllocationBase, loader.module()) << "the jump lands in Ravelstone";

    // Every register gets a distinct value, so a cave that swapped or clobbered one shows in the
    // comparisons below.
    const testhost::Registers in = {0xAAAA0001, 0xCCCC0002, 0xDDDD0003, 0xBBBB0004,
                                    0,          0xEEEE0006, 0x51510007, 0xD1D10008};
    // Every pass sleeps and then loads what the global holds at that moment.
    for (const std::uint32_t global : {0x5EED1234u, 0x0BADF00Du}) {
        // Two different values: a cave that read the global only once, or at load time, would fail
        // the second pass.
        testhost::Poke<std::uint32_t>(HostWaitSiteGlobal, global);
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        std::uint32_t jumpEsp = 0;
        // Runs from the wait site until execution reaches HostWaitSiteReturn; the runner fills
        // jumpEsp, and out.esp is compared with it below.
        const auto out = testhost::RunRawCode(HostWaitSite, HostWaitSiteReturn, in, &jumpEsp);
        QueryPerformanceCounter(&end);
        const double ms = 1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart;
        // At least 25 ms between the two counter readings shows that the cave slept before going
        // back.
        EXPECT_GE(ms, 25.0);
        EXPECT_EQ(out.ecx, global) << "the displaced load";
        EXPECT_EQ(out.eax, HostWaitSiteReturn);
        // ebx, esi, edi and ebp must come back as they went in; ecx is taken by the displaced
        // load, and eax is checked against the return address.
        EXPECT_EQ(out.ebx, in.ebx);
        EXPECT_EQ(out.esi, in.esi);
        EXPECT_EQ(out.edi, in.edi);
        EXPECT_EQ(out.ebp, in.ebp);
        EXPECT_EQ(out.esp, jumpEsp);
    }
}

TEST(RavelstoneDetach, LogsDetachWhenTheLibraryIsUnloaded) {
    // There is no Query or Load here: unloading the library alone must still log the detach line
    // after the load line.
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(FreeLibrary(plugin));
    const std::vector<std::string> expected = {"Ravelstone", "INFO: Detach"};
    EXPECT_EQ(LogWithoutTimeStamps(), expected);
}

} // namespace

namespace {

using namespace ravelstone_test;

// Returns true only when the site starts with a 0xE9 relative jump whose target, site + 5 +
// displacement, lies in memory allocated as part of module. Unlike Hooked, it rejects a jump that
// lands elsewhere, such as a trampoline beside the game.
bool JumpsInto(std::uintptr_t site, HMODULE module) {
    if (testhost::Peek<std::uint8_t>(site) != 0xE9) {
        return false;
    }
    const std::uintptr_t target = site + 5 + testhost::Peek<std::uint32_t>(site + 1);
    MEMORY_BASIC_INFORMATION where{};
    return VirtualQuery(reinterpret_cast<void*>(target), &where, sizeof where) == sizeof where &&
           where.AllocationBase == module;
}

// A hook's first jump may lead to a trampoline region beside the game first; what matters is
// that the function no longer starts with its own bytes.
bool Hooked(std::uintptr_t site) {
    return testhost::Peek<std::uint8_t>(site) == 0xE9;
}

TEST(RavelstoneLoad, HooksTheEngineRoutinesAndTheDetachRemovesOnlyTheVectorOnes) {
    // Every site is planted before Load writes its hooks and jumps over them.
    PlantWaitSite();
    for (auto site : kVectorRoutines) {
        testhost::PlantFunction(site, &UnhookedHostFunction);
    }
    for (auto site : kKeptHooks) {
        testhost::PlantFunction(site, &UnhookedHostFunction);
    }
    for (auto site : kCameraJumps) {
        testhost::Plant(site, {0xD9, 0x05, 0x00, 0x00, 0x00, 0x00}); // fld dword ptr [...]
    }
    // All vector routines were planted from the same function, so the first one's bytes are the
    // reference each routine must return to after detach.
    const auto plantedVector =
        testhost::ReadBytes(kVectorRoutines[0], testhost::kPlantedFunctionSize);

    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(plugin, nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    ASSERT_TRUE(loader.Load());
    for (auto site : kVectorRoutines) {
        EXPECT_TRUE(Hooked(site)) << std::hex << site;
    }
    for (auto site : kKeptHooks) {
        EXPECT_TRUE(Hooked(site)) << std::hex << site;
    }
    for (auto site : kCameraJumps) {
        // Camera jumps must land inside the plug-in itself, which is a stricter check than Hooked.
        EXPECT_TRUE(JumpsInto(site, plugin)) << std::hex << site;
    }

    // Unloading the library runs the detach step.
    ASSERT_TRUE(FreeLibrary(plugin));
    for (auto site : kVectorRoutines) {
        // Only the first byte is compared: it held the jump opcode while hooked, and its return to
        // the planted value shows the routine starts with its own code again.
        EXPECT_EQ(testhost::ReadBytes(site, testhost::kPlantedFunctionSize).front(),
                  plantedVector.front())
            << std::hex << site;
        EXPECT_FALSE(Hooked(site)) << std::hex << site << " restored at detach";
    }
    for (auto site : kKeptHooks) {
        EXPECT_TRUE(Hooked(site)) << std::hex << site << " stays hooked";
    }
    EXPECT_EQ(LogWithoutTimeStamps().back(), "INFO: Detach");
}

TEST(RavelstoneLoad, CameraSwitchOffLeavesTheCameraSitesAlone) {
    // Only the third kept hook and the camera sites are planted, and the INI is written before the
    // library is loaded, so the switch is already in place when the library reads it.
    PlantWaitSite();
    testhost::PlantFunction(kKeptHooks[2], &UnhookedHostFunction);
    for (auto site : kCameraJumps) {
        testhost::Plant(site, {0xD9, 0x05, 0x00, 0x00, 0x00, 0x00});
    }
    testhost::WriteTextFile(testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini",
                            "[Camera]\nfix3rdPersonCameraScale=0\n");
    testhost::Extender loader(0x01070000, 0x09200000, false);
    ASSERT_NE(loader.LoadPlugin("Ravelstone.dll"), nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    ASSERT_TRUE(loader.Load());
    // With the switch off, kKeptHooks[2] keeps its planted start and each camera site keeps its
    // planted first byte.
    EXPECT_FALSE(Hooked(kKeptHooks[2]));
    for (auto site : kCameraJumps) {
        EXPECT_EQ(testhost::Peek<std::uint8_t>(site), 0xD9) << std::hex << site;
    }
}

// A function the detour engine cannot move (it returns within the jump's five bytes) keeps
// every hook of the load step out: the log says which operation failed and why, and the load
// still ends with its usual line.
TEST(RavelstoneLoad, AFailedCommitIsLoggedBeforeTheLoadLine) {
    PlantWaitSite();
    // A lone ret makes HostMatrixMultiply too short for the detour engine, so the load step's
    // commit fails.
    testhost::Plant(ravelstone::HostMatrixMultiply, {0xC3}); // ret
    for (auto site : kKeptHooks) {
        testhost::PlantFunction(site, &UnhookedHostFunction);
    }
    testhost::Extender loader(0x01070000, 0x09200000, false);
    ASSERT_NE(loader.LoadPlugin("Ravelstone.dll"), nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    ASSERT_TRUE(loader.Load());
    // One failing hook keeps every other hook of the same commit out, including these correctly
    // planted ones.
    for (auto site : kKeptHooks) {
        EXPECT_FALSE(Hooked(site)) << std::hex << site << ": all or none";
    }
    // The camera jumps are written apart from the hook commit, so they are in place despite the
    // failure.
    for (auto site : kCameraJumps) {
        EXPECT_EQ(testhost::Peek<std::uint8_t>(site), 0xE9) << std::hex << site << ": jumps stay";
    }
    // The error line comes after the texture hooks and before the load line, which Load still
    // writes although the commit failed.
    const std::vector<std::string> expected = {
        "Ravelstone",
        "INFO: Queue OK",
        "INFO: Memory Hooked",
        kHookedTextureLine,
        kHookedTextureExLine,
        "ERROR: Hooks not installed: AttachHook on 00447ED0 failed with error 9",
        "INFO: SKSEPlugin_Load"};
    EXPECT_EQ(LogWithoutTimeStamps(), expected);
}

} // namespace

namespace {

using namespace ravelstone_test;

// --- The memory fixes in the load and detach steps -------------------------------------------

using namespace ravelstone;

TEST(RavelstoneLoad, WithoutAnIniLogsItsStepsInOrderAndCommitsEveryHook) {
    // Every target of the load step is planted and no INI is written, so the defaults apply.
    PlantLoadTargets();
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(plugin, nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    EXPECT_TRUE(loader.Load());
    const std::vector<std::string> expected = {"Ravelstone",          "INFO: Queue OK",
                                               "INFO: Memory Hooked", kHookedTextureLine,
                                               kHookedTextureExLine,  "INFO: SKSEPlugin_Load"};
    EXPECT_EQ(LogWithoutTimeStamps(), expected) << "no failed commit reported";
    for (auto site : kMemoryHooks) {
        // The form-heap hook is the one memory hook off by default.
        EXPECT_EQ(Hooked(site), site != HostFormHeapAllocate) << std::hex << site;
    }
    for (auto site : kVectorRoutines) {
        EXPECT_TRUE(Hooked(site)) << std::hex << site;
    }
    for (auto site : kKeptHooks) {
        EXPECT_TRUE(Hooked(site)) << std::hex << site;
    }
    // With the defaults, the jump at the entry-destroy loop is written and lands in the plug-in.
    EXPECT_TRUE(JumpsInto(HostEntryDestroyLoop, plugin));
}

// The wait site's displacement round refused by the page protection: no half jump is left at
// the site, the load step names the site and the error, and the rest of the load goes on.
decltype(&VirtualProtect) g_realVirtualProtect = nullptr;

// Takes VirtualProtect's place in the plug-in's import table. It refuses, with
// ERROR_ACCESS_DENIED, only a call whose address is HostWaitSite + 1, which is the displacement
// round of the wait-site jump. The opcode round at HostWaitSite itself and every other call go on
// to the real function, so WriteJump meets a jump whose first round succeeded and whose second
// failed.
BOOL WINAPI RefuseWaitSiteDisplacement(void* address, SIZE_T size, DWORD protection, DWORD* old) {
    if (reinterpret_cast<std::uintptr_t>(address) == HostWaitSite + 1) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return g_realVirtualProtect(address, size, protection, old);
}

TEST(RavelstoneLoad, AJumpThatCannotBeWrittenIsLoggedAndLeavesTheSiteAlone) {
    PlantLoadTargets();
    const auto own = testhost::ReadBytes(HostWaitSite, 6);
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(plugin, nullptr);
    // The import is swapped after the library is loaded, so the attach step used the real function
    // and only Query and Load meet the refusal. ReplaceImport gives back the previous pointer,
    // which the replacement forwards to.
    g_realVirtualProtect = reinterpret_cast<decltype(&VirtualProtect)>(
        testhost::ReplaceImport(plugin, "kernel32.dll", "VirtualProtect",
                                reinterpret_cast<void*>(&RefuseWaitSiteDisplacement)));
    ASSERT_NE(g_realVirtualProtect, nullptr) << "Ravelstone imports VirtualProtect";
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    EXPECT_TRUE(loader.Load());
    // The six bytes match the snapshot, so no half-written jump is left behind.
    EXPECT_EQ(testhost::ReadBytes(HostWaitSite, 6), own) << "the game's own instruction stays";
    EXPECT_EQ(testhost::ProtectionAt(HostWaitSite), static_cast<DWORD>(PAGE_EXECUTE_READ));
    // 80 bytes hold the fixed text plus eight hex digits and the error number.
    char refused[80];
    std::snprintf(refused, sizeof refused,
                  "ERROR: Jump not installed: WriteJump on %08X failed with error %u",
                  static_cast<unsigned>(HostWaitSite), static_cast<unsigned>(ERROR_ACCESS_DENIED));
    // The refused jump's line falls between "Memory Hooked" and the texture lines, and the load
    // still reaches its last line.
    const std::vector<std::string> expected = {
        "Ravelstone",       "INFO: Queue OK",     "INFO: Memory Hooked",  refused,
        kHookedTextureLine, kHookedTextureExLine, "INFO: SKSEPlugin_Load"};
    EXPECT_EQ(LogWithoutTimeStamps(), expected);
    EXPECT_TRUE(JumpsInto(HostEntryDestroyLoop, plugin)) << "the other jumps are written";
    for (auto site : kKeptHooks) {
        EXPECT_TRUE(Hooked(site)) << std::hex << site << ": the hooks are committed";
    }
}

// Which memory hooks and jumps one INI gives.
struct MemoryKeys {
    const char* name;
    const char* ini; // null: no file at all
    // Expected state: formHook is the form-heap allocation hook, largerSpaceJump the jump at the
    // form-heap size push, loadingLocks the wait, deferrable-call, loader-section and spin-lock
    // hooks, and havokHeap the two Havok block hooks.
    bool formHook, largerSpaceJump, loadingLocks, havokHeap;
};
// There is one row per INI, and the test writes each key under [Memory]. A row differs from NoIni
// only in the flags its key touches; for example, FixInfiniteLoad=0 clears loadingLocks alone, and
// the last row flips all five keys at once.
const MemoryKeys kMemoryKeys[] = {
    {"NoIni", nullptr, false, false, true, true},
    {"RecordFormHeapAllocateFailed", "RecordFormHeapAllocateFailed=1\n", true, false, true, true},
    {"FormHeapAllocateFromLargerSpace", "FormHeapAllocateFromLargerSpace=1\n", false, true, true,
     true},
    {"FixInfiniteLoadOff", "FixInfiniteLoad=0\n", false, false, false, true},
    {"ReplaceDefaultHavokHeapOff", "ReplaceDefaultHavokHeap=0\n", false, false, true, false},
    // The release switch changes what the always-attached hook does, not which hooks there are.
    {"DoNotReleaseHavokResource", "doNotReleaseHavokResource=1\n", false, false, true, true},
    {"EverySwitchFlipped",
     "RecordFormHeapAllocateFailed=1\nFormHeapAllocateFromLargerSpace=1\nFixInfiniteLoad=0\n"
     "ReplaceDefaultHavokHeap=0\ndoNotReleaseHavokResource=1\n",
     true, true, false, false},
};
// Lets gtest print a row by its name in failure messages instead of its bytes.
void PrintTo(const MemoryKeys& c, std::ostream* os) {
    *os << c.name;
}

class RavelstoneMemoryKeys : public ::testing::TestWithParam<MemoryKeys> {};

TEST_P(RavelstoneMemoryKeys, InstallExactlyTheirHooksAndTheDetachRemovesTheRightOnes) {
    const MemoryKeys& c = GetParam();
    // When the row has an INI, it is written after planting and before the library loads.
    PlantLoadTargets();
    if (c.ini != nullptr) {
        testhost::WriteTextFile(testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini",
                                std::string("[Memory]\n") + c.ini);
    }
    // Every restored site's first byte is compared with this site's first byte as planted.
    const auto planted = testhost::ReadBytes(HostGetSlotString, testhost::kPlantedFunctionSize);
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(plugin, nullptr);
    host::PluginInfo info{};
    ASSERT_TRUE(loader.Query(info));
    ASSERT_TRUE(loader.Load());
    const std::vector<std::string> expected = {"Ravelstone",          "INFO: Queue OK",
                                               "INFO: Memory Hooked", kHookedTextureLine,
                                               kHookedTextureExLine,  "INFO: SKSEPlugin_Load"};
    EXPECT_EQ(LogWithoutTimeStamps(), expected);

    // What the load step installed.
    struct Site {
        std::uintptr_t address;
        bool hooked, removedAtDetach;
    };
    // hooked follows the row's keys, except for the four hooks that are always on; removedAtDetach
    // is false for the loader-section and spin-lock hooks, which outlive the library.
    const Site sites[] = {
        {HostFormHeapAllocate, c.formHook, true},
        {HostWaitForEvent, c.loadingLocks, true},
        {HostDeferrableCall, c.loadingLocks, true},
        {HostLoaderSection, c.loadingLocks, false}, // stays for the life of the process
        {HostSpinLockAcquire, c.loadingLocks, false},
        {HostHavokBlockAllocate, c.havokHeap, true},
        {HostHavokBlockFree, c.havokHeap, true},
        {HostGetSlotString, true, true},
        {HostGuardedFunctionA, true, true},
        {HostGuardedFunctionB, true, true},
        {HostReleaseHavokResource, true, true},
    };
    // Keeps this table the same size as kMemoryHooks, so adding a memory hook breaks the build
    // until it gets a row here.
    static_assert(std::size(sites) == std::size(kMemoryHooks));
    for (const auto& site : sites) {
        EXPECT_EQ(Hooked(site.address), site.hooked) << std::hex << site.address;
    }
    EXPECT_TRUE(JumpsInto(HostEntryDestroyLoop, plugin));
    // Snapshots taken at load; after detach, both jump sites must still read the same.
    const auto destroyLoopJump = testhost::ReadBytes(HostEntryDestroyLoop, 5);
    const auto sizePushAtLoad = testhost::ReadBytes(HostFormHeapSizePush, 6);
    if (c.largerSpaceJump) {
        EXPECT_TRUE(JumpsInto(HostFormHeapSizePush, plugin));
        // The byte after the five-byte jump keeps this value.
        EXPECT_EQ(testhost::Peek<std::uint8_t>(HostFormHeapSizePush + 5), 0x50);
    } else {
        EXPECT_EQ(testhost::ReadBytes(HostFormHeapSizePush, 6), kSizePush);
    }

    ASSERT_TRUE(FreeLibrary(plugin));
    for (const auto& site : sites) {
        // A site stays hooked only if it was hooked and is not removed at detach. For example,
        // with no INI the loader-section hook stays, while with FixInfiniteLoad=0 it was never
        // hooked and keeps its planted start.
        const bool stays = site.hooked && !site.removedAtDetach;
        EXPECT_EQ(Hooked(site.address), stays) << std::hex << site.address << " after detach";
        if (!stays) {
            EXPECT_EQ(testhost::ReadBytes(site.address, testhost::kPlantedFunctionSize).front(),
                      planted.front())
                << std::hex << site.address;
        }
    }
    // Jumps are never undone.
    EXPECT_EQ(testhost::ReadBytes(HostEntryDestroyLoop, 5), destroyLoopJump);
    EXPECT_EQ(testhost::ReadBytes(HostFormHeapSizePush, 6), sizePushAtLoad);
    EXPECT_EQ(LogWithoutTimeStamps().back(), "INFO: Detach");
}

// Names each instance after its row, as in Ini/RavelstoneMemoryKeys.<test>/NoIni.
INSTANTIATE_TEST_SUITE_P(Ini, RavelstoneMemoryKeys, ::testing::ValuesIn(kMemoryKeys),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A library that the extender unloads without a load step (its query refused) removes the
// hooks its attach step installed, although the load step's hooks were never attached: the
// effect functions must not be left jumping into the unloaded library.
TEST(RavelstoneDetach, AnUnloadWithoutALoadRemovesTheAttachStepHooks) {
    // UseShaderCache=1 under [Optimize] makes the attach step hook D3DXCreateEffect.
    testhost::WriteTextFile(testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini",
                            "[Optimize]\nUseShaderCache=1\n");
    // The test loads this library itself, so the function's first five bytes can be read before
    // the plug-in attaches, and the library stays loaded after the plug-in goes.
    HMODULE library = LoadLibraryA("d3dx9_43.dll");
    ASSERT_NE(library, nullptr);
    const auto* createEffect =
        reinterpret_cast<const std::uint8_t*>(GetProcAddress(library, "D3DXCreateEffect"));
    ASSERT_NE(createEffect, nullptr);
    const std::vector<std::uint8_t> before(createEffect, createEffect + 5);

    testhost::Extender loader(0x01070000, 0x09200000, true); // the editor: the query refuses
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(std::vector<std::uint8_t>(createEffect, createEffect + 5), before)
        << "the attach step hooks D3DXCreateEffect";
    host::PluginInfo info{};
    // The refused query means Load is never called, so only the attach step's hooks exist.
    ASSERT_FALSE(loader.Query(info));
    ASSERT_TRUE(FreeLibrary(plugin));
    // After unloading, the function's first five bytes are back as they were before the attach
    // step.
    EXPECT_EQ(std::vector<std::uint8_t>(createEffect, createEffect + 5), before);
}

} // namespace
