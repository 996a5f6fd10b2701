/*
 * Splits a test program into scenarios, one child process per selected gtest case. The parent
 * lists the cases, keeps those that pass the filter and the disabled rule, and runs each with
 * RunOne: a copy of the exe in a fresh temp folder, started with that one case as its filter. The
 * child, seeing the environment variable, runs gtest and reports through ScenarioExitCode, which
 * writes a finished marker beside its exe. The parent trusts a passing or skipped exit code only
 * when that marker exists.
 */
#include "testhost/scenario.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/unique_resource.h"

namespace testhost {

namespace fs = std::filesystem;

namespace {

// Set in the parent just before each child starts, so the child inherits it; it is never set in
// the parent's own test run.
constexpr char kChildVariable[] = "TESTHOST_SCENARIO";
// Written by a scenario once its case has finished. A process that dies on the way (a stack
// overflow whose handling faults again, say) can end with exit code 0 under Wine: without this
// file such a scenario would count as passed.
constexpr char kFinishedFile[] = "scenario-finished";

// Recursive glob match where '*' takes any run, including none, and '?' takes exactly one
// character. Example: "Log.*" against "Log.Flushes" matches, since '*' absorbs the rest; "Lo?"
// against "Log.X" fails because text remains once the pattern is used up.
bool GlobMatches(const char* pattern, const char* text) {
    if (*pattern == '\0') {
        return *text == '\0';
    }
    if (*pattern == '*') {
        // Either '*' matches nothing and the pattern moves on, or it eats one character and is
        // tried again.
        return GlobMatches(pattern + 1, text) || (*text != '\0' && GlobMatches(pattern, text + 1));
    }
    return *text != '\0' && (*pattern == '?' || *pattern == *text) &&
           GlobMatches(pattern + 1, text + 1);
}

// Tries each ':'-separated pattern in turn. An empty list, or an empty piece from a stray ':', is
// an empty pattern, which matches only an empty name. Example: "A.*:B.c" with "B.c" fails on
// "A.*", then matches on "B.c"; the loop ends once start has passed the string's end.
bool AnyMatches(const std::string& patterns, const std::string& name) {
    std::size_t start = 0;
    while (start <= patterns.size()) {
        std::size_t end = patterns.find(':', start);
        if (end == std::string::npos) {
            end = patterns.size();
        }
        if (GlobMatches(patterns.substr(start, end - start).c_str(), name.c_str())) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string ExePath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Wraps in double quotes so a path or argument containing spaces stays one argument.
std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

// Runs one test case in a fresh folder; returns the child's exit code.
DWORD RunOne(const std::string& testName, const std::vector<std::string>& passThrough) {
    // The exe is copied into the new folder, so inside the child its own folder, its working
    // directory and the marker's location are all this folder.
    const fs::path exe = ExePath();
    char tempRoot[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, tempRoot);
    char folderName[64];
    // Process id and tick count together keep runs of the same program, and successive cases, from
    // sharing a folder.
    std::snprintf(folderName, sizeof folderName, "scenario-%lu-%lu", GetCurrentProcessId(),
                  GetTickCount());
    const fs::path folder = fs::path(tempRoot) / folderName;
    fs::create_directories(folder);
    const fs::path copy = folder / exe.filename();
    fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);

    // The filter names exactly the one case, so the child runs it alone.
    std::string command = Quote(copy.string());
    command += " --gtest_filter=";
    command += testName;
    for (const auto& arg : passThrough) {
        command += ' ';
        command += Quote(arg);
    }
    SetEnvironmentVariableA(kChildVariable, "1");
    // Lets the child find the directory of the uncopied program.
    SetEnvironmentVariableA("TESTHOST_BIN_DIR", exe.parent_path().string().c_str());

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into its command-line buffer, so it gets a modifiable copy and
    // never the string's storage.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // Stays 1, a failure, when the child cannot be started.
    DWORD exitCode = 1;
    if (CreateProcessA(copy.string().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.string().c_str(), &startup, &process)) {
        // Both handles are owned here, so they are released once the wait and the exit-code read
        // are done.
        const host::UniqueHandle thread(process.hThread);
        const host::UniqueHandle child(process.hProcess);
        WaitForSingleObject(child.get(), INFINITE);
        GetExitCodeProcess(child.get(), &exitCode);
    } else {
        std::fprintf(stderr, "testhost: cannot start %s: %lu\n", copy.string().c_str(),
                     GetLastError());
    }
    std::error_code ignored;
    // A passing or skipped code with no finished marker means the process ended before its case
    // completed, so it is turned into a failure.
    if ((exitCode == 0 || exitCode == static_cast<DWORD>(kScenarioSkipped)) &&
        !fs::exists(folder / kFinishedFile, ignored)) {
        std::fprintf(stderr, "testhost: scenario ended (exit code %lu) before its case finished\n",
                     exitCode);
        exitCode = 1;
    }
    // Folders of passed or skipped scenarios are removed; any other outcome leaves the folder in
    // place for inspection.
    if (exitCode == 0 || exitCode == static_cast<DWORD>(kScenarioSkipped)) {
        fs::remove_all(folder, ignored);
    } else {
        std::fprintf(stderr, "testhost: scenario folder kept: %s\n", folder.string().c_str());
    }
    return exitCode;
}

} // namespace

bool InScenario() {
    return std::getenv(kChildVariable) != nullptr;
}

// The marker goes beside the running exe, which in a scenario is the folder the parent checks. It
// is written whatever the result, because it records that the case finished and says nothing of
// how.
int ScenarioExitCode(int gtestResult) {
    if (std::FILE* finished =
            std::fopen((fs::path(ExePath()).parent_path() / kFinishedFile).string().c_str(), "w")) {
        std::fclose(finished);
    }
    const auto* unit = ::testing::UnitTest::GetInstance();
    // One case runs in a scenario: skipped, and nothing failed, is the skip.
    if (gtestResult == 0 && unit->skipped_test_count() > 0 && unit->failed_test_count() == 0 &&
        unit->successful_test_count() == 0) {
        return kScenarioSkipped;
    }
    return gtestResult;
}

// Splits at the first '-'. An empty positive part stands for "*". Example: "-Log.*" keeps "Cpu.X"
// but drops "Log.Y"; "A.*-A.b" keeps "A.a" and drops "A.b".
bool FilterMatches(const std::string& filter, const std::string& name) {
    const std::size_t dash = filter.find('-');
    const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    return AnyMatches(positive.empty() ? "*" : positive, name) &&
           (negative.empty() || !AnyMatches(negative, name));
}

// InitGoogleTest has already taken the gtest flags it recognises out of argv, so what is left is
// passed on to every child after its filter.
int RunScenarios(int argc, char** argv) {
    std::vector<std::string> passThrough;
    for (int i = 1; i < argc; ++i) {
        passThrough.emplace_back(argv[i]);
    }
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool alsoDisabled = GTEST_FLAG_GET(also_run_disabled_tests);
    const auto* unit = ::testing::UnitTest::GetInstance();
    int passed = 0;
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
        const auto* suite = unit->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const auto* info = suite->GetTestInfo(t);
            const std::string name = std::string(suite->name()) + "." + info->name();
            // The marker is searched anywhere in "suite.test", so a disabled suite disables all
            // its cases.
            const bool disabled = name.find("DISABLED_") != std::string::npos;
            if ((disabled && !alsoDisabled) || !FilterMatches(filter, name)) {
                continue;
            }
            // Cases run one after another, each waited for before the next starts.
            const DWORD exitCode = RunOne(name, passThrough);
            if (exitCode == 0) {
                ++passed;
            } else if (exitCode == static_cast<DWORD>(kScenarioSkipped)) {
                skipped.push_back(name);
            } else {
                failed.push_back(name);
            }
        }
    }
    std::printf("[ scenarios ] %d passed, %zu skipped, %zu failed\n", passed, skipped.size(),
                failed.size());
    for (const auto& name : skipped) {
        std::printf("[  SKIPPED ] %s\n", name.c_str());
    }
    for (const auto& name : failed) {
        std::printf("[  FAILED  ] %s\n", name.c_str());
    }
    // Skipped cases do not make the whole run fail; only failed ones do.
    return failed.empty() ? 0 : 1;
}

} // namespace testhost
