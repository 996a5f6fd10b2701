// The two effect hooks with the cache installed: a miss compiles once and stores, a hit reads
// without compiling, and every failure hands the caller's own call to the library.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "cache_scenario.h"
#include "testhost/text_file.h"

namespace {

using namespace cachetest;

// The same two macros as the next list, in the opposite order. Each list ends with a null pair.
// The first test shows that both orders give one key.
const standin::Macro kMacrosBA[] = {{"B", "2"}, {"A", nullptr}, {nullptr, nullptr}};
const standin::Macro kMacrosAB[] = {{"A", nullptr}, {"B", "2"}, {nullptr, nullptr}};

class EffectHooks : public ::testing::Test {
protected:
    void Install(const std::string& variant = "") {
        PlaceStandIns(variant);
        WriteSetting("1");
        ASSERT_NE(LoadRavelstone(), nullptr);
        // Replaces the placeholder built from "" in the member initialiser.
        compiler_ = StandIn("d3dcompiler_43.dll");
        library_ = StandIn("d3dx9_43.dll");
        ASSERT_TRUE(compiler_.loaded());
        ASSERT_TRUE(library_.loaded());
        create_ = library_.Export<CreateEffectFunction>("D3DXCreateEffect");
        createFromFile_ =
            library_.Export<CreateEffectFromFileFunction>("D3DXCreateEffectFromFileA");
        // Records how many log lines the install wrote, so that NewLogLines can report only what
        // later calls add.
        installLines_ = LogLines().size();
    }
    // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT inside Install only returns from
    // Install; this stops the test as well.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Install()); }

    HRESULT Create(const std::string& source, const standin::Macro* macros,
                   standin::Effect** effect, IUnknown** errors) {
        return create_(kDevice, source.data(), static_cast<UINT>(source.size()), macros, kInclude,
                       kCallerFlags, kPool, effect, errors);
    }
    // The lines logged since the install.
    std::vector<std::string> NewLogLines() const {
        const auto lines = LogLines();
        // Assumes the log only grows after the install, so the first installLines_ lines are the
        // install's own.
        return {lines.begin() + static_cast<std::ptrdiff_t>(installLines_), lines.end()};
    }
    void Reset() const {
        compiler_.Reset();
        library_.Reset();
    }

    StandIn compiler_{""};
    StandIn library_{""};
    CreateEffectFunction create_ = nullptr;
    CreateEffectFromFileFunction createFromFile_ = nullptr;
    std::size_t installLines_ = 0;
};

// What the library saw when the hook created the effect from compiled bytes.
void ExpectCreatedFromCompiled(const standin::Call& call, const std::vector<std::uint8_t>& bytes,
                               const standin::Macro* macros, standin::Effect** effect,
                               IUnknown** errors) {
    EXPECT_STREQ(call.function, "D3DXCreateEffect");
    EXPECT_TRUE(call.dataCompiled);
    EXPECT_EQ(call.length, bytes.size());
    EXPECT_EQ(call.dataHash, standin::Fnv1a(bytes.data(), bytes.size()));
    EXPECT_EQ(call.flags, 0u) << "the caller's flags apply only to the library's own compile";
    EXPECT_EQ(call.device, kDevice);
    // Pointer equality: the hook forwards the caller's own macro array, include, pool and output
    // slots, not copies.
    EXPECT_EQ(call.macros, macros);
    EXPECT_EQ(call.include, kInclude);
    EXPECT_EQ(call.pool, kPool);
    EXPECT_EQ(call.effectSlot, effect);
    EXPECT_EQ(call.errorSlot, errors);
}

// What the library saw when the hook handed it the caller's own call.
void ExpectCallersCall(const standin::Call& call, const std::string& source,
                       const standin::Macro* macros, standin::Effect** effect, IUnknown** errors) {
    EXPECT_STREQ(call.function, "D3DXCreateEffect");
    // Pointer equality with the caller's buffer shows that the fallback hands on the original
    // source untouched.
    EXPECT_EQ(call.data, source.data());
    EXPECT_EQ(call.length, source.size());
    EXPECT_EQ(call.flags, kCallerFlags);
    EXPECT_EQ(call.device, kDevice);
    EXPECT_EQ(call.macros, macros);
    EXPECT_EQ(call.include, kInclude);
    EXPECT_EQ(call.pool, kPool);
    EXPECT_EQ(call.effectSlot, effect);
    EXPECT_EQ(call.errorSlot, errors);
}

TEST_F(EffectHooks, AMissCompilesOnceAndStoresAHitReadsWithoutCompiling) {
    const std::string source = "abc";
    // SHA-256 of "#define A\n#define B 2\nabc".
    const std::string file = "e156aed2782fccabe8fafa354ea42a409deb346cdb7cdaca1556d6ee753e4335";
    const auto compiled = CompiledBytes(source, kMacrosBA);

    standin::Effect* effect = nullptr;
    IUnknown* errors = nullptr;
    // The first creation with an empty cache is a miss.
    ASSERT_EQ(Create(source, kMacrosBA, &effect, &errors), S_OK);
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->fromCompiled);
    EXPECT_EQ(effect->sourceHash, standin::Fnv1a(source.data(), source.size()));
    EXPECT_EQ(errors, nullptr);

