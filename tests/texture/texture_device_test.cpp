// The texture hooks on a real device, in front of the platform's own extension library: files
// written by ImageMagick loaded through the hooked functions, the own path's results compared
// with the file (uploads) or with the landed decoders (conversions), and what the library is
// left to do. Each case runs in its own process: the hooks patch the library's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ravelstone/texture/dds_file.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_hooks.h"
#include "testhost/text_file.h"
#include "tests/texture/counted_library.h"
#include "tests/texture/dds_folder.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/dxt_reference.h"
#include "tests/texture/real_device.h"

namespace ravelstone {
namespace {

using namespace d3dfmt;
using testtexture::RealDevice;

std::vector<std::uint8_t> ReadDds(const char* name) {
    return testtexture::ReadWholeFile(std::string("Z:") + RS_DDS_DIR + "/" + name);
}

void* ExportOf(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

// The library's Ex function behind the hooks, counted.
int& g_libraryCalls = testtexture::g_libraryCalls.ex;

class RealTextures : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::WriteTextFile("data/skse/plugins/.keep", "");
        RS_SKIP_WITHOUT_DEVICE(device);
        testtexture::InstallHooksCountingLibraryCalls();
        if (HasFatalFailure()) {
            return;
        }
        hookedEx = reinterpret_cast<CreateTextureFromMemoryExFunction>(
            ExportOf(GetModuleHandleA("d3dx9_43.dll"), "D3DXCreateTextureFromFileInMemoryEx"));
        hooked = reinterpret_cast<CreateTextureFromMemoryFunction>(
            ExportOf(GetModuleHandleA("d3dx9_42.dll"), "D3DXCreateTextureFromFileInMemory"));
        ASSERT_NE(hookedEx, nullptr);
        ASSERT_NE(hooked, nullptr);
    }

    HRESULT LoadEx(const std::vector<std::uint8_t>& file, D3DPOOL pool, IDirect3DTexture9** out,
                   D3DXIMAGE_INFO* info = nullptr, DWORD usage = 0, UINT width = D3DX_DEFAULT,
                   D3DFORMAT format = D3DFMT_UNKNOWN, PALETTEENTRY* palette = nullptr) {
        return hookedEx(device.get(), file.data(), static_cast<UINT>(file.size()), width,
                        D3DX_DEFAULT, D3DX_DEFAULT, usage, format, pool, D3DX_DEFAULT, D3DX_DEFAULT,
                        0, info, palette, out);
    }

    RealDevice device;
    CreateTextureFromMemoryExFunction hookedEx = nullptr;
    CreateTextureFromMemoryFunction hooked = nullptr;
};

struct Expected {
    D3DFORMAT format;
    std::vector<std::uint8_t> rows; // level 0 without padding
    std::size_t rowBytes;
};

// Level 0 as 32-bit pixels (blue, green, red, alpha), decoded by the test's own reference
// decoders from the file format's definition, not by the decoders under test.
std::vector<std::uint8_t> ReferencePixels(const DdsFile& dds, D3dFormat format) {
    const std::uint32_t width = dds.header.width;
    const std::uint32_t height = dds.header.height;
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    if (format == d3dfmt::kR8G8B8) {
        // Rows at the header's pitch when it states one, else packed.
        const std::size_t stride = (dds.header.flags & kDdsFlagPitch) != 0
                                       ? dds.header.pitchOrLinearSize
                                       : std::size_t{width} * 3;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* in = dds.payload + y * stride + x * 3;
                std::uint8_t* out = &pixels[(std::size_t{y} * width + x) * 4];
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 0xFF;
            }
        }
        return pixels;
    }
    const reference::BlockKind kind = format == kDxt1   ? reference::BlockKind::kDxt1
                                      : format == kDxt3 ? reference::BlockKind::kDxt3
                                                        : reference::BlockKind::kDxt5;
    const std::size_t blockBytes = format == kDxt1 ? 8 : 16;
    const std::uint32_t blocksAcross = (width + 3) / 4;
    for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (std::uint32_t bx = 0; bx < blocksAcross; ++bx) {
            const auto block = reference::DecodeBlock(
                kind, dds.payload + (std::size_t{by} * blocksAcross + bx) * blockBytes);
            for (std::uint32_t p = 0; p < 16; ++p) {
                const std::uint32_t x = bx * 4 + p % 4;
                const std::uint32_t y = by * 4 + p / 4;
                if (x < width && y < height) {
                    std::memcpy(&pixels[(std::size_t{y} * width + x) * 4], block[p].data(), 4);
                }
            }
        }
    }
    return pixels;
}

