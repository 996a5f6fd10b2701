// The cache file under stress: a writer killed halfway leaves nothing under the key, and two
// threads that miss on the same key at once both get their effect and leave one whole file.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "cache_scenario.h"
#include "testhost/extender.h"
#include "testhost/import_patch.h"
#include "testhost/text_file.h"

namespace {

using namespace cachetest;

constexpr char kWriterEventVariable[] = "SHADERCACHE_WRITER_MIDWAY_EVENT";

// An effect large enough that its file takes more than one write to matter.
std::string LargeSource(std::size_t size, char fill) {
    std::string source = "technique Large {}\n// ";
    source.resize(size, fill);
    return source;
}

HRESULT CreateThroughHook(const std::string& source, standin::Effect** effect) {
    const StandIn library("d3dx9_43.dll");
    return library.Export<CreateEffectFunction>("D3DXCreateEffect")(
        kDevice, source.data(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, nullptr,
        effect, nullptr);
}

// The child's side of the killed-writer scenario: Ravelstone's writes of the cache file write
// half of what they are given, signal the parent and wait to be killed.
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*);
WriteFileFunction g_realWriteFile = nullptr;
HANDLE g_midway = nullptr;

BOOL WINAPI WriteHalfThenHang(HANDLE file, const void* data, DWORD size, DWORD* written,
                              OVERLAPPED* overlapped) {
    g_realWriteFile(file, data, size / 2, written, overlapped);
    SetEvent(g_midway);
    Sleep(INFINITE);
    return FALSE;
}

// Runs before main when this program is started as the writer child; never returns there.
const bool kWriterChild = [] {
    const char* eventName = std::getenv(kWriterEventVariable);
    if (eventName == nullptr) {
        return false;
    }
    g_midway = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    testhost::Extender loader(0x01070000, 0x09200000, false);
    HMODULE plugin = loader.LoadPlugin("Ravelstone.dll");
    g_realWriteFile = reinterpret_cast<WriteFileFunction>(testhost::ReplaceImport(
        plugin, "kernel32.dll", "WriteFile", reinterpret_cast<void*>(&WriteHalfThenHang)));
    if (g_midway == nullptr || plugin == nullptr || g_realWriteFile == nullptr) {
        ExitProcess(2);
    }
    standin::Effect* effect = nullptr;
    CreateThroughHook(LargeSource(8 << 20, 'k'), &effect);
    ExitProcess(3); // the write never finishes
}();

class ChildProcess {
public:
    ~ChildProcess() {
        if (info_.hProcess != nullptr) {
            TerminateProcess(info_.hProcess, 1);
            CloseHandle(info_.hProcess);
            CloseHandle(info_.hThread);
        }
    }
    bool Start(const std::string& exe) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string command = "\"" + exe + "\"";
        return CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              testhost::ExeDir().c_str(), &startup, &info_) != FALSE;
    }
    HANDLE process() const { return info_.hProcess; }

private:
    PROCESS_INFORMATION info_{};
};

TEST(ShaderCacheFile, AWriterKilledHalfwayLeavesNoFileUnderTheKey) {
    PlaceStandIns();
    WriteSetting("1");
    const std::string source = LargeSource(8 << 20, 'k');
    const std::string key = KeyFileName(source, nullptr);

    const std::string eventName = "shadercache-midway-" + std::to_string(GetCurrentProcessId());
    HANDLE midway = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(midway, nullptr);
    ASSERT_TRUE(SetEnvironmentVariableA(kWriterEventVariable, eventName.c_str()));
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    ChildProcess child;
    ASSERT_TRUE(child.Start(exe)) << GetLastError();
    SetEnvironmentVariableA(kWriterEventVariable, nullptr);

    const HANDLE waits[] = {midway, child.process()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 60000);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.process(), &exitCode);
    ASSERT_EQ(woke, WAIT_OBJECT_0) << "the child ended with " << exitCode;
    CloseHandle(midway);
    // Halfway: only a temporary file holds the bytes written so far.
    const auto during = CacheFiles();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_NE(during[0], key);
    EXPECT_NE(during[0].find(key), std::string::npos) << during[0];

    ASSERT_TRUE(TerminateProcess(child.process(), 1));
    ASSERT_EQ(WaitForSingleObject(child.process(), 10000), WAIT_OBJECT_0);
    for (const auto& name : CacheFiles()) {
        EXPECT_NE(name, key) << "a file under the key after the writer was killed";
    }

    // The next start misses, compiles and stores the whole effect.
    ASSERT_NE(LoadRavelstone(), nullptr);
    const StandIn compiler("d3dcompiler_43.dll");
    standin::Effect* effect = nullptr;
    ASSERT_EQ(CreateThroughHook(source, &effect), S_OK);
    EXPECT_TRUE(effect->fromCompiled);
    EXPECT_EQ(compiler.Calls().size(), 1u);
    EXPECT_EQ(ReadFileBytes(CacheDirectory() + "\\" + key), CompiledBytes(source, nullptr));
    ReleaseEffect(effect);
}

TEST(ShaderCacheFile, TwoThreadsMissingOnOneKeyLeaveOneWholeFile) {
    PlaceStandIns();
    WriteSetting("1");
    ASSERT_NE(LoadRavelstone(), nullptr);
    const StandIn compiler("d3dcompiler_43.dll");
    // Both compiles wait for each other, so both threads surely miss and both write.
    compiler.Export<standin::RendezvousFunction>("StandInRendezvous")(2);

    const std::string source = LargeSource(4 << 20, 't');
    HRESULT results[2] = {E_FAIL, E_FAIL};
    standin::Effect* effects[2] = {nullptr, nullptr};
    std::thread first([&] { results[0] = CreateThroughHook(source, &effects[0]); });
    std::thread second([&] { results[1] = CreateThroughHook(source, &effects[1]); });
    first.join();
    second.join();

    EXPECT_EQ(compiler.Calls().size(), 2u) << "both threads missed";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i], S_OK) << "thread " << i;
        ASSERT_NE(effects[i], nullptr) << "thread " << i;
        EXPECT_TRUE(effects[i]->fromCompiled) << "thread " << i;
        EXPECT_EQ(effects[i]->sourceHash, standin::Fnv1a(source.data(), source.size()));
        ReleaseEffect(effects[i]);
    }
    const std::string key = KeyFileName(source, nullptr);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{key}) << "no temporary file left";
    EXPECT_EQ(ReadFileBytes(CacheDirectory() + "\\" + key), CompiledBytes(source, nullptr));
}

} // namespace
