/*
 * Replaces the extension library's two texture-from-memory functions with handlers that first
 * build a plain 2D DDS file with the program's own builders and fall back to the library only when
 * that fails. The basic handler tries a direct build, then, for DXT files, a conversion to ARGB,
 * then the library's extended function asked for A8R8G8B8, and finally the library's basic
 * function. The extended handler runs TryCreateDdsTextureEx, then the library with the caller's
 * arguments, then the library with defaults, and logs when all three fail. Each success preloads
 * the texture. InstallTextureHooks fills the two shared Real pointers before attaching, and the
 * handlers reach the library only through them.
 */
#include "ravelstone/texture/texture_hooks.h"

#include "ravelstone/core/log.h"
#include "ravelstone/core/settings.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_builders.h"

namespace ravelstone {

// Set by InstallTextureHooks and handed to the attach by address, so after a successful commit
// they lead to the library's code rather than back into the handlers.
CreateTextureFromMemoryFunction RealCreateTextureFromFileInMemory = nullptr;
CreateTextureFromMemoryExFunction RealCreateTextureFromFileInMemoryEx = nullptr;

namespace {

// Passed for sizes, level counts and filters when the library is to take them from the file or
// choose them itself.
constexpr UINT kDefault = D3DX_DEFAULT;

// A file the own path may build: parsed, and neither a cube map nor a volume.
bool ParsePlainDds(const void* source, UINT sourceSize, DdsFile* file) {
    // A null source fails here without parsing; a nonzero caps2 or the depth flag marks a cube map
    // or a volume, which the own builders do not make.
    return source != nullptr && ParseDdsFile(source, sourceSize, file) == kSOk &&
           file->header.caps2 == 0 && (file->header.flags & kDdsFlagDepth) == 0;
}

bool IsDefaultOrZero(UINT value) {
    // Any other value is an explicit size or level count, which only the library can produce by
    // resizing.
    return value == 0 || value == kDefault;
}

// A texture handed back is placed in video memory now rather than at its first use.
HRESULT PreLoadAndSucceed(IDirect3DTexture9** texture) {
    if (*texture != nullptr) { // a library that reports success without a texture
        (*texture)->PreLoad();
    }
    // S_OK even when the texture is null, so a success from any step stays a success.
    return S_OK;
}

} // namespace

HRESULT WINAPI CreateTextureFromMemoryHook(IDirect3DDevice9* device, const void* source,
                                           UINT sourceSize, IDirect3DTexture9** texture) {
    DdsFile file;
    // A null device or out pointer skips the own path entirely and reaches the library's basic
    // function unchanged.
    if (device != nullptr && texture != nullptr && ParsePlainDds(source, sourceSize, &file)) {
        const D3dFormat format = DdsFormatFromPixelFormat(file.header.pixelFormat);
        // The managed pool is used because the basic function has no pool argument.
        if (SUCCEEDED(CreateDdsTexture(device, file.header, file.payload, file.payloadSize,
                                       D3DPOOL_MANAGED, texture))) {
            return PreLoadAndSucceed(texture);
        }
        // Only DXT files get the converting fallbacks; any other format that fails the direct
        // build goes straight to the library.
        if (IsDxtFormat(format)) {
            if (SUCCEEDED(CreateDxtTextureAsArgb(device, file.header, file.payload,
                                                 file.payloadSize, D3DPOOL_MANAGED, texture))) {
                return PreLoadAndSucceed(texture);
            }
            // Without the extended function this step has nothing to call: it counts as failed.
            if (RealCreateTextureFromFileInMemoryEx != nullptr &&
                SUCCEEDED(RealCreateTextureFromFileInMemoryEx(
                    device, source, sourceSize, kDefault, kDefault, kDefault, 0, D3DFMT_A8R8G8B8,
                    D3DPOOL_MANAGED, kDefault, kDefault, 0, nullptr, nullptr, texture))) {
                return PreLoadAndSucceed(texture);
            }
        }
    }
    // Reached for anything that is not a plain 2D DDS file, and when every own attempt failed.
    return RealCreateTextureFromFileInMemory(device, source, sourceSize, texture);
}

HRESULT TryCreateDdsTextureEx(IDirect3DDevice9* device, const void* source, UINT sourceSize,
                              UINT width, UINT height, UINT mipLevels, DWORD usage,
                              D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                              D3DCOLOR colorKey, D3DXIMAGE_INFO* imageInfo, PALETTEENTRY* palette,
                              IDirect3DTexture9** texture) {
    DdsFile file;
    // A colour key asks for keyed texels to become transparent, which only the library does
    // (it may pick a format with alpha for it): such a call goes to the library as it is.
    if (usage != 0 || palette != nullptr || colorKey != 0 ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED) || !IsDefaultOrZero(width) ||
        !IsDefaultOrZero(height) || !IsDefaultOrZero(mipLevels) || device == nullptr ||
        texture == nullptr || source == nullptr ||
        ParseDdsFile(source, sourceSize, &file) != kSOk) {
        return E_FAIL;
    }
    const DdsHeader& header = file.header;
    const D3dFormat fileFormat = DdsFormatFromPixelFormat(header.pixelFormat);
    // D3DFMT_UNKNOWN keeps the file's format; any other must match it exactly, so asking A8R8G8B8
    // for a DXT1 file returns E_FAIL and the handler passes the call to the library as it came.
    if ((format != D3DFMT_UNKNOWN && static_cast<D3dFormat>(format) != fileFormat) ||
        header.caps2 != 0 || (header.flags & kDdsFlagDepth) != 0) {
        return E_FAIL;
    }
    // Filled before building, so the caller gets the file's description when an own builder
    // succeeds; a library fallback writes it again.
    if (imageInfo != nullptr) {
        imageInfo->Width = header.width;
        imageInfo->Height = header.height;
        imageInfo->Depth = header.depth;
        imageInfo->MipLevels = header.mipMapCount;
        imageInfo->Format = static_cast<D3DFORMAT>(fileFormat);
        imageInfo->ImageFileFormat = D3DXIFF_DDS;
    }
    if (SUCCEEDED(
            CreateDdsTexture(device, header, file.payload, file.payloadSize, pool, texture))) {
        return S_OK;
    }
    if (IsDxtFormat(fileFormat)) {
        if (SUCCEEDED(CreateDxtTextureAsArgb(device, header, file.payload, file.payloadSize, pool,
                                             texture))) {
            return S_OK;
        }
        // The colour key here is always 0, since a nonzero one returned E_FAIL above; only the
        // format differs from the caller's request.
        if (SUCCEEDED(RealCreateTextureFromFileInMemoryEx(
                device, source, sourceSize, width, height, mipLevels, 0, D3DFMT_A8R8G8B8, pool,
                filter, mipFilter, colorKey, imageInfo, nullptr, texture))) {
            return S_OK;
        }
    }
    // The last attempt keeps the file's own format and drops usage and palette, both already known
    // to be 0 and null.
    return RealCreateTextureFromFileInMemoryEx(device, source, sourceSize, width, height, mipLevels,
                                               0, static_cast<D3DFORMAT>(fileFormat), pool, filter,
                                               mipFilter, colorKey, imageInfo, nullptr, texture);
}

