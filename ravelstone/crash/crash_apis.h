// The system functions the crash report calls that Ravelstone does not import: the debug-help
// library's walk, symbols and minidump (bound by name, so the plug-in still loads where that
// library is missing), the C runtime's name undecorator and ntdll's thread query.
#pragma once

#include <cstddef>

#include <windows.h>

#include <dbghelp.h>

namespace ravelstone {

struct CrashApis {
    using EnumerateModulesFn = BOOL(WINAPI*)(HANDLE, PSYM_ENUMMODULES_CALLBACK, PVOID);
    using StackWalkFn = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME, PVOID,
                                      PREAD_PROCESS_MEMORY_ROUTINE, PFUNCTION_TABLE_ACCESS_ROUTINE,
                                      PGET_MODULE_BASE_ROUTINE, PTRANSLATE_ADDRESS_ROUTINE);
    using FunctionTableAccessFn = PVOID(WINAPI*)(HANDLE, DWORD);
    using GetModuleBaseFn = DWORD(WINAPI*)(HANDLE, DWORD);
    using FromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
    using GetLineFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD, PDWORD, PIMAGEHLP_LINE);
    using InitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
    using GetOptionsFn = DWORD(WINAPI*)();
    using SetOptionsFn = DWORD(WINAPI*)(DWORD);
    using LoadModuleFn = DWORD64(WINAPI*)(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64, DWORD);
    using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                              PMINIDUMP_EXCEPTION_INFORMATION,
                                              PMINIDUMP_USER_STREAM_INFORMATION,
                                              PMINIDUMP_CALLBACK_INFORMATION);
    using MallocFn = void* (*)(std::size_t);
    using FreeFn = void (*)(void*);
    using UndecorateFn = char* (*)(char*, const char*, int, MallocFn, FreeFn, unsigned short);
    using QueryThreadFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

    EnumerateModulesFn enumerateModules = nullptr;
    StackWalkFn stackWalk = nullptr;
    FunctionTableAccessFn functionTableAccess = nullptr;
    GetModuleBaseFn getModuleBase = nullptr;
    FromAddrFn fromAddr = nullptr;
    GetLineFromAddrFn getLineFromAddr = nullptr;
    // Setting the symbol handler up when nobody has; its options are also narrowed around the
    // dump.
    InitializeFn initialize = nullptr;
    GetOptionsFn getOptions = nullptr;
    SetOptionsFn setOptions = nullptr;
    LoadModuleFn loadModule = nullptr;
    MiniDumpWriteDumpFn miniDumpWriteDump = nullptr;
    UndecorateFn undecorate = nullptr;
    // ntdll's NtQueryInformationThread: where the crashed thread's stack lies, also when the
    // report is written by another thread.
    QueryThreadFn queryThread = nullptr;
};

// Binds on the first call (the load step, or the first crash when the guard was never
// attached); a function that is not found stays null and its part of the report falls back.
const CrashApis& BindCrashApis();

} // namespace ravelstone
