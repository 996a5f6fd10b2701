// The parts of the game a crash report reaches, planted at their addresses: the save manager
// and its save function, the physics engine's per-thread memory router with its allocators,
// and Microsoft's throw information for a thrown object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace crashtest {

// --- The save manager -----------------------------------------------------------------------

enum class SaveBehaviour { ReturnsAtOnce, NeverReturns };

struct SaveCall {
    std::uintptr_t manager;
    std::string name;
    std::int32_t second, third;
    DWORD thread;
};

// Plants the save function and sets the manager global (0 for a game without a manager).
void PlantSaveManager(std::uintptr_t manager, SaveBehaviour behaviour);
// The calls the save function received so far.
std::vector<SaveCall> SaveCalls();

// --- The physics engine's memory router ------------------------------------------------------

enum class Statistics { Fills, FillsNothing, Faults };

// An object with the game's layout: a table of thiscall functions whose slot 8 fills the
// six-value statistics record.
struct FakeAllocator {
    const void* const* table;
    std::int32_t values[6];
};
FakeAllocator MakeAllocator(Statistics behaviour, std::int32_t first);

struct FakeRouter {
    std::uint8_t unknown[0x28];
    FakeAllocator* temp;   // +0x28
    FakeAllocator* heap;   // +0x2C
    FakeAllocator* debug;  // +0x30
    FakeAllocator* solver; // +0x34
};
static_assert(offsetof(FakeRouter, temp) == 0x28 && offsetof(FakeRouter, solver) == 0x34);

// Makes router the calling thread's router through the game's TLS index global (null: the
// thread has none).
void InstallRouter(FakeRouter* router);

// --- A thrown object ------------------------------------------------------------------------

// Microsoft's 32-bit throw information down to the type descriptor with decoratedName.
struct ThrowInformation {
    std::uint32_t attributes, unwind, forwardCompat;
    const std::uint32_t* catchableTypes; // +0x0C: count, then the entries
    std::uint32_t typeArray[2];
    std::uint32_t catchableType[7]; // +0x04: the type descriptor
    struct {
        const void* table;
        const void* spare;
        char name[64]; // +0x08
    } descriptor;
};
void BuildThrowInformation(ThrowInformation& info, const char* decoratedName);

// The parameters of the exception that the runtime raises for a throw.
constexpr DWORD kThrownObjectCode = 0xE06D7363;
constexpr ULONG_PTR kThrowMagic = 0x19930520;

} // namespace crashtest