HRESULT WINAPI CreateTextureFromMemoryExHook(IDirect3DDevice9* device, const void* source,
                                             UINT sourceSize, UINT width, UINT height,
                                             UINT mipLevels, DWORD usage, D3DFORMAT format,
                                             D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                             D3DCOLOR colorKey, D3DXIMAGE_INFO* imageInfo,
                                             PALETTEENTRY* palette, IDirect3DTexture9** texture) {
    // E_FAIL here covers both a refused request and a failed build; either way the library gets
    // the call next.
    HRESULT hr =
        TryCreateDdsTextureEx(device, source, sourceSize, width, height, mipLevels, usage, format,
                              pool, filter, mipFilter, colorKey, imageInfo, palette, texture);
    if (SUCCEEDED(hr)) {
        return PreLoadAndSucceed(texture);
    }
    // The caller's arguments unchanged, so requests the own path refused (a palette, a colour key,
    // a resize) are served here.
    hr = RealCreateTextureFromFileInMemoryEx(device, source, sourceSize, width, height, mipLevels,
                                             usage, format, pool, filter, mipFilter, colorKey,
                                             imageInfo, palette, texture);
    if (SUCCEEDED(hr)) {
        return PreLoadAndSucceed(texture);
    }
    // A retry that drops the explicit size, level count, usage and format but keeps pool, filters,
    // colour key and palette.
    hr = RealCreateTextureFromFileInMemoryEx(device, source, sourceSize, kDefault, kDefault,
                                             kDefault, 0, D3DFMT_UNKNOWN, pool, filter, mipFilter,
                                             colorKey, imageInfo, palette, texture);
    if (SUCCEEDED(hr)) {
        return PreLoadAndSucceed(texture);
    }
    // Logs the last result in hex and the caller's original request; the last failure code goes
    // back to the caller.
    LogMessage(GetLog(), kLogWarning, "Create texture failed !! %08x", static_cast<unsigned>(hr));
    LogMessage(GetLog(), kLogWarning,
               "\t%dx%d %d fmt:%d pool : %d, usage %d, filter %d, MipFilter %d",
               static_cast<int>(width), static_cast<int>(height), static_cast<int>(mipLevels),
               static_cast<int>(format), static_cast<int>(pool), static_cast<int>(usage),
               static_cast<int>(filter), static_cast<int>(mipFilter));
    return hr;
}

