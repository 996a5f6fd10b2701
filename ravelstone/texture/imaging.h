// The Windows Imaging Component side of the converting builders: the process-wide factory, the
// top level wrapped as a bitmap, and the smaller levels scaled from it.
#pragma once

#include <d3d9.h>
#include <wincodec.h>

#include <cstddef>

namespace ravelstone {

// The factory made by CreateImagingFactory (declared in texture.h); null before it or when it
// could not be made. Released at process exit.
IWICImagingFactory* ImagingFactory();
// Lets the factory go before process exit; the converting builders fail from then on.
void ReleaseImagingFactory();

// A bitmap holding its own copy of the pixels (32-bit blue-green-red-alpha, premultiplied), or
// null when the factory is missing or refuses.
[[nodiscard]] IWICBitmap* WrapPixelsAsBitmap(const void* pixels, unsigned width, unsigned height,
                                             std::size_t pitch);

// GenerateMipsWithWic's answer when a level could not be unlocked: the texture cannot be used.
inline constexpr HRESULT kMipLevelLeftLocked = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x201);

// Fills levels 1 and below of the texture, each scaled linearly from the one above it and
// locked with D3DLOCK_DISCARD. Stops at the first level whose bitmap or lock fails, or whose
// unlock fails (kMipLevelLeftLocked). Takes its own reference to level0; the caller keeps its
// own.
[[nodiscard]] HRESULT GenerateMipsWithWic(IDirect3DTexture9* texture, IWICBitmapSource* level0);

} // namespace ravelstone
