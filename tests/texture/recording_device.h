// A Direct3D 9 device and its textures that record what the texture builders do with them:
// creations, locks with their flags, unlocks, UpdateTexture calls, references and PreLoad calls.
// It can refuse formats, creations, locks and UpdateTexture. Textures keep their level memory
// after their last release, so a test can still look at what was written.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace fake {

struct TextureRecord {
    UINT width;
    UINT height;
    UINT levels;
    D3DFORMAT format;
    D3DPOOL pool;
    long references;
    int preLoads;
    std::vector<UINT> levelWidth;
    std::vector<UINT> levelHeight;
    std::vector<UINT> pitch;
    std::vector<UINT> rows; // rows of blocks for DXT formats
    std::vector<std::vector<std::uint8_t>> bits;
    std::vector<bool> locked;
};

struct LockRecord {
    int texture;
    UINT level;
    DWORD flags;
};

struct UpdateRecord {
    int source;
    int destination;
};

class RecordingDevice {
public:
    RecordingDevice();
    ~RecordingDevice();
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;

    IDirect3DDevice9* device();

    // Refusals.
    std::set<D3DFORMAT> refusedFormats;
    int failCreationNumber = -1; // 0-based index of the creation to refuse
    int failLockNumber = -1;     // 0-based index of the lock to refuse
    bool failUpdate = false;
    // Bytes added to every row's pitch, so that locked pitches differ from the data's rows.
    UINT extraPitch = 0;
    // The rules the device reports: CheckDeviceFormat answers D3DERR_NOTAVAILABLE for the
    // refused formats (and formats without a known size per pixel), GetDeviceCaps these caps.
    DWORD textureCaps = D3DPTEXTURECAPS_MIPMAP;

    // What happened.
    std::vector<TextureRecord> textures;
    std::vector<LockRecord> locks;
    int unlocks = 0;
    int refusedCalls = 0;
    std::vector<UpdateRecord> updates;
    int formatQueries = 0; // CheckDeviceFormat calls
    int capsQueries = 0;   // GetDeviceCaps calls

    // The index of a texture interface this device handed out, or -1.
    int IndexOf(IDirect3DTexture9* texture) const;
    // Textures still holding references.
    int LiveTextures() const;
    // Levels locked and not unlocked.
    int LockedLevels() const;
    // Forgets every texture, record and refusal; afterwards the device reports other creation
    // parameters, as a device made anew would, so that nothing remembered about it applies.
    void Reset();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace fake
