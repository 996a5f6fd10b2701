#include "ravelstone/detour/symbol_engine.h"

#include "ravelstone/core/debug_help.h"

namespace ravelstone::detour {
namespace {

enum class EngineState { Unbound, Bound, Failed };

// Bound on first need during DLL attach or load, both on the loading thread: no lock.
EngineState g_state = EngineState::Unbound;
SymbolEngine g_engine;

// The oldest interface whose structures (IMAGEHLP_MODULE64 of 1680 bytes, SYMBOL_INFO) the
// lookup hands to the engine.
constexpr USHORT kRequiredMajorVersion = 11;

// Case-sensitive, undecorated names off; deferred loads, no unqualified loads, no
// critical-error dialogs, exact symbols, 32-bit modules included.
constexpr DWORD kClearedOptions = SYMOPT_CASE_INSENSITIVE | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS;
constexpr DWORD kAddedOptions = SYMOPT_DEFERRED_LOADS | SYMOPT_NO_UNQUALIFIED_LOADS |
                                SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_EXACT_SYMBOLS |
                                SYMOPT_INCLUDE_32BIT_MODULES;
static_assert(kClearedOptions == 0x7 && kAddedOptions == 0x2704);

bool Bind(SymbolEngine& engine) {
    engine.process = GetCurrentProcess();
    // Given back when binding fails; kept for the life of the process once bound.
    DebugHelp library = DebugHelp::Load();
    if (!library) {
        return false;
    }
    engine.apiVersion = library.Function<SymbolEngine::ApiVersionFn>("ImagehlpApiVersionEx");
    engine.initialize = library.Function<SymbolEngine::InitializeFn>("SymInitialize");
    engine.setOptions = library.Function<SymbolEngine::SetOptionsFn>("SymSetOptions");
    engine.getOptions = library.Function<SymbolEngine::GetOptionsFn>("SymGetOptions");
    engine.loadModule = library.Function<SymbolEngine::LoadModuleFn>("SymLoadModule64");
    engine.moduleInfo = library.Function<SymbolEngine::ModuleInfoFn>("SymGetModuleInfo64");
    engine.fromName = library.Function<SymbolEngine::FromNameFn>("SymFromName");
    if (engine.apiVersion == nullptr || engine.initialize == nullptr ||
        engine.loadModule == nullptr || engine.moduleInfo == nullptr ||
        engine.fromName == nullptr) {
        return false;
    }
    API_VERSION wanted{};
    wanted.MajorVersion = kRequiredMajorVersion;
    const API_VERSION* reported = engine.apiVersion(&wanted);
    if (reported == nullptr || reported->MajorVersion < kRequiredMajorVersion) {
        return false;
    }
    if (!engine.initialize(engine.process, nullptr, FALSE)) {
        return false;
    }
    if (engine.getOptions != nullptr && engine.setOptions != nullptr) {
        engine.setOptions((engine.getOptions() & ~kClearedOptions) | kAddedOptions);
    }
    library.KeepLoaded();
    return true;
}

} // namespace

const SymbolEngine* BoundSymbolEngine() {
    if (g_state == EngineState::Unbound) {
        if (Bind(g_engine)) {
            g_state = EngineState::Bound;
        } else {
            g_state = EngineState::Failed;
            g_engine = SymbolEngine{};
        }
    }
    return g_state == EngineState::Bound ? &g_engine : nullptr;
}

} // namespace ravelstone::detour
