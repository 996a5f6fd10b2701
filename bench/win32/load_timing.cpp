/*
 * Times a texture load on a Direct3D 9 device in three ways: through the D3DX export once the
 * hooks are in, through the real D3DX function alone, and as a floor that creates the texture and
 * copies a prepared mip chain into it. ReadyToMeasure must succeed before LoadHooked is used, and
 * PrepareFloor must run before LoadFloor, since both read state kept in this file. TimeOne times
 * one load up to the point the device has drained its work. MeasureSideBySide rotates the loaders
 * round by round and turns the ticks into medians and minimums in milliseconds.
 */
#include "bench/win32/load_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/unique_resource.h"
#include "ravelstone/core/cpu_features.h"
#include "ravelstone/core/settings.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/texture/copy_rows.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_hooks.h"

namespace benchload {

using namespace ravelstone;

namespace {

// Counter frequency, read once by Milliseconds; zero means not yet read.
LONGLONG g_frequency = 0;
// The D3DX export taken after a committed hook transaction; LoadHooked calls it without a null
// check.
CreateTextureFromMemoryExFunction g_hooked = nullptr;
// Format, top-level size and the whole mip chain's bytes, built by PrepareFloor for LoadFloor.
FloorSource g_floor;

} // namespace

LONGLONG Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// For example, 3,000,000 ticks at 10,000,000 ticks per second gives 300 ms.
double Milliseconds(LONGLONG ticks) {
    if (g_frequency == 0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        g_frequency = frequency.QuadPart;
    }
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_frequency);
}

std::string LoadAverage() {
    char text[128] = {};
    FILE* file = std::fopen("Z:\\proc\\loadavg", "r");
    if (file == nullptr) {
        return "unknown";
    }
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    std::string average = read ? text : "unknown";
    // The first three fields: the 1, 5 and 15 minute averages.
    std::size_t end = 0;
    // Each pass moves past one more space, so "0.52 0.58 0.59 1/467 12345" is cut to "0.52 0.58
    // 0.59"; with fewer than three spaces the whole line is returned.
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
        end = average.find(' ', end + (field == 0 ? 0 : 1));
    }
    return end == std::string::npos ? average : average.substr(0, end);
}

void WaitForDevice(IDirect3DDevice9* device) {
    host::ComPtr<IDirect3DQuery9> query;
    // Without a query there is nothing to wait on, so the time then covers only the calls.
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, query.put()))) {
        return;
    }
    query->Issue(D3DISSUE_END);
    BOOL done = FALSE;
    // Spins while the event is pending; any other result, including a failure, ends the wait.
    while (query->GetData(&done, sizeof done, D3DGETDATA_FLUSH) == S_FALSE) {
    }
}

bool ReadyToMeasure(IDirect3DDevice9* device, const std::string& deviceFailure) {
    if (device == nullptr) {
        std::printf("no device: %s\n", deviceFailure.c_str());
        return false;
    }
    // Every hook goes into one transaction, as in the load step; a nonzero result is a failure.
    if (detour::BeginHookTransaction() != 0) {
        std::printf("no hook transaction\n");
        return false;
    }
    InstallTextureHooks(Settings::ReadAtStart());
    CreateImagingFactory();
    // The choices the load step makes, so that the processor's fastest variants are measured.
    SelectRgb24Converter(HasSsse3());
    SelectDxtRowDecoders(HasSsse3());
    // RealCreateTextureFromFileInMemoryEx is checked too, because LoadLibraryAlone calls it
    // directly.
    if (detour::CommitHookTransaction() == 0 && RealCreateTextureFromFileInMemoryEx != nullptr) {
        g_hooked = reinterpret_cast<CreateTextureFromMemoryExFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("d3dx9_43.dll"),
                                                   "D3DXCreateTextureFromFileInMemoryEx")));
    }
    if (g_hooked == nullptr) {
        std::printf("hooks not installed\n");
        return false;
    }
    return true;
}

HRESULT LoadHooked(IDirect3DDevice9* device, const std::vector<std::uint8_t>& file, D3DPOOL pool,
                   IDirect3DTexture9** out) {
    return g_hooked(device, file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                    D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                    nullptr, out);
}

HRESULT LoadLibraryAlone(IDirect3DDevice9* device, const std::vector<std::uint8_t>& file,
                         D3DPOOL pool, IDirect3DTexture9** out) {
    const HRESULT hr = RealCreateTextureFromFileInMemoryEx(
        device, file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
        D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
        out);
    // PreLoad is called only on success, matching the PreLoad that LoadFloor does before it
    // returns.
    if (SUCCEEDED(hr) && *out != nullptr) {
        (*out)->PreLoad();
    }
    return hr;
}

