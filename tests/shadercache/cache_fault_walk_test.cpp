// The shader cache with every fallible call of Ravelstone.dll failed in turn: its heap (the
// strings and vectors of the key, the file's bytes and the compiled effect), the file calls and
// the compile. Every run must give the caller an effect (compiled through the cache, or the
// library's own) and leave no temporary file, no file under the key that a later start would
// take for a sound effect, no open handle and no heap block.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "cache_scenario.h"
#include "testhost/text_file.h"
#include "tests/fault/fault_imports.h"
#include "tests/fault/fault_plan.h"
#include "tests/fault/fault_walk.h"

namespace {

using namespace cachetest;

const standin::Macro kMacros[] = {{"B", "2"}, {"A", nullptr}, {nullptr, nullptr}};

class CacheFaultWalk : public ::testing::Test {
protected:
    void SetUp() override {
        PlaceStandIns();
        WriteSetting("1");
        const HMODULE plugin = LoadRavelstone();
        ASSERT_NE(plugin, nullptr);
        compiler_ = StandIn("d3dcompiler_43.dll");
        library_ = StandIn("d3dx9_43.dll");
        ASSERT_TRUE(library_.loaded());
        create_ = library_.Export<CreateEffectFunction>("D3DXCreateEffect");
        createFromFile_ =
            library_.Export<CreateEffectFromFileFunction>("D3DXCreateEffectFromFileA");
        faults::RedirectHeapImports(plugin);
        faults::RedirectFileImports(plugin);
        // The first exception thrown in the plug-in has the runtime's unwinder sort the
        // module's frame tables into blocks it keeps for the rest of the process: taken here,
        // before the walk, so that they are not counted as any run's leak.
        const std::string source = "technique WarmUp {}";
        Prepare(source, {});
        faults::Arm(1);
        standin::Effect* effect = nullptr;
        create_(kDevice, source.data(), static_cast<UINT>(source.size()), kMacros, kInclude,
                kCallerFlags, kPool, &effect, nullptr);
        ASSERT_TRUE(faults::Disarm().injected);
        ReleaseEffect(effect);
        faults::ForgetHeld();
    }

    // The files of the cache folder other than a sound file under the key: temporary files,
    // and a key file whose bytes are neither the compiled effect nor what was there before.
    void ExpectNoUnsoundFile(const std::string& source) {
        const std::string key = KeyFileName(source, kMacros);
        for (const std::string& name : CacheFiles()) {
            if (name == key) {
                const std::vector<std::uint8_t> bytes =
                    ReadFileBytes(CacheDirectory() + "\\" + name);
                EXPECT_TRUE(bytes == CompiledBytes(source, kMacros) || bytes == prepared_)
                    << "an unsound file under the key";
            } else {
                ADD_FAILURE() << "left in the cache folder: " << name;
            }
        }
    }

    // One creation through a hook; the outcome's class.
    std::string Run(const std::string& source, bool fromFile) {
        standin::Effect* effect = nullptr;
        IUnknown* errors = nullptr;
        const HRESULT hr = fromFile
                               ? createFromFile_(kDevice, "effect.fx", kMacros, kInclude,
                                                 kCallerFlags, kPool, &effect, &errors)
                               : create_(kDevice, source.data(), static_cast<UINT>(source.size()),
                                         kMacros, kInclude, kCallerFlags, kPool, &effect, &errors);
        faults::Uncounted checks;
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(errors, nullptr);
        if (effect == nullptr) {
            ADD_FAILURE() << "no effect for the caller";
            return "no effect";
        }
        EXPECT_EQ(effect->sourceHash, standin::Fnv1a(source.data(), source.size()));
        const bool compiled = effect->fromCompiled;
        ReleaseEffect(effect);
        EXPECT_EQ(library_.LiveObjects(), 0);
        EXPECT_EQ(compiler_.LiveObjects(), 0);
        ExpectNoUnsoundFile(source);
        const bool stored = !CacheFiles().empty();
        bool compiles = false;
        for (const standin::Call& c : compiler_.Calls()) {
            compiles = compiles || std::string(c.function) == "D3DCompile";
        }
        if (!compiled) {
            return stored ? "library result, file kept" : "library result";
        }
        if (!compiles) {
            return "hit";
        }
        return stored ? "miss, compiled and stored" : "miss, compiled, not stored";
    }

    void Prepare(const std::string& source, const std::vector<std::uint8_t>& keyFile) {
        prepared_ = keyFile;
        for (const std::string& name : CacheFiles()) {
            DeleteFileA((CacheDirectory() + "\\" + name).c_str());
        }
        if (!keyFile.empty()) {
            WriteFileBytes(CacheDirectory() + "\\" + KeyFileName(source, kMacros), keyFile);
        }
        compiler_.Reset();
        library_.Reset();
    }

    std::vector<std::uint8_t> prepared_;
    StandIn compiler_{""};
    StandIn library_{""};
    CreateEffectFunction create_ = nullptr;
    CreateEffectFromFileFunction createFromFile_ = nullptr;
};

TEST_F(CacheFaultWalk, EveryFailureEndsInAnEffectAndLeavesNoUnsoundFile) {
    const std::string source = "technique Walk {}";
    const std::vector<std::uint8_t> sound = CompiledBytes(source, kMacros);
    std::vector<std::uint8_t> damaged = sound;
    damaged.resize(damaged.size() - 3);
    testhost::WriteTextFile("effect.fx", source);
    const std::vector<faults::Operation> operations = {
        {"miss that compiles and stores", [&] { Prepare(source, {}); },
         [&] { return Run(source, false); }},
        {"hit", [&] { Prepare(source, sound); }, [&] { return Run(source, false); }},
        {"refused file removed", [&] { Prepare(source, damaged); },
         [&] { return Run(source, false); }},
        {"miss through the file hook", [&] { Prepare(source, {}); },
         [&] { return Run(source, true); }},
    };
    faults::WalkAll(operations);
}

} // namespace
