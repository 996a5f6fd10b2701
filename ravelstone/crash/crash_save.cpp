// The crash-time save: the game's save manager saves under a fixed name on a thread of its own
// while the crashing thread waits a bounded time.
#include <cstdint>

#include "host/calling.h"
#include "host/unique_resource.h"
#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/host_addresses.h"
#include "ravelstone/crash/own_memory.h"

namespace ravelstone {
namespace {

constexpr char kSaveName[] = "Ravelstone Autosave";
constexpr int kPolls = 5000;
constexpr DWORD kSaveThreadStack = 1u << 20;
// Under Wine a thread takes room for its stack and as much again for the system's own use.
constexpr DWORD kSaveStackRoom = 2 * kSaveThreadStack;

// Shared by the crashing thread and the save thread, which may outlive the wait: whoever lets
// go last frees it.
struct SaveJob {
    std::uintptr_t manager;
    volatile LONG finished;
    volatile LONG references;
};

volatile DWORD g_saveThreadId = 0;

// Room for the save thread's stack, held from the load step. A crash in an address space that
// is running out leaves no room for it, the less so after the dump (the debug-help library
// grows its heap into whatever room is left): the save the report exists to make would not
// start. Given back just before the thread is created.
void* volatile g_saveStackRoom = nullptr;

void Release(SaveJob* job) {
    if (InterlockedDecrement(&job->references) == 0) {
        HeapFree(GetProcessHeap(), 0, job);
    }
}

DWORD WINAPI SaveThread(void* parameter) {
    auto* job = static_cast<SaveJob*>(parameter);
    g_saveThreadId = GetCurrentThreadId();
    host::CallThiscall<void>(HostSaveManagerSave, reinterpret_cast<void*>(job->manager), kSaveName,
                             static_cast<std::int32_t>(-1), static_cast<std::int32_t>(0));
    InterlockedExchange(&job->finished, 1);
    Release(job);
    return 0;
}

// True when the save thread was seen to return within the polls.
bool RunSave(std::uintptr_t manager) {
    auto* job = static_cast<SaveJob*>(HeapAlloc(GetProcessHeap(), 0, sizeof(SaveJob)));
    if (job == nullptr) {
        return false;
    }
    job->manager = manager;
    job->finished = 0;
    job->references = 2;
    ReleaseRoomForCrashSave();
    // Neither joined nor stopped: the process's end takes it along.
    const host::UniqueHandle thread(CreateThread(nullptr, kSaveThreadStack, &SaveThread, job,
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        HeapFree(GetProcessHeap(), 0, job);
        return false;
    }
    bool saved = false;
    for (int poll = 0; poll < kPolls; ++poll) {
        if (InterlockedCompareExchange(&job->finished, 0, 0) != 0) {
            saved = true;
            break;
        }
        Sleep(1);
    }
    Release(job);
    return saved;
}

} // namespace

void HoldRoomForCrashSave() {
    void* room = VirtualAlloc(nullptr, kSaveStackRoom, MEM_RESERVE, PAGE_NOACCESS);
    if (room != nullptr &&
        InterlockedCompareExchangePointer(&g_saveStackRoom, room, nullptr) != nullptr) {
        VirtualFree(room, 0, MEM_RELEASE); // held already
    }
}

void ReleaseRoomForCrashSave() {
    if (void* room = InterlockedExchangePointer(&g_saveStackRoom, nullptr)) {
        VirtualFree(room, 0, MEM_RELEASE);
    }
}

bool OnCrashSaveThread() {
    return g_saveThreadId != 0 && g_saveThreadId == GetCurrentThreadId();
}

void SaveGameOnCrash() {
    Log* log = GetLog();
    LogMessage(log, kLogError, "Plugin is trying to save game");
    std::uint32_t manager = 0;
    // A crash before the game created its save manager: no call on a null object.
    const bool saved = ReadOwn(HostSaveManager, manager) && manager != 0 && RunSave(manager);
    LogMessage(log, kLogError, saved ? "Game saved" : "Save failed");
}

} // namespace ravelstone