// What the own path must produce for a file: its own level 0 when the device takes the file's
// format and the file holds the full chain, else the reference decoders' 32-bit pixels.
Expected ExpectedLevel0(const std::vector<std::uint8_t>& file, bool upload) {
    DdsFile dds;
    EXPECT_EQ(ParseDdsFile(file.data(), file.size(), &dds), kSOk);
    const D3dFormat format = DdsFormatFromPixelFormat(dds.header.pixelFormat);
    if (upload) {
        const DdsLayout layout = DdsLevelLayout(format, dds.header.width, dds.header.height);
        return {static_cast<D3DFORMAT>(format),
                std::vector<std::uint8_t>(dds.payload, dds.payload + layout.Size()),
                static_cast<std::size_t>(layout.rowBytes)};
    }
    return {D3DFMT_A8R8G8B8, ReferencePixels(dds, format), std::size_t{dds.header.width} * 4};
}

std::vector<std::uint8_t> ReadLevelRows(IDirect3DTexture9* texture, DWORD level,
                                        std::size_t rowBytes, std::size_t rows) {
    D3DLOCKED_RECT locked;
    std::vector<std::uint8_t> out;
    if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) {
        return out;
    }
    for (std::size_t y = 0; y < rows; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch;
        out.insert(out.end(), row, row + rowBytes);
    }
    texture->UnlockRect(level);
    return out;
}

std::vector<std::uint8_t> ReadLevel0(IDirect3DTexture9* texture, std::size_t rowBytes,
                                     std::size_t rows) {
    return ReadLevelRows(texture, 0, rowBytes, rows);
}

UINT FullChain(UINT w, UINT h) {
    UINT levels = 1;
    for (; w > 1 || h > 1; ++levels) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return levels;
}

// A "DXT3" file: ImageMagick writes none, so a DXT5 file's blocks are read as DXT3 blocks
// (any 16 bytes are a valid DXT3 block).
std::vector<std::uint8_t> AsDxt3(std::vector<std::uint8_t> file) {
    if (file.size() >= 128) {
        std::memcpy(&file[84], "DXT3", 4);
    }
    return file;
}

std::vector<std::uint8_t> WithoutPitchFlag(std::vector<std::uint8_t> file) {
    if (file.size() >= 128) {
        file[8] &= static_cast<std::uint8_t>(~kDdsFlagPitch);
    }
    return file;
}

// True when the device creates the file's format with exactly the file's level count when asked
// for the full chain: then the own path uploads the file's own levels.
bool TakesFileAsItIs(IDirect3DDevice9* device, const DdsFile& dds) {
    IDirect3DTexture9* probe = nullptr;
    const D3dFormat format = DdsFormatFromPixelFormat(dds.header.pixelFormat);
    if (FAILED(device->CreateTexture(dds.header.width, dds.header.height, 0, 0,
                                     static_cast<D3DFORMAT>(format), D3DPOOL_MANAGED, &probe,
                                     nullptr))) {
        return false;
    }
    const bool same = probe->GetLevelCount() == std::max(dds.header.mipMapCount, 1u);
    probe->Release();
    return same;
}

