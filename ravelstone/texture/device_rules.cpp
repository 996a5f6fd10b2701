/*
 * Answers two questions for a Direct3D 9 device: whether it takes a texture format, and how many
 * levels a full mip chain gets. Each format answer is asked once and kept in a per-device record.
 * Records form a lock-free stack that grows from one head pointer. Only the newest record is
 * matched against the caller's device, so returning to an earlier device pushes a fresh record on
 * top. Older records stay in place until the global is destroyed at exit.
 */
#include "ravelstone/texture/device_rules.h"

#include <atomic>
#include <cstring>
#include <new>

#include "host/unique_resource.h"
#include "ravelstone/texture/dds_file.h"

namespace ravelstone {
namespace {

// Format numbers below this, and the five DXT FourCCs after them, have a remembered answer.
constexpr D3dFormat kNumberedFormats = 128;
// The 128 numbered formats plus one slot for each of "DXT1" to "DXT5".
constexpr std::size_t kFormatSlots = kNumberedFormats + 5;

// For example, "DXT3" maps to slot 128 + 2 = 130. Any other FourCC maps to -1, and its answer is
// never remembered.
int FormatSlot(D3dFormat format) {
    if (format < kNumberedFormats) {
        return static_cast<int>(format);
    }
    for (char digit = '1'; digit <= '5'; ++digit) {
        if (format == MakeFourCC('D', 'X', 'T', digit)) {
            return static_cast<int>(kNumberedFormats) + (digit - '1');
        }
    }
    return -1;
}

// kNotAsked must stay 0, because the zero-initialised formats array relies on it.
enum : std::uint8_t { kNotAsked, kAnswerAccepted, kAnswerRefused, kAnswerOpen };

struct DeviceRecord {
    IDirect3DDevice9* device;
    D3DDEVICE_CREATION_PARAMETERS parameters;
    DeviceRecord* previous; // records of devices seen before, freed at process exit

    std::atomic<std::uint8_t> formats[kFormatSlots] = {};
    std::atomic<bool> capsRead{false};
    std::atomic<DWORD> textureCaps{0};
    std::atomic<DWORD> maxWidth{0};
    std::atomic<DWORD> maxHeight{0};

    // The memcmp covers the whole struct, padding included, which is why For zeroes the parameters
    // before filling them.
    bool Matches(IDirect3DDevice9* d, const D3DDEVICE_CREATION_PARAMETERS& p) const {
        return device == d && std::memcmp(&parameters, &p, sizeof p) == 0;
    }
};

class Records {
public:
    // Walks the previous links from the newest record down and frees each record.
    ~Records() {
        for (DeviceRecord* r = current_.exchange(nullptr); r != nullptr;) {
            DeviceRecord* previous = r->previous;
            delete r;
            r = previous;
        }
    }

    // The record of this device, made on first sight; null when none can be had (then nothing
    // is remembered and every answer stays open).
    DeviceRecord* For(IDirect3DDevice9* device) {
        D3DDEVICE_CREATION_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof parameters);
        if (FAILED(device->GetCreationParameters(&parameters))) {
            return nullptr;
        }
        // Only the newest record is compared, so a match with an older record further down the
        // stack is never found.
        DeviceRecord* seen = current_.load(std::memory_order_acquire);
        if (seen != nullptr && seen->Matches(device, parameters)) {
            return seen;
        }
        auto* fresh = new (std::nothrow) DeviceRecord{device, parameters, seen};
        if (fresh == nullptr) {
            return nullptr;
        }
        // When the exchange fails, seen is reloaded with the record another thread published.
        if (!current_.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
            // Another thread published a record meanwhile: use that one if it is this device's.
            delete fresh;
            // A null result here leaves this one call's answer open; the next call tries again.
            return seen != nullptr && seen->Matches(device, parameters) ? seen : nullptr;
        }
        return fresh;
    }

private:
    std::atomic<DeviceRecord*> current_{nullptr};
};

Records g_records;

// Uses the display mode of swap chain 0 as the adapter format. Only D3DERR_NOTAVAILABLE counts as
// a refusal; any other failure is treated as open.
std::uint8_t AskDevice(IDirect3DDevice9* device, const D3DDEVICE_CREATION_PARAMETERS& parameters,
                       D3dFormat format) {
    host::ComPtr<IDirect3D9> d3d;
    D3DDISPLAYMODE mode;
    if (FAILED(device->GetDirect3D(d3d.put())) || !d3d ||
        FAILED(device->GetDisplayMode(0, &mode))) {
        return kAnswerOpen;
    }
    const HRESULT hr =
        d3d->CheckDeviceFormat(parameters.AdapterOrdinal, parameters.DeviceType, mode.Format, 0,
                               D3DRTYPE_TEXTURE, static_cast<D3DFORMAT>(format));
    if (hr == D3D_OK) {
        return kAnswerAccepted;
    }
    return hr == D3DERR_NOTAVAILABLE ? kAnswerRefused : kAnswerOpen;
}

// Zero is excluded. For example, 256 & 255 is 0, so 256 is a power of two, while 384 & 383 is 256,
// so 384 is not.
bool IsPowerOfTwo(UINT n) {
    return n != 0 && (n & (n - 1)) == 0;
}

} // namespace

