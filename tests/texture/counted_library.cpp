/*
 * Counts how often code that calls through ravelstone::RealCreateTextureFromFileInMemory and its
 * Ex form reaches the effect library. InstallHooksCountingLibraryCalls installs the texture hooks
 * in one committed transaction and saves the two Real pointers it fills. It then puts counting
 * wrappers in their place. Each wrapper adds one to its counter in g_libraryCalls and forwards
 * every argument, and the result, unchanged.
 */
#include "tests/texture/counted_library.h"

#include <gtest/gtest.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_hooks.h"

namespace testtexture {
namespace {

using ravelstone::CreateTextureFromMemoryExFunction;
using ravelstone::CreateTextureFromMemoryFunction;

// The library's functions that the wrappers forward to; these stay null until installation.
CreateTextureFromMemoryExFunction g_libraryEx = nullptr;
CreateTextureFromMemoryFunction g_libraryPlain = nullptr;

HRESULT WINAPI CountedLibraryEx(IDirect3DDevice9* device, const void* source, UINT size, UINT width,
                                UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                IDirect3DTexture9** out) {
    ++g_libraryCalls.ex;
    return g_libraryEx(device, source, size, width, height, mipLevels, usage, format, pool, filter,
                       mipFilter, colorKey, info, palette, out);
}

HRESULT WINAPI CountedLibraryPlain(IDirect3DDevice9* device, const void* source, UINT size,
                                   IDirect3DTexture9** out) {
    ++g_libraryCalls.plain;
    return g_libraryPlain(device, source, size, out);
}

} // namespace

LibraryCalls g_libraryCalls;

// Must run only once per process. A second call would save the wrappers themselves as the targets,
// and each wrapper would then call itself.
void InstallHooksCountingLibraryCalls() {
    // A failed ASSERT returns from this function early, so the Real pointers are never swapped.
    ASSERT_EQ(ravelstone::detour::BeginHookTransaction(), 0u);
    ravelstone::InstallTextureHooks();
    ravelstone::CreateImagingFactory();
    ASSERT_EQ(ravelstone::detour::CommitHookTransaction(), 0u);
    // Checks that the commit filled both pointers before they are saved.
    ASSERT_NE(ravelstone::RealCreateTextureFromFileInMemory, nullptr);
    ASSERT_NE(ravelstone::RealCreateTextureFromFileInMemoryEx, nullptr);
    g_libraryEx = ravelstone::RealCreateTextureFromFileInMemoryEx;
    g_libraryPlain = ravelstone::RealCreateTextureFromFileInMemory;
    // The swap comes after the save, so the wrappers reach the library and not themselves.
    ravelstone::RealCreateTextureFromFileInMemoryEx = &CountedLibraryEx;
    ravelstone::RealCreateTextureFromFileInMemory = &CountedLibraryPlain;
}

} // namespace testtexture