TEST_F(RealTextures, HookedExUploadsFullChainsAndConvertsTheRest) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        D3dFormat fourCC; // expected in the file's header, 0 for RGB files
        std::uint32_t mips;
    };
    const Case cases[] = {
        {"dxt1_full.dds", ReadDds("dxt1_full.dds"), kDxt1, 9},
        {"dxt1_one.dds", ReadDds("dxt1_one.dds"), kDxt1, 1},
        {"dxt1_odd.dds", ReadDds("dxt1_odd.dds"), kDxt1, 1},
        {"dxt3 full", AsDxt3(ReadDds("dxt5_full.dds")), kDxt3, 8},
        {"dxt3 one", AsDxt3(ReadDds("dxt5_one.dds")), kDxt3, 1},
        {"dxt5_full.dds", ReadDds("dxt5_full.dds"), kDxt5, 8},
        {"dxt5_one.dds", ReadDds("dxt5_one.dds"), kDxt5, 1},
        {"rgb24.dds with pitch", ReadDds("rgb24.dds"), 0, 1},
        {"rgb24.dds without pitch", WithoutPitchFlag(ReadDds("rgb24.dds")), 0, 1},
        {"argb_full.dds", ReadDds("argb_full.dds"), 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.empty()) {
            GTEST_SKIP() << "ImageMagick wrote no " << c.name << " (no convert-im6.q16?)";
        }
        DdsFile dds;
        ASSERT_EQ(ParseDdsFile(c.file.data(), c.file.size(), &dds), kSOk);
        ASSERT_EQ(dds.header.mipMapCount, c.mips) << "the file ImageMagick wrote";
        if (c.fourCC != 0) {
            ASSERT_EQ(dds.header.pixelFormat.fourCC, c.fourCC) << "the file ImageMagick wrote";
        }
        // Whether the file goes up as it is depends on the device: ask it.
        const bool upload = TakesFileAsItIs(device.get(), dds);
        std::printf("%-24s %s\n", c.name, upload ? "own upload" : "own conversion");
        const Expected expected = ExpectedLevel0(c.file, upload);
        for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_DEFAULT}) {
            g_libraryCalls = 0;
            IDirect3DTexture9* texture = nullptr;
            D3DXIMAGE_INFO info = {};
            ASSERT_EQ(LoadEx(c.file, pool, &texture, &info), S_OK) << "pool " << pool;
            EXPECT_EQ(g_libraryCalls, 0) << "pool " << pool << ": the own path served it";
            EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
            EXPECT_EQ(info.Width, dds.header.width);
            EXPECT_EQ(texture->GetLevelCount(), FullChain(dds.header.width, dds.header.height));
            D3DSURFACE_DESC desc;
            ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
            EXPECT_EQ(desc.Format, expected.format);
            EXPECT_EQ(desc.Pool, pool);
            if (pool == D3DPOOL_MANAGED) {
                EXPECT_TRUE(ReadLevel0(texture, expected.rowBytes,
                                       expected.rows.size() / expected.rowBytes) == expected.rows)
                    << "level 0 differs";
                // The smallest level exists and can be read.
                D3DLOCKED_RECT locked;
                EXPECT_EQ(texture->LockRect(texture->GetLevelCount() - 1, &locked, nullptr,
                                            D3DLOCK_READONLY),
                          D3D_OK);
                texture->UnlockRect(texture->GetLevelCount() - 1);
            }
            EXPECT_EQ(texture->Release(), 0u);
        }
    }
}

