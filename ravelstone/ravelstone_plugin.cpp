// Ravelstone's three entries: Windows' DLL entry, the extender's query and load. Each sequence
// below is the fixed order in which the subsystems install and remove their parts; every step
// is one line.
#include <cstdint>
#include <cstring>

#include <windows.h>

#include <shlwapi.h>

#include "host/extender.h"
#include "ravelstone/core/cpu_features.h"
#include "ravelstone/core/log.h"
#include "ravelstone/core/settings.h"
#include "ravelstone/crash/crash.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/engine/engine.h"
#include "ravelstone/memory/memory.h"
#include "ravelstone/shadercache/shadercache.h"
#include "ravelstone/texture/texture.h"

using ravelstone::GetLog;
using ravelstone::LogMessage;
namespace detour = ravelstone::detour;

namespace {

constexpr char kPluginName[] = "Ravelstone";

// Logs the operation that kept a step's hooks out (or in): without this line a player would
// see "SKSEPlugin_Load" and believe every fix was in place, or a crash after the unload would
// have no explanation.
void ReportFailedCommit(const char* what, detour::HookError error) {
    const detour::HookFailure failure = detour::LastHookFailure();
    LogMessage(GetLog(), ravelstone::kLogError, "%s: %s on %08X failed with error %u", what,
               failure.operation != nullptr ? failure.operation : "CommitHookTransaction",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(failure.target)),
               static_cast<unsigned>(error));
}

// The file name of the module code lies in ("no module" outside any), for lines about it.
void ModuleName(const void* code, char (&name)[MAX_PATH]) {
    HMODULE owner = nullptr;
    char path[MAX_PATH];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(code), &owner) ||
        GetModuleFileNameA(owner, path, sizeof path) == 0) {
        lstrcpynA(name, "no module", sizeof name);
        return;
    }
    lstrcpynA(name, PathFindFileNameA(path), sizeof name);
}

// A hook another plug-in has taken over stays (its chain runs through this library while it is
// mapped, which at the game's end it stays); the player's log says which and why, since that
// plug-in's hook now outlives ours.
void ReportHooksLeftInPlace() {
    for (const detour::HookLeftInPlace& left : detour::HooksLeftInPlace()) {
        const auto target =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(left.target));
        char module[MAX_PATH];
        ModuleName(left.target, module);
        if (left.found[0] == 0xE9) {
            std::uint32_t displacement;
            std::memcpy(&displacement, left.found + 1, 4);
            LogMessage(GetLog(), ravelstone::kLogWarning,
                       "Hook on %08X (%s) left in place: another hook's jump to %08X is written "
                       "over it",
                       static_cast<unsigned>(target), module,
                       static_cast<unsigned>(target + 5 + displacement));
        } else {
            LogMessage(GetLog(), ravelstone::kLogWarning,
                       "Hook on %08X (%s) left in place: it starts with %02X %02X %02X %02X %02X, "
                       "no longer this plug-in's jump",
                       static_cast<unsigned>(target), module, left.found[0], left.found[1],
                       left.found[2], left.found[3], left.found[4]);
        }
    }
    if (const int unlisted = detour::HooksLeftUnlisted()) {
        LogMessage(GetLog(), ravelstone::kLogWarning, "%d more hooks left in place", unlisted);
    }
}

BOOL AttachStep(HINSTANCE module) {
    ravelstone::LogLine(GetLog(), "%s", kPluginName); // 1. creates the log: its first line
    DisableThreadLibraryCalls(module);                // 2. no thread notifications
    // 3. one transaction for the attach; its first error sticks and the commit returns it.
    static_cast<void>(detour::BeginHookTransaction());
    static_cast<void>(detour::EnlistThread(GetCurrentThread()));
    const ravelstone::Settings settings = ravelstone::Settings::ReadAtStart();
    ravelstone::InstallShaderCache(settings); // 4. the shader cache's effect hooks
    // 5. the library loads either way; without the effect hooks the cache takes no part
    if (const detour::HookError error = detour::CommitHookTransaction()) {
        ReportFailedCommit("Hooks not installed", error);
    }
    return TRUE;
}

