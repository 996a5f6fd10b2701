// Texture loads through both hooked functions with every fallible call failed in turn: the
// device's creations, locks, unlocks, level descriptions and upload, the imaging component's
// bitmaps, scalers and locks, the pixel buffers and the thread pool's work objects. Every run
// must end in a texture for the caller (the own result, else the library's), with nothing left
// behind: no texture or imaging object referenced, no level locked, no heap block held.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ravelstone/texture/device_rules.h"
#include "ravelstone/texture/imaging.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_hooks.h"
#include "testhost/text_file.h"
#include "tests/fault/fault_imports.h"
#include "tests/fault/fault_plan.h"
#include "tests/fault/fault_walk.h"
#include "tests/texture/counting_imaging.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/recording_device.h"

namespace ravelstone {
namespace {

using namespace d3dfmt;

// The library's side: every call recorded, every call answered with a texture of its own.
struct LibraryCall {
    bool ex;
    D3DFORMAT format;
    D3DPOOL pool;
};
std::vector<LibraryCall> g_calls;

HRESULT Answer(IDirect3DDevice9* device, D3DPOOL pool, IDirect3DTexture9** out) {
    return device->CreateTexture(1, 1, 1, 0, D3DFMT_X8R8G8B8, pool, out, nullptr);
}

HRESULT WINAPI LibraryCreate(IDirect3DDevice9* device, const void*, UINT, IDirect3DTexture9** out) {
    faults::Uncounted library;
    g_calls.push_back({false, D3DFMT_UNKNOWN, D3DPOOL_MANAGED});
    return Answer(device, D3DPOOL_MANAGED, out);
}

HRESULT WINAPI LibraryCreateEx(IDirect3DDevice9* device, const void*, UINT, UINT, UINT, UINT, DWORD,
                               D3DFORMAT format, D3DPOOL pool, DWORD, DWORD, D3DCOLOR,
                               D3DXIMAGE_INFO*, PALETTEENTRY*, IDirect3DTexture9** out) {
    faults::Uncounted library;
    g_calls.push_back({true, format, pool});
    return Answer(device, pool, out);
}

struct Load {
    const char* name;
    bool ex; // through the extended function, else the plain one
    testdds::Shape shape;
    D3DPOOL pool;
    std::vector<D3DFORMAT> refused; // formats the device does not take
};

// Any level of the result that still holds the fresh pattern was never written.
bool EveryLevelWritten(const fake::TextureRecord& r) {
    return std::none_of(r.bits.begin(), r.bits.end(), [](const std::vector<std::uint8_t>& bits) {
        return std::all_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b == 0xCD; });
    });
}