TEST_F(RealTextures, HookedPlainFunctionBuildsManagedTextures) {
    const std::vector<std::uint8_t> file = ReadDds("dxt1_one.dds");
    if (file.empty()) {
        GTEST_SKIP() << "ImageMagick wrote no dxt1_one.dds";
    }
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(hooked(device.get(), file.data(), static_cast<UINT>(file.size()), &texture), S_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(texture->GetLevelCount(), 9u);
    EXPECT_EQ(g_libraryCalls, 0);
    const Expected expected = ExpectedLevel0(file, false);
    EXPECT_TRUE(ReadLevel0(texture, expected.rowBytes, 256) == expected.rows);
    EXPECT_EQ(texture->Release(), 0u);
}

// Files and requests the own path leaves alone reach the library, which serves them its way.
TEST_F(RealTextures, TheLibraryServesWhatTheOwnPathLeavesAlone) {
    const std::vector<std::uint8_t> full = ReadDds("dxt1_full.dds");
    if (full.empty()) {
        GTEST_SKIP() << "ImageMagick wrote no dxt1_full.dds";
    }
    PALETTEENTRY palette[256] = {};
    struct Case {
        const char* name;
        D3DPOOL pool;
        DWORD usage;
        UINT width;
        D3DFORMAT format;
        PALETTEENTRY* palette;
    };
    const Case cases[] = {
        {"dynamic usage", D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC, D3DX_DEFAULT, D3DFMT_UNKNOWN, nullptr},
        {"palette", D3DPOOL_MANAGED, 0, D3DX_DEFAULT, D3DFMT_UNKNOWN, palette},
        {"system-memory pool", D3DPOOL_SYSTEMMEM, 0, D3DX_DEFAULT, D3DFMT_UNKNOWN, nullptr},
        {"explicit size", D3DPOOL_MANAGED, 0, 128, D3DFMT_UNKNOWN, nullptr},
        {"another format", D3DPOOL_MANAGED, 0, D3DX_DEFAULT, D3DFMT_A8R8G8B8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_libraryCalls = 0;
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(LoadEx(full, c.pool, &texture, nullptr, c.usage, c.width, c.format, c.palette),
                  S_OK);
        EXPECT_EQ(g_libraryCalls, 1) << "the caller's request, unchanged";
        D3DSURFACE_DESC desc;
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Pool, c.pool);
        EXPECT_EQ(desc.Usage & D3DUSAGE_DYNAMIC, c.usage);
        EXPECT_EQ(desc.Width, c.width == D3DX_DEFAULT ? 256u : c.width);
        if (c.format != D3DFMT_UNKNOWN) {
            EXPECT_EQ(desc.Format, c.format);
        }
        texture->Release();
    }
}

// A cube map, a volume and a "DX10" file, laid out by hand (ImageMagick writes none of them).
TEST_F(RealTextures, CubeMapsVolumesAndDx10FilesGoToTheLibrary) {
    auto withPayloads = [](testdds::Shape shape, int copies, std::uint32_t caps2,
                           std::uint32_t depth) {
        std::vector<std::uint8_t> file = testdds::MakeFile(shape);
        const std::vector<std::uint8_t> payload(file.begin() + 128, file.end());
        for (int i = 1; i < copies; ++i) {
            file.insert(file.end(), payload.begin(), payload.end());
        }
        std::memcpy(&file[4 + 108], &caps2, 4);
        std::memcpy(&file[4 + 20], &depth, 4);
        return file;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"cube map", withPayloads({kDxt1, 16, 16, 5}, 6, 0xFE00, 0)},
        {"volume", withPayloads({kA8R8G8B8, 8, 8, 1, kDdsFlagDepth}, 4, 0x200000, 4)},
        {"DX10", testdds::MakeFile({kA8R8G8B8, 8, 8, 1, 0, 0, 0, true})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_libraryCalls = 0;
        IDirect3DTexture9* texture = nullptr;
        const HRESULT hr = LoadEx(c.file, D3DPOOL_MANAGED, &texture);
        EXPECT_GE(g_libraryCalls, 1) << "result " << std::hex << hr;
        if (SUCCEEDED(hr)) {
            texture->Release();
        }
    }
}

// A texture's format, extents and level count, and for a managed texture (a default-pool one
// cannot be locked) every level as rows without padding.
struct TextureContent {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0;
    UINT height = 0;
    DWORD levelCount = 0;
    std::vector<std::vector<std::uint8_t>> levels;
};

TextureContent ReadAllLevels(IDirect3DTexture9* texture) {
    TextureContent content;
    D3DSURFACE_DESC top;
    if (FAILED(texture->GetLevelDesc(0, &top))) {
        return content;
    }
    content = {top.Format, top.Width, top.Height, texture->GetLevelCount(), {}};
    for (DWORD level = 0; top.Pool == D3DPOOL_MANAGED && level < content.levelCount; ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(texture->GetLevelDesc(level, &desc))) {
            break;
        }
        const DdsLayout layout =
            DdsLevelLayout(static_cast<D3dFormat>(desc.Format), desc.Width, desc.Height);
        content.levels.push_back(ReadLevelRows(texture, level, layout.rowBytes, layout.rows));
    }
    return content;
}