    const auto compiles = compiler_.Calls();
    ASSERT_EQ(compiles.size(), 1u);
    // The compile receives the caller's buffer and length directly.
    EXPECT_EQ(compiles[0].data, source.data());
    EXPECT_EQ(compiles[0].length, source.size());
    EXPECT_FALSE(compiles[0].textNull);
    // The source name is passed as an empty string rather than null, and the entry point as null.
    EXPECT_STREQ(compiles[0].text, "") << "source name";
    EXPECT_EQ(compiles[0].macros, kMacrosBA);
    EXPECT_EQ(compiles[0].include, kInclude);
    EXPECT_TRUE(compiles[0].entryNull);
    EXPECT_STREQ(compiles[0].target, "fx_2_0");
    // The target and both flag words are fixed by the hook; the caller's kCallerFlags do not reach
    // the compile.
    EXPECT_EQ(compiles[0].flags, 0x8000u);
    EXPECT_EQ(compiles[0].flags2, 0u);
    const auto creates = library_.Calls();
    ASSERT_EQ(creates.size(), 1u);
    ExpectCreatedFromCompiled(creates[0], compiled, kMacrosBA, &effect, &errors);

    EXPECT_EQ(CacheFiles(), std::vector<std::string>{file});
    EXPECT_EQ(ReadFileBytes(CacheDirectory() + "\\" + file), compiled);
    ReleaseEffect(effect);
    // Checked after ReleaseEffect: every blob the compiler handed out has been released by the
    // hook.
    EXPECT_EQ(compiler_.LiveObjects(), 0) << "the compiler's blobs are released";

    // The same macros in the other order name the same file.
    Reset();
    effect = nullptr;
    // Reordered macros must produce a hit: no compile happens, and the library receives the stored
    // bytes.
    ASSERT_EQ(Create(source, kMacrosAB, &effect, &errors), S_OK);
    EXPECT_TRUE(compiler_.Calls().empty());
    ASSERT_EQ(library_.Calls().size(), 1u);
    ExpectCreatedFromCompiled(library_.Calls()[0], compiled, kMacrosAB, &effect, &errors);
    ReleaseEffect(effect);
    EXPECT_EQ(library_.LiveObjects(), 0);

    // Both lines end in "! " with nothing after it, because the in-memory path has no file name;
    // the file hook appends the path instead.
    const std::vector<std::string> lines = {"INFO: shader cache miss! ",
                                            "INFO: shader cache hint! "};
    EXPECT_EQ(NewLogLines(), lines);
}

