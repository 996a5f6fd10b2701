// A one-level DXT1 2048x2048 DDS file, created on a real device by
// D3DXCreateTextureFromFileInMemoryEx: once by the library alone, once through Ravelstone's hook.
// Each time is measured until the texture is ready for use: creation, PreLoad and the device's
// event query.
#include <cstdio>
#include <cstring>

#include <d3d9.h>
#include <d3dx9tex.h>
#include <windows.h>

#include "demo/demo_sections.h"

namespace demo {

namespace {

// Both sides are 2048 pixels. A full chain down to 1x1 has 12 levels, so a one-level file leaves
// 11 for the library to make.
constexpr UINT kSize = 2048;

using CreateTextureEx = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, UINT, UINT, UINT,
                                         DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR,
                                         D3DXIMAGE_INFO*, PALETTEENTRY*, IDirect3DTexture9**);

// A DDS file of one DXT1 level: colour bands that change from block to block.
std::vector<std::uint8_t> OneLevelDxt1(UINT size) {
    // A DXT1 block covers 4x4 pixels in 8 bytes. At 2048 that gives 512 blocks a side and
    // 512*512*8 = 2,097,152 payload bytes after the 128-byte header.
    const UINT blocks = size / 4;
    std::vector<std::uint8_t> file(128 + blocks * blocks * 8);
    // Writes a 32-bit value at a header offset in the machine's byte order.
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], &v, 4); };
    std::memcpy(&file[0], "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    put(12, size);
    put(16, size);
    put(20, blocks * blocks * 8);
    put(76, 32);
    put(80, 0x4); // FourCC
    std::memcpy(&file[84], "DXT1", 4);
    put(108, 0x1000); // a texture
    std::uint8_t* block = &file[128];
    for (UINT y = 0; y < blocks; ++y) {
        for (UINT x = 0; x < blocks; ++x, block += 8) {
            // For x up to 511, x>>4 runs 0..31 and fills the top five bits, and y>>3 fills the
            // middle bits. The low five bits are always set, so c0 changes every 16 blocks across
            // and every 8 down.
            const std::uint16_t c0 =
                static_cast<std::uint16_t>(((x >> 4) << 11) | ((y >> 3) << 5) | 0x1F);
            const std::uint16_t c1 = static_cast<std::uint16_t>(((y >> 4) << 11) | (x & 0x1F));
            std::memcpy(block, &c0, 2);
            std::memcpy(block + 2, &c1, 2);
            // Mixes both block coordinates so neighbouring blocks get different index patterns.
            const std::uint32_t indices = 0x1B1B1B1Bu ^ (x * 0x9E3779B9u) ^ y;
            std::memcpy(block + 4, &indices, 4);
        }
    }
    return file;
}

std::int64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Multiplies by 1000 before dividing to keep sub-millisecond precision. For example, 30000 ticks
// at a frequency of 10,000,000 give 3.0 ms.
double Milliseconds(std::int64_t ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks * 1000) / static_cast<double>(frequency.QuadPart);
}

// Only three formats get a name; any other prints a generic label.
const char* FormatName(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_DXT1:
        return "DXT1";
    case D3DFMT_A8R8G8B8:
        return "A8R8G8B8";
    case D3DFMT_X8R8G8B8:
        return "X8R8G8B8";
    default:
        return "another format";
    }
}

} // namespace

// The file is built once here, so both creations read identical bytes and building it is never
// timed.
TextureDemo::TextureDemo() : file_(OneLevelDxt1(kSize)) {
    // The style lacks WS_VISIBLE, so the window is never shown.
    HWND window = CreateWindowA("STATIC", "stand-in game", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                nullptr, nullptr, nullptr, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS present{};
    present.Windowed = TRUE;
    present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present.hDeviceWindow = window;
    // On any failure device_ is left null, and CreateOnce checks for that before doing anything.
    if (d3d == nullptr ||
        FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED |
                                     D3DCREATE_FPU_PRESERVE,
                                 &present, &device_))) {
        std::printf("   no Direct3D 9 device here: the texture parts are left out\n");
        device_ = nullptr;
    }
}

double TextureDemo::CreateOnce(const char* label) {
    HMODULE d3dx = LoadLibraryA("d3dx9_43.dll");
    auto create = reinterpret_cast<CreateTextureEx>(
        d3dx != nullptr
            ? reinterpret_cast<void*>(GetProcAddress(d3dx, "D3DXCreateTextureFromFileInMemoryEx"))
            : nullptr);
    if (device_ == nullptr || create == nullptr) {
        std::printf("   %s: no device or no d3dx9_43.dll\n", label);
        return 0;
    }
    // If the query cannot be created, ready stays null and the wait below is skipped. The time
    // then covers only creation and PreLoad.
    IDirect3DQuery9* ready = nullptr;
    device_->CreateQuery(D3DQUERYTYPE_EVENT, &ready);
    D3DXIMAGE_INFO info{};
    IDirect3DTexture9* texture = nullptr;
    // Timing starts just before creation and ends once the device has finished. PreLoad pushes the
    // managed texture to the device, and the event query marks when the queued work is done.
    const std::int64_t start = Ticks();
    const HRESULT hr = create(device_, file_.data(), static_cast<UINT>(file_.size()), D3DX_DEFAULT,
                              D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                              D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture);
    if (SUCCEEDED(hr)) {
        texture->PreLoad();
        if (ready != nullptr) {
            ready->Issue(D3DISSUE_END);
            // Spins while GetData returns S_FALSE. D3DGETDATA_FLUSH makes the driver submit queued
            // commands, so the loop can finish.
            while (ready->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
            }
        }
    }
    // A failed creation is still timed, but only its error is printed.
    const double ms = Milliseconds(Ticks() - start);
    if (FAILED(hr)) {
        std::printf("   %s: failed, 0x%08lX\n", label, static_cast<unsigned long>(hr));
    } else {
        // Width, height and levels were passed as D3DX_DEFAULT, so the level count and top-level
        // format show what the creation path produced.
        D3DSURFACE_DESC top{};
        texture->GetLevelDesc(0, &top);
        std::printf("   %s: %ux%u %s, %lu levels, ready in %.1f ms\n", label, top.Width, top.Height,
                    FormatName(top.Format), texture->GetLevelCount(), ms);
        texture->Release();
    }
    if (ready != nullptr) {
        ready->Release();
    }
    // Returns 0 when there is no device or function. CreateThroughRavelstone treats 0 as having no
    // measurement.
    return ms;
}

void TextureDemo::MeasureLibraryAlone() {
    std::printf("   file: DDS, DXT1 %ux%u, one level (the library must make the other 11)\n", kSize,
                kSize);
    // Kept so the later creation through the hook can be compared with it.
    libraryMs_ = CreateOnce("D3DXCreateTextureFromFileInMemoryEx, library alone");
}

void TextureDemo::CreateThroughRavelstone() {
    const double ms = CreateOnce("D3DXCreateTextureFromFileInMemoryEx, through Ravelstone");
    // The ratio is printed only when both timings exist. For example, 120 ms alone and 30 ms
    // through the hook prints 4.0.
    if (ms > 0 && libraryMs_ > 0) {
        std::printf("   %.1f times the library's speed\n", libraryMs_ / ms);
    }
}

} // namespace demo
