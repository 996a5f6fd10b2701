/*
 * Replaces a module's imports of heap, file, memory, compiler and thread-pool calls with fakes
 * that ask the fault plan through Fail() before doing any work. A failing fake returns what the
 * platform returns when it runs out, and sets errno or the last-error code. Otherwise it forwards
 * to the real function kept in Real<Fake>, then reports what it handed out or took back through
 * Took, Keep and GaveBack. Redirect must have run for a fake before that fake is called, because
 * Real<Fake>::function starts out null. The public Redirect*Imports functions only choose which
 * imports of one module are replaced.
 */
#include "tests/fault/fault_imports.h"

#include <d3dcompiler.h>
#include <malloc.h>

#include <cerrno>
#include <cstdlib>

#include "testhost/import_patch.h"
#include "tests/fault/fault_plan.h"

namespace faults {
namespace {

using faults::Resource;

// The real function behind each redirection: the module's import before it was replaced. Kept
// per fake, since several fakes share a signature.
template <auto Fake> struct Real { static inline decltype(Fake) function = nullptr; };

// Swaps the fake into the module's import slot for dll and name, and records what the slot held
// before. When ReplaceImport returns null, Real<Fake> keeps its earlier value, so a real function
// found while redirecting another module stays in place.
template <auto Fake> void Redirect(HMODULE module, const char* dll, const char* name) {
    void* previous = testhost::ReplaceImport(module, dll, name, reinterpret_cast<void*>(Fake));
    // A second module redirected to the same fake must not take the fake for the real call.
    if (previous != nullptr && previous != reinterpret_cast<void*>(Fake)) {
        Real<Fake>::function = reinterpret_cast<decltype(Fake)>(previous);
    }
}

// Each fake: named for the fault plan, failing as the platform fails.
void* __cdecl Malloc(size_t size) {
    // Fail is asked before the real call, so a refused allocation takes nothing and leaves nothing
    // to track; ENOMEM is what the CRT allocators set when they run out.
    if (Fail("malloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = Real<&Malloc>::function(size);
    // Took ignores a null p and anything outside a counted scope, so only blocks the operation
    // takes while armed are tracked.
    Took(Resource::HeapBlock, p);
    return p;
}

void* __cdecl Calloc(size_t count, size_t size) {
    if (Fail("calloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = Real<&Calloc>::function(count, size);
    Took(Resource::HeapBlock, p);
    return p;
}

void* __cdecl Realloc(void* block, size_t size) {
    // With size 0, realloc frees rather than allocates, so that call is never numbered and never
    // made to fail.
    if (size != 0 && Fail("realloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    // Looked up before the real call, while block is still the address held in the table; GaveBack
    // removes it, and the result is recorded again just below.
    const bool tracked = GaveBack(Resource::HeapBlock, block);
    void* p = Real<&Realloc>::function(block, size);
    // A block the operation owned is re-tracked with Keep even inside an Uncounted scope or after
    // Disarm, so moving it cannot hide a leak; an untracked block counts as newly taken. Example:
    // realloc(b, 0) on a tracked b that returns null gives Keep(nullptr), which records nothing,
    // since b is gone.
    if (tracked) {
        // The operation's block stays its own, moved or not (a refused one is not freed).
        Keep(Resource::HeapBlock, p != nullptr ? p : (size != 0 ? block : nullptr));
    } else {
        // This branch also covers realloc(nullptr, size), which allocates like malloc:
        // GaveBack(nullptr) answered false.
        Took(Resource::HeapBlock, p);
    }
    return p;
}

void __cdecl Free(void* block) {
    // Given back before the real free, while the address cannot yet belong to a new block; a null
    // or untracked block is simply not found.
    GaveBack(Resource::HeapBlock, block);
    Real<&Free>::function(block);
}

void* __cdecl AlignedMalloc(size_t size, size_t alignment) {
    if (Fail("_aligned_malloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = Real<&AlignedMalloc>::function(size, alignment);
    Took(Resource::HeapBlock, p);
    return p;
}

void __cdecl AlignedFree(void* block) {
    // Aligned blocks share the HeapBlock table with malloc's, so Held counts both kinds together.
    GaveBack(Resource::HeapBlock, block);
    Real<&AlignedFree>::function(block);
}

// Shared failure path of the BOOL-returning fakes: sets the chosen last-error code, then reports
// FALSE.
BOOL Refuse(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE WINAPI CreateFileAFake(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (Fail("CreateFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h =
        Real<&CreateFileAFake>::function(name, access, share, sa, disposition, flags, templateFile);
    // Only a real handle is tracked: INVALID_HANDLE_VALUE is not null, so Took on its own would
    // record it.
    if (h != INVALID_HANDLE_VALUE) {
        Took(Resource::Handle, h);
    }
    return h;
}

HANDLE WINAPI CreateFileWFake(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (Fail("CreateFileW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h =
        Real<&CreateFileWFake>::function(name, access, share, sa, disposition, flags, templateFile);
    if (h != INVALID_HANDLE_VALUE) {
        Took(Resource::Handle, h);
    }
    return h;
}

BOOL WINAPI CloseHandleFake(HANDLE h) {
    // Looked up before closing; CloseHandle's own result is passed on whether or not the handle
    // was tracked.
    GaveBack(Resource::Handle, h);
    return Real<&CloseHandleFake>::function(h);
}

BOOL WINAPI ReadFileFake(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                         LPOVERLAPPED overlapped) {
    if (Fail("ReadFile")) {
        // The failure comes before any transfer, so the buffer and the byte count are left as the
        // caller had them.
        return Refuse(ERROR_READ_FAULT);
    }
    return Real<&ReadFileFake>::function(file, buffer, size, read, overlapped);
}

BOOL WINAPI WriteFileFake(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
    if (Fail("WriteFile")) {
        return Refuse(ERROR_DISK_FULL);
    }
    return Real<&WriteFileFake>::function(file, buffer, size, written, overlapped);
}

BOOL WINAPI GetFileSizeExFake(HANDLE file, PLARGE_INTEGER size) {
    if (Fail("GetFileSizeEx")) {
        return Refuse(ERROR_ACCESS_DENIED);
    }
    return Real<&GetFileSizeExFake>::function(file, size);
}

BOOL WINAPI MoveFileExWFake(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (Fail("MoveFileExW")) {
        return Refuse(ERROR_ACCESS_DENIED);
    }
    return Real<&MoveFileExWFake>::function(from, to, flags);
}

BOOL WINAPI DeleteFileWFake(LPCWSTR name) {
    if (Fail("DeleteFileW")) {
        return Refuse(ERROR_ACCESS_DENIED);
    }
    return Real<&DeleteFileWFake>::function(name);
}

BOOL WINAPI CreateDirectoryWFake(LPCWSTR name, LPSECURITY_ATTRIBUTES sa) {
    if (Fail("CreateDirectoryW")) {
        return Refuse(ERROR_ACCESS_DENIED);
    }
    return Real<&CreateDirectoryWFake>::function(name, sa);
}

HRESULT WINAPI D3DCompileFake(LPCVOID data, SIZE_T size, LPCSTR name,
                              const D3D_SHADER_MACRO* macros, ID3DInclude* include, LPCSTR entry,
                              LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code,
                              ID3DBlob** errors) {
    if (Fail("D3DCompile")) {
        // D3DCompile reports failure only through its HRESULT, so no last-error code is set and
        // code and errors are left unwritten.
        return E_OUTOFMEMORY;
    }
    return Real<&D3DCompileFake>::function(data, size, name, macros, include, entry, target, flags1,
                                           flags2, code, errors);
}

LPVOID WINAPI VirtualAllocFake(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    if (Fail("VirtualAlloc")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* p = Real<&VirtualAllocFake>::function(address, size, type, protect);
    // Only a reservation creates a region; a commit-only call on memory already reserved can
    // return an address that is already tracked, and tracking it again would count it twice.
    if (p != nullptr && (type & MEM_RESERVE) != 0) {
        Took(Resource::Region, p);
    }
    return p;
}

BOOL WINAPI VirtualFreeFake(LPVOID address, SIZE_T size, DWORD type) {
    // Never made to fail, and the real call runs first: a region is forgotten only once the
    // platform has released it, while a decommit leaves it tracked.
    const BOOL done = Real<&VirtualFreeFake>::function(address, size, type);
    if (done && type == MEM_RELEASE) {
        GaveBack(Resource::Region, address);
    }
    return done;
}

BOOL WINAPI VirtualProtectFake(LPVOID address, SIZE_T size, DWORD protect, PDWORD old) {
    if (Fail("VirtualProtect")) {
        return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    }
    return Real<&VirtualProtectFake>::function(address, size, protect, old);
}

SIZE_T WINAPI VirtualQueryFake(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T size) {
    if (Fail("VirtualQuery")) {
        // VirtualQuery signals failure by returning 0 bytes written, with ERROR_INVALID_PARAMETER
        // as the last error.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Real<&VirtualQueryFake>::function(address, info, size);
}

BOOL WINAPI FlushInstructionCacheFake(HANDLE process, LPCVOID address, SIZE_T size) {
    if (Fail("FlushInstructionCache")) {
        return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    }
    return Real<&FlushInstructionCacheFake>::function(process, address, size);
}

PTP_WORK WINAPI CreateThreadpoolWorkFake(PTP_WORK_CALLBACK callback, PVOID context,
                                         PTP_CALLBACK_ENVIRON environment) {
    // Work objects are failed but not tracked: no Took follows a successful call.
    if (Fail("CreateThreadpoolWork")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Real<&CreateThreadpoolWorkFake>::function(callback, context, environment);
}

// The heap imports are looked up under this DLL name.
constexpr char kCrt[] = "msvcrt.dll";
constexpr char kKernel[] = "kernel32.dll";

} // namespace

// All six heap entry points are redirected together, so the blocks module takes and gives back
// pass through the same table.
void RedirectHeapImports(HMODULE module) {
    Redirect<&Malloc>(module, kCrt, "malloc");
    Redirect<&Calloc>(module, kCrt, "calloc");
    Redirect<&Realloc>(module, kCrt, "realloc");
    Redirect<&Free>(module, kCrt, "free");
    Redirect<&AlignedMalloc>(module, kCrt, "_aligned_malloc");
    Redirect<&AlignedFree>(module, kCrt, "_aligned_free");
}

void RedirectFileImports(HMODULE module) {
    Redirect<&CreateFileAFake>(module, kKernel, "CreateFileA");
    Redirect<&CreateFileWFake>(module, kKernel, "CreateFileW");
    Redirect<&CloseHandleFake>(module, kKernel, "CloseHandle");
    Redirect<&ReadFileFake>(module, kKernel, "ReadFile");
    Redirect<&WriteFileFake>(module, kKernel, "WriteFile");
    Redirect<&GetFileSizeExFake>(module, kKernel, "GetFileSizeEx");
    Redirect<&MoveFileExWFake>(module, kKernel, "MoveFileExW");
    Redirect<&DeleteFileWFake>(module, kKernel, "DeleteFileW");
    Redirect<&CreateDirectoryWFake>(module, kKernel, "CreateDirectoryW");
    // Looked up under the compiler DLL's own name rather than kernel32.dll; its signature follows
    // the d3dcompiler.h declaration.
    Redirect<&D3DCompileFake>(module, "d3dcompiler_43.dll", "D3DCompile");
}

void RedirectMemoryImports(HMODULE module) {
    Redirect<&VirtualAllocFake>(module, kKernel, "VirtualAlloc");
    Redirect<&VirtualFreeFake>(module, kKernel, "VirtualFree");
    Redirect<&VirtualProtectFake>(module, kKernel, "VirtualProtect");
    Redirect<&FlushInstructionCacheFake>(module, kKernel, "FlushInstructionCache");
}

void RedirectQueryImport(HMODULE module) {
    Redirect<&VirtualQueryFake>(module, kKernel, "VirtualQuery");
}

void RedirectThreadPoolImports(HMODULE module) {
    Redirect<&CreateThreadpoolWorkFake>(module, kKernel, "CreateThreadpoolWork");
}

} // namespace faults
