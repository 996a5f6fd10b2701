/*
 * Stands in for the parts of the game the crash reporter touches. PlantSaveManager puts a save
 * function and a manager pointer at the game addresses the reporter reads; the planted save
 * records each call, with its arguments and thread, under a mutex for SaveCalls to copy out.
 * MakeAllocator builds an object whose table entry 8 fills, skips or faults; InstallRouter
 * publishes a router through a TLS slot whose index is poked at the game's address;
 * BuildThrowInformation lays out exception type information that points into itself.
 */
#include "tests/crash/fake_game.h"

#include <cstring>
#include <mutex>

#include "host/calling.h"
#include "ravelstone/crash/host_addresses.h"
#include "testhost/game_range.h"

namespace crashtest {
namespace {

// Guards the records, since the save is called on a thread other than the test's while the test
// reads them.
std::mutex g_saveLock;
std::vector<SaveCall> g_saveCalls;

void Record(void* manager, const char* name, std::int32_t second, std::int32_t third) {
    std::lock_guard<std::mutex> hold(g_saveLock);
    // A null name is stored as an empty string.
    g_saveCalls.push_back({reinterpret_cast<std::uintptr_t>(manager), name != nullptr ? name : "",
                           second, third, GetCurrentThreadId()});
}

void HOST_THISCALL SaveAtOnce(void* manager, const char* name, std::int32_t second,
                              std::int32_t third) {
    Record(manager, name, second, third);
}

void HOST_THISCALL SaveForever(void* manager, const char* name, std::int32_t second,
                               std::int32_t third) {
    Record(manager, name, second, third);
    // The record comes first so the test sees the call; the calling thread then sleeps for the
    // rest of the process.
    Sleep(INFINITE);
}

void HOST_THISCALL Fill(FakeAllocator* self, std::int32_t* statistics) {
    // The caller must give room for all six values.
    std::memcpy(statistics, self->values, sizeof self->values);
}
void HOST_THISCALL FillNothing(FakeAllocator*, std::int32_t*) {}
// An address no process maps, behind a variable the compiler cannot see through.
volatile std::uintptr_t g_unmapped = 0x30;
void HOST_THISCALL FaultInStatistics(FakeAllocator*, std::int32_t*) {
    *reinterpret_cast<volatile std::int32_t*>(g_unmapped) = 1;
}
void HOST_THISCALL Unused(FakeAllocator*) {}

// One static table per behaviour, shared by every allocator made with it; entries 0 to 7 are the
// same in all.
template <auto Slot8> struct Table {
    static inline const void* const slots[9] = {
        reinterpret_cast<const void*>(&Unused), reinterpret_cast<const void*>(&Unused),
        reinterpret_cast<const void*>(&Unused), reinterpret_cast<const void*>(&Unused),
        reinterpret_cast<const void*>(&Unused), reinterpret_cast<const void*>(&Unused),
        reinterpret_cast<const void*>(&Unused), reinterpret_cast<const void*>(&Unused),
        reinterpret_cast<const void*>(Slot8)};
};

} // namespace

void PlantSaveManager(std::uintptr_t manager, SaveBehaviour behaviour) {
    if (behaviour == SaveBehaviour::ReturnsAtOnce) {
        testhost::PlantFunction(ravelstone::HostSaveManagerSave, &SaveAtOnce);
    } else {
        testhost::PlantFunction(ravelstone::HostSaveManagerSave, &SaveForever);
    }
    // Written as 32 bits; 0 stands for a game that has not yet created its save manager.
    testhost::Poke<std::uint32_t>(ravelstone::HostSaveManager, static_cast<std::uint32_t>(manager));
}

std::vector<SaveCall> SaveCalls() {
    std::lock_guard<std::mutex> hold(g_saveLock);
    return g_saveCalls;
}

FakeAllocator MakeAllocator(Statistics behaviour, std::int32_t first) {
    FakeAllocator allocator{};
    switch (behaviour) {
    case Statistics::Fills:
        allocator.table = Table<&Fill>::slots;
        break;
    case Statistics::FillsNothing:
        allocator.table = Table<&FillNothing>::slots;
        break;
    case Statistics::Faults:
        allocator.table = Table<&FaultInStatistics>::slots;
        break;
    }
    // With first 10 the values are 10 to 15.
    for (std::int32_t i = 0; i < 6; ++i) {
        allocator.values[i] = first + i;
    }
    return allocator;
}

void InstallRouter(FakeRouter* router) {
    // The index is taken once per process and reused; TlsSetValue sets the router for the calling
    // thread only.
    static const DWORD index = TlsAlloc();
    testhost::Poke<std::uint32_t>(ravelstone::HostHavokRouterTlsIndex, index);
    TlsSetValue(index, router);
}

void BuildThrowInformation(ThrowInformation& info, const char* decoratedName) {
    // Zeroing first leaves the name's last byte 0, so the strncpy below, capped one short, always
    // ends the name even when it is cut.
    std::memset(&info, 0, sizeof info);
    // The stored addresses point into info itself, cut to 32 bits, so info must stay where it is
    // once built.
    info.catchableTypes = info.typeArray;
    // Entry 0 is a count of one type; entry 1 points at catchableType, whose entry 1 points at the
    // descriptor.
    info.typeArray[0] = 1;
    info.typeArray[1] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info.catchableType));
    info.catchableType[1] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&info.descriptor));
    std::strncpy(info.descriptor.name, decoratedName, sizeof info.descriptor.name - 1);
}

} // namespace crashtest
