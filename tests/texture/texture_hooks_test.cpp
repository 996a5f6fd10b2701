// The two texture hooks' decisions and fallbacks, with the extension library played by
// recording functions and the device by the recording device. Each case runs in its own
// process (the stand-in host), with its own log.
#include "ravelstone/texture/texture_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ravelstone/texture/texture.h"
#include "testhost/text_file.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/recording_device.h"

namespace ravelstone {
namespace {

using namespace d3dfmt;

// Stands for D3DX_DEFAULT wherever the library is left to choose a size, level count or filter;
// ExpectUnchanged and the fallback checks compare against it.
constexpr UINT kDefault = D3DX_DEFAULT;

// Every argument of one library call, kept so a test can check what the hook passed on. A plain
// call has no Ex arguments, so LibraryCreate fills those fields with zeros, D3DFMT_UNKNOWN,
// D3DPOOL_DEFAULT and nulls.
struct LibraryCall {
    bool ex;
    IDirect3DDevice9* device;
    const void* source;
    UINT size;
    UINT width, height, mipLevels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    DWORD filter, mipFilter;
    D3DCOLOR colorKey;
    D3DXIMAGE_INFO* info;
    PALETTEENTRY* palette;
    IDirect3DTexture9** out;
};

// Every library call in the order made. Tests clear it before each case, and Answer uses its size
// to pick the answer.
std::vector<LibraryCall> g_calls;
std::vector<HRESULT> g_answers; // one per call, in order; missing answers are E_FAIL

// Must run after the call was pushed, so n is that call's index. With g_answers = {E_FAIL,
// D3DERR_NOTAVAILABLE}, the first call gets E_FAIL, the second D3DERR_NOTAVAILABLE and a third
// E_FAIL. Only a success creates a texture, a 1x1 X8R8G8B8 one on the recording device written to
// out. A failure leaves out alone and adds nothing to device.textures.
HRESULT Answer(IDirect3DDevice9* device, IDirect3DTexture9** out) {
    const std::size_t n = g_calls.size() - 1;
    const HRESULT hr = n < g_answers.size() ? g_answers[n] : E_FAIL;
    if (SUCCEEDED(hr)) {
        device->CreateTexture(1, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, out, nullptr);
    }
    return hr;
}

HRESULT WINAPI LibraryCreate(IDirect3DDevice9* device, const void* source, UINT size,
                             IDirect3DTexture9** out) {
    // The plain function has no Ex arguments, so those fields take fixed values that the
    // plain-call checks ignore.
    g_calls.push_back({false, device, source, size, 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, 0,
                       0, 0, nullptr, nullptr, out});
    return Answer(device, out);
}

HRESULT WINAPI LibraryCreateEx(IDirect3DDevice9* device, const void* source, UINT size, UINT width,
                               UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                               D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                               D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                               IDirect3DTexture9** out) {
    // Records the caller's values as given, so ExpectUnchanged can compare each one.
    g_calls.push_back({true, device, source, size, width, height, mipLevels, usage, format, pool,
                       filter, mipFilter, colorKey, info, palette, out});
    return Answer(device, out);
}

class TextureHooks : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts a file in data/skse/plugins, the folder the warning test reads Ravelstone.log from.
        testhost::WriteTextFile("data/skse/plugins/.keep", "");
        // Any fallback now reaches the recording functions instead of the real library.
        RealCreateTextureFromFileInMemory = &LibraryCreate;
        RealCreateTextureFromFileInMemoryEx = &LibraryCreateEx;
        // Created before any hook call, as the fault walk does before its loads.
        CreateImagingFactory();
    }

    // The size is separate from the file so a case can pass fewer bytes than the file holds, such
    // as 127 of a whole file.
    HRESULT CallPlain(const std::vector<std::uint8_t>& file, std::size_t size) {
        return CreateTextureFromMemoryHook(device.device(), file.data(), static_cast<UINT>(size),
                                           &result);
    }

