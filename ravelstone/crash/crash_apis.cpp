#include "ravelstone/crash/crash_apis.h"

namespace ravelstone {
namespace {

template <class F> F EntryPoint(HMODULE library, const char* name) {
    if (library == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

CrashApis Bind() {
    CrashApis apis;
    // Kept loaded for the life of the process: a crash may come at any time.
    const HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, 0);
    apis.enumerateModules =
        EntryPoint<CrashApis::EnumerateModulesFn>(dbghelp, "SymEnumerateModules");
    apis.stackWalk = EntryPoint<CrashApis::StackWalkFn>(dbghelp, "StackWalk");
    apis.functionTableAccess =
        EntryPoint<CrashApis::FunctionTableAccessFn>(dbghelp, "SymFunctionTableAccess");
    apis.getModuleBase = EntryPoint<CrashApis::GetModuleBaseFn>(dbghelp, "SymGetModuleBase");
    apis.fromAddr = EntryPoint<CrashApis::FromAddrFn>(dbghelp, "SymFromAddr");
    apis.getLineFromAddr = EntryPoint<CrashApis::GetLineFromAddrFn>(dbghelp, "SymGetLineFromAddr");
    apis.initialize = EntryPoint<CrashApis::InitializeFn>(dbghelp, "SymInitialize");
    apis.getOptions = EntryPoint<CrashApis::GetOptionsFn>(dbghelp, "SymGetOptions");
    apis.setOptions = EntryPoint<CrashApis::SetOptionsFn>(dbghelp, "SymSetOptions");
    apis.loadModule = EntryPoint<CrashApis::LoadModuleFn>(dbghelp, "SymLoadModule64");
    apis.miniDumpWriteDump =
        EntryPoint<CrashApis::MiniDumpWriteDumpFn>(dbghelp, "MiniDumpWriteDump");
    // The runtime this library's C code already uses; its undecorator gives the same text as
    // Microsoft's runtime type information.
    apis.undecorate =
        EntryPoint<CrashApis::UndecorateFn>(GetModuleHandleW(L"msvcrt.dll"), "__unDName");
    return apis;
}

} // namespace

const CrashApis& BindCrashApis() {
    // Thread-safe one-time initialisation; the first call is the load step's.
    static const CrashApis apis = Bind();
    return apis;
}

} // namespace ravelstone
