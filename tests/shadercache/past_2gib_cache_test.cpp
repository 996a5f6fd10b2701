// The shader cache in a large-address-aware process whose low 2 GiB are taken when Ravelstone
// loads (the library, its trampolines, the cache's file buffers all above 2 GiB): the attach
// step hooks both effect functions, a miss compiles and stores, a hit reads without compiling.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "cache_scenario.h"
#include "ravelstone/detour/trampoline.h"
#include "testhost/address_space.h"

namespace {

using namespace cachetest;

const standin::Macro kMacros[] = {{"A", "1"}, {nullptr, nullptr}};

TEST(PastTwoGiBCache, AMissStoresAndAHitReads) {
    PlaceStandIns();
    WriteSetting("1");
    // What the game loads long before the plug-ins.
    const HMODULE library = LoadLibraryA("d3dx9_43.dll");
    ASSERT_NE(library, nullptr);
    ASSERT_NE(LoadLibraryA("d3dcompiler_43.dll"), nullptr);
    ASSERT_NE(LoadLibraryA("dbghelp.dll"), nullptr);
    const auto effectLibrary = reinterpret_cast<std::uintptr_t>(library);
    ASSERT_LT(effectLibrary, 0x80000000u);
    testhost::AddressSpaceFiller filler;
    ASSERT_TRUE(filler.FillBelow(0x80000000u));
    HMODULE plugin = LoadRavelstone();
    ASSERT_NE(plugin, nullptr);
    EXPECT_GE(reinterpret_cast<std::uintptr_t>(plugin), 0x80000000u);
    const StandIn compiler("d3dcompiler_43.dll"), stand("d3dx9_43.dll");
    const auto create = stand.Export<CreateEffectFunction>("D3DXCreateEffect");
    ASSERT_NE(create, nullptr);
    const std::string source = "effect past 2 GiB";
    for (int round = 0; round < 2; ++round) {
        standin::Effect* effect = nullptr;
        IUnknown* errors = nullptr;
        ASSERT_EQ(create(kDevice, source.data(), static_cast<UINT>(source.size()), kMacros,
                         kInclude, kCallerFlags, kPool, &effect, &errors),
                  S_OK);
        ASSERT_NE(effect, nullptr);
        EXPECT_TRUE(effect->fromCompiled);
        ReleaseEffect(effect);
    }
    EXPECT_EQ(compiler.Calls().size(), 1u) << "compiled once, then read from the cache";
    EXPECT_EQ(CacheFiles().size(), 1u);
    const std::vector<std::string> lines = LogLines();
    for (const std::string& line : lines) {
        std::printf("log: %s\n", line.c_str());
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"INFO: shader cache miss! ", "INFO: shader cache hint! "}));
}

} // namespace
