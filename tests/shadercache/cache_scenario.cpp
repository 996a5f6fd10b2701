#include "cache_scenario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "host/calling.h"
#include "ravelstone/engine/host_addresses.h"
#include "ravelstone/shadercache/cache_digest.h"
#include "ravelstone/shadercache/cache_key.h"
#include "testhost/extender.h"
#include "testhost/game_range.h"
#include "testhost/text_file.h"

namespace cachetest {

namespace fs = std::filesystem;

namespace {

// Wine takes its own d3dcompiler_43 and d3dx9_43 before a DLL in the program's folder; the
// stand-ins are used only by a process that starts with this override. Set while the runner
// starts up, it reaches every scenario process (and their children) and nothing else.
bool PreferStandIns() {
    // "=n" is Wine's override syntax for taking the native DLL, here the copy in the program
    // folder, ahead of the built-in one.
    const std::string ours = "d3dcompiler_43,d3dx9_43=n";
    std::string overrides = ours;
    char existing[1024] = {};
    // The length is 0 when the variable is unset. Only a value that fits the 1024-byte buffer is
    // extended: for example "foo=b" becomes "foo=b;d3dcompiler_43,d3dx9_43=n".
    const DWORD length = GetEnvironmentVariableA("WINEDLLOVERRIDES", existing, sizeof existing);
    if (length != 0 && length < sizeof existing) {
        // A child started by a scenario inherits the runner's environment, so the entry is already
        // present and must not be appended a second time.
        if (std::string(existing).find(ours) != std::string::npos) {
            return true; // inherited from the runner
        }
        overrides = std::string(existing) + ";" + ours;
    }
    return SetEnvironmentVariableA("WINEDLLOVERRIDES", overrides.c_str()) != FALSE;
}

// A namespace-scope initialiser runs before main in every process of this program, so the override
// is in the environment before any DLL is looked up or any child is started.
const bool kStandInsPreferred = PreferStandIns();

} // namespace

void PlaceStandIns(const std::string& variant) {
    ASSERT_TRUE(kStandInsPreferred);
    fs::path from = fs::path(testhost::BinDir()) / "shadercache_stand_ins";
    if (!variant.empty()) {
        from /= variant;
    }
    for (const char* dll : {"d3dcompiler_43.dll", "d3dx9_43.dll"}) {
        // A DLL the variant folder lacks is taken from the full set one folder up, so a variant
        // need only hold the DLL it changes.
        const fs::path source = fs::exists(from / dll) ? from / dll : from.parent_path() / dll;
        // Overwriting replaces whatever variant an earlier scenario left in the program folder.
        fs::copy_file(source, fs::path(testhost::ExeDir()) / dll,
                      fs::copy_options::overwrite_existing);
    }
}

void WriteSetting(const char* value) {
    testhost::WriteTextFile(testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini",
                            std::string("[Optimize]\nUseShaderCache=") + value + "\n");
}

std::string CacheDirectory() {
    return testhost::ExeDir() + "\\data\\skse\\shader caches";
}

std::vector<std::string> CacheFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload keeps a missing folder from throwing: the loop simply sees no
    // entries.
    for (const auto& entry : fs::directory_iterator(CacheDirectory(), error)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorting lets tests compare the result with a literal vector in a fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // When the file is missing the stream is failed, both iterators compare equal, and the result
    // is empty; tests rely on this when checking that a file was removed.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Creating the parent folder lets a test plant a file before the plug-in has made the cache
    // folder.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool DirectoryExists(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::string KeyFileName(const std::string& source, const standin::Macro* macros) {
    // Uses the plug-in's own key text and digest, so the expected name follows the plug-in's
    // naming scheme rather than a copy of it.
    const std::string key = ravelstone::CacheKeyText(
        source.data(), source.size(), reinterpret_cast<const ravelstone::EffectMacro*>(macros));
    return ravelstone::CacheFileName(ravelstone::CacheDigest(key.data(), key.size()));
}

std::vector<std::uint8_t> CompiledBytes(const std::string& source, const standin::Macro* macros) {
    return standin::Compile(source.data(), source.size(), macros);
}

std::vector<std::string> LogLines() {
    return testhost::ReadLogWithoutTimeStamps("data/skse/plugins/Ravelstone.log");
}

namespace {

// The plug-in stays loaded for the rest of the scenario, as in the game.
testhost::Extender& Loader() {
    // Allocated with new and never deleted, so no destructor runs at process exit. Every caller in
    // the process shares this one extender.
    static testhost::Extender* loader = new testhost::Extender(0x01070000, 0x09200000, false);
    return *loader;
}

int HOST_THISCALL UnhookedHostFunction(void*) {
    return 0;
}

} // namespace

HMODULE LoadRavelstone() {
    return Loader().LoadPlugin("Ravelstone.dll");
}

bool QueryAndLoad() {
    for (const std::uintptr_t function :
         {ravelstone::HostMatrixMultiply, ravelstone::HostTransformCompose,
          ravelstone::HostBoundInsidePlanes, ravelstone::HostCounterIncrement,
          ravelstone::HostCounterDecrement, ravelstone::HostCameraScaleRoutine}) {
        testhost::PlantFunction(function, &UnhookedHostFunction);
    }
    host::PluginInfo info{};
    // The && means Load runs only after a successful Query.
    return Loader().Query(info) && Loader().Load();
}

// Pinned: the compiler goes with Ravelstone.dll, its only importer, but its record must stay.
StandIn::StandIn(const char* dll) : module_(nullptr) {
    // GetModuleHandleEx only finds a module that is already loaded. If the DLL is absent, module_
    // stays null and loaded() reports false.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, dll, &module_);
}

std::vector<standin::Call> StandIn::Calls() const {
    int count = 0;
    // StandInCalls returns its record array and writes the count. The range is copied into the
    // vector, so the result survives a later Reset.
    const auto calls = Export<standin::CallsFunction>("StandInCalls")(&count);
    return {calls, calls + count};
}

void StandIn::Reset() const {
    Export<standin::ResetFunction>("StandInReset")();
}

long StandIn::LiveObjects() const {
    return Export<standin::LiveObjectsFunction>("StandInLiveObjects")();
}

void ReleaseEffect(standin::Effect* effect) {
    if (effect != nullptr) {
        // Slot 2 of a COM vtable is Release. A null effect, as left by a failed creation, is
        // skipped.
        reinterpret_cast<ULONG(WINAPI*)(standin::Effect*)>(effect->vtable[2])(effect);
    }
}

} // namespace cachetest
