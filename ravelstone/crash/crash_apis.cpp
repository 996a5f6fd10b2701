#include "ravelstone/crash/crash_apis.h"

#include "ravelstone/core/debug_help.h"

namespace ravelstone {
namespace {

CrashApis Bind() {
    CrashApis apis;
    DebugHelp dbghelp = DebugHelp::Load();
    apis.enumerateModules = dbghelp.Function<CrashApis::EnumerateModulesFn>("SymEnumerateModules");
    apis.stackWalk = dbghelp.Function<CrashApis::StackWalkFn>("StackWalk");
    apis.functionTableAccess =
        dbghelp.Function<CrashApis::FunctionTableAccessFn>("SymFunctionTableAccess");
    apis.getModuleBase = dbghelp.Function<CrashApis::GetModuleBaseFn>("SymGetModuleBase");
    apis.fromAddr = dbghelp.Function<CrashApis::FromAddrFn>("SymFromAddr");
    apis.getLineFromAddr = dbghelp.Function<CrashApis::GetLineFromAddrFn>("SymGetLineFromAddr");
    apis.initialize = dbghelp.Function<CrashApis::InitializeFn>("SymInitialize");
    apis.getOptions = dbghelp.Function<CrashApis::GetOptionsFn>("SymGetOptions");
    apis.setOptions = dbghelp.Function<CrashApis::SetOptionsFn>("SymSetOptions");
    apis.loadModule = dbghelp.Function<CrashApis::LoadModuleFn>("SymLoadModule64");
    apis.miniDumpWriteDump = dbghelp.Function<CrashApis::MiniDumpWriteDumpFn>("MiniDumpWriteDump");
    // The runtime this library's C code already uses; its undecorator gives the same text as
    // Microsoft's runtime type information.
    if (const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll")) {
        apis.undecorate = reinterpret_cast<CrashApis::UndecorateFn>(
            reinterpret_cast<void*>(GetProcAddress(runtime, "__unDName")));
    }
    if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        apis.queryThread = reinterpret_cast<CrashApis::QueryThreadFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    }
    // A crash may come at any time.
    dbghelp.KeepLoaded();
    return apis;
}

} // namespace

const CrashApis& BindCrashApis() {
    // Thread-safe one-time initialisation; the first call is the load step's.
    static const CrashApis apis = Bind();
    return apis;
}

} // namespace ravelstone
