// The extension library's functions behind the hooks, each call through them counted: a test
// puts them in place of the hooks' pointers to the library (the trampolines) and reads which
// loads reached the library.
#pragma once

#include "ravelstone/texture/texture_hooks.h"

namespace testtexture {

inline ravelstone::CreateTextureFromMemoryExFunction g_libraryEx = nullptr;
inline ravelstone::CreateTextureFromMemoryFunction g_library = nullptr;
inline int g_libraryCalls = 0;

inline HRESULT WINAPI CountedLibraryEx(IDirect3DDevice9* device, const void* source, UINT size,
                                       UINT width, UINT height, UINT mipLevels, DWORD usage,
                                       D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                       DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                       PALETTEENTRY* palette, IDirect3DTexture9** out) {
    ++g_libraryCalls;
    return g_libraryEx(device, source, size, width, height, mipLevels, usage, format, pool, filter,
                       mipFilter, colorKey, info, palette, out);
}

inline HRESULT WINAPI CountedLibrary(IDirect3DDevice9* device, const void* source, UINT size,
                                     IDirect3DTexture9** out) {
    ++g_libraryCalls;
    return g_library(device, source, size, out);
}

// Counts the calls the hooks make to the library's Ex function.
inline void CountLibraryExCalls() {
    g_libraryEx = ravelstone::RealCreateTextureFromFileInMemoryEx;
    ravelstone::RealCreateTextureFromFileInMemoryEx = &CountedLibraryEx;
}

// Counts the calls the hooks make to the library's plain function.
inline void CountLibraryCalls() {
    g_library = ravelstone::RealCreateTextureFromFileInMemory;
    ravelstone::RealCreateTextureFromFileInMemory = &CountedLibrary;
}

} // namespace testtexture
