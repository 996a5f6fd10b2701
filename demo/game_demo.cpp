// The game's side of the demo: the code and data the plug-ins expect at the game's addresses,
// Thornquay's jump, and the crash in the game's code at the end.
#include <cstdio>
#include <vector>

#include <windows.h>

#include "demo/demo_sections.h"
#include "host/calling.h"
#include "ravelstone/crash/host_addresses.h"
#include "testhost/game_range.h"
#include "tests/core/load_step_targets.h"
#include "tests/crash/msvc_object.h"
#include "thornquay/host_addresses.h"

namespace demo {

void PlantGameWorld();

namespace {

// The game's own top-level exception filter: Ravelstone puts its crash filter in its place
// when the game installs it. It is never reached.
LONG WINAPI GameExceptionFilter(EXCEPTION_POINTERS*) {
    return EXCEPTION_CONTINUE_SEARCH;
}

// The game's save manager: saving is writing a line to "saves.txt" in the game's folder.
std::uint32_t g_saveManager = 0;

void HOST_THISCALL SaveGame(void*, const char* name, std::int32_t, std::uint32_t) {
    if (FILE* saves = std::fopen("saves.txt", "a")) {
        std::fprintf(saves, "%s\n", name);
        std::fclose(saves);
    }
}

// A game function that stores through a null pointer plus 0x10.
constexpr std::uintptr_t kCrashingFunction = 0x00A00000;
// Its caller, with an actor in ECX and the path of the mesh being loaded in EDX, as the game's
// code would hold them: the crash report names both.
constexpr std::uintptr_t kCrashingCaller = 0x00A00100;

// The actor's class information as the game's compiler writes it, and the actor.
crashtest::PlantedClass g_actorClass;
crashtest::PlantedObject g_actor;
const char kMeshPath[] = "meshes\\actors\\dragon\\dragonbody.nif";

// Code bytes: the opcode, then a 32-bit operand, least significant byte first.
void AppendInstruction(std::vector<std::uint8_t>& code, std::uint8_t opcode,
                       std::uint32_t operand) {
    code.push_back(opcode);
    for (int i = 0; i < 4; ++i) {
        code.push_back(static_cast<std::uint8_t>(operand >> (8 * i)));
    }
}

} // namespace

void Section(const char* title) {
    std::printf("\n-- %s\n", title);
}

std::uint8_t g_jumpBefore = 0;

void PlantGame() {
    // Every function Ravelstone hooks, with a real prologue so the detour engine can move its
    // first instructions, and the game's bytes where it writes jumps.
    ravelstone_test::PlantLoadTargets();
    testhost::PlantFunction(ravelstone::HostExceptionFilter, &GameExceptionFilter);
    testhost::PlantFunction(ravelstone::HostSaveManagerSave, &SaveGame);
    testhost::Poke<std::uint32_t>(
        ravelstone::HostSaveManager,
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&g_saveManager)));
    testhost::Plant(thornquay::HostConditionalJump, {0x74, 0x10}); // je +0x10
    testhost::SetProtection(thornquay::HostConditionalJump, 2, PAGE_EXECUTE_READ);
    // mov eax, 0x10; mov dword ptr [eax], 0x00C0FFEE; ret
    testhost::Plant(kCrashingFunction,
                    {0xB8, 0x10, 0x00, 0x00, 0x00, 0xC7, 0x00, 0xEE, 0xFF, 0xC0, 0x00, 0xC3});
    crashtest::PlantClass(g_actorClass, ".?AVCharacter@@");
    g_actor = crashtest::ObjectOf(g_actorClass);
    // mov ecx, actor; mov edx, mesh; call kCrashingFunction; ret
    std::vector<std::uint8_t> caller;
    AppendInstruction(caller, 0xB9, crashtest::AddressOf(&g_actor));
    AppendInstruction(caller, 0xBA, crashtest::AddressOf(kMeshPath));
    AppendInstruction(caller, 0xE8,
                      static_cast<std::uint32_t>(kCrashingFunction - (kCrashingCaller + 15)));
    caller.push_back(0xC3);
    testhost::Plant(kCrashingCaller, caller.data(), caller.size());
    g_jumpBefore = testhost::Peek<std::uint8_t>(thornquay::HostConditionalJump);
    PlantGameWorld();
}

void ShowThornquayPatch() {
    const auto bytes = testhost::ReadBytes(thornquay::HostConditionalJump, 2);
    std::printf("   at %08X: %02X %02X before the load, %02X %02X now (%s)\n",
                static_cast<unsigned>(thornquay::HostConditionalJump), g_jumpBefore, bytes[1],
                bytes[0], bytes[1],
                bytes[0] == 0xEB ? "je became jmp: always taken" : "not patched");
}

void CrashInGameCode() {
    // The game installs its filter at start; Ravelstone's guard answers with the crash filter.
    SetUnhandledExceptionFilter(
        reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(ravelstone::HostExceptionFilter));
    std::printf("   the game's function at %08X writes to address 00000010...\n",
                static_cast<unsigned>(kCrashingFunction));
    host::CallCdecl<void>(kCrashingCaller);
    ExitProcess(1);
}

} // namespace demo
