// Ravelstone.dll in the stand-in host: the load step hooks the extension library's two texture
// functions under "FasterLoading", logs each, and the detach step removes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "ravelstone/detour/detour.h"
#include "ravelstone/texture/texture_hooks.h"
#include "testhost/extender.h"
#include "testhost/game_range.h"
#include "testhost/text_file.h"
#include "tests/core/load_step_targets.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/recording_device.h"

namespace {

using ravelstone::CreateTextureFromMemoryExFunction;

std::vector<std::string> LogWithoutTimeStamps() {
    // Lines come back without their time stamps, so tests compare exact message text.
    return testhost::ReadLogWithoutTimeStamps("data/skse/plugins/Ravelstone.log");
}

// Where the hooks patch: the code each export really runs.
struct Site {
    const char* module;
    const char* function;
    // The address the export really runs, reached through any jump stubs; nullptr when the export
    // is missing.
    std::uint8_t* code;
    // The byte before hooking, compared again after detach to show it was restored.
    std::uint8_t firstByte;
};

std::vector<Site> TextureSites() {
    // The plain function is taken from d3dx9_42.dll and the Ex one from d3dx9_43.dll, matching the
    // two "Hooked" lines in the log.
    std::vector<Site> sites = {{"d3dx9_42.dll", "D3DXCreateTextureFromFileInMemory", nullptr, 0},
                               {"d3dx9_43.dll", "D3DXCreateTextureFromFileInMemoryEx", nullptr, 0}};
    for (Site& s : sites) {
        // LoadLibraryA is never paired with FreeLibrary here, so the module and its code address
        // stay loaded for the whole test.
        auto* exported =
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryA(s.module), s.function));
        s.code = exported != nullptr
                     ? static_cast<std::uint8_t*>(ravelstone::detour::SkipJumpStubs(exported))
                     : nullptr;
        s.firstByte = s.code != nullptr ? *s.code : 0;
    }
    return sites;
}

// Returns null if loading, the query or the load step fails, in that order. The targets must be
// planted before the plug-in loads.
HMODULE LoadRavelstone(testhost::Extender& loader) {
    // Every function the load step hooks and every site it jumps from, as the game has them.
    ravelstone_test::PlantLoadTargets();
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    host::PluginInfo info{};
    if (plugin == nullptr || !loader.Query(info) || !loader.Load()) {
        return nullptr;
    }
    return plugin;
}

TEST(TextureLoadStep, HooksBothFunctionsByDefaultAndTheDetachRemovesThem) {
    const std::vector<Site> sites = TextureSites();
    for (const Site& s : sites) {
        ASSERT_NE(s.code, nullptr) << s.module << " " << s.function;
        // 0xE9 is the x86 relative jump. Ruling it out first means a 0xE9 after loading can only
        // come from the hook.
        ASSERT_NE(s.firstByte, 0xE9) << s.function << " already starts with a jump";
    }
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = LoadRavelstone(loader);
    ASSERT_NE(plugin, nullptr);
    const std::vector<std::string> expected = {
        "Ravelstone",
        "INFO: Queue OK",
        "INFO: Memory Hooked",
        "INFO: Hooked D3DX9_42.dll D3DXCreateTextureFromFileInMemory",
        "INFO: Hooked D3DX9_43.dll D3DXCreateTextureFromFileInMemoryEx",
        "INFO: SKSEPlugin_Load"};
    EXPECT_EQ(LogWithoutTimeStamps(), expected);
    for (const Site& s : sites) {
        EXPECT_EQ(*s.code, 0xE9) << s.function << " hooked";
    }

    // A call into the library now reaches the plug-in's own path: a plain full-chain file is
    // built on the device and preloaded, without the library.
    fake::RecordingDevice device;
    const std::vector<std::uint8_t> file =
        testdds::MakeFile({ravelstone::d3dfmt::kA8R8G8B8, 8, 8, 4});
    // The export is looked up again, so the call enters through the patched code.
    auto hooked = reinterpret_cast<CreateTextureFromMemoryExFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("d3dx9_43.dll"), "D3DXCreateTextureFromFileInMemoryEx")));
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(hooked(device.device(), file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT,
                     D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                     D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              S_OK);
    // The one texture is the own path's: a library call would have made its texture through the
    // real library, not on this device by the hook.
    ASSERT_EQ(device.textures.size(), 1u);
    EXPECT_EQ(device.textures[0].preLoads, 1);
    texture->Release();

    // Unloading the plug-in runs its detach step, which puts back the patched bytes.
    ASSERT_TRUE(FreeLibrary(plugin));
    for (const Site& s : sites) {
        EXPECT_EQ(*s.code, s.firstByte) << s.function << " restored at detach";
    }
    EXPECT_EQ(LogWithoutTimeStamps().back(), "INFO: Detach");
}

TEST(TextureLoadStep, FasterLoadingOffLeavesTheLibraryAlone) {
    const std::vector<Site> sites = TextureSites();
    // The ini is written before the plug-in loads, so the load step reads FasterLoading=0 and
    // hooks neither function.
    testhost::WriteTextFile(testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini",
                            "[Optimize]\nFasterLoading=0\n");
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = LoadRavelstone(loader);
    ASSERT_NE(plugin, nullptr);
    // Neither "Hooked" line appears; the other steps still run.
    const std::vector<std::string> expected = {"Ravelstone", "INFO: Queue OK",
                                               "INFO: Memory Hooked", "INFO: SKSEPlugin_Load"};
    EXPECT_EQ(LogWithoutTimeStamps(), expected);
    for (const Site& s : sites) {
        EXPECT_EQ(*s.code, s.firstByte) << s.function << " untouched";
    }
    ASSERT_TRUE(FreeLibrary(plugin)); // nothing to detach: the pointers stayed null
    for (const Site& s : sites) {
        EXPECT_EQ(*s.code, s.firstByte) << s.function << " untouched";
    }
}

} // namespace