    // The Ex hook with the arguments of a plain request; each test changes what it needs.
    struct ExArgs {
        // Together with the other defaults, this is the request the plain function stands for. The
        // pass-through cases change one field each.
        UINT width = kDefault, height = kDefault, mipLevels = kDefault;
        DWORD usage = 0;
        D3DFORMAT format = D3DFMT_UNKNOWN;
        D3DPOOL pool = D3DPOOL_MANAGED;
        // These values come back in the warning line as "filter 3, MipFilter 5".
        DWORD filter = 3, mipFilter = 5;
        D3DCOLOR colorKey = 0; // the game's: no colour key
        D3DXIMAGE_INFO* info = nullptr;
        PALETTEENTRY* palette = nullptr;
    };
    // Passes every field and writes the texture to the fixture's result, the pointer
    // ExpectUnchanged expects as out.
    HRESULT CallEx(const std::vector<std::uint8_t>& file, const ExArgs& a) {
        return CreateTextureFromMemoryExHook(device.device(), file.data(),
                                             static_cast<UINT>(file.size()), a.width, a.height,
                                             a.mipLevels, a.usage, a.format, a.pool, a.filter,
                                             a.mipFilter, a.colorKey, a.info, a.palette, &result);
    }

    // The library call carries exactly the caller's arguments.
    void ExpectUnchanged(const LibraryCall& c, const std::vector<std::uint8_t>& file,
                         const ExArgs& a) {
        EXPECT_TRUE(c.ex);
        EXPECT_EQ(c.device, device.device());
        EXPECT_EQ(c.source, file.data());
        EXPECT_EQ(c.size, file.size());
        EXPECT_EQ(c.width, a.width);
        EXPECT_EQ(c.height, a.height);
        EXPECT_EQ(c.mipLevels, a.mipLevels);
        EXPECT_EQ(c.usage, a.usage);
        EXPECT_EQ(c.format, a.format);
        EXPECT_EQ(c.pool, a.pool);
        EXPECT_EQ(c.filter, a.filter);
        EXPECT_EQ(c.mipFilter, a.mipFilter);
        EXPECT_EQ(c.colorKey, a.colorKey);
        EXPECT_EQ(c.info, a.info);
        EXPECT_EQ(c.palette, a.palette);
        // The library writes straight into the caller's pointer, not into a temporary of the
        // hook's.
        EXPECT_EQ(c.out, &result);
    }

    // Returns -1 when result is not a texture of this device (for example still null), so "never
    // preloaded" (0) stays distinct from "no texture".
    int PreLoadsOfResult() {
        const int i = device.IndexOf(result);
        return i < 0 ? -1 : device.textures[static_cast<std::size_t>(i)].preLoads;
    }

    fake::RecordingDevice device;
    IDirect3DTexture9* result = nullptr;
};

// Takes the file by value so each case alters its own copy. It writes four bytes in host order at
// offset, which must leave four bytes in the file. In the DDS layout, offset 0 is the magic, 4 the
// header size and 76 the pixel-format size.
std::vector<std::uint8_t> WithField(std::vector<std::uint8_t> file, std::size_t offset,
                                    std::uint32_t value) {
    std::memcpy(file.data() + offset, &value, 4);
    return file;
}

// 16x16 with 5 levels is the full chain: 16, 8, 4, 2, 1.
const testdds::Shape kFullArgb{kA8R8G8B8, 16, 16, 5};

TEST_F(TextureHooks, PlainHookHandsAnythingButAPlain2dFileToTheLibraryUnchanged) {
    // 127 bytes is one short of the 4-byte magic plus the 124-byte header. 147 bytes is one short
    // of that plus the 20-byte DX10 header.
    const std::vector<std::uint8_t> good = testdds::MakeFile(kFullArgb);
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        std::size_t size;
    } cases[] = {
        {"127 bytes", good, 127},
        {"magic", WithField(good, 0, MakeFourCC('D', 'D', 'S', '!')), good.size()},
        {"header size 123", WithField(good, 4, 123), good.size()},
        {"pixel-format size 33", WithField(good, 76, 33), good.size()},
        {"DX10, 147 bytes", testdds::MakeFile({kA8R8G8B8, 1, 1, 1, 0, 0, 0, true}), 147},
        {"cube map", testdds::MakeFile({kA8R8G8B8, 16, 16, 5, 0, 0, 0xFE00}), good.size()},
        {"volume", testdds::MakeFile({kA8R8G8B8, 16, 16, 5, kDdsFlagDepth}), good.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        // A single failing answer: the returned code proves the library's result is handed back
        // unchanged.
        g_answers = {D3DERR_INVALIDCALL};
        device.Reset();
        EXPECT_EQ(CallPlain(c.file, c.size), D3DERR_INVALIDCALL);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_FALSE(g_calls[0].ex);
        EXPECT_EQ(g_calls[0].source, c.file.data());
        EXPECT_EQ(g_calls[0].size, c.size);
        EXPECT_EQ(g_calls[0].out, &result);
        // The hook created nothing before handing off, and the failing answer creates nothing
        // either.
        EXPECT_TRUE(device.textures.empty());
    }
}