class TextureFaultWalk : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::WriteTextFile("data/skse/plugins/.keep", "");
        RealCreateTextureFromFileInMemory = &LibraryCreate;
        RealCreateTextureFromFileInMemoryEx = &LibraryCreateEx;
        const HMODULE self = GetModuleHandleW(nullptr);
        fake::UseCountingImaging(self);
        faults::RedirectThreadPoolImports(self);
        CreateImagingFactory();
        ASSERT_NE(ImagingFactory(), nullptr);
    }

    faults::Operation Walked(const Load& load) {
        auto file = std::make_shared<std::vector<std::uint8_t>>(testdds::MakeFile(load.shape));
        return {load.name,
                [this, load] {
                    device.Reset();
                    for (D3DFORMAT f : load.refused) {
                        device.refusedFormats.insert(f);
                    }
                    // The builders keep a record of each device they have seen for the rest of
                    // the process; made here, as a game's earlier loads would have made it, it
                    // is not taken for a block the walked load left behind.
                    static_cast<void>(CertainFullChainLevels(device.device(), 1, 1));
                    g_calls.clear();
                },
                [this, load, file] { return Run(load, *file); }};
    }

    std::string Run(const Load& load, const std::vector<std::uint8_t>& file) {
        IDirect3DTexture9* result = nullptr;
        const UINT size = static_cast<UINT>(file.size());
        const HRESULT hr =
            load.ex ? CreateTextureFromMemoryExHook(device.device(), file.data(), size,
                                                    D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                    D3DFMT_UNKNOWN, load.pool, D3DX_DEFAULT,
                                                    D3DX_DEFAULT, 0, nullptr, nullptr, &result)
                    : CreateTextureFromMemoryHook(device.device(), file.data(), size, &result);
        faults::Uncounted checks;
        EXPECT_EQ(hr, S_OK);
        const int index = device.IndexOf(result);
        EXPECT_GE(index, 0) << "no texture of this device for the caller";
        if (FAILED(hr) || index < 0) {
            return "no texture";
        }
        const fake::TextureRecord& r = device.textures[static_cast<std::size_t>(index)];
        EXPECT_EQ(r.references, 1);
        EXPECT_EQ(device.LiveTextures(), 1) << "textures of the attempt still referenced";
        EXPECT_EQ(fake::LiveImagingObjects(), 0) << "imaging objects still referenced";
        EXPECT_EQ(r.pool, load.pool);
        EXPECT_TRUE(std::none_of(r.locked.begin(), r.locked.end(), [](bool l) { return l; }))
            << "the caller's texture has a locked level";
        std::string outcome;
        if (g_calls.empty()) {
            // Only the smaller levels may keep what they had: the top level is always written.
            EXPECT_FALSE(std::all_of(r.bits[0].begin(), r.bits[0].end(), [](std::uint8_t b) {
                return b == 0xCD;
            })) << "the top level of the caller's texture was never written";
            const bool upload = r.format == static_cast<D3DFORMAT>(load.shape.format);
            static const char* const kOwn[2][2] = {
                {"own conversion, levels left unwritten", "own conversion"},
                {"own upload, levels left unwritten", "own upload"}};
            outcome = kOwn[upload][EveryLevelWritten(r)];
            EXPECT_EQ(r.preLoads, 1);
        } else if (g_calls.back().ex && g_calls.back().format == D3DFMT_UNKNOWN) {
            outcome = "library result";
        } else if (!g_calls.back().ex) {
            outcome = "library result";
        } else {
            outcome = "library fallback";
        }
        result->Release();
        return outcome;
    }

    fake::RecordingDevice device;
};

TEST_F(TextureFaultWalk, EveryFailureEndsInATextureAndLeavesNothingBehind) {
    const D3DFORMAT dxt1 = static_cast<D3DFORMAT>(kDxt1);
    const std::vector<Load> loads = {
        {"upload, managed (plain)", false, {kA8R8G8B8, 16, 16, 5}, D3DPOOL_MANAGED, {}},
        {"upload, default pool via staging (Ex)", true, {kDxt5, 64, 32, 7}, D3DPOOL_DEFAULT, {}},
        {"one-level DXT1 decoded, mips scaled (plain)",
         false,
         {kDxt1, 64, 64, 1},
         D3DPOOL_MANAGED,
         {}},
        {"one-level DXT1 decoded, default pool (Ex)",
         true,
         {kDxt1, 62, 34, 1},
         D3DPOOL_DEFAULT,
         {}},
        {"24-bit converted (plain)", false, {kR8G8B8, 32, 16, 1}, D3DPOOL_MANAGED, {D3DFMT_R8G8B8}},
        {"24-bit 1024x1024, parallel conversion (Ex)",
         true,
         {kR8G8B8, 1024, 1024, 1},
         D3DPOOL_DEFAULT,
         {D3DFMT_R8G8B8}},
        {"DXT1 2048x2056, parallel decode (plain)",
         false,
         {kDxt1, 2048, 2056, 1},
         D3DPOOL_MANAGED,
         {dxt1}},
    };
    std::vector<faults::Operation> operations;
    for (const Load& load : loads) {
        operations.push_back(Walked(load));
    }
    faults::WalkAll(operations);
}

} // namespace
} // namespace ravelstone