BOOL DetachStep() {
    LogMessage(GetLog(), ravelstone::kLogInfo, "Detach");
    // Its first error sticks; the commit below is the one place that would see it.
    static_cast<void>(detour::BeginHookTransaction());
    static_cast<void>(detour::EnlistThread(GetCurrentThread()));
    ravelstone::DetachExceptionFilterGuard(); // the exception-filter guard
    ravelstone::DetachMemoryFixes();      // the memory fixes' hooks, under the keys the load read
    ravelstone::DetachTextureHooks();     // the texture hooks that were found
    ravelstone::DetachEngineCallGuards(); // the engine-call guards and the release switch
    ravelstone::DetachShaderCache();      // the effect hooks that were found
    ravelstone::DetachMathRoutines(ravelstone::CpuFeatures()); // the variants the load chose
    // Whatever it answers, the library goes; a failure is only logged.
    if (const detour::HookError error = detour::CommitHookTransaction()) {
        ReportFailedCommit("Hooks not removed", error);
    }
    ReportHooksLeftInPlace(); // taken over by another plug-in's hook: left as they are
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return AttachStep(module);
    case DLL_PROCESS_DETACH:
        return DetachStep();
    default:
        return TRUE;
    }
}

PLUGIN_EXPORT bool SKSEPlugin_Query(const host::InterfaceRecord* skse, host::PluginInfo* info) {
    info->infoVersion = 1;
    info->name = kPluginName;
    info->version = 1;
    if (skse->isEditor != 0) {
        LogMessage(GetLog(), ravelstone::kLogError, "loaded in editor, marking as incompatible");
        return false;
    }
    // Any later runtime is accepted too.
    if (skse->runtimeVersion < host::kRuntime1_9_32_0) {
        LogMessage(GetLog(), ravelstone::kLogError, "unsupported runtime version %08X",
                   static_cast<unsigned>(skse->runtimeVersion));
        return false;
    }
    // The handle is asked for, as the extender expects of a plug-in, but not needed.
    if (skse->GetPluginHandle != nullptr) {
        skse->GetPluginHandle();
    }
    LogMessage(GetLog(), ravelstone::kLogInfo, "Queue OK");
    return true;
}

// Hooks take effect at the commit, all or none; jumps take effect as they are written.
PLUGIN_EXPORT bool SKSEPlugin_Load(const host::InterfaceRecord*) {
    // The keys read at start, read again for the load as before the value existed.
    const ravelstone::Settings settings = ravelstone::Settings::ReadAtStart();
    // 1. a launcher's saved headers back first; without any, the game's own headers stand.
    static_cast<void>(detour::RestoreLaunchHeaders());
    // 2. its first error sticks and the commit (13.) reports it.
    static_cast<void>(detour::BeginHookTransaction());
    ravelstone::AttachExceptionFilterGuard();                  // 3. the exception-filter guard
    ravelstone::InstallMemoryFixes(settings);                  // 4. the memory fixes
    ravelstone::SelectRgb24Converter(ravelstone::HasSsse3());  // 5. 24-bit pixel converter
    ravelstone::SelectDxtRowDecoders(ravelstone::HasSsse3());  //    and block decoders
    ravelstone::InstallSleepCave();                            // 6. jump at the wait site
    ravelstone::InstallTextureHooks(settings);                 // 7. "FasterLoading"
    ravelstone::CreateImagingFactory();                        // 8. whatever that key says
    ravelstone::ReadHavokReleaseSwitch(settings);              // 9. "doNotReleaseHavokResource"
    ravelstone::AttachEngineCallGuards();                      // 10. guards, release hook
    ravelstone::InstallCameraFix(settings);                    // 11. "fix3rdPersonCameraScale"
    ravelstone::AttachMathRoutines(ravelstone::CpuFeatures()); // 12. variants by processor
    if (const detour::HookError error = detour::CommitHookTransaction()) { // 13.
        ReportFailedCommit("Hooks not installed", error);
    }
    LogMessage(GetLog(), ravelstone::kLogInfo, "SKSEPlugin_Load"); // 14.
    return true;
}