void InstallTextureHooks(const Settings& settings) {
    // With the feature off both pointers stay null, and DetachTextureHooks then leaves them alone.
    if (!settings[Setting::FasterLoading]) {
        return;
    }
    RealCreateTextureFromFileInMemory = reinterpret_cast<CreateTextureFromMemoryFunction>(
        detour::LookupFunction("D3DX9_42.dll", "D3DXCreateTextureFromFileInMemory"));
    if (RealCreateTextureFromFileInMemory != nullptr) {
        // A refused attach sticks to the open transaction, whose commit reports it.
        static_cast<void>(
            detour::AttachHook(&RealCreateTextureFromFileInMemory, &CreateTextureFromMemoryHook));
        // Written whether or not the attach was accepted.
        LogMessage(GetLog(), kLogInfo, "Hooked D3DX9_42.dll D3DXCreateTextureFromFileInMemory");
    }
    RealCreateTextureFromFileInMemoryEx = reinterpret_cast<CreateTextureFromMemoryExFunction>(
        detour::LookupFunction("D3DX9_43.dll", "D3DXCreateTextureFromFileInMemoryEx"));
    if (RealCreateTextureFromFileInMemoryEx != nullptr) {
        // A refused attach sticks to the open transaction, whose commit reports it.
        static_cast<void>(detour::AttachHook(&RealCreateTextureFromFileInMemoryEx,
                                             &CreateTextureFromMemoryExHook));
        LogMessage(GetLog(), kLogInfo, "Hooked D3DX9_43.dll D3DXCreateTextureFromFileInMemoryEx");
    }
}

// Only hooks that are in place: a null pointer (not found, or the feature off) or a hook whose
// load step never committed is left alone.
void DetachTextureHooks() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::DetachAttachedHook(&RealCreateTextureFromFileInMemory,
                                                 &CreateTextureFromMemoryHook));
    // Detached independently of the first, so one hook that never attached does not keep the other
    // in place.
    static_cast<void>(detour::DetachAttachedHook(&RealCreateTextureFromFileInMemoryEx,
                                                 &CreateTextureFromMemoryExHook));
}

} // namespace ravelstone