// A colour key makes keyed texels transparent, which only the library does: with one, the hooked
// function gives exactly the library's texture (for an X1R5G5B5 file the library picks
// A1R5G5B5, so that the keyed texels can become transparent). Without one the own path serves
// the same files.
TEST_F(RealTextures, AColourKeyGetsTheLibrarysTexture) {
    // Black, white, red, black: the two black texels match the key 0xFF000000. One level (the
    // own path would end at the library in the file's format) and the full chain (the own path
    // would upload the file's format).
    auto x1r5g5b5 = [](std::uint32_t levels) {
        std::vector<std::uint8_t> file = testdds::MakeFile({kX1R5G5B5, 2, 2, levels});
        const std::uint16_t texels[4] = {0x0000, 0x7FFF, 0x7C00, 0x0000};
        std::memcpy(file.data() + 128, texels, sizeof texels);
        return file;
    };
    const std::vector<std::uint8_t> dxt1 = ReadDds("dxt1_one.dds");
    if (dxt1.empty()) {
        GTEST_SKIP() << "ImageMagick wrote no dxt1_one.dds";
    }
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        D3DPOOL pool;
        D3DCOLOR key;
    } cases[] = {
        {"2x2 X1R5G5B5, default pool", x1r5g5b5(1), D3DPOOL_DEFAULT, 0xFF000000},
        {"2x2 X1R5G5B5 chain, managed", x1r5g5b5(2), D3DPOOL_MANAGED, 0xFF000000},
        {"DXT1 one level, managed pool", dxt1, D3DPOOL_MANAGED, 0xFF000000},
        {"DXT1 full chain, default pool", ReadDds("dxt1_full.dds"), D3DPOOL_DEFAULT, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        auto load = [&](CreateTextureFromMemoryExFunction function, D3DCOLOR key,
                        IDirect3DTexture9** out) {
            return function(device.get(), c.file.data(), static_cast<UINT>(c.file.size()),
                            D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, c.pool,
                            D3DX_DEFAULT, D3DX_DEFAULT, key, nullptr, nullptr, out);
        };
        IDirect3DTexture9* alone = nullptr;
        const HRESULT aloneResult = load(RealCreateTextureFromFileInMemoryEx, c.key, &alone);
        g_libraryCalls = 0;
        IDirect3DTexture9* hooked = nullptr;
        const HRESULT hookedResult = load(hookedEx, c.key, &hooked);
        EXPECT_EQ(g_libraryCalls, 1) << "the caller's request, unchanged";
        ASSERT_EQ(hookedResult, aloneResult);
        if (SUCCEEDED(aloneResult)) {
            const TextureContent a = ReadAllLevels(alone);
            const TextureContent h = ReadAllLevels(hooked);
            std::printf("%-30s library %ux%u format %u, %lu levels; hooked %ux%u format %u, "
                        "%lu levels\n",
                        c.name, a.width, a.height, static_cast<unsigned>(a.format), a.levelCount,
                        h.width, h.height, static_cast<unsigned>(h.format), h.levelCount);
            EXPECT_EQ(h.format, a.format);
            EXPECT_EQ(h.width, a.width);
            EXPECT_EQ(h.height, a.height);
            EXPECT_EQ(h.levelCount, a.levelCount);
            if (c.pool == D3DPOOL_MANAGED) {
                ASSERT_EQ(a.levels.size(), a.levelCount) << "levels the test could not read";
                ASSERT_EQ(h.levels.size(), a.levels.size());
                for (std::size_t level = 0; level < a.levels.size(); ++level) {
                    EXPECT_TRUE(!a.levels[level].empty() && h.levels[level] == a.levels[level])
                        << "level " << level << " differs";
                }
            }
            EXPECT_EQ(alone->Release(), 0u);
            EXPECT_EQ(hooked->Release(), 0u);
        }
        // The game's call, without a key: the own path serves what it builds (DXT files, and
        // files the device takes as they are).
        DdsFile dds;
        ASSERT_EQ(ParseDdsFile(c.file.data(), c.file.size(), &dds), kSOk);
        const bool own = TakesFileAsItIs(device.get(), dds) ||
                         IsDxtFormat(DdsFormatFromPixelFormat(dds.header.pixelFormat));
        g_libraryCalls = 0;
        IDirect3DTexture9* unkeyed = nullptr;
        ASSERT_EQ(load(hookedEx, 0, &unkeyed), S_OK);
        EXPECT_EQ(g_libraryCalls, own ? 0 : 1) << "without a colour key";
        EXPECT_EQ(unkeyed->Release(), 0u);
    }
}

TEST_F(RealTextures, EveryAttemptFailingLeavesTwoWarnings) {
    const std::vector<std::uint8_t> file(300, 0x5A); // no image of any kind
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr = LoadEx(file, D3DPOOL_MANAGED, &texture);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(g_libraryCalls, 2);
    const std::vector<std::string> lines = testhost::ReadLines("data/skse/plugins/Ravelstone.log");
    ASSERT_GE(lines.size(), 2u);
    char first[64];
    std::snprintf(first, sizeof first, "WARNING: Create texture failed !! %08x",
                  static_cast<unsigned>(hr));
    const std::string a = lines[lines.size() - 2];
    const std::string b = lines[lines.size() - 1];
    EXPECT_EQ(a.substr(a.find(']') + 1), first);
    EXPECT_EQ(b.substr(b.find(']') + 1),
              "WARNING: \t-1x-1 -1 fmt:0 pool : 1, usage 0, filter -1, MipFilter -1");
}

} // namespace
} // namespace ravelstone
