// Malformed and truncated DDS files through the hooks, each placed so that it ends where an
// inaccessible page begins: the own path must read nothing past the file and hand the call on
// to the library (played by a recording function) instead. Each case runs in its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ravelstone/detour/detour.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_hooks.h"
#include "testhost/text_file.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/guarded_buffer.h"
#include "tests/texture/recording_device.h"

namespace ravelstone {
namespace {

using namespace d3dfmt;
using testtexture::GuardedBuffer;

int g_library = 0;

HRESULT WINAPI RefusingLibrary(IDirect3DDevice9*, const void*, UINT) {
    ++g_library;
    return D3DERR_INVALIDCALL;
}

HRESULT WINAPI RefusingLibraryEx(IDirect3DDevice9*, const void*, UINT, UINT, UINT, UINT, DWORD,
                                 D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR, D3DXIMAGE_INFO*,
                                 PALETTEENTRY*, IDirect3DTexture9**) {
    ++g_library;
    return D3DERR_INVALIDCALL;
}

HRESULT WINAPI RefusingPlain(IDirect3DDevice9* d, const void* s, UINT n, IDirect3DTexture9**) {
    return RefusingLibrary(d, s, n);
}

void UseRefusingLibrary() {
    RealCreateTextureFromFileInMemory = &RefusingPlain;
    RealCreateTextureFromFileInMemoryEx = &RefusingLibraryEx;
}

// Loads one file through both handlers, with the device taking or refusing the file's format.
// Returns how many textures stayed referenced (the caller's own included).
struct Outcome {
    HRESULT plain;
    HRESULT ex;
    int live;
};

Outcome LoadBoth(fake::RecordingDevice& device, const std::vector<std::uint8_t>& bytes) {
    GuardedBuffer file(bytes.data(), bytes.size());
    IDirect3DTexture9* a = nullptr;
    IDirect3DTexture9* b = nullptr;
    const HRESULT plain = CreateTextureFromMemoryHook(device.device(), file.data(),
                                                      static_cast<UINT>(file.size()), &a);
    const HRESULT ex = CreateTextureFromMemoryExHook(
        device.device(), file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
        D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
        nullptr, &b);
    const int live = device.LiveTextures();
    if (SUCCEEDED(plain)) {
        a->Release();
    }
    if (SUCCEEDED(ex)) {
        b->Release();
    }
    return {plain, ex, live};
}

class MalformedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::WriteTextFile("data/skse/plugins/.keep", "");
        UseRefusingLibrary();
        CreateImagingFactory();
    }
    fake::RecordingDevice device;
};

// Every length of each kind of file, from nothing to complete: below what the own path needs
// (the whole chain for uploads, level 0 for conversions) it fails and the library gets the
// call; from there on it builds the texture. Nothing is read past the end.
TEST_F(MalformedFiles, EveryTruncationFallsBackWithoutReadingPastTheFile) {
    const struct {
        const char* name;
        testdds::Shape shape;
        std::size_t needed; // bytes of file the own path needs; 0: never builds it
    } cases[] = {
        {"DXT1 full chain, decoded from level 0", {kDxt1, 16, 8, 5}, 128 + 64},
        {"DXT1 one level", {kDxt1, 20, 12, 1}, 128 + 5 * 3 * 8},
        {"DXT5 one level", {kDxt5, 8, 8, 1}, 128 + 4 * 16},
        {"24-bit", {kR8G8B8, 7, 5, 1}, 128 + 7 * 3 * 5},
        {"24-bit pitched", {kR8G8B8, 7, 5, 1, kDdsFlagPitch, 24}, 128 + 24 * 5},
        {"A8R8G8B8 full chain", {kA8R8G8B8, 8, 4, 4}, 128 + 4 * (32 + 8 + 2 + 1)},
        {"DX10", {kA8R8G8B8, 4, 4, 1, 0, 0, 0, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> whole = testdds::MakeFile(c.shape);
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            device.Reset();
            device.refusedFormats = {D3DFMT_R8G8B8};
            g_library = 0;
            const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + length);
            const Outcome o = LoadBoth(device, cut);
            const bool builds = c.needed != 0 && length >= c.needed;
            ASSERT_EQ(o.plain, builds ? S_OK : D3DERR_INVALIDCALL) << "length " << length;
            ASSERT_EQ(o.ex, builds ? S_OK : D3DERR_INVALIDCALL) << "length " << length;
            ASSERT_EQ(o.live, builds ? 2 : 0) << "length " << length;
            ASSERT_EQ(g_library != 0, !builds) << "length " << length;
        }
    }
}

