/*
 * Runs the crash child as its own process and reads back what it left. RunChild copies the child,
 * the crash plug-in and Ravelstone.dll into the game's folder, starts the child there with a crash
 * name and an optional argument, and bounds the wait. CrashingThreads and Reports then parse the
 * files the run wrote; Reports splits the log lines into one list per fatal-error report.
 */
#include "tests/crash/child_runs.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "testhost/extender.h"
#include "testhost/text_file.h"
#include "tests/crash/child_cases.h"
#include "tests/crash/report_files.h"

namespace crashtest {
namespace {

// Far more than any report here needs; a child still running then has hung.
constexpr DWORD kChildBoundMs = 90000;

// A line counts as a section header only on an exact match with an entry of kSectionHeaders.
bool IsSectionHeader(const std::string& line) {
    return std::find(std::begin(kSectionHeaders), std::end(kSectionHeaders), line) !=
           std::end(kSectionHeaders);
}

} // namespace

std::string Joined(const char* prefix, const std::string& value) {
    std::string line = prefix;
    line.append(value);
    return line;
}

ChildEnd RunChild(const char* crash, const std::string& argument, const char* child) {
    namespace fs = std::filesystem;
    const fs::path exe = fs::path(testhost::ExeDir()) / child;
    // The game's folder has the plug-ins' folder, where the log and the dump go.
    fs::create_directories(fs::path(testhost::ExeDir()) / "data" / "skse" / "plugins");
    for (const char* file : {child, kCrashPlugin, "Ravelstone.dll"}) {
        fs::copy_file(fs::path(testhost::BinDir()) / file, fs::path(testhost::ExeDir()) / file,
                      fs::copy_options::overwrite_existing);
    }
    // The path is quoted so a folder with spaces stays one argument; CreateProcessA needs a
    // writable command line, hence command.data().
    std::string command = Joined("\"", exe.string());
    command.append("\" ").append(crash);
    if (!argument.empty()) {
        command.append(" ").append(argument);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(exe.string().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        testhost::ExeDir().c_str(), &startup, &process)) {
        ADD_FAILURE() << "cannot start the crash child: " << GetLastError();
        return {false, 0};
    }
    // ended is false when the child outlives the bound; the child is then killed with exit code 1
    // and briefly waited for before its code is read.
    ChildEnd end{WaitForSingleObject(process.hProcess, kChildBoundMs) == WAIT_OBJECT_0, 0};
    if (!end.ended) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &end.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return end;
}

std::vector<DWORD> CrashingThreads() {
    std::vector<DWORD> ids;
    for (const auto& line : testhost::ReadLines(kCrashingThreadsFile)) {
        // Each line must be a decimal number; std::stoul throws on any other line.
        ids.push_back(static_cast<DWORD>(std::stoul(line)));
    }
    return ids;
}

// Each fatal-error line opens a new report and ends its sections; lines before the first are
// dropped. After a section header, headers and tabbed lines are kept only with keepSections. Other
// tabbed lines without " memory " are frames, and without keepFrames a run of them collapses to
// one "<frames>". The report is never empty at that check, because its header line was already
// pushed.
std::vector<Lines> Reports(bool keepFrames, bool keepSections) {
    std::vector<Lines> reports;
    bool inSections = false;
    for (const auto& line : LogLines()) {
        if (line == "ERROR: Fatal error occured") {
            reports.emplace_back();
            inSections = false;
        }
        if (reports.empty()) {
            continue;
        }
        const bool tabbed = line.rfind("ERROR: \t", 0) == 0;
        inSections = inSections || IsSectionHeader(line);
        if (inSections && (tabbed || IsSectionHeader(line))) {
            if (keepSections) {
                reports.back().push_back(line);
            }
            continue;
        }
        const bool frame = tabbed && line.find(" memory ") == std::string::npos;
        if (frame && !keepFrames) {
            if (reports.back().back() != "<frames>") {
                reports.back().push_back("<frames>");
            }
        } else {
            reports.back().push_back(line);
        }
    }
    return reports;
}

std::string ChildPath() {
    return testhost::ExeDir() + "\\crash_child.exe";
}

} // namespace crashtest
