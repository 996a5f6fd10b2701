/*
 * Keeps one process-wide WIC imaging factory and uses it to wrap raw pixels as bitmaps and to fill
 * the lower mip levels of a Direct3D 9 texture. CreateImagingFactory has to run first, because
 * ImagingFactory returns null while no factory is held and both users then fail at once.
 * GenerateMipsWithWic builds a chain of scaled bitmaps, each from the one above, and copies each
 * into its locked texture level.
 */
#include "ravelstone/texture/imaging.h"

#include <cstdint>

#include "host/unique_resource.h"
#include "ravelstone/texture/copy_rows.h"
#include "ravelstone/texture/texture.h"

namespace ravelstone {
namespace {

// The GUIDs are spelled out so that no import library has to provide them.
constexpr CLSID kImagingFactory2Class = {
    0x317D06E8, 0x5F24, 0x433D, {0xBD, 0xF7, 0x79, 0xCE, 0x68, 0xD8, 0xAB, 0xC2}};
constexpr IID kImagingFactoryInterface = {
    0xEC5EC8A9, 0xC395, 0x4314, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};
constexpr GUID kPixelFormat32bppPBGRA = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x10}};

// Holds the factory for the rest of the process and lets it go at exit.
struct FactoryOwner {
    host::ComPtr<IWICImagingFactory> factory;
    ~FactoryOwner() { factory.reset(); }
};
FactoryOwner g_owner;

} // namespace

IWICImagingFactory* ImagingFactory() {
    return g_owner.factory.get();
}

void ReleaseImagingFactory() {
    g_owner.factory.reset();
}

void CreateImagingFactory() {
    // Releasing first means a second call replaces the factory instead of keeping the old one
    // alive beside it.
    g_owner.factory.reset();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoCreateInstance(kImagingFactory2Class, nullptr, CLSCTX_INPROC_SERVER, kImagingFactoryInterface,
                     reinterpret_cast<void**>(g_owner.factory.put()));
}

IWICBitmap* WrapPixelsAsBitmap(const void* pixels, unsigned width, unsigned height,
                               std::size_t pitch) {
    IWICImagingFactory* factory = ImagingFactory();
    // Computed in 64 bits so pitch x height cannot wrap: pitch 4096 with height 1048576 gives 2^32
    // bytes, which does not fit the UINT size and is rejected.
    const std::uint64_t bytes = std::uint64_t{pitch} * height;
    if (factory == nullptr || bytes > 0xFFFFFFFFu || pitch > 0xFFFFFFFFu) {
        return nullptr;
    }
    IWICBitmap* bitmap = nullptr;
    // The caller releases the returned bitmap by COM convention. The buffer is passed as non-const
    // only because the API takes it that way.
    if (FAILED(factory->CreateBitmapFromMemory(
            width, height, kPixelFormat32bppPBGRA, static_cast<UINT>(pitch),
            static_cast<UINT>(bytes), static_cast<BYTE*>(const_cast<void*>(pixels)), &bitmap))) {
        return nullptr;
    }
    return bitmap;
}

HRESULT GenerateMipsWithWic(IDirect3DTexture9* texture, IWICBitmapSource* level0) {
    IWICImagingFactory* factory = ImagingFactory();
    if (factory == nullptr || level0 == nullptr) {
        return E_FAIL;
    }
    const DWORD levels = texture->GetLevelCount();
    // The level above the one being made: the caller's bitmap first, then each new one.
    host::ComPtr<IWICBitmap> current;
    // Level 0 is never written here; the caller's bitmap stands for it.
    for (DWORD level = 1; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(texture->GetLevelDesc(level, &desc))) {
            return E_FAIL;
        }
        IWICBitmapSource* above = current ? current.get() : level0;
        host::ComPtr<IWICBitmapScaler> scaler;
        if (FAILED(factory->CreateBitmapScaler(scaler.put())) ||
            FAILED(scaler->Initialize(above, desc.Width, desc.Height,
                                      WICBitmapInterpolationModeLinear))) {
            return E_FAIL;
        }
        host::ComPtr<IWICBitmap> bitmap;
        // Caching on load makes the scaled pixels exist now, so the scaler can be dropped and this
        // bitmap can serve as the source of the next level.
        if (FAILED(factory->CreateBitmapFromSource(scaler.get(), WICBitmapCacheOnLoad,
                                                   bitmap.put())) ||
            !bitmap) {
            return E_FAIL;
        }
        scaler.reset();
        current = std::move(bitmap);
        D3DLOCKED_RECT locked;
        // Discard is used because the whole level is overwritten.
        if (const HRESULT hr = texture->LockRect(level, &locked, nullptr, D3DLOCK_DISCARD);
            FAILED(hr)) {
            return hr;
        }
        host::ComPtr<IWICBitmapLock> lock;
        const WICRect all = {0, 0, static_cast<INT>(desc.Width), static_cast<INT>(desc.Height)};
        // Example: width 256 gives rowBytes 1024, and with stride 1024 and height 256 the lock
        // must hold at least 1024 x 255 + 1024 = 262144 bytes.
        const std::uint64_t rowBytes = std::uint64_t{desc.Width} * 4;
        UINT stride = 0;
        UINT size = 0;
        BYTE* data = nullptr;
        // Copy only what the lock really holds: the rows one stride apart, the last one in full.
        const bool readable = SUCCEEDED(current->Lock(&all, WICBitmapLockRead, lock.put())) &&
                              SUCCEEDED(lock->GetStride(&stride)) &&
                              SUCCEEDED(lock->GetDataPointer(&size, &data)) && data != nullptr &&
                              stride >= rowBytes && desc.Height > 0 &&
                              std::uint64_t{stride} * (desc.Height - 1) + rowBytes <= size &&
                              static_cast<std::uint64_t>(locked.Pitch) >= rowBytes;
        if (readable) {
            CopyRows(locked.pBits, static_cast<std::size_t>(locked.Pitch), data, stride,
                     static_cast<std::size_t>(rowBytes), desc.Height);
        }
        // The unlock runs even when nothing was copied, so no lock is left behind. A failed unlock
        // is reported before a read failure.
        if (FAILED(texture->UnlockRect(level))) {
            return kMipLevelLeftLocked;
        }
        if (!readable) {
            return E_FAIL;
        }
    }
    return S_OK;
}

} // namespace ravelstone
