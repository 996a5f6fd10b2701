// The handlers that replace the extension library's two texture-from-memory functions, and the
// pointers through which they reach the library's own code.
#pragma once

#include <d3dx9tex.h>

namespace ravelstone {

using CreateTextureFromMemoryFunction = HRESULT(WINAPI*)(IDirect3DDevice9* device,
                                                         const void* source, UINT sourceSize,
                                                         IDirect3DTexture9** texture);
using CreateTextureFromMemoryExFunction =
    HRESULT(WINAPI*)(IDirect3DDevice9* device, const void* source, UINT sourceSize, UINT width,
                     UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                     DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* imageInfo,
                     PALETTEENTRY* palette, IDirect3DTexture9** texture);

// The library's functions (their trampolines once hooked); null when the lookup failed.
extern CreateTextureFromMemoryFunction RealCreateTextureFromFileInMemory;
extern CreateTextureFromMemoryExFunction RealCreateTextureFromFileInMemoryEx;

HRESULT WINAPI CreateTextureFromMemoryHook(IDirect3DDevice9* device, const void* source,
                                           UINT sourceSize, IDirect3DTexture9** texture);
HRESULT WINAPI CreateTextureFromMemoryExHook(IDirect3DDevice9* device, const void* source,
                                             UINT sourceSize, UINT width, UINT height,
                                             UINT mipLevels, DWORD usage, D3DFORMAT format,
                                             D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                             D3DCOLOR colorKey, D3DXIMAGE_INFO* imageInfo,
                                             PALETTEENTRY* palette, IDirect3DTexture9** texture);

// The extended handler's own attempt: the own builders for a plain 2D DDS file asked for in its
// own terms, then the library for the converted format. E_FAIL without calling the library when
// the request is nothing the own path does (a usage, a palette, a colour key, another pool, an
// explicit size or level count, another format).
[[nodiscard]] HRESULT TryCreateDdsTextureEx(IDirect3DDevice9* device, const void* source,
                                            UINT sourceSize, UINT width, UINT height,
                                            UINT mipLevels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                            D3DCOLOR colorKey, D3DXIMAGE_INFO* imageInfo,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture);

} // namespace ravelstone