TEST_F(EffectHooks, ACompileFailureFallsBackWithTheCallersArgumentsAndWritesNothing) {
    const std::string source = "technique FAIL {}";
    standin::Effect* effect = nullptr;
    IUnknown* errors = nullptr;
    // kFailed comes from the library's own handling of the caller's call, which runs after the
    // hook's compile failed.
    EXPECT_EQ(Create(source, kMacrosBA, &effect, &errors), standin::kFailed);
    EXPECT_EQ(effect, nullptr);
    EXPECT_EQ(compiler_.Calls().size(), 1u);
    EXPECT_EQ(compiler_.LiveObjects(), 0) << "the compiler's error blob is released";
    const auto creates = library_.Calls();
    ASSERT_EQ(creates.size(), 1u);
    ExpectCallersCall(creates[0], source, kMacrosBA, &effect, &errors);
    // The caller gets the library's own error buffer.
    ASSERT_NE(errors, nullptr);
    // The only live object is the error buffer the library handed back for the caller to release.
    EXPECT_EQ(library_.LiveObjects(), 1);
    errors->Release();
    EXPECT_EQ(library_.LiveObjects(), 0);
    // A failed compile stores nothing.
    EXPECT_TRUE(CacheFiles().empty());
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"INFO: shader cache miss! "});
}

// A damaged file under the key (a writer cut short, a disk fault): the library refuses it, the
// caller's call goes to the library, the refusal's error buffer is released, and the file is
// removed so that the next creation compiles afresh.
TEST_F(EffectHooks, ARefusedCacheFileFallsBackAndIsRemoved) {
    // Each pass uses its own source, and so its own key file, so the first pass leaves nothing
    // that could disturb the second.
    for (const bool errorSlot : {true, false}) {
        SCOPED_TRACE(errorSlot ? "with an error slot" : "with a null error slot");
        const std::string source = errorSlot ? "technique One {}" : "technique Two {}";
        const std::string path = CacheDirectory() + "\\" + KeyFileName(source, nullptr);
        auto damaged = CompiledBytes(source, nullptr);
        damaged.resize(damaged.size() - 3);
        WriteFileBytes(path, damaged);
        Reset();

        standin::Effect* effect = nullptr;
        IUnknown* errors = nullptr;
        IUnknown** slot = errorSlot ? &errors : nullptr;
        // S_OK here is the result of the fallback to the caller's call, not of the cache file.
        ASSERT_EQ(Create(source, nullptr, &effect, slot), S_OK);
        ASSERT_NE(effect, nullptr);
        EXPECT_FALSE(effect->fromCompiled) << "made by the library from the source";
        EXPECT_EQ(errors, nullptr) << "the refusal's buffer is released and the slot cleared";
        EXPECT_TRUE(compiler_.Calls().empty()) << "the file was a hit";
        const auto creates = library_.Calls();
        // Two calls: first the refused attempt with the file's bytes, then the caller's own call.
        ASSERT_EQ(creates.size(), 2u);
        EXPECT_EQ(creates[0].result, standin::kInvalidData);
        EXPECT_EQ(creates[0].length, damaged.size());
        ExpectCallersCall(creates[1], source, nullptr, &effect, slot);
        ReleaseEffect(effect);
        EXPECT_EQ(library_.LiveObjects(), 0);
        EXPECT_TRUE(ReadFileBytes(path).empty()) << "the refused file is removed";
        // Checked as well as the empty read, because an empty file would also read as empty; no
        // attributes means the file is gone.
        EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);

        // The next creation compiles and stores a sound file.
        Reset();
        effect = nullptr;
        // With the file removed, this creation misses, compiles and writes a sound replacement.
        ASSERT_EQ(Create(source, nullptr, &effect, slot), S_OK);
        EXPECT_TRUE(effect->fromCompiled);
        EXPECT_EQ(compiler_.Calls().size(), 1u);
        EXPECT_EQ(ReadFileBytes(path), CompiledBytes(source, nullptr));
        ReleaseEffect(effect);
    }
}