// Headers that describe more than the file holds, or nothing sensible at all.
TEST_F(MalformedFiles, HeadersPromisingMoreThanTheFileFallBack) {
    struct Case {
        const char* name;
        testdds::Shape shape;
        std::size_t offset; // a header field to overwrite (file offset)
        std::uint32_t value;
        bool builds = false; // from the parts the header still describes rightly
    };
    const Case cases[] = {
        {"DXT1 4 billion wide", {kDxt1, 16, 16, 1}, 16, 0xFFFFFFFF},
        {"DXT1 4 billion high", {kDxt1, 16, 16, 1}, 12, 0xFFFFFFFF},
        {"DXT5 0 wide", {kDxt5, 16, 16, 1}, 16, 0},
        // Not the device's chain: decoded from level 0, the count never walked.
        {"DXT1 2^30 mip levels", {kDxt1, 16, 16, 5}, 28, 0x40000000, true},
        {"DXT1 4 billion mip levels", {kDxt1, 16, 16, 5}, 28, 0xFFFFFFFF, true},
        {"24-bit pitch 4 billion", {kR8G8B8, 16, 16, 1, kDdsFlagPitch, 48}, 20, 0xFFFFFFFF},
        {"24-bit pitch 2^31", {kR8G8B8, 16, 16, 1, kDdsFlagPitch, 48}, 20, 0x80000000},
        {"24-bit pitch shorter than a row", {kR8G8B8, 16, 16, 1, kDdsFlagPitch, 48}, 20, 47},
        {"24-bit pitch 0", {kR8G8B8, 16, 16, 1, kDdsFlagPitch, 48}, 20, 0},
        {"24-bit 65536 wide", {kR8G8B8, 16, 16, 1}, 16, 65536},
        {"A8R8G8B8 65536 high", {kA8R8G8B8, 16, 16, 5}, 12, 65536},
        {"RGB 32 bits, no known masks", {kA8R8G8B8, 16, 16, 5}, 92, 0x12345678},
        {"FourCC 0", {kDxt1, 16, 16, 5}, 84, 0},
        {"no pixel-format flags", {kDxt1, 16, 16, 5}, 80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> file = testdds::MakeFile(c.shape);
        std::memcpy(&file[c.offset], &c.value, 4);
        device.Reset();
        device.refusedFormats = {D3DFMT_R8G8B8};
        g_library = 0;
        const Outcome o = LoadBoth(device, file);
        EXPECT_EQ(o.plain, c.builds ? S_OK : D3DERR_INVALIDCALL);
        EXPECT_EQ(o.ex, c.builds ? S_OK : D3DERR_INVALIDCALL);
        EXPECT_EQ(o.live, c.builds ? 2 : 0);
    }
}

// Generated files: valid small files of each kind with header fields set to edge values and
// random lengths, loaded through the hooked library function (the library behind it played by
// the refusing function). The count comes from RS_MALFORMED_FILES (default 20,000).
TEST_F(MalformedFiles, GeneratedFilesThroughTheHookedFunction) {
    ASSERT_EQ(detour::BeginHookTransaction(), 0u);
    InstallTextureHooks(Settings::ReadAtStart());
    ASSERT_EQ(detour::CommitHookTransaction(), 0u);
    ASSERT_NE(RealCreateTextureFromFileInMemoryEx, nullptr);
    UseRefusingLibrary(); // the trampolines are no longer called
    auto hooked = reinterpret_cast<CreateTextureFromMemoryExFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("d3dx9_43.dll"), "D3DXCreateTextureFromFileInMemoryEx")));
    ASSERT_NE(hooked, nullptr);

    const char* setting = std::getenv("RS_MALFORMED_FILES");
    const long count = setting != nullptr ? std::atol(setting) : 20000;
    const testdds::Shape kinds[] = {
        {kDxt1, 16, 16, 5},   {kDxt1, 12, 20, 1}, {kDxt3, 8, 8, 4},
        {kDxt5, 8, 4, 1},     {kR8G8B8, 9, 7, 1}, {kR8G8B8, 8, 8, 1, kDdsFlagPitch, 30},
        {kA8R8G8B8, 4, 4, 3}, {kR5G6B5, 8, 8, 4}, {kL8, 16, 2, 5},
    };
    const std::uint32_t edges[] = {0,          1,          2,          3,          4,
                                   5,          7,          8,          16,         47,
                                   0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                   0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x31545844, 0x35545844};
    std::uint32_t state = 20261212;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    long built = 0;
    for (long i = 0; i < count; ++i) {
        testdds::Shape shape = kinds[next() % std::size(kinds)];
        shape.seed = next();
        std::vector<std::uint8_t> file = testdds::MakeFile(shape);
        // One to three header fields (offsets 8 to 124, on 4-byte steps) set to edge values.
        for (std::uint32_t k = 0, fields = 1 + next() % 3; k < fields; ++k) {
            const std::size_t offset = 8 + 4 * (next() % 30);
            const std::uint32_t value =
                next() % 4 == 0 ? next() * 2654435761u : edges[next() % std::size(edges)];
            std::memcpy(&file[offset], &value, 4);
        }
        if (next() % 2 == 0) {
            file.resize(next() % (file.size() + 1));
        }
        device.Reset();
        GuardedBuffer guarded(file.data(), file.size());
        IDirect3DTexture9* texture = nullptr;
        const HRESULT hr =
            hooked(device.device(), guarded.data(), static_cast<UINT>(guarded.size()), D3DX_DEFAULT,
                   D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                   next() % 2 ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                   nullptr, nullptr, &texture);
        ASSERT_EQ(device.LiveTextures(), SUCCEEDED(hr) ? 1 : 0) << "file " << i;
        ASSERT_EQ(device.LockedLevels(), 0) << "file " << i;
        if (SUCCEEDED(hr)) {
            ++built;
            texture->Release();
        }
    }
    std::printf("%ld generated files through the hooked function, %ld built by the own path\n",
                count, built);
    EXPECT_GT(built, 0);
}

} // namespace
} // namespace ravelstone
