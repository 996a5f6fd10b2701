// DDS files loaded three ways on one real device, side by side in one run, each until the
// texture is ready for use (creation, upload, PreLoad, then an event query waited on):
//   hooked  - the hooked D3DXCreateTextureFromFileInMemoryEx (Ravelstone's own path);
//   library - the extension library alone (the hook's trampoline);
//   floor   - a bare CreateTexture, one lock and copy per level and PreLoad: no parsing at all.
// Then a breakdown of each kind of converted file, step by step.
//
// Run under Wine: scripts/wine-run.sh build/win32/bin/texture_load_bench.exe [repetitions [name
// part]]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/win32/load_timing.h"
#include "host/unique_resource.h"
#include "ravelstone/texture/copy_rows.h"
#include "ravelstone/texture/dds_file.h"
#include "ravelstone/texture/imaging.h"
#include "ravelstone/texture/level0_convert.h"
#include "ravelstone/texture/parallel_loop.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_hooks.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/real_device.h"

namespace {

using namespace ravelstone;
using namespace ravelstone::d3dfmt;
using namespace benchload;

// The floor builds what the own path builds: the file's format for full chains, else A8R8G8B8.
void PrepareFloorFor(const std::vector<std::uint8_t>& file) {
    DdsHeader header;
    std::memcpy(&header, file.data() + 4, sizeof header);
    const D3dFormat format = DdsFormatFromPixelFormat(header.pixelFormat);
    const bool converted = format == kR8G8B8 || header.mipMapCount <= 1;
    PrepareFloor(file, converted ? kA8R8G8B8 : format);
}

struct FileCase {
    const char* name;
    testdds::Shape shape;
};

// The steps of a converting builder's managed-pool path for a file whose level 0 is written
// straight into the locked level.
void Breakdown(IDirect3DDevice9* device, const std::vector<std::uint8_t>& bytes,
               const char* writeStep) {
    LONGLONG t = Now();
    auto lap = [&t](const char* step) {
        const LONGLONG now = Now();
        std::printf("  %-28s %8.3f ms\n", step, Milliseconds(now - t));
        t = now;
    };
    DdsFile file;
    ParseDdsFile(bytes.data(), bytes.size(), &file);
    const DxtLevel0 dxt(file.header, file.payload);
    const Rgb24Level0 rgb24(file.header, file.payload);
    const Level0Source& level0 = IsDxtFormat(DdsFormatFromPixelFormat(file.header.pixelFormat))
                                     ? static_cast<const Level0Source&>(dxt)
                                     : rgb24;
    lap("parse");
    host::ComPtr<IDirect3DTexture9> texture;
    device->CreateTexture(file.header.width, file.header.height, 0, 0, D3DFMT_A8R8G8B8,
                          D3DPOOL_MANAGED, texture.put(), nullptr);
    lap("texture creation");
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
    if (!level0.FitsPitch(static_cast<std::size_t>(locked.Pitch))) {
        std::printf("  (level 0 does not fit the locked pitch %d)\n", locked.Pitch);
        texture->UnlockRect(0);
        return;
    }
    lap("lock level 0");
    level0.WriteInto(static_cast<std::uint8_t*>(locked.pBits),
                     static_cast<std::size_t>(locked.Pitch));
    lap(writeStep);
    host::ComPtr<IWICBitmap> bitmap = host::ComPtr<IWICBitmap>::Attach(
        WrapPixelsAsBitmap(locked.pBits, file.header.width, file.header.height, locked.Pitch));
    texture->UnlockRect(0);
    lap("bitmap wrap, unlock");
    // The mip loop of GenerateMipsWithWic, timed per level.
    IWICImagingFactory* factory = ImagingFactory();
    host::ComPtr<IWICBitmap> current;
    for (DWORD level = 1; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(level, &desc);
        host::ComPtr<IWICBitmapScaler> scaler;
        factory->CreateBitmapScaler(scaler.put());
        scaler->Initialize(current ? current.get() : bitmap.get(), desc.Width, desc.Height,
                           WICBitmapInterpolationModeLinear);
        host::ComPtr<IWICBitmap> next;
        factory->CreateBitmapFromSource(scaler.get(), WICBitmapCacheOnLoad, next.put());
        current = std::move(next);
        texture->LockRect(level, &locked, nullptr, D3DLOCK_DISCARD);
        host::ComPtr<IWICBitmapLock> lock;
        const WICRect all = {0, 0, static_cast<INT>(desc.Width), static_cast<INT>(desc.Height)};
        current->Lock(&all, WICBitmapLockRead, lock.put());
        UINT stride = 0, size = 0;
        BYTE* data = nullptr;
        lock->GetStride(&stride);
        lock->GetDataPointer(&size, &data);
        CopyRows(locked.pBits, locked.Pitch, data, stride, desc.Width * 4, desc.Height);
        texture->UnlockRect(level);
        char step[64];
        std::snprintf(step, sizeof step, "mip level %lu (%ux%u)", level, desc.Width, desc.Height);
        lap(step);
    }
    texture->PreLoad();
    WaitForDevice(device);
    lap("upload (PreLoad, wait)");
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    testtexture::RealDevice device;
    if (!ReadyToMeasure(device.get(), device.failure())) {
        return 1;
    }

    const FileCase files[] = {
        {"DXT1 2048x2048 full chain", {kDxt1, 2048, 2048, 12}},
        {"DXT5 2048x2048 full chain", {kDxt5, 2048, 2048, 12}},
        {"A8R8G8B8 1024x1024 full chain", {kA8R8G8B8, 1024, 1024, 11}},
        {"DXT1 2048x2048 one level", {kDxt1, 2048, 2048, 1}},
        {"24-bit 1024x1024 one level", {kR8G8B8, 1024, 1024, 1}},
    };
    std::printf("median of %d loads each, until the texture is ready (ms); hardware threads %u\n",
                repetitions, HardwareConcurrency);
    std::printf("%-32s %-8s %9s %9s %9s %14s %14s\n", "file", "pool", "hooked", "library", "floor",
                "hooked/floor", "library/hooked");
    const char* only = argc > 2 ? argv[2] : ""; // a part of the file names to measure
    for (const FileCase& f : files) {
        if (std::strstr(f.name, only) == nullptr) {
            continue;
        }
        const std::vector<std::uint8_t> file = testdds::MakeFile(f.shape);
        PrepareFloorFor(file);
        for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_DEFAULT}) {
            const Loader loaders[3] = {LoadHooked, LoadLibraryAlone, LoadFloor};
            double m[3];
            MeasureSideBySide(device.get(), file, pool, repetitions, loaders, 3, m);
            const double hooked = m[0];
            const double library = m[1];
            const double floor = m[2];
            std::printf("%-32s %-8s %9.2f %9.2f %9.2f %14.2f %14.2f\n", f.name,
                        pool == D3DPOOL_MANAGED ? "managed" : "default", hooked, library, floor,
                        hooked / floor, library / hooked);
        }
    }
    std::printf("\nbreakdown, DXT1 2048x2048 one level, managed pool:\n");
    Breakdown(device.get(), testdds::MakeFile({kDxt1, 2048, 2048, 1}), "decode into level 0");
    std::printf("\nbreakdown, 24-bit 1024x1024 one level, managed pool:\n");
    Breakdown(device.get(), testdds::MakeFile({kR8G8B8, 1024, 1024, 1}), "convert into level 0");
    return 0;
}