// When the library refuses the caller's own call as well, the file was not at fault: it stays.
TEST_F(EffectHooks, AFileIsKeptWhenTheLibraryRefusesTheCallersCallToo) {
    const std::string source = "technique Kept {}";
    standin::Effect* effect = nullptr;
    // Stores a good file under the key first.
    ASSERT_EQ(Create(source, nullptr, &effect, nullptr), S_OK);
    ReleaseEffect(effect);
    Reset();
    // No slot for the effect: the library refuses both calls.
    EXPECT_EQ(Create(source, nullptr, nullptr, nullptr), standin::kInvalidCall);
    const auto creates = library_.Calls();
    ASSERT_EQ(creates.size(), 2u);
    ExpectCallersCall(creates[1], source, nullptr, nullptr, nullptr);
    EXPECT_EQ(ReadFileBytes(CacheDirectory() + "\\" + KeyFileName(source, nullptr)),
              CompiledBytes(source, nullptr));
}

TEST_F(EffectHooks, AnEmptyCacheFileIsAMissAndIsReplaced) {
    const std::string source = "technique Empty {}";
    const std::string path = CacheDirectory() + "\\" + KeyFileName(source, kMacrosAB);
    // A zero-length file under the key.
    WriteFileBytes(path, {});
    standin::Effect* effect = nullptr;
    ASSERT_EQ(Create(source, kMacrosAB, &effect, nullptr), S_OK);
    EXPECT_TRUE(effect->fromCompiled);
    EXPECT_EQ(compiler_.Calls().size(), 1u);
    // One library call only: the empty file is treated as a miss and never handed to the library.
    EXPECT_EQ(library_.Calls().size(), 1u);
    EXPECT_EQ(ReadFileBytes(path), CompiledBytes(source, kMacrosAB));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"INFO: shader cache miss! "});
    ReleaseEffect(effect);
}

TEST_F(EffectHooks, ZeroBytesInTheSourceAreKeptInTheKeyAndTheCompile) {
    // The explicit length 12 keeps the embedded zero byte. Built from a C string, both sources
    // would stop at "tech" and be equal.
    const std::string first("tech\0nique A", 12);
    const std::string second("tech\0nique B", 12);
    for (const auto& source : {first, second}) {
        standin::Effect* effect = nullptr;
        ASSERT_EQ(Create(source, nullptr, &effect, nullptr), S_OK);
        EXPECT_EQ(effect->sourceHash, standin::Fnv1a(source.data(), source.size()));
        ReleaseEffect(effect);
    }
    // The two sources differ only after the zero byte, so two compiles and two files show that the
    // bytes after it count toward the key.
    EXPECT_EQ(compiler_.Calls().size(), 2u) << "two sources, two keys";
    EXPECT_EQ(CacheFiles().size(), 2u);
}

TEST_F(EffectHooks, TheFileHookCompilesTheFilesSourceThroughTheCache) {
    const std::string source = "technique Water {}";
    testhost::WriteTextFile("effects\\water.fx", source);
    const char* path = "effects\\water.fx";
    const auto compiled = CompiledBytes(source, kMacrosBA);
    // The first pass misses and the second hits. Both log lines end with the path given to the
    // file function.
    for (const char* expectedLine : {"INFO: shader cache miss! effects\\water.fx",
                                     "INFO: shader cache hint! effects\\water.fx"}) {
        Reset();
        standin::Effect* effect = nullptr;
        IUnknown* errors = nullptr;
        ASSERT_EQ(createFromFile_(kDevice, path, kMacrosBA, kInclude, kCallerFlags, kPool, &effect,
                                  &errors),
                  S_OK);
        ASSERT_NE(effect, nullptr);
        EXPECT_TRUE(effect->fromCompiled);
        const auto creates = library_.Calls();
        // The file hook reads the file itself and creates the effect through D3DXCreateEffect with
        // the compiled bytes.
        ASSERT_EQ(creates.size(), 1u) << "the in-memory function, not the file one";
        ExpectCreatedFromCompiled(creates[0], compiled, kMacrosBA, &effect, &errors);
        EXPECT_EQ(NewLogLines().back(), expectedLine);
        ReleaseEffect(effect);
    }
    // Reset at the top of each pass leaves only the second pass's records, where the hit compiled
    // nothing.
    EXPECT_EQ(compiler_.Calls().size(), 0u) << "the second creation was a hit";
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{KeyFileName(source, kMacrosBA)});
}

