// A process that crashes on purpose, for the crash tests: it installs Ravelstone's guard, has
// the game install its filter through the hooked SetUnhandledExceptionFilter, records the id
// of each thread about to crash in "crashing_threads.txt" and crashes as its argument names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <windows.h>

#include "ravelstone/crash/crash.h"
#include "ravelstone/crash/host_addresses.h"
#include "ravelstone/detour/detour.h"
#include "testhost/address_space.h"
#include "testhost/game_range.h"
#include "tests/crash/child_cases.h"
#include "tests/crash/failing_calls.h"
#include "tests/crash/fake_game.h"
#include "tests/crash/planted_values.h"

namespace {

using namespace crashtest;

std::mutex g_recordLock;

void RecordCrashingThread() {
    std::lock_guard<std::mutex> hold(g_recordLock);
    if (std::FILE* file = std::fopen(kCrashingThreadsFile, "a")) {
        std::fprintf(file, "%lu\n", GetCurrentThreadId());
        std::fclose(file);
    }
}

// The game's code that faults: mov eax, [0x10] and mov [0x20], eax, each followed by ret.
void PlantFaultingCode() {
    testhost::Plant(kGameReadSite, {0xA1, 0x10, 0x00, 0x00, 0x00, 0xC3});
    testhost::Plant(kGameWriteSite, {0xA3, 0x20, 0x00, 0x00, 0x00, 0xC3});
}

void CallGame(std::uintptr_t site) {
    RecordCrashingThread();
    reinterpret_cast<void (*)()>(site)();
}

// Never false, but the compiler cannot know: the recursion is meant to exhaust the stack.
volatile bool g_deeper = true;
__attribute__((noinline)) int Recurse(int n) {
    volatile char frame[256];
    frame[0] = static_cast<char>(n);
    return g_deeper ? Recurse(n + 1) + frame[0] : 0;
}

void OverflowTheStack() {
    RecordCrashingThread();
    Recurse(0);
}

void Throw() {
    static ThrowInformation info;
    BuildThrowInformation(info, ".?AVout_of_cheese@game@@");
    const ULONG_PTR parameters[3] = {kThrowMagic, 0, reinterpret_cast<ULONG_PTR>(&info)};
    RecordCrashingThread();
    RaiseException(kThrownObjectCode, EXCEPTION_NONCONTINUABLE, 3, parameters);
}

// A router whose heap allocator faults when asked for its statistics: the report faults
// inside itself after the temp block.
FakeAllocator g_temp = MakeAllocator(Statistics::Fills, 10);
FakeAllocator g_faulting = MakeAllocator(Statistics::Faults, 0);
FakeRouter g_router{};
void InstallFaultingRouter() {
    g_router.temp = &g_temp;
    g_router.heap = &g_faulting;
    InstallRouter(&g_router);
}

// The crashing call leaves its caller's frame on the stack.
__attribute__((noinline)) void CallAt(void* code, const char* argument) {
    RecordCrashingThread();
    reinterpret_cast<void (*)(const char*)>(code)(argument);
}

void* Export(const char* module, const char* name) {
    const HMODULE loaded = LoadLibraryA(module);
    return loaded != nullptr ? reinterpret_cast<void*>(GetProcAddress(loaded, name)) : nullptr;
}

HANDLE g_go = nullptr;
DWORD WINAPI CrashWhenToldAt(void* site) {
    WaitForSingleObject(g_go, INFINITE);
    CallGame(reinterpret_cast<std::uintptr_t>(site));
    return 0;
}

void TwoThreadsTogether() {
    g_go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[] = {CreateThread(nullptr, 0, &CrashWhenToldAt,
                                     reinterpret_cast<void*>(kGameReadSite), 0, nullptr),
                        CreateThread(nullptr, 0, &CrashWhenToldAt,
                                     reinterpret_cast<void*>(kGameWriteSite), 0, nullptr)};
    Sleep(100); // both waiting on the event
    SetEvent(g_go);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
}

// Kept until the process ends: the crash happens in the state it makes.
testhost::AddressSpaceFiller* g_filler = nullptr;

void CrashWithoutRoom(const char* levelMiB, const char* givenBackMiB) {
    PlantSaveManager(0x5A5E, SaveBehaviour::ReturnsAtOnce);
    g_filler = new testhost::AddressSpaceFiller;
    const unsigned long level = levelMiB != nullptr ? std::strtoul(levelMiB, nullptr, 10) : 0;
    if (level == 0 || !g_filler->FillUntilNoBlockOf(level * testhost::kMiB)) {
        std::exit(kChildCannotFill);
    }
    const unsigned long given =
        givenBackMiB != nullptr ? std::strtoul(givenBackMiB, nullptr, 10) : 0;
    if (given != 0) {
        g_filler->ReleaseOneOf(given * testhost::kMiB);
    }
    CallGame(kGameReadSite);
}

// What the game loads long before the plug-ins stays low; then nothing is left below 2 GiB.
void TakeTheLowTwoGiB() {
    for (const char* dll : {"dbghelp.dll", "psapi.dll", "ole32.dll"}) {
        LoadLibraryA(dll);
    }
    g_filler = new testhost::AddressSpaceFiller;
    if (!g_filler->FillBelow(0x80000000u)) {
        std::exit(kChildCannotFill);
    }
}

// mov eax, [0x10]; ret, in code that lands above 2 GiB.
void CrashPastTwoGiB() {
    PlantSaveManager(0x5A5E, SaveBehaviour::ReturnsAtOnce);
    void* code = VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (code == nullptr || reinterpret_cast<std::uintptr_t>(code) < 0x80000000u) {
        std::exit(kChildCannotFill);
    }
    const std::uint8_t read[] = {0xA1, 0x10, 0x00, 0x00, 0x00, 0xC3};
    std::memcpy(code, read, sizeof read);
    CallAt(code, nullptr);
}

void Run(const std::string& name, const char* argument, const char* second) {
    PlantFaultingCode();
    if (name == kChildRead) {
        PlantSaveManager(0x5A5E, SaveBehaviour::ReturnsAtOnce);
        CallGame(kGameReadSite);
    } else if (name == kChildWrite) {
        CallGame(kGameWriteSite);
    } else if (name == kChildThrow) {
        Throw();
    } else if (name == kChildStackOverflow) {
        OverflowTheStack();
    } else if (name == kChildTwoThreads) {
        TwoThreadsTogether();
    } else if (name == kChildFaultInReport) {
        InstallFaultingRouter();
        CallGame(kGameReadSite);
    } else if (name == kChildSaveFaults) {
        // The game's save function: mov [0x30], eax; ret 12.
        testhost::Plant(ravelstone::HostSaveManagerSave,
                        {0xA3, 0x30, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00});
        testhost::Poke<std::uint32_t>(ravelstone::HostSaveManager, 0x5A5E);
        CallGame(kGameReadSite);
    } else if (name == kChildInPlugin) {
        if (void* fault = Export(kCrashPlugin, "FaultAtEntry")) {
            CallAt(fault, nullptr);
        }
    } else if (name == kChildInSystem) {
        if (void* length = Export("msvcrt.dll", "strlen")) {
            CallAt(length, reinterpret_cast<const char*>(0x10));
        }
    } else if (name == kChildInNoModule) {
        CallAt(reinterpret_cast<void*>(0x10), nullptr);
    } else if (name == kChildPlantedValues || name == kChildPlantedValuesLyingPageCheck) {
        RecordCrashingThread();
        CrashWithPlantedValues(name == kChildPlantedValuesLyingPageCheck);
    } else if (name == kChildStackOverflowFaultInReport) {
        InstallFaultingRouter();
        OverflowTheStack();
    } else if (name == kChildPastTwoGiB) {
        CrashPastTwoGiB();
    } else if (name == kChildReadWithoutRoom) {
        CrashWithoutRoom(argument, second);
    } else if (name == kChildDumpFaults || name == kChildSymbolsFault ||
               name == kChildFailingCall) {
        PlantSaveManager(0x5A5E, SaveBehaviour::ReturnsAtOnce);
        ArmFailingCalls(argument != nullptr ? std::strtoul(argument, nullptr, 10) : 0);
        CallGame(kGameReadSite);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A crash handed on to the system must end the process, not wait on a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc < 2 || argc > 4) {
        return kChildUsage;
    }
    // Before the guard binds the functions the report calls.
    if (std::strcmp(argv[1], kChildDumpFaults) == 0) {
        InstallFailingCalls(Failure::DumpFaults);
    } else if (std::strcmp(argv[1], kChildSymbolsFault) == 0) {
        InstallFailingCalls(Failure::SymbolsFault);
    } else if (std::strcmp(argv[1], kChildFailingCall) == 0) {
        InstallFailingCalls(Failure::ReturnsError);
    }
    if (std::strcmp(argv[1], kChildPastTwoGiB) == 0) {
        TakeTheLowTwoGiB();
    }
    if (ravelstone::detour::BeginHookTransaction() != 0) {
        return kChildNoGuard;
    }
    ravelstone::AttachExceptionFilterGuard();
    if (ravelstone::detour::CommitHookTransaction() != 0) {
        return kChildNoGuard;
    }
    SetUnhandledExceptionFilter(
        reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(ravelstone::HostExceptionFilter));
    Run(argv[1], argc >= 3 ? argv[2] : nullptr, argc >= 4 ? argv[3] : nullptr);
    return kChildDidNotCrash;
}
