// Installing the shader cache at DLL attach: the setting, the cache folder and its log lines,
// the two effect hooks, and their removal at detach.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "cache_scenario.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/engine/host_addresses.h"
#include "testhost/text_file.h"

namespace {

using namespace cachetest;

// Expected log after a full install: the banner, any extra lines the test names, the cache folder,
// then both hooks in this order.
std::vector<std::string> InstalledLines(const std::vector<std::string>& before) {
    std::vector<std::string> lines = {"Ravelstone"};
    lines.insert(lines.end(), before.begin(), before.end());
    lines.push_back("INFO: shader cache dir " + CacheDirectory());
    lines.push_back("INFO: Hooked D3DX9_43.dll D3DXCreateEffect");
    lines.push_back("INFO: Hooked D3DX9_43.dll D3DXCreateEffectFromFileA");
    return lines;
}

// One plain effect creation through the exported function; true when the cache took part.
bool CacheTookPart(const StandIn& compiler, const StandIn& library) {
    const std::string source = "technique T { pass P {} }";
    const auto create = library.Export<CreateEffectFunction>("D3DXCreateEffect");
    standin::Effect* effect = nullptr;
    EXPECT_EQ(create(kDevice, source.data(), source.size(), nullptr, nullptr, 0, nullptr, &effect,
                     nullptr),
              S_OK);
    const bool compiled = !compiler.Calls().empty();
    EXPECT_NE(effect, nullptr);
    if (effect != nullptr) {
        EXPECT_EQ(effect->fromCompiled, compiled);
    }
    ReleaseEffect(effect);
    return compiled;
}

TEST(ShaderCacheInstall, WithoutTheSettingNothingIsInstalled) {
    PlaceStandIns();
    // Without an ini the setting is off: no folder, no lines beyond the banner.
    ASSERT_NE(LoadRavelstone(), nullptr);
    EXPECT_FALSE(DirectoryExists(CacheDirectory()));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Ravelstone"});
    // The library was not even loaded for a lookup.
    EXPECT_EQ(GetModuleHandleA("d3dx9_43.dll"), nullptr);
    // The plug-in did not load the library, so the test loads it itself, letting the StandIn find
    // it and the creation run unhooked.
    ASSERT_NE(LoadLibraryA("d3dx9_43.dll"), nullptr);
    const StandIn compiler("d3dcompiler_43.dll"), library("d3dx9_43.dll");
    EXPECT_FALSE(CacheTookPart(compiler, library));
    // One library call and no compile: the creation went straight to the library.
    EXPECT_EQ(library.Calls().size(), 1u);
}

TEST(ShaderCacheInstall, SwitchedOffInTheIniNothingIsInstalled) {
    PlaceStandIns();
    WriteSetting("false");
    ASSERT_NE(LoadRavelstone(), nullptr);
    EXPECT_FALSE(DirectoryExists(CacheDirectory()));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Ravelstone"});
}

TEST(ShaderCacheInstall, CreatesTheFolderAndHooksBothFunctions) {
    PlaceStandIns();
    WriteSetting("1");
    ASSERT_NE(LoadRavelstone(), nullptr);
    EXPECT_TRUE(DirectoryExists(CacheDirectory()));
    EXPECT_EQ(LogLines(), InstalledLines({}));
    const StandIn compiler("d3dcompiler_43.dll"), library("d3dx9_43.dll");
    ASSERT_TRUE(library.loaded());
    EXPECT_TRUE(CacheTookPart(compiler, library));
}

TEST(ShaderCacheInstall, AnExistingFolderIsNoFailure) {
    PlaceStandIns();
    WriteSetting("1");
    // Creating the folder must succeed here, so it did not exist before; the plug-in must then
    // accept one that is already there.
    ASSERT_TRUE(CreateDirectoryA(CacheDirectory().c_str(), nullptr));
    ASSERT_NE(LoadRavelstone(), nullptr);
    EXPECT_EQ(LogLines(), InstalledLines({}));
}

// The folder cannot be created (access denied): the line names the error, the hooks still go
// in, and the effects are still made from compiled bytes, only not kept.
using CreateDirectoryFunction = BOOL(WINAPI*)(const wchar_t*, SECURITY_ATTRIBUTES*);
CreateDirectoryFunction g_realCreateDirectory = nullptr;
BOOL WINAPI RefusingCreateDirectory(const wchar_t*, SECURITY_ATTRIBUTES*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST(ShaderCacheInstall, ARealFailureIsLoggedAndTheHooksStillGoIn) {
    namespace detour = ravelstone::detour;
    PlaceStandIns();
    WriteSetting("1");
    // The kernel32 CreateDirectoryW is resolved before it is hooked, so the plug-in's folder
    // creation takes the refusing path.
    g_realCreateDirectory = reinterpret_cast<CreateDirectoryFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateDirectoryW")));
    ASSERT_EQ(detour::BeginHookTransaction(), 0u);
    ASSERT_EQ(detour::AttachHook(&g_realCreateDirectory, &RefusingCreateDirectory), 0u);
    ASSERT_EQ(detour::CommitHookTransaction(), 0u);

    ASSERT_NE(LoadRavelstone(), nullptr);
    EXPECT_FALSE(DirectoryExists(CacheDirectory()));
    // 5 is ERROR_ACCESS_DENIED, the error the hook sets.
    EXPECT_EQ(LogLines(), InstalledLines({"INFO: Cannot create directory for cache : 5"}));
    const StandIn compiler("d3dcompiler_43.dll"), library("d3dx9_43.dll");
    EXPECT_TRUE(CacheTookPart(compiler, library));
    // Effects are still compiled, but with no folder nothing is written.
    EXPECT_TRUE(CacheFiles().empty());
}

TEST(ShaderCacheDetach, RemovesBothHooks) {
    PlaceStandIns();
    WriteSetting("1");
    HMODULE plugin = LoadRavelstone();
    ASSERT_NE(plugin, nullptr);
    // Running the query and load gives the detach step the load step's hooks to remove alongside
    // the cache hooks.
    ASSERT_TRUE(QueryAndLoad());
    const StandIn compiler("d3dcompiler_43.dll"), library("d3dx9_43.dll");
    ASSERT_TRUE(FreeLibrary(plugin));
    EXPECT_EQ(LogLines().back(), "INFO: Detach");
    EXPECT_FALSE(CacheTookPart(compiler, library));

    testhost::WriteTextFile("effect.fx", "technique T {}");
    const auto createFromFile =
        library.Export<CreateEffectFromFileFunction>("D3DXCreateEffectFromFileA");
    standin::Effect* effect = nullptr;
    EXPECT_EQ(createFromFile(kDevice, "effect.fx", nullptr, nullptr, 0, nullptr, &effect, nullptr),
              S_OK);
    ReleaseEffect(effect);
    EXPECT_TRUE(compiler.Calls().empty());
    // Two calls: CacheTookPart's in-memory creation and the file creation, both unhooked.
    ASSERT_EQ(library.Calls().size(), 2u);
    EXPECT_STREQ(library.Calls()[1].function, "D3DXCreateEffectFromFileA");
}

// The in-memory function cannot be hooked, so the attach transaction installs neither hook.
// The detach must not try to remove them: its transaction would fail and leave the load
// step's hooks jumping into the unloaded library.
TEST(ShaderCacheDetach, HooksThatNeverWentInAreNotDetached) {
    // In this variant the in-memory function resists hooking, so the attach step's transaction
    // fails.
    PlaceStandIns("unhookable");
    WriteSetting("1");
    HMODULE plugin = LoadRavelstone();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(QueryAndLoad());
    const StandIn compiler("d3dcompiler_43.dll"), library("d3dx9_43.dll");
    testhost::WriteTextFile("effect.fx", "technique T {}");
    const auto createFromFile =
        library.Export<CreateEffectFromFileFunction>("D3DXCreateEffectFromFileA");
    standin::Effect* effect = nullptr;
    EXPECT_EQ(createFromFile(kDevice, "effect.fx", nullptr, nullptr, 0, nullptr, &effect, nullptr),
              S_OK);
    ReleaseEffect(effect);
    EXPECT_TRUE(compiler.Calls().empty()) << "the file hook is not in either";
    const std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.rfind("ERROR: Hooks not installed: AttachHook on ", 0) == 0;
                           }),
              lines.end())
        << "the attach step's failed commit is in the log";

    // The first byte at the host routine's address: 0xE9 is the x86 relative jump opcode, which
    // the load step's hook leaves there.
    const auto routine = reinterpret_cast<const std::uint8_t*>(ravelstone::HostMatrixMultiply);
    ASSERT_EQ(*routine, 0xE9) << "hooked by the load step";
    ASSERT_TRUE(FreeLibrary(plugin));
    // If the detach still holds a jump at this address after the plug-in is unloaded, the load
    // step's hook was left in place.
    EXPECT_NE(*routine, 0xE9) << "the detach transaction removed the load step's hook";
}

} // namespace