TEST_F(EffectHooks, AMissingFileGoesToTheLibrarysFileFunctionUnchanged) {
    const char* path = "effects\\missing.fx";
    standin::Effect* effect = nullptr;
    IUnknown* errors = nullptr;
    // A file that cannot be read goes to the library's file function with every argument as given,
    // so the library's kFileNotFound reaches the caller.
    EXPECT_EQ(
        createFromFile_(kDevice, path, kMacrosBA, kInclude, kCallerFlags, kPool, &effect, &errors),
        standin::kFileNotFound);
    EXPECT_TRUE(compiler_.Calls().empty());
    const auto calls = library_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].function, "D3DXCreateEffectFromFileA");
    EXPECT_STREQ(calls[0].text, path);
    EXPECT_EQ(calls[0].flags, kCallerFlags);
    EXPECT_EQ(calls[0].macros, kMacrosBA);
    EXPECT_EQ(calls[0].include, kInclude);
    EXPECT_EQ(calls[0].pool, kPool);
    EXPECT_EQ(calls[0].effectSlot, &effect);
    EXPECT_EQ(calls[0].errorSlot, &errors);
    // No cache line is logged and no file is stored for a file the hook could not read.
    EXPECT_TRUE(NewLogLines().empty());
    EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(EffectHooks, AFileThatFailsToCompileGoesToTheLibrarysFileFunction) {
    testhost::WriteTextFile("broken.fx", "technique FAIL {}");
    standin::Effect* effect = nullptr;
    IUnknown* errors = nullptr;
    EXPECT_EQ(createFromFile_(kDevice, "broken.fx", nullptr, kInclude, kCallerFlags, kPool, &effect,
                              &errors),
              standin::kFailed);
    const auto calls = library_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].function, "D3DXCreateEffectFromFileA");
    EXPECT_EQ(calls[0].flags, kCallerFlags);
    ASSERT_NE(errors, nullptr) << "the library's own error buffer";
    errors->Release();
    EXPECT_TRUE(CacheFiles().empty());
}

// Without the in-memory function there is nothing to create a compiled effect with: the file
// hook hands every call to the library.
class EffectHooksWithoutInMemoryCreation : public EffectHooks {
protected:
    // The "file_only" variant's d3dx9_43 lacks D3DXCreateEffect, as the null create_ below shows.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Install("file_only")); }
};

TEST_F(EffectHooksWithoutInMemoryCreation, TheFileHookGoesStraightToTheLibrary) {
    EXPECT_EQ(create_, nullptr);
    const auto lines = LogLines();
    // Only the file function is hooked, so the install logs one "Hooked" line where the full
    // install logs two.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "INFO: Hooked D3DX9_43.dll D3DXCreateEffectFromFileA");

    testhost::WriteTextFile("effect.fx", "technique T {}");
    standin::Effect* effect = nullptr;
    ASSERT_EQ(createFromFile_(kDevice, "effect.fx", nullptr, kInclude, kCallerFlags, kPool, &effect,
                              nullptr),
              S_OK);
    EXPECT_FALSE(effect->fromCompiled);
    EXPECT_TRUE(compiler_.Calls().empty());
    ASSERT_EQ(library_.Calls().size(), 1u);
    EXPECT_EQ(library_.Calls()[0].flags, kCallerFlags);
    EXPECT_TRUE(NewLogLines().empty());
    ReleaseEffect(effect);
}

} // namespace