TEST_F(TextureHooks, PlainHookBuildsManagedTexturesAndPreLoadsThem) {
    const struct {
        const char* name;
        testdds::Shape shape;
        D3DFORMAT format;
        UINT levels;
    } cases[] = {
        {"A8R8G8B8 full chain", kFullArgb, D3DFMT_A8R8G8B8, 5},
        {"DXT1 1024, one level", {kDxt1, 1024, 1024, 1}, D3DFMT_A8R8G8B8, 11},
        {"DXT5 full chain", {kDxt5, 64, 32, 7}, static_cast<D3DFORMAT>(kDxt5), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        device.Reset();
        const std::vector<std::uint8_t> file = testdds::MakeFile(c.shape);
        ASSERT_EQ(CallPlain(file, file.size()), S_OK);
        // No library call at all: the texture came from the hook's own path.
        EXPECT_TRUE(g_calls.empty());
        const int i = device.IndexOf(result);
        ASSERT_GE(i, 0);
        EXPECT_EQ(device.textures[i].format, c.format);
        EXPECT_EQ(device.textures[i].pool, D3DPOOL_MANAGED);
        EXPECT_EQ(device.textures[i].levels, c.levels);
        // The caller holds the only reference, and no other texture of the attempt stays alive.
        EXPECT_EQ(device.textures[i].references, 1);
        EXPECT_EQ(PreLoadsOfResult(), 1);
        EXPECT_EQ(device.LiveTextures(), 1);
    }
}

// A DXT file neither the device nor the decode can take goes to the library's Ex function as
// A8R8G8B8 in the managed pool, then to the plain function; without the Ex function that step
// counts as failed.
TEST_F(TextureHooks, PlainHookFallsBackThroughTheExFunctionThenThePlainOne) {
    const std::vector<std::uint8_t> file = testdds::MakeFile({kDxt1, 64, 64, 7});
    // Refusing both the file's format and A8R8G8B8 leaves the hook's own path no texture it can
    // create.
    device.refusedFormats = {static_cast<D3DFORMAT>(kDxt1), D3DFMT_A8R8G8B8};
    g_answers = {S_OK};
    ASSERT_EQ(CallPlain(file, file.size()), S_OK);
    ASSERT_EQ(g_calls.size(), 1u);
    const LibraryCall& ex = g_calls[0];
    EXPECT_TRUE(ex.ex);
    // The Ex request is a defaulted one, with only the format and the managed pool chosen.
    EXPECT_EQ(ex.width, kDefault);
    EXPECT_EQ(ex.height, kDefault);
    EXPECT_EQ(ex.mipLevels, kDefault);
    EXPECT_EQ(ex.usage, 0u);
    EXPECT_EQ(ex.format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(ex.pool, D3DPOOL_MANAGED);
    EXPECT_EQ(ex.filter, kDefault);
    EXPECT_EQ(ex.mipFilter, kDefault);
    EXPECT_EQ(ex.colorKey, 0u);
    EXPECT_EQ(ex.info, nullptr);
    EXPECT_EQ(ex.palette, nullptr);
    // The hook preloads the Ex function's texture once, unlike the plain function's result, which
    // is passed on as it is.
    EXPECT_EQ(PreLoadsOfResult(), 1);

    g_calls.clear();
    // The Ex attempt fails, then the plain call's code, D3DERR_NOTAVAILABLE, is what the hook
    // returns.
    g_answers = {E_FAIL, D3DERR_NOTAVAILABLE};
    EXPECT_EQ(CallPlain(file, file.size()), D3DERR_NOTAVAILABLE);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_TRUE(g_calls[0].ex);
    EXPECT_FALSE(g_calls[1].ex);

    g_calls.clear();
    g_answers = {D3DERR_NOTAVAILABLE};
    // With no Ex pointer, that step is skipped and only the plain function is called.
    RealCreateTextureFromFileInMemoryEx = nullptr;
    EXPECT_EQ(CallPlain(file, file.size()), D3DERR_NOTAVAILABLE);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_FALSE(g_calls[0].ex);
    EXPECT_EQ(device.LiveTextures(), 1); // only the first call's texture
}

// A non-DXT file the own path cannot build (not the full chain) goes to the plain function.
TEST_F(TextureHooks, PlainHookSendsOtherFormatsStraightToThePlainFunction) {
    // 16x16 needs 5 levels for the full chain, so 3 levels is not one the own path builds.
    const std::vector<std::uint8_t> file = testdds::MakeFile({kA8R8G8B8, 16, 16, 3});
    g_answers = {S_OK};
    ASSERT_EQ(CallPlain(file, file.size()), S_OK);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_FALSE(g_calls[0].ex);
    EXPECT_EQ(PreLoadsOfResult(), 0); // the library's own result is passed on as it is
}

TEST_F(TextureHooks, ExHookPassesRequestsTheOwnPathDoesNotServeToTheLibraryUnchanged) {
    // Only the address is compared; the entries stay zero.
    PALETTEENTRY palette[256] = {};
    const std::vector<std::uint8_t> full = testdds::MakeFile(kFullArgb);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        ExArgs args;
    };
    std::vector<Case> cases;
    // Each case starts from the default ExArgs, and change alters just the field the case is
    // about.
    auto add = [&](const char* name, std::vector<std::uint8_t> file, auto change) {
        Case c{name, std::move(file), ExArgs{}};
        change(c.args);
        cases.push_back(std::move(c));
    };
    add("dynamic usage", full, [](ExArgs& a) { a.usage = D3DUSAGE_DYNAMIC; });
    add("palette", full, [&](ExArgs& a) { a.palette = palette; });
    add("system-memory pool", full, [](ExArgs& a) { a.pool = D3DPOOL_SYSTEMMEM; });
    add("width 512", full, [](ExArgs& a) { a.width = 512; });
    add("mip levels from file", full, [](ExArgs& a) { a.mipLevels = D3DX_FROM_FILE; });
    add("another format", full, [](ExArgs& a) { a.format = D3DFMT_X8R8G8B8; });
    add("colour key", full, [](ExArgs& a) { a.colorKey = 0xFF000000; });
    add("colour key on DXT", testdds::MakeFile({kDxt1, 16, 16, 5}),
        [](ExArgs& a) { a.colorKey = 0xFFFF00FF; });
    // A zeroed magic makes the file one the own path rejects, whatever the arguments.
    add("magic", WithField(full, 0, 0), [](ExArgs&) {});
    add("cube map", testdds::MakeFile({kA8R8G8B8, 16, 16, 5, 0, 0, 0x200}), [](ExArgs&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        g_answers = {S_OK};
        device.Reset();
        ASSERT_EQ(CallEx(c.file, c.args), S_OK);
        ASSERT_EQ(g_calls.size(), 1u);
        ExpectUnchanged(g_calls[0], c.file, c.args);
        // On the Ex path the hook preloads even a texture the library returned unchanged.
        EXPECT_EQ(PreLoadsOfResult(), 1);
        EXPECT_EQ(device.textures.size(), 1u); // the library's texture only
    }
}

TEST_F(TextureHooks, ExHookBuildsFullChainFilesAndFillsTheImageInformation) {
    D3DXIMAGE_INFO info;
    // The 0x77 pattern marks every field the hook does not write. ResourceType is kept to show it
    // stays untouched.
    std::memset(&info, 0x77, sizeof info);
    const D3DRESOURCETYPE untouched = info.ResourceType;
    ExArgs args;
    args.info = &info;
    args.pool = D3DPOOL_DEFAULT;
    const std::vector<std::uint8_t> file = testdds::MakeFile({kDxt5, 64, 32, 7});
    ASSERT_EQ(CallEx(file, args), S_OK);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(info.Width, 64u);
    EXPECT_EQ(info.Height, 32u);
    // A 2D file reports depth 0.
    EXPECT_EQ(info.Depth, 0u);
    EXPECT_EQ(info.MipLevels, 7u);
    EXPECT_EQ(info.Format, static_cast<D3DFORMAT>(kDxt5));
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    EXPECT_EQ(info.ResourceType, untouched);
    EXPECT_EQ(PreLoadsOfResult(), 1);
    // The built texture follows the caller's pool, not the managed pool of the plain path.
    EXPECT_EQ(device.textures[device.IndexOf(result)].pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(device.LiveTextures(), 1);
}

// Every attempt in order: the own upload and decode (refused by the device), the library as
// A8R8G8B8 and in the file's format, the caller's request unchanged, then a defaulted one;
// then the two warnings and the last code.
TEST_F(TextureHooks, ExHookTriesEveryFallbackInOrderThenWarns) {
    // Refusing DXT3 and A8R8G8B8 makes both the own upload and the own decode fail.
    device.refusedFormats = {static_cast<D3DFORMAT>(kDxt3), D3DFMT_A8R8G8B8};
    // Four failing answers, one per library attempt. The last one, D3DERR_NOTAVAILABLE, is what
    // the hook returns.
    g_answers = {E_FAIL, E_OUTOFMEMORY, D3DERR_INVALIDCALL, D3DERR_NOTAVAILABLE};
    ExArgs args;
    // Zero sizes and levels, which show up as "0x0 0" in the second warning.
    args.width = 0;
    args.height = 0;
    args.mipLevels = 0;
    args.pool = D3DPOOL_DEFAULT;
    const std::vector<std::uint8_t> file = testdds::MakeFile({kDxt3, 32, 32, 6});
    EXPECT_EQ(CallEx(file, args), D3DERR_NOTAVAILABLE);
    // DXT3 is refused by the device's answer, not created; A8R8G8B8 in system memory is tried.
    EXPECT_EQ(device.textures.size(), 1u);
    // The one texture created was released again, so nothing is left referenced after the failure.
    EXPECT_EQ(device.LiveTextures(), 0);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(g_calls[1].format, static_cast<D3DFORMAT>(kDxt3));
    // The two format attempts clear usage and palette but keep the caller's width, pool, filter
    // and colour key.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(g_calls[i].usage, 0u);
        EXPECT_EQ(g_calls[i].palette, nullptr);
        EXPECT_EQ(g_calls[i].width, 0u);
        EXPECT_EQ(g_calls[i].pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(g_calls[i].filter, args.filter);
        EXPECT_EQ(g_calls[i].colorKey, args.colorKey);
    }
    // The third attempt is the caller's request exactly as given.
    ExpectUnchanged(g_calls[2], file, args);
    // The last attempt resets sizes, levels, usage and format but keeps the caller's pool and mip
    // filter.
    EXPECT_EQ(g_calls[3].width, kDefault);
    EXPECT_EQ(g_calls[3].height, kDefault);
    EXPECT_EQ(g_calls[3].mipLevels, kDefault);
    EXPECT_EQ(g_calls[3].usage, 0u);
    EXPECT_EQ(g_calls[3].format, D3DFMT_UNKNOWN);
    EXPECT_EQ(g_calls[3].pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(g_calls[3].mipFilter, args.mipFilter);

    // Only the two warnings are expected in the log.
    const std::vector<std::string> lines = testhost::ReadLines("data/skse/plugins/Ravelstone.log");
    ASSERT_EQ(lines.size(), 2u);
    // The code is the last answer, in lower-case hex.
    const std::string first = "WARNING: Create texture failed !! 8876086a";
    // The line shows width x height, then mip levels, then format 0 (D3DFMT_UNKNOWN) and pool 0
    // (D3DPOOL_DEFAULT), followed by the caller's usage and filters.
    const std::string second = "WARNING: \t0x0 0 fmt:0 pool : 0, usage 0, filter 3, MipFilter 5";
    // The text before the first ']' is dropped, so only the message is compared.
    EXPECT_EQ(lines[0].substr(lines[0].find(']') + 1), first);
    EXPECT_EQ(lines[1].substr(lines[1].find(']') + 1), second);
}

// A non-DXT file the own path cannot build is asked of the library in its own format first.
TEST_F(TextureHooks, ExHookAsksTheLibraryForTheFilesFormatAfterItsOwnFailure) {
    g_answers = {S_OK};
    // 16x16 with 2 levels falls short of the 5-level full chain, so the own path fails.
    const std::vector<std::uint8_t> file = testdds::MakeFile({kA8R8G8B8, 16, 16, 2});
    ASSERT_EQ(CallEx(file, ExArgs{}), S_OK);
    ASSERT_EQ(g_calls.size(), 1u);
    // The file's own format is asked for, not the caller's D3DFMT_UNKNOWN.
    EXPECT_EQ(g_calls[0].format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(g_calls[0].palette, nullptr);
    EXPECT_EQ(PreLoadsOfResult(), 1);
}

} // namespace
} // namespace ravelstone
