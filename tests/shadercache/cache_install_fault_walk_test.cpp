// Installing the shader cache with every fallible call failed in turn: the cache folder's
// creation, the heap and the attach of the two effect hooks. Each run ends with the folder made
// or its failure in the log, and both hooks in place or neither, with nothing left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ravelstone/core/settings.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/shadercache/shadercache.h"
#include "testhost/text_file.h"
#include "tests/fault/fault_imports.h"
#include "tests/fault/fault_plan.h"
#include "tests/fault/fault_walk.h"

namespace {

using ravelstone::detour::BeginHookTransaction;
using ravelstone::detour::CommitHookTransaction;

const std::string kFolder = "data\\skse\\shader caches";

bool FolderExists() {
    const DWORD attributes = GetFileAttributesA((testhost::ExeDir() + "\\" + kFolder).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The platform's effect function as it runs: hooked when it starts with a jump.
bool Hooked(const char* function) {
    auto* code = static_cast<const std::uint8_t*>(ravelstone::detour::SkipJumpStubs(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("d3dx9_43.dll"), function))));
    return code != nullptr && *code == 0xE9;
}

std::vector<std::string> LogLines() {
    return testhost::ReadLogWithoutTimeStamps("data/skse/plugins/Ravelstone.log");
}

// The log stays open for the process: a run's lines are those behind the earlier runs'.
std::size_t g_linesBefore = 0;

bool RunLogged(const std::string& line) {
    const std::vector<std::string> lines = LogLines();
    for (std::size_t i = g_linesBefore; i < lines.size(); ++i) {
        if (lines[i].rfind(line, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(CacheInstallFaultWalk, TheFolderIsMadeOrTheFailureLoggedAndTheHooksAreAllOrNone) {
    testhost::WriteTextFile(testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini",
                            "[Optimize]\nUseShaderCache=1\n");
    const HMODULE self = GetModuleHandleW(nullptr);
    faults::RedirectFileImports(self);
    faults::RedirectMemoryImports(self);
    faults::RedirectQueryImport(self);
    const faults::Operation install = {
        "cache folder and hooks at install",
        [] {
            RemoveDirectoryA((testhost::ExeDir() + "\\" + kFolder).c_str());
            g_linesBefore = LogLines().size();
        },
        [] {
            // A failure to begin sticks to the transaction; the commit returns it.
            static_cast<void>(BeginHookTransaction());
            ravelstone::InstallShaderCache(ravelstone::Settings::ReadAtStart());
            const ravelstone::detour::HookError error = CommitHookTransaction();
            faults::Uncounted checks;
            const bool made = FolderExists();
            EXPECT_EQ(made, !RunLogged("INFO: Cannot create directory for cache : "));
            const bool first = Hooked("D3DXCreateEffect");
            EXPECT_EQ(Hooked("D3DXCreateEffectFromFileA"), first) << "one hook only";
            EXPECT_EQ(first, error == 0);
            // Taken out again, so that the next run installs afresh.
            static_cast<void>(BeginHookTransaction()); // the commit is checked below
            ravelstone::DetachShaderCache();
            EXPECT_EQ(CommitHookTransaction(), 0u);
            EXPECT_FALSE(Hooked("D3DXCreateEffect"));
            return std::string(made ? "folder made" : "folder failure logged") +
                   (first ? ", hooks in place" : ", no hook");
        }};
    faults::WalkAll({install});
}

} // namespace
