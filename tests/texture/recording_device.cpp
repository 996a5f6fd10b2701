// The device is built from the interfaces' C function tables, filled by name: only the calls
// the texture path makes have an implementation, every other slot ends the test program.
#define CINTERFACE
#include "tests/texture/recording_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ravelstone/texture/dds_file.h"
#include "tests/fault/fault_plan.h"
#include "tests/texture/trap_table.h"

namespace fake {
namespace {

// The C interface struct is the first base, so the IDirect3DTexture9 pointers handed out can be
// cast back here; owner and index find the texture's record in owner->textures.
struct FakeTexture : IDirect3DTexture9 {
    RecordingDevice* owner;
    int index;
};

// The index is the creation's position in textures, which only grows by push_back and is cleared
// in Reset together with the interfaces.
TextureRecord& Record(IDirect3DTexture9* t) {
    auto* fake = static_cast<FakeTexture*>(t);
    return fake->owner->textures[static_cast<std::size_t>(fake->index)];
}

ULONG STDMETHODCALLTYPE TextureAddRef(IDirect3DTexture9* t) {
    return static_cast<ULONG>(++Record(t).references);
}

// Falling to zero only lowers the count; nothing is freed, and LiveTextures counts only records
// above zero.
ULONG STDMETHODCALLTYPE TextureRelease(IDirect3DTexture9* t) {
    TextureRecord& r = Record(t);
    if (r.references <= 0) {
        Unexpected(); // released more often than referenced
    }
    return static_cast<ULONG>(--r.references);
}

DWORD STDMETHODCALLTYPE TextureGetLevelCount(IDirect3DTexture9* t) {
    return Record(t).levels;
}

void STDMETHODCALLTYPE TexturePreLoad(IDirect3DTexture9* t) {
    ++Record(t).preLoads;
}

HRESULT STDMETHODCALLTYPE TextureGetLevelDesc(IDirect3DTexture9* t, UINT level,
                                              D3DSURFACE_DESC* desc) {
    // The fault plan is consulted before the level check, so a test can make a valid query fail.
    if (faults::Fail("IDirect3DTexture9::GetLevelDesc")) {
        return D3DERR_INVALIDCALL;
    }
    const TextureRecord& r = Record(t);
    if (level >= r.levels) {
        return D3DERR_INVALIDCALL;
    }
    *desc = {};
    desc->Format = r.format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Pool = r.pool;
    desc->Width = r.levelWidth[level];
    desc->Height = r.levelHeight[level];
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE TextureLockRect(IDirect3DTexture9* t, UINT level, D3DLOCKED_RECT* out,
                                          const RECT* rect, DWORD flags) {
    // The fault plan is consulted once, before any bookkeeping, so the decision does not depend on
    // what the lock records.
    const bool injected = faults::Fail("IDirect3DTexture9::LockRect");
    faults::Uncounted own;
    auto* fake = static_cast<FakeTexture*>(t);
    RecordingDevice& device = *fake->owner;
    TextureRecord& r = Record(t);
    // The lock's 0-based number is taken before it is recorded, and refused locks are recorded
    // too. With failLockNumber = 2, the third LockRect is refused, which is level 2 of a texture
    // filled from level 0 upward.
    const int number = static_cast<int>(device.locks.size());
    device.locks.push_back({fake->index, level, flags});
    // A default-pool texture without dynamic usage cannot be locked, as on real devices.
    if (injected || number == device.failLockNumber || level >= r.levels || r.locked[level] ||
        rect != nullptr || r.pool == D3DPOOL_DEFAULT) {
        // The remaining refusals are a level out of range, a level already locked, and any
        // sub-rectangle. In every refused case the out parameter is left unwritten.
        ++device.refusedCalls;
        return D3DERR_INVALIDCALL;
    }
    r.locked[level] = true;
    // The pitch includes extraPitch, so a builder that copies a level as one block instead of row
    // by row puts its pixels in the wrong places.
    out->Pitch = static_cast<INT>(r.pitch[level]);
    out->pBits = r.bits[level].data();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE TextureUnlockRect(IDirect3DTexture9* t, UINT level) {
    TextureRecord& r = Record(t);
    // Unlocking a level that is not locked, or does not exist, can only come from a wrong builder,
    // so the program ends here.
    if (level >= r.levels || !r.locked[level]) {
        Unexpected();
    }
    // A refused unlock leaves the level locked: the texture cannot be used.
    if (faults::Fail("IDirect3DTexture9::UnlockRect")) {
        return D3DERR_INVALIDCALL;
    }
    r.locked[level] = false;
    // Only successful unlocks are counted; a refused unlock is neither counted nor clears the
    // lock.
    ++static_cast<FakeTexture*>(t)->owner->unlocks;
    return D3D_OK;
}

// Built once during static initialization and shared by every FakeTexture: the traps fill every
// slot first, and only these seven are then replaced.
IDirect3DTexture9Vtbl MakeTextureTable() {
    IDirect3DTexture9Vtbl table;
    FillWithTraps(&table);
    table.AddRef = &TextureAddRef;
    table.Release = &TextureRelease;
    table.GetLevelCount = &TextureGetLevelCount;
    table.PreLoad = &TexturePreLoad;
    table.GetLevelDesc = &TextureGetLevelDesc;
    table.LockRect = &TextureLockRect;
    table.UnlockRect = &TextureUnlockRect;
    return table;
}

const IDirect3DTexture9Vtbl kTextureTable = MakeTextureTable();

} // namespace

// Holds the two interface objects the device hands out, each with a back-pointer to its
// RecordingDevice. As members of Impl they keep one address for the device's whole life, so
// GetDirect3D can return a pointer to the d3d member.
struct RecordingDevice::Impl {
    struct Device : IDirect3DDevice9 {
        RecordingDevice* owner;
    } device;
    struct Direct3D : IDirect3D9 {
        RecordingDevice* owner;
    } d3d;
    // Told to the texture path as the creation parameters' window: unique to each device made
    // and to each Reset.
    UINT_PTR generation = NextGeneration();
    // A process-wide counter that starts at 1, so every new Impl and every Reset gets a value not
    // used before; for example, two devices and then a Reset of the first give 1, 2 and 3.
    static UINT_PTR NextGeneration() {
        static UINT_PTR last = 0;
        return ++last;
    }
    // Parallel to textures by index: a refused creation stores a null pointer, so indexes stay
    // aligned, and IndexOf never matches null.
    std::vector<std::unique_ptr<FakeTexture>> interfaces;
};

namespace {

RecordingDevice& Owner(IDirect3DDevice9* d) {
    return *static_cast<RecordingDevice::Impl::Device*>(d)->owner;
}

// The device and Direct3D objects belong to the RecordingDevice, so their reference counting keeps
// no count and always reports 1.
ULONG STDMETHODCALLTYPE DeviceAddRef(IDirect3DDevice9*) {
    return 1;
}
ULONG STDMETHODCALLTYPE DeviceRelease(IDirect3DDevice9*) {
    return 1;
}

RecordingDevice& Owner(IDirect3D9* d3d) {
    return *static_cast<RecordingDevice::Impl::Direct3D*>(d3d)->owner;
}

ULONG STDMETHODCALLTYPE D3dAddRef(IDirect3D9*) {
    return 1;
}
ULONG STDMETHODCALLTYPE D3dRelease(IDirect3D9*) {
    return 1;
}

HRESULT STDMETHODCALLTYPE D3dCheckDeviceFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type,
                                               D3DFORMAT adapterFormat, DWORD usage,
                                               D3DRESOURCETYPE resource, D3DFORMAT format) {
    RecordingDevice& device = Owner(d3d);
    ++device.formatQueries;
    // Only this exact query is answered: adapter 0, a HAL device, the X8R8G8B8 display format that
    // GetDisplayMode reports, no usage, and a texture. Any other query is an invalid call, so a
    // builder that asks differently sees a refusal.
    if (adapter != 0 || type != D3DDEVTYPE_HAL || adapterFormat != D3DFMT_X8R8G8B8 || usage != 0 ||
        resource != D3DRTYPE_TEXTURE) {
        return D3DERR_INVALIDCALL;
    }
    // Formats whose size per pixel DdsBitsPerPixel does not know are unavailable, the same rule
    // CreateTexture applies, so the answer and the creation never disagree.
    return device.refusedFormats.count(format) != 0 ||
                   ravelstone::DdsBitsPerPixel(static_cast<ravelstone::D3dFormat>(format)) == 0
               ? D3DERR_NOTAVAILABLE
               : D3D_OK;
}

IDirect3D9Vtbl MakeD3dTable() {
    IDirect3D9Vtbl table;
    FillWithTraps(&table);
    table.AddRef = &D3dAddRef;
    table.Release = &D3dRelease;
    table.CheckDeviceFormat = &D3dCheckDeviceFormat;
    return table;
}

const IDirect3D9Vtbl kD3dTable = MakeD3dTable();

HRESULT STDMETHODCALLTYPE DeviceGetDirect3D(IDirect3DDevice9* d, IDirect3D9** out) {
    *out = &Owner(d).impl().d3d;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceGetCreationParameters(IDirect3DDevice9* d,
                                                      D3DDEVICE_CREATION_PARAMETERS* out) {
    *out = {};
    out->AdapterOrdinal = 0;
    out->DeviceType = D3DDEVTYPE_HAL;
    // The counter value is cast to an HWND; no real window has it.
    out->hFocusWindow = reinterpret_cast<HWND>(Owner(d).impl().generation);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceGetDisplayMode(IDirect3DDevice9*, UINT swapChain,
                                               D3DDISPLAYMODE* out) {
    *out = {1024, 768, 60, D3DFMT_X8R8G8B8};
    return swapChain == 0 ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE DeviceGetDeviceCaps(IDirect3DDevice9* d, D3DCAPS9* out) {
    RecordingDevice& device = Owner(d);
    ++device.capsQueries;
    *out = {};
    out->TextureCaps = device.textureCaps;
    out->MaxTextureWidth = 16384;
    out->MaxTextureHeight = 16384;
    return D3D_OK;
}

// Counts the halvings until both sides reach 1, each side stopping at 1. For example, 256x256
// gives 9 levels, and 40x24 goes 20x12, 10x6, 5x3, 2x1, 1x1, which is 6 levels.
UINT FullChain(UINT width, UINT height) {
    UINT levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

// Declared ahead of its definition because MakeDeviceTable below needs its address.
HRESULT STDMETHODCALLTYPE DeviceCreateTexture(IDirect3DDevice9* d, UINT width, UINT height,
                                              UINT levels, DWORD usage, D3DFORMAT format,
                                              D3DPOOL pool, IDirect3DTexture9** out,
                                              HANDLE* shared);

HRESULT STDMETHODCALLTYPE DeviceUpdateTexture(IDirect3DDevice9* d, IDirect3DBaseTexture9* source,
                                              IDirect3DBaseTexture9* destination) {
    const bool injected = faults::Fail("IDirect3DDevice9::UpdateTexture");
    faults::Uncounted own;
    RecordingDevice& device = Owner(d);
    auto* from = reinterpret_cast<IDirect3DTexture9*>(source);
    auto* to = reinterpret_cast<IDirect3DTexture9*>(destination);
    // A texture this device did not create gets -1, and the call is refused after being recorded.
    const int s = device.IndexOf(from);
    const int t = device.IndexOf(to);
    device.updates.push_back({s, t});
    if (injected || device.failUpdate || s < 0 || t < 0) {
        ++device.refusedCalls;
        return D3DERR_INVALIDCALL;
    }
    TextureRecord& a = device.textures[static_cast<std::size_t>(s)];
    TextureRecord& b = device.textures[static_cast<std::size_t>(t)];
    // Mirrors the real rule: the source is in system memory, the destination in the default pool,
    // and both have the same format, level count and size.
    if (a.pool != D3DPOOL_SYSTEMMEM || b.pool != D3DPOOL_DEFAULT || a.format != b.format ||
        a.levels != b.levels || a.width != b.width || a.height != b.height) {
        ++device.refusedCalls;
        return D3DERR_INVALIDCALL;
    }
    // Every level's bytes are copied at once, so a test can compare the destination's levels
    // directly with the staging texture's levels.
    b.bits = a.bits;
    return D3D_OK;
}

IDirect3DDevice9Vtbl MakeDeviceTable() {
    IDirect3DDevice9Vtbl table;
    FillWithTraps(&table);
    table.AddRef = &DeviceAddRef;
    table.Release = &DeviceRelease;
    table.CreateTexture = &DeviceCreateTexture;
    table.UpdateTexture = &DeviceUpdateTexture;
    table.GetDirect3D = &DeviceGetDirect3D;
    table.GetCreationParameters = &DeviceGetCreationParameters;
    table.GetDisplayMode = &DeviceGetDisplayMode;
    table.GetDeviceCaps = &DeviceGetDeviceCaps;
    return table;
}

const IDirect3DDevice9Vtbl kDeviceTable = MakeDeviceTable();

HRESULT STDMETHODCALLTYPE DeviceCreateTexture(IDirect3DDevice9* d, UINT width, UINT height,
                                              UINT levels, DWORD usage, D3DFORMAT format,
                                              D3DPOOL pool, IDirect3DTexture9** out,
                                              HANDLE* shared) {
    const bool injected = faults::Fail("IDirect3DDevice9::CreateTexture");
    faults::Uncounted own;
    RecordingDevice& device = Owner(d);
    const int number = static_cast<int>(device.textures.size());
    const auto dformat = static_cast<ravelstone::D3dFormat>(format);
    // Refused creations include any usage flags, shared handles, a zero size or a size over 16384,
    // refused or unknown formats, the chosen creation number, and an injected fault; *out is never
    // written in these cases.
    if (out == nullptr || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        usage != 0 || shared != nullptr || device.refusedFormats.count(format) != 0 ||
        ravelstone::DdsBitsPerPixel(dformat) == 0 || number == device.failCreationNumber ||
        injected) {
        ++device.refusedCalls;
        // Refused creations still count, so a test can see the attempt.
        device.textures.push_back({width, height, 0, format, pool, 0, 0, {}, {}, {}, {}, {}, {}});
        device.impl().interfaces.push_back(nullptr);
        return D3DERR_INVALIDCALL;
    }
    // A level count of 0 asks for the full chain, and the reference count starts at 1 for the
    // creator.
    TextureRecord r{width,  height, levels == 0 ? FullChain(width, height) : levels,
                    format, pool,   1,
                    0,      {},     {},
                    {},     {},     {},
                    {}};
    UINT w = width;
    UINT h = height;
    for (UINT level = 0; level < r.levels; ++level) {
        // For 256x256 A8R8G8B8 the layout is 1024 bytes per row over 256 rows, and extraPitch is
        // added to each row's pitch.
        const ravelstone::DdsLayout layout = ravelstone::DdsLevelLayout(dformat, w, h);
        const UINT pitch = static_cast<UINT>(layout.rowBytes) + device.extraPitch;
        r.levelWidth.push_back(w);
        r.levelHeight.push_back(h);
        r.pitch.push_back(pitch);
        r.rows.push_back(static_cast<UINT>(layout.rows));
        // Fresh levels hold a pattern, so a level nobody wrote is told from one written.
        r.bits.emplace_back(std::size_t{pitch} * layout.rows, static_cast<std::uint8_t>(0xCD));
        r.locked.push_back(false);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    device.textures.push_back(std::move(r));
    auto fake = std::make_unique<FakeTexture>();
    // The C interface stores a non-const table pointer, but the table is never written through it.
    fake->lpVtbl = const_cast<IDirect3DTexture9Vtbl*>(&kTextureTable);
    fake->owner = &device;
    fake->index = number;
    *out = fake.get();
    device.impl().interfaces.push_back(std::move(fake));
    return D3D_OK;
}

} // namespace

// The back-pointers refer to this object; copying is deleted, so no copy can carry pointers to
// another device.
RecordingDevice::RecordingDevice() : impl_(std::make_unique<Impl>()) {
    impl_->device.lpVtbl = const_cast<IDirect3DDevice9Vtbl*>(&kDeviceTable);
    impl_->device.owner = this;
    impl_->d3d.lpVtbl = const_cast<IDirect3D9Vtbl*>(&kD3dTable);
    impl_->d3d.owner = this;
}

RecordingDevice::~RecordingDevice() = default;

IDirect3DDevice9* RecordingDevice::device() {
    return &impl_->device;
}

int RecordingDevice::IndexOf(IDirect3DTexture9* texture) const {
    for (std::size_t i = 0; i < impl_->interfaces.size(); ++i) {
        // A null texture never matches, even though refused creations store null entries.
        if (impl_->interfaces[i].get() == texture && texture != nullptr) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int RecordingDevice::LockedLevels() const {
    int locked = 0;
    for (const TextureRecord& r : textures) {
        for (bool l : r.locked) {
            locked += l ? 1 : 0;
        }
    }
    return locked;
}

// Every refusal and setting returns to its default, and the device gets a new generation. Clearing
// interfaces destroys every FakeTexture, so any texture pointer a test still holds is no longer
// valid.
void RecordingDevice::Reset() {
    refusedFormats.clear();
    failCreationNumber = -1;
    failLockNumber = -1;
    failUpdate = false;
    extraPitch = 0;
    textureCaps = D3DPTEXTURECAPS_MIPMAP;
    impl_->generation = Impl::NextGeneration();
    textures.clear();
    locks.clear();
    unlocks = 0;
    refusedCalls = 0;
    updates.clear();
    formatQueries = 0;
    capsQueries = 0;
    impl_->interfaces.clear();
}

// Refused creations have zero references and never count.
int RecordingDevice::LiveTextures() const {
    int live = 0;
    for (const TextureRecord& r : textures) {
        live += r.references > 0 ? 1 : 0;
    }
    return live;
}

} // namespace fake
