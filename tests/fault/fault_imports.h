// The platform calls of a module under test, redirected through its import table: each
// redirected call asks the fault plan first and, when it is the one to fail, answers as the
// platform does when it runs out (null, FALSE or INVALID_HANDLE_VALUE with a last-error code,
// E_OUTOFMEMORY); otherwise it makes the real call. What the calls hand out (heap blocks, file
// handles, regions) is tracked while a run is armed. Calls a module does not import are left
// out. Nothing of this is in a shipped module: only the test process rewrites its import tables.
#pragma once

#include <windows.h>

namespace faults {

// The heap: malloc, calloc, realloc, free, _aligned_malloc, _aligned_free (msvcrt.dll).
void RedirectHeapImports(HMODULE module);
// Files: CreateFileA/W, ReadFile, WriteFile, GetFileSizeEx, MoveFileExW, DeleteFileW,
// CreateDirectoryW, CloseHandle (kernel32.dll); the compiler's D3DCompile.
void RedirectFileImports(HMODULE module);
// Memory and code: VirtualAlloc, VirtualFree, VirtualProtect, FlushInstructionCache
// (kernel32.dll).
void RedirectMemoryImports(HMODULE module);
// VirtualQuery (kernel32.dll): apart, since a module walk makes one call per region.
void RedirectQueryImport(HMODULE module);
// Thread-pool work objects: CreateThreadpoolWork (kernel32.dll).
void RedirectThreadPoolImports(HMODULE module);

} // namespace faults
