// The hooks on the extension library's two effect-creation functions: each compiles the source
// through the cache and creates the effect from the compiled bytes; on any failure the caller's
// call goes to the library unchanged, so the game gets what the library alone would give it.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <d3dx9.h>
#include <shlwapi.h>

#include "host/unique_resource.h"
#include "ravelstone/core/log.h"
#include "ravelstone/core/settings.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/shadercache/effect_cache.h"
#include "ravelstone/shadercache/shadercache.h"

namespace ravelstone {

namespace {

using CreateEffectFunction = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT,
                                              const D3DXMACRO*, ID3DXInclude*, DWORD,
                                              ID3DXEffectPool*, ID3DXEffect**, ID3DXBuffer**);
using CreateEffectFromFileFunction = HRESULT(WINAPI*)(IDirect3DDevice9*, const char*,
                                                      const D3DXMACRO*, ID3DXInclude*, DWORD,
                                                      ID3DXEffectPool*, ID3DXEffect**,
                                                      ID3DXBuffer**);

constexpr char kLibrary[] = "D3DX9_43.dll";
constexpr wchar_t kCacheFolder[] = L"\\data\\skse\\shader caches";

// Detour pointers: the library's functions once looked up, their trampolines after commit;
// null when the lookup found nothing.
CreateEffectFunction RealCreateEffect = nullptr;
CreateEffectFromFileFunction RealCreateEffectFromFileA = nullptr;
// The functions as found: a pointer that still holds its function's address was never
// attached (the attach transaction failed), and has nothing to detach.

// Creates the effect from the compiled bytes; on a refusal clears a buffer the library left
// in the caller's slot. True when the effect was created (result holds the library's answer).
bool CreateFromCompiled(IDirect3DDevice9* device, const std::vector<std::uint8_t>& compiled,
                        const D3DXMACRO* macros, ID3DXInclude* include, ID3DXEffectPool* pool,
                        ID3DXEffect** effect, ID3DXBuffer** errors, HRESULT& result) {
    result = RealCreateEffect(device, compiled.data(), static_cast<UINT>(compiled.size()), macros,
                              include, 0, pool, effect, errors);
    if (SUCCEEDED(result)) {
        return true;
    }
    if (errors != nullptr && *errors != nullptr) {
        (*errors)->Release();
        *errors = nullptr;
    }
    return false;
}

// A file the library refused would fail the same way at every start. When the library then
// accepts the caller's own source, the file was at fault: remove it, the next start compiles
// afresh.
void DiscardIfRefused(bool refused, HRESULT fallbackResult, const std::string& fileName) {
    if (refused && SUCCEEDED(fallbackResult)) {
        // The path is built on the heap: out of memory the file stays, and the next start
        // refuses it again and tries again. The exception must not leave the hooked function.
        try {
            DiscardCachedEffect(fileName);
        } catch (const std::bad_alloc&) {
        }
    }
}

// Compiles through the cache; false when that failed or memory ran out.
bool CompileThroughCache(const void* source, std::size_t length, const char* name,
                         const D3DXMACRO* macros, ID3DXInclude* include,
                         std::vector<std::uint8_t>& compiled, std::string& fileName) {
    try {
        return SUCCEEDED(
            CompileEffectThroughCache(source, length, name, macros, include, compiled, fileName));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

HRESULT WINAPI CreateEffectHook(IDirect3DDevice9* device, const void* source, UINT length,
                                const D3DXMACRO* macros, ID3DXInclude* include, DWORD flags,
                                ID3DXEffectPool* pool, ID3DXEffect** effect, ID3DXBuffer** errors) {
    std::vector<std::uint8_t> compiled;
    std::string fileName;
    bool refused = false;
    if (CompileThroughCache(source, length, "", macros, include, compiled, fileName)) {
        HRESULT result;
        if (CreateFromCompiled(device, compiled, macros, include, pool, effect, errors, result)) {
            return result;
        }
        refused = true;
    }
    const HRESULT result =
        RealCreateEffect(device, source, length, macros, include, flags, pool, effect, errors);
    DiscardIfRefused(refused, result, fileName);
    return result;
}

// The whole file, or false when it cannot be read.
bool ReadSourceFile(HANDLE file, std::vector<std::uint8_t>& source) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > 0x7FFFFFFF) {
        return false;
    }
    try {
        source.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        return false;
    }
    DWORD read = 0;
    return source.empty() ||
           (ReadFile(file, source.data(), static_cast<DWORD>(source.size()), &read, nullptr) &&
            read == source.size());
}

HRESULT WINAPI CreateEffectFromFileHook(IDirect3DDevice9* device, const char* path,
                                        const D3DXMACRO* macros, ID3DXInclude* include, DWORD flags,
                                        ID3DXEffectPool* pool, ID3DXEffect** effect,
                                        ID3DXBuffer** errors) {
    std::string fileName;
    bool refused = false;
    // Without the in-memory function there is nothing to create the compiled effect with.
    if (RealCreateEffect != nullptr && path != nullptr) {
        // Open until the hook returns.
        host::UniqueFileHandle file(CreateFileA(path, GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        std::vector<std::uint8_t> source;
        std::vector<std::uint8_t> compiled;
        if (file.valid() && ReadSourceFile(file.get(), source) &&
            CompileThroughCache(source.data(), source.size(), path, macros, include, compiled,
                                fileName)) {
            HRESULT result;
            if (CreateFromCompiled(device, compiled, macros, include, pool, effect, errors,
                                   result)) {
                return result;
            }
            refused = true;
        }
    }
    const HRESULT result =
        RealCreateEffectFromFileA(device, path, macros, include, flags, pool, effect, errors);
    DiscardIfRefused(refused, result, fileName);
    return result;
}

// The game's folder followed by the cache folder; false when the path does not fit.
bool BuildCacheDirectory() {
    const DWORD length =
        GetModuleFileNameW(GetModuleHandleW(nullptr), ShaderCacheDirectory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    PathRemoveFileSpecW(ShaderCacheDirectory);
    return PathAppendW(ShaderCacheDirectory, kCacheFolder) != FALSE;
}

} // namespace

void InstallShaderCache(const Settings& settings) {
    if (!settings[Setting::UseShaderCache]) {
        return;
    }
    if (!BuildCacheDirectory()) {
        // A cache beside the game's files instead of in its folder would be worse than none.
        LogMessage(GetLog(), kLogInfo, "Cannot create directory for cache : %x",
                   static_cast<unsigned>(ERROR_FILENAME_EXCED_RANGE));
        return;
    }
    if (!CreateDirectoryW(ShaderCacheDirectory, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            LogMessage(GetLog(), kLogInfo, "Cannot create directory for cache : %x",
                       static_cast<unsigned>(error));
        }
    }
    LogMessage(GetLog(), kLogInfo, "shader cache dir %S", ShaderCacheDirectory);

    RealCreateEffect = reinterpret_cast<CreateEffectFunction>(
        detour::LookupFunction(kLibrary, "D3DXCreateEffect"));
    if (RealCreateEffect != nullptr) {
        // A refused attach sticks to the open transaction, whose commit reports it.
        static_cast<void>(detour::AttachHook(&RealCreateEffect, &CreateEffectHook));
        LogMessage(GetLog(), kLogInfo, "Hooked D3DX9_43.dll D3DXCreateEffect");
    }
    RealCreateEffectFromFileA = reinterpret_cast<CreateEffectFromFileFunction>(
        detour::LookupFunction(kLibrary, "D3DXCreateEffectFromFileA"));
    if (RealCreateEffectFromFileA != nullptr) {
        // A refused attach sticks to the open transaction, whose commit reports it.
        static_cast<void>(
            detour::AttachHook(&RealCreateEffectFromFileA, &CreateEffectFromFileHook));
        LogMessage(GetLog(), kLogInfo, "Hooked D3DX9_43.dll D3DXCreateEffectFromFileA");
    }
}

// Only hooks that are in place: a null pointer (not found, or the cache off) or a hook whose
// attach never took effect is left alone.
void DetachShaderCache() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::DetachAttachedHook(&RealCreateEffect, &CreateEffectHook));
    static_cast<void>(
        detour::DetachAttachedHook(&RealCreateEffectFromFileA, &CreateEffectFromFileHook));
}

} // namespace ravelstone
