// The three "Exception" settings read at each crash, the minidump and the crash-time save,
// with the filter driven directly on the test's own thread.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <dbghelp.h>

#include "ravelstone/crash/crash.h"
#include "testhost/own_memory.h"
#include "tests/crash/fake_game.h"
#include "tests/crash/report_files.h"

namespace {

using namespace crashtest;
using Lines = std::vector<std::string>;

constexpr std::uintptr_t kManager = 0x0BADCAFE;

struct Report {
    LONG result;
    Lines lines;
};
// A breakpoint at a game address with an empty context: the shortest report there is.
Report Crash() {
    const std::size_t before = LogLines().size();
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0x80000003;
    record.ExceptionAddress = reinterpret_cast<void*>(0x00CAC8A0);
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    EXCEPTION_POINTERS pointers = {&record, &context};
    Report report;
    report.result = ravelstone::CrashFilter(&pointers);
    const Lines all = LogLines();
    // The last sections have tests of their own, in real crashes.
    report.lines =
        BeforeLastSections(Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
    return report;
}

// The report's last lines: from the dump line on.
Lines Tail(const Lines& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("ERROR: Minidump", 0) == 0) {
            return Lines(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
        }
    }
    return {};
}

const std::string kDumpSaved = "ERROR: Minidump saved in Ravelstone.dmp";
const std::string kTrying = "ERROR: Plugin is trying to save game";

TEST(CrashSettings, ReportToWindowsChoosesTheFilterResult) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    PlantSaveManager(0, SaveBehaviour::ReturnsAtOnce);
    const struct {
        const char* keys;
        LONG result;
    } cases[] = {
        {"", 1},
        {"ReportToWindows=1\n", 0},
        {"ReportToWindows=0\n", 1},
        {"ReportToWindows= FALSE\n", 1},
        {"ReportToWindows=yes\n", 0},
    };
    for (const auto& c : cases) {
        WriteExceptionSettings(c.keys);
        const Report report = Crash();
        EXPECT_EQ(report.result, c.result) << c.keys;
        // The same report either way.
        EXPECT_EQ(Tail(report.lines), (Lines{kDumpSaved, kTrying, "ERROR: Save failed"})) << c.keys;
    }
}

TEST(CrashDump, FullMemoryChoosesTheDumpTypeAndTheDumpNamesTheCrashingThread) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    PlantSaveManager(0, SaveBehaviour::ReturnsAtOnce);
    const struct {
        const char* keys;
        std::uint64_t type;
        bool fullMemory;
    } cases[] = {
        {"AutoSaveGame=0\n", 0, false},
        {"AutoSaveGame=0\nMiniDumpWithFullMemory=1\n", 2, true},
        {"AutoSaveGame=0\nMiniDumpWithFullMemory=false\n", 0, false},
    };
    for (const auto& c : cases) {
        WriteExceptionSettings(c.keys);
        std::filesystem::remove(kDumpPath);
        EXPECT_EQ(Tail(Crash().lines), Lines{kDumpSaved}) << c.keys;
        const auto dump = ReadMinidump();
        ASSERT_TRUE(dump.has_value()) << c.keys;
        EXPECT_EQ(dump->type, c.type) << c.keys;
        EXPECT_EQ(dump->hasFullMemory, c.fullMemory) << c.keys;
        EXPECT_EQ(dump->exceptionThread, GetCurrentThreadId()) << c.keys;
        EXPECT_EQ(dump->exceptionCode, 0x80000003u) << c.keys;
    }
}

TEST(CrashDump, ReplacesAnExistingDump) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    constexpr std::size_t kOldSize = 32 << 20;
    {
        std::ofstream old(kDumpPath, std::ios::binary);
        const std::vector<char> junk(kOldSize, 'J');
        old.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    EXPECT_EQ(Tail(Crash().lines), Lines{kDumpSaved});
    const auto dump = ReadMinidump();
    ASSERT_TRUE(dump.has_value());
    EXPECT_LT(dump->size, kOldSize) << "written over from the start, the old length cut";
}

// The line says the dump was saved only when it was.
TEST(CrashDump, ADumpThatCannotBeWrittenIsReportedWithItsError) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    std::filesystem::create_directories(kDumpPath); // a folder where the file should go
    const Lines tail = Tail(Crash().lines);
    EXPECT_EQ(tail, Lines{"ERROR: Minidump not saved in Ravelstone.dmp: error 0x00000005"});
}

// The dump defers the library's symbol loads for itself only: whoever set the options before
// (the function lookup, the game) finds them as they were.
TEST(CrashDump, LeavesTheSymbolOptionsAsItFoundThem) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const DWORD before = SymGetOptions();
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES);
    // Set up here, as the function lookup or the game would: a report leaves such a handler's
    // options alone, so what the test reads afterwards is the dump's doing alone.
    ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, TRUE)) << GetLastError();
    EXPECT_EQ(Tail(Crash().lines), Lines{kDumpSaved});
    EXPECT_EQ(SymGetOptions(), static_cast<DWORD>(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES));
    SymCleanup(GetCurrentProcess());
    SymSetOptions(before);
}

// --- The crash-time save ------------------------------------------------------------------------

TEST(CrashSave, SwitchedOffNeitherLogsNorCalls) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    PlantSaveManager(kManager, SaveBehaviour::ReturnsAtOnce);
    WriteExceptionSettings("AutoSaveGame=0\n");
    EXPECT_EQ(Tail(Crash().lines), Lines{kDumpSaved});
    Sleep(50); // a save thread, had one been started, would have called by now
    EXPECT_TRUE(SaveCalls().empty());
}

TEST(CrashSave, ASaveThatReturnsIsReportedAsSaved) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    PlantSaveManager(kManager, SaveBehaviour::ReturnsAtOnce);
    for (const char* keys : {"", "AutoSaveGame=1\n"}) {
        WriteExceptionSettings(keys);
        EXPECT_EQ(Tail(Crash().lines), (Lines{kDumpSaved, kTrying, "ERROR: Game saved"})) << keys;
    }
    const auto calls = SaveCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.manager, kManager);
        EXPECT_EQ(call.name, "Ravelstone Autosave");
        EXPECT_EQ(call.second, -1);
        EXPECT_EQ(call.third, 0);
        EXPECT_NE(call.thread, GetCurrentThreadId()) << "on a thread of its own";
    }
}

TEST(CrashSave, ASaveThatNeverReturnsFailsAfterTheLastPoll) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    PlantSaveManager(kManager, SaveBehaviour::NeverReturns);
    WriteExceptionSettings("");
    const auto start = std::chrono::steady_clock::now();
    const Report report = Crash();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(Tail(report.lines), (Lines{kDumpSaved, kTrying, "ERROR: Save failed"}));
    EXPECT_EQ(SaveCalls().size(), 1u);
    // 5000 polls, each after a sleep of at least a millisecond.
    EXPECT_GE(waited, std::chrono::milliseconds(5000));
}

// Before the game created its save manager there is nothing to call.
TEST(CrashSave, ANullSaveManagerStartsNoSave) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    PlantSaveManager(0, SaveBehaviour::ReturnsAtOnce);
    WriteExceptionSettings("");
    EXPECT_EQ(Tail(Crash().lines), (Lines{kDumpSaved, kTrying, "ERROR: Save failed"}));
    Sleep(50);
    EXPECT_TRUE(SaveCalls().empty());
}

} // namespace
