#include "ravelstone/texture/texture_builders.h"

#include "host/unique_resource.h"
#include "ravelstone/texture/copy_rows.h"
#include "ravelstone/texture/device_rules.h"
#include "ravelstone/texture/imaging.h"
#include "ravelstone/texture/level0_convert.h"
#include "ravelstone/texture/texture_thresholds.h"

namespace ravelstone {
namespace {

using TexturePtr = host::ComPtr<IDirect3DTexture9>;

bool IsBuilderPool(D3DPOOL pool) {
    return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED;
}

HRESULT CreateFullChain(IDirect3DDevice9* device, const DdsHeader& header, D3DFORMAT format,
                        D3DPOOL pool, TexturePtr& texture) {
    return device->CreateTexture(header.width, header.height, 0, 0, format, pool, texture.put(),
                                 nullptr);
}

struct LockedLevel {
    IDirect3DTexture9* texture;
    UINT level;
    bool operator==(const LockedLevel&) const = default;
};

void UnlockLevel(LockedLevel locked) noexcept {
    // A refused unlock leaves nothing this owner could undo; the texture reports it at its use.
    static_cast<void>(locked.texture->UnlockRect(locked.level));
}

// Unlocks the level when the copy is done or abandoned.
class LevelLock {
public:
    LevelLock(IDirect3DTexture9* texture, UINT level, DWORD flags)
        : result_(texture->LockRect(level, &locked_, nullptr, flags)) {
        if (SUCCEEDED(result_)) {
            unlock_.reset({texture, level});
        }
    }
    HRESULT result() const { return result_; }
    // Unlocks now; false when the level stays locked, so the texture must not be handed out.
    [[nodiscard]] bool Unlock() {
        if (!unlock_.valid()) {
            return true;
        }
        const LockedLevel locked = unlock_.release();
        return SUCCEEDED(locked.texture->UnlockRect(locked.level));
    }
    void* bits() const { return locked_.pBits; }
    // The locked pitch when it holds rows of rowBytes bytes, else 0.
    std::size_t PitchFor(std::uint64_t rowBytes) const {
        return locked_.Pitch > 0 && static_cast<std::uint64_t>(locked_.Pitch) >= rowBytes
                   ? static_cast<std::size_t>(locked_.Pitch)
                   : 0;
    }

private:
    D3DLOCKED_RECT locked_{};
    HRESULT result_;
    host::UniqueResource<LockedLevel, &UnlockLevel> unlock_;
};

// The part both converting builders share: a texture to fill (the result itself in the managed
// pool, a system-memory one for the default pool), level 0 written in, the smaller levels scaled
// by the imaging component, and the upload.
HRESULT BuildArgbTexture(IDirect3DDevice9* device, const DdsHeader& header,
                         const Level0Source& level0, D3DPOOL pool, IDirect3DTexture9** texture) {
    TexturePtr filled;
    if (const HRESULT hr =
            CreateFullChain(device, header, D3DFMT_A8R8G8B8,
                            pool == D3DPOOL_DEFAULT ? D3DPOOL_SYSTEMMEM : D3DPOOL_MANAGED, filled);
        FAILED(hr)) {
        return hr;
    }
    const std::uint64_t rowBytes = std::uint64_t{header.width} * 4;
    host::ComPtr<IWICBitmap> bitmap;
    {
        LevelLock lock(filled.get(), 0, D3DLOCK_DISCARD);
        if (FAILED(lock.result())) {
            return lock.result();
        }
        const std::size_t pitch = lock.PitchFor(rowBytes);
        if (pitch == 0) {
            return E_FAIL;
        }
        auto* bits = static_cast<std::uint8_t*>(lock.bits());
        if (level0.FitsPitch(pitch)) {
            level0.WriteInto(bits, pitch);
            // The bitmap takes its copy while the level is still locked.
            bitmap = host::ComPtr<IWICBitmap>::Attach(
                WrapPixelsAsBitmap(bits, header.width, header.height, pitch));
        } else {
            DecodedLevel buffer = level0.IntoBuffer();
            if (buffer.pixels == nullptr) {
                return E_FAIL;
            }
            CopyRows(bits, pitch, buffer.pixels.get(), buffer.pitch,
                     static_cast<std::size_t>(rowBytes), header.height);
            bitmap = host::ComPtr<IWICBitmap>::Attach(
                WrapPixelsAsBitmap(buffer.pixels.get(), header.width, header.height, buffer.pitch));
        }
        if (!lock.Unlock()) {
            return E_FAIL;
        }
    }
    // A level that cannot be scaled keeps what it had; the texture is still usable, unless a
    // level stayed locked.
    if (GenerateMipsWithWic(filled.get(), bitmap.get()) == kMipLevelLeftLocked) {
        return E_FAIL;
    }
    bitmap.reset();
    if (pool == D3DPOOL_DEFAULT) {
        TexturePtr result;
        if (const HRESULT hr = CreateFullChain(device, header, D3DFMT_A8R8G8B8, pool, result);
            FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = device->UpdateTexture(filled.get(), result.get()); FAILED(hr)) {
            return hr;
        }
        *texture = result.detach();
        return S_OK;
    }
    *texture = filled.detach();
    return S_OK;
}

} // namespace

HRESULT CreateDdsTexture(IDirect3DDevice9* device, const DdsHeader& header,
                         const std::uint8_t* payload, std::size_t payloadSize, D3DPOOL pool,
                         IDirect3DTexture9** texture) {
    if (!IsBuilderPool(pool)) {
        return E_FAIL;
    }
    const D3dFormat format = DdsFormatFromPixelFormat(header.pixelFormat);
    // A format without a known size per pixel has no level layout to copy by.
    if (DdsBitsPerPixel(format) == 0 || header.width == 0 || header.height == 0) {
        return E_FAIL;
    }
    const UINT levels = header.mipMapCount != 0 ? header.mipMapCount : 1;
    // What the device's rules already decide costs no creation: a refused format fails with
    // the code its creation would return (a 24-bit file is converted) and a level count other
    // than the device's full chain cannot be uploaded. A 24-bit file the device takes keeps the
    // creation, whose failure converts it.
    if (TextureFormatSupport(device, format) == FormatSupport::kRefused) {
        if (format == d3dfmt::kR8G8B8) {
            return CreateRgb24TextureAsArgb(device, header, payload, payloadSize, pool, texture);
        }
        return D3DERR_INVALIDCALL;
    }
    if (format != d3dfmt::kR8G8B8) {
        const UINT chain = CertainFullChainLevels(device, header.width, header.height);
        if (chain != 0 && chain != levels) {
            return E_FAIL;
        }
    }
    TexturePtr created;
    if (const HRESULT hr =
            CreateFullChain(device, header, static_cast<D3DFORMAT>(format), pool, created);
        FAILED(hr)) {
        if (format == d3dfmt::kR8G8B8) {
            return CreateRgb24TextureAsArgb(device, header, payload, payloadSize, pool, texture);
        }
        return hr;
    }
    if (created->GetLevelCount() != levels) {
        return E_FAIL;
    }
    TexturePtr staging;
    if (pool == D3DPOOL_DEFAULT) {
        if (const HRESULT hr = CreateFullChain(device, header, static_cast<D3DFORMAT>(format),
                                               D3DPOOL_SYSTEMMEM, staging);
            FAILED(hr)) {
            return hr;
        }
    }
    IDirect3DTexture9* filled = staging ? staging.get() : created.get();
    std::uint32_t width = header.width;
    std::uint32_t height = header.height;
    std::size_t position = 0;
    for (UINT level = 0; level < levels; ++level) {
        const DdsLayout layout = DdsLevelLayout(format, width, height);
        const std::uint64_t size = layout.Size();
        if (size > payloadSize - position) {
            return E_FAIL;
        }
        LevelLock lock(filled, level, 0);
        if (FAILED(lock.result())) {
            return E_FAIL;
        }
        const std::size_t pitch = lock.PitchFor(layout.rowBytes);
        if (pitch == 0) {
            return E_FAIL;
        }
        CopyRows(lock.bits(), pitch, payload + position, static_cast<std::size_t>(layout.rowBytes),
                 static_cast<std::size_t>(layout.rowBytes), static_cast<std::size_t>(layout.rows));
        if (!lock.Unlock()) {
            return E_FAIL;
        }
        position += static_cast<std::size_t>(size);
        width = DdsNextLevelExtent(width);
        height = DdsNextLevelExtent(height);
    }
    if (staging) {
        if (const HRESULT hr = device->UpdateTexture(staging.get(), created.get()); FAILED(hr)) {
            return hr;
        }
    }
    *texture = created.detach();
    return S_OK;
}

HRESULT CreateDxtTextureAsArgb(IDirect3DDevice9* device, const DdsHeader& header,
                               const std::uint8_t* payload, std::size_t payloadSize, D3DPOOL pool,
                               IDirect3DTexture9** texture) {
    if (!IsDxtFormat(DdsFormatFromPixelFormat(header.pixelFormat)) || !IsBuilderPool(pool) ||
        ImagingFactory() == nullptr) {
        return E_FAIL;
    }
    const Level0Need need = DxtLevel0Need(header);
    if (!need.valid || need.bytes > payloadSize) {
        return E_FAIL;
    }
    return BuildArgbTexture(device, header, DxtLevel0(header, payload), pool, texture);
}

HRESULT CreateRgb24TextureAsArgb(IDirect3DDevice9* device, const DdsHeader& header,
                                 const std::uint8_t* payload, std::size_t payloadSize, D3DPOOL pool,
                                 IDirect3DTexture9** texture) {
    if (!IsBuilderPool(pool) || ImagingFactory() == nullptr) {
        return E_FAIL;
    }
    const Level0Need need = Rgb24Level0Need(header);
    if (!need.valid || need.bytes > payloadSize) {
        return E_FAIL;
    }
    return BuildArgbTexture(device, header, Rgb24Level0(header, payload), pool, texture);
}

} // namespace ravelstone