FormatSupport TextureFormatSupport(IDirect3DDevice9* device, D3dFormat format) {
    const int slot = FormatSlot(format);
    // A format without a slot never creates a record.
    DeviceRecord* record = slot >= 0 ? g_records.For(device) : nullptr;
    if (record == nullptr) {
        return FormatSupport::kOpen;
    }
    std::atomic<std::uint8_t>& remembered = record->formats[slot];
    std::uint8_t answer = remembered.load(std::memory_order_relaxed);
    // A kAnswerOpen result is stored as well, so later calls reuse it. Two first callers may both
    // ask the device, and each stores the device's answer.
    if (answer == kNotAsked) {
        answer = AskDevice(device, record->parameters, format);
        remembered.store(answer, std::memory_order_relaxed);
    }
    return answer == kAnswerAccepted  ? FormatSupport::kAccepted
           : answer == kAnswerRefused ? FormatSupport::kRefused
                                      : FormatSupport::kOpen;
}

UINT CertainFullChainLevels(IDirect3DDevice9* device, UINT width, UINT height) {
    DeviceRecord* record = g_records.For(device);
    if (record == nullptr) {
        return 0;
    }
    // The release store to capsRead publishes the three relaxed caps values to any reader whose
    // acquire load sees it set.
    if (!record->capsRead.load(std::memory_order_acquire)) {
        D3DCAPS9 caps;
        if (FAILED(device->GetDeviceCaps(&caps))) {
            return 0;
        }
        record->textureCaps.store(caps.TextureCaps, std::memory_order_relaxed);
        record->maxWidth.store(caps.MaxTextureWidth, std::memory_order_relaxed);
        record->maxHeight.store(caps.MaxTextureHeight, std::memory_order_relaxed);
        record->capsRead.store(true, std::memory_order_release);
    }
    const DWORD textureCaps = record->textureCaps.load(std::memory_order_relaxed);
    // Without mip maps, with sizes the device restricts or beyond its largest texture, whether
    // and how CreateTexture succeeds is the device's to say.
    const bool restricted =
        (textureCaps & D3DPTEXTURECAPS_POW2) != 0 && !(IsPowerOfTwo(width) && IsPowerOfTwo(height));
    if ((textureCaps & D3DPTEXTURECAPS_MIPMAP) == 0 || restricted ||
        ((textureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 && width != height) ||
        width > record->maxWidth.load(std::memory_order_relaxed) ||
        height > record->maxHeight.load(std::memory_order_relaxed) || width == 0 || height == 0) {
        return 0;
    }
    // For example, 256x64 halves down to 128x32, 64x16, and so on through 4x1 and 2x1 to 1x1,
    // which gives 9 levels.
    UINT levels = 1;
    for (; width > 1 || height > 1; ++levels) {
        width = DdsNextLevelExtent(width);
        height = DdsNextLevelExtent(height);
    }
    return levels;
}

} // namespace ravelstone
