// The stand-in host's scenario runner counts what each scenario reports: a case that skips is
// skipped, not passed, a scenario that ends before its case finished has failed whatever its
// exit code, and only a failed case fails the program.
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/unique_resource.h"

namespace {

struct FixtureRun {
    DWORD exitCode = 0;
    std::string output;
};

std::string FixturePath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1) + "scenario_fixture.exe";
}

// Runs the fixture program with the filter, its output (and its scenarios') collected.
FixtureRun RunFixture(const std::string& filter) {
    FixtureRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: " << GetLastError();
        return run;
    }
    const host::UniqueHandle reader(readEnd);
    host::UniqueHandle writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = FixturePath();
    command.insert(0, 1, '"');
    command.append("\" --gtest_filter=").append(filter);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << command << ": " << GetLastError();
        return run;
    }
    const host::UniqueHandle thread(process.hThread);
    const host::UniqueHandle child(process.hProcess);
    writer.reset(); // the end of the output is when the last writer (a scenario) is gone
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(reader.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        run.output.append(buffer, read);
    }
    WaitForSingleObject(child.get(), INFINITE);
    GetExitCodeProcess(child.get(), &run.exitCode);
    return run;
}

// The output as a failure message, without the mark that would make CTest count this test as
// skipped.
std::string Shown(std::string output) {
    for (auto at = output.find("SKIPPED"); at != std::string::npos; at = output.find("SKIPPED")) {
        output.replace(at, 7, "skipped");
    }
    return output;
}

TEST(ScenarioRunner, CountsSkippedScenariosApartFromPassedAndFailed) {
    const struct {
        const char* filter;
        DWORD exitCode;
        const char* summary;
        const char* listed;
    } cases[] = {
        {"Fixture.*", 1, "[ scenarios ] 1 passed, 1 skipped, 2 failed",
         "[  FAILED  ] Fixture.Fails"},
        {"Fixture.DiesWithExitCodeZero", 1, "[ scenarios ] 0 passed, 0 skipped, 1 failed",
         "[  FAILED  ] Fixture.DiesWithExitCodeZero"},
        {"Fixture.Skips", 0, "[ scenarios ] 0 passed, 1 skipped, 0 failed",
         "[  SKIPPED ] Fixture.Skips"},
        {"Fixture.Passes", 0, "[ scenarios ] 1 passed, 0 skipped, 0 failed", ""},
    };
    for (const auto& c : cases) {
        const FixtureRun run = RunFixture(c.filter);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.filter;
        EXPECT_NE(run.output.find(c.summary), std::string::npos) << c.filter << Shown(run.output);
        EXPECT_NE(run.output.find(c.listed), std::string::npos) << c.filter << Shown(run.output);
    }
}

} // namespace