void PrepareFloor(const std::vector<std::uint8_t>& file, D3dFormat format) {
    DdsHeader header;
    // The header is copied from byte 4 onward, so the file must be at least that long plus the
    // header; this is not checked.
    std::memcpy(&header, file.data() + 4, sizeof header);
    std::uint64_t total = 0;
    // Adds up the size of each level from the top one down to 1x1, so the chain covers every mip
    // level.
    for (std::uint32_t w = header.width, h = header.height;;
         w = DdsNextLevelExtent(w), h = DdsNextLevelExtent(h)) {
        total += DdsLevelLayout(format, w, h).Size();
        if (w == 1 && h == 1) {
            break;
        }
    }
    g_floor = {format, header.width, header.height, std::vector<std::uint8_t>(total)};
    const std::size_t payload =
        file.size() > kDdsPayloadOffset ? file.size() - kDdsPayloadOffset : 0;
    // Repeats the file's payload bytes to fill the chain; a file with no payload leaves the chain
    // all zeros.
    for (std::size_t i = 0; i < total && payload != 0; ++i) {
        g_floor.chain[i] = file[kDdsPayloadOffset + i % payload];
    }
}

HRESULT LoadFloor(IDirect3DDevice9* device, const std::vector<std::uint8_t>&, D3DPOOL pool,
                  IDirect3DTexture9** out) {
    const auto format = static_cast<D3DFORMAT>(g_floor.format);
    host::ComPtr<IDirect3DTexture9> texture;
    host::ComPtr<IDirect3DTexture9> staging;
    if (FAILED(device->CreateTexture(g_floor.width, g_floor.height, 0, 0, format, pool,
                                     texture.put(), nullptr))) {
        return E_FAIL;
    }
    // A default-pool texture cannot be locked, so the levels are filled in a system-memory copy
    // and then sent across with UpdateTexture.
    if (pool == D3DPOOL_DEFAULT &&
        FAILED(device->CreateTexture(g_floor.width, g_floor.height, 0, 0, format, D3DPOOL_SYSTEMMEM,
                                     staging.put(), nullptr))) {
        return E_FAIL;
    }
    IDirect3DTexture9* filled = staging ? staging.get() : texture.get();
    std::size_t position = 0;
    std::uint32_t w = g_floor.width;
    std::uint32_t h = g_floor.height;
    // A level count of 0 in CreateTexture asks for the full chain; a chain that runs out before
    // the last level makes the load fail.
    for (DWORD level = 0; level < filled->GetLevelCount(); ++level) {
        const DdsLayout layout = DdsLevelLayout(g_floor.format, w, h);
        if (position + layout.Size() > g_floor.chain.size()) {
            return E_FAIL;
        }
        D3DLOCKED_RECT locked;
        if (FAILED(filled->LockRect(level, &locked, nullptr, 0))) {
            return E_FAIL;
        }
        CopyRows(locked.pBits, locked.Pitch, g_floor.chain.data() + position, layout.rowBytes,
                 layout.rowBytes, layout.rows);
        filled->UnlockRect(level);
        position += layout.Size();
        w = DdsNextLevelExtent(w);
        h = DdsNextLevelExtent(h);
    }
    if (staging && FAILED(device->UpdateTexture(staging.get(), texture.get()))) {
        return E_FAIL;
    }
    texture->PreLoad();
    *out = texture.detach();
    return S_OK;
}

LONGLONG TimeOne(Loader load, IDirect3DDevice9* device, const std::vector<std::uint8_t>& file,
                 D3DPOOL pool) {
    IDirect3DTexture9* texture = nullptr;
    const LONGLONG start = Now();
    // A failed load returns -1, which MeasureSideBySide reports as a failed way.
    if (FAILED(load(device, file, pool, &texture)) || texture == nullptr) {
        return -1;
    }
    // The timer stops only after the device has finished, so upload work counts too; the Release
    // comes after the stop.
    WaitForDevice(device);
    const LONGLONG elapsed = Now() - start;
    texture->Release();
    return elapsed;
}

void MeasureSideBySide(IDirect3DDevice9* device, const std::vector<std::uint8_t>& file,
                       D3DPOOL pool, int repetitions, const Loader* loaders, int ways,
                       double* medians, double* minimums, double budgetMilliseconds) {
    std::vector<std::vector<LONGLONG>> times(static_cast<std::size_t>(ways));
    LONGLONG spent = 0; // by the first way
    const int most = repetitions * 10;
    // Runs at least the requested rounds, then keeps going, up to ten times as many, while the
    // first way's total time is still under the budget.
    for (int i = 0; i < repetitions || (i < most && Milliseconds(spent) < budgetMilliseconds);
         ++i) {
        // Each way takes each place in the order in turn: the load that comes first after
        // another file pays for what that one left behind (the device freeing its textures).
        for (int step = 0; step < ways; ++step) {
            // With three ways, round 1 runs them in the order 1, 2, 0.
            const int way = (i + step) % ways;
            const LONGLONG t = TimeOne(loaders[way], device, file, pool);
            times[way].push_back(t);
            spent += way == 0 && t > 0 ? t : 0;
        }
    }
    for (int way = 0; way < ways; ++way) {
        std::vector<LONGLONG>& t = times[way];
        std::sort(t.begin(), t.end());
        // Any -1 sorts to the front, so one failed load marks that way's median and minimum as -1.
        const bool failed = t.front() < 0;
        medians[way] = failed ? -1 : Milliseconds(t[t.size() / 2]);
        if (minimums != nullptr) {
            minimums[way] = failed ? -1 : Milliseconds(t.front());
        }
    }
}

} // namespace benchload
