// Real crashes in a child process that installed the game's filter through the hooked
// SetUnhandledExceptionFilter: the report each leaves in the log, the minidump, and that the
// process always ends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "testhost/extender.h"
#include "testhost/own_memory.h"
#include "testhost/text_file.h"
#include "tests/crash/child_cases.h"
#include "tests/crash/child_runs.h"
#include "tests/crash/failing_calls.h"
#include "tests/crash/report_files.h"

namespace {

using namespace crashtest;

Lines Header(const char* code, const char* address, const char* sixth) {
    return {"ERROR: Fatal error occured",
            Joined("ERROR: Code : ", code),
            "ERROR: Flag : 0x00000000",
            Joined("ERROR: Module : ", ChildPath()),
            Joined("ERROR: Address : ", address),
            "ERROR: Module Address : 0x00400000",
            sixth,
            kCallStack,
            "<frames>"};
}

Lines Concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Lines kDumpNoSave = {"ERROR: Minidump saved in Ravelstone.dmp"};

void ExpectDumpOf(DWORD thread, std::uint32_t code) {
    const auto dump = ReadMinidump();
    ASSERT_TRUE(dump.has_value()) << "no minidump";
    EXPECT_EQ(dump->exceptionThread, thread);
    EXPECT_EQ(dump->exceptionCode, code);
    EXPECT_EQ(dump->type, 0u);
}

TEST(RealCrash, AReadInTheGamesCodeIsReportedDumpedAndSaved) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    const ChildEnd end = RunChild(kChildRead);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Concat(Header("0xc0000005", "0x00cac000",
                                        "ERROR: AccessViolation, try to read 0x00000010 failed"),
                                 {"ERROR: Minidump saved in Ravelstone.dmp",
                                  "ERROR: Plugin is trying to save game", "ERROR: Game saved"}));
    const auto threads = CrashingThreads();
    ASSERT_EQ(threads.size(), 1u);
    ExpectDumpOf(threads[0], 0xC0000005);
}

// Handed on to the system, the crash must still end the process (the prefix's debugger is
// "false"), after the same report.
TEST(RealCrash, HandedOnToWindowsTheProcessStillEnds) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("ReportToWindows=1\nAutoSaveGame=0\n");
    const ChildEnd end = RunChild(kChildWrite);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_NE(end.exitCode, static_cast<DWORD>(kChildDidNotCrash));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Concat(Header("0xc0000005", "0x00cac100",
                                        "ERROR: AccessViolation, try to write 0x00000020 failed"),
                                 kDumpNoSave));
}

TEST(RealCrash, AThrownObjectIsNamedByItsType) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const ChildEnd end = RunChild(kChildThrow);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.exitCode, 0xE06D7363u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_GE(reports[0].size(), 7u);
    EXPECT_EQ(reports[0][1], "ERROR: Code : 0xe06d7363");
    EXPECT_EQ(reports[0][6], "ERROR: C++ Exception class game::out_of_cheese");
    EXPECT_EQ(reports[0].back(), kDumpNoSave.back());
}

// The exhausted stack has no room for a report: a fresh thread writes it, for the crashing
// thread, with the same lines.
TEST(RealCrash, AStackOverflowIsReportedForTheCrashingThread) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const ChildEnd end = RunChild(kChildStackOverflow);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC00000FDu);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_GE(reports[0].size(), 9u);
    EXPECT_EQ(reports[0][1], "ERROR: Code : 0xc00000fd");
    EXPECT_EQ(reports[0][3], Joined("ERROR: Module : ", ChildPath()));
    EXPECT_EQ(Lines(reports[0].begin() + 6, reports[0].end()),
              Concat({kCallStack, "<frames>"}, kDumpNoSave));
    const auto threads = CrashingThreads();
    ASSERT_EQ(threads.size(), 1u);
    ExpectDumpOf(threads[0], 0xC00000FD);
}

// Two complete reports one after the other, never interleaved, and the process ends.
TEST(RealCrash, TwoThreadsCrashingTogetherGetAReportEach) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("");
    const ChildEnd end = RunChild(kChildTwoThreads);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    const Lines tail = {"ERROR: Minidump saved in Ravelstone.dmp",
                        "ERROR: Plugin is trying to save game", "ERROR: Save failed"};
    const Lines read = Concat(
        Header("0xc0000005", "0x00cac000", "ERROR: AccessViolation, try to read 0x00000010 failed"),
        tail);
    const Lines write = Concat(Header("0xc0000005", "0x00cac100",
                                      "ERROR: AccessViolation, try to write 0x00000020 failed"),
                               tail);
    const std::set<Lines> expected = {read, write};
    EXPECT_EQ(std::set<Lines>(reports.begin(), reports.end()), expected);
    // Each report ends with its own last sections, whole.
    for (const Lines& report : Reports(false, true)) {
        auto at = report.begin();
        for (const char* header : kSectionHeaders) {
            at = std::find(at, report.end(), header);
            EXPECT_NE(at, report.end()) << header;
        }
    }
    EXPECT_EQ(CrashingThreads().size(), 2u);
    EXPECT_TRUE(ReadMinidump().has_value());
}

// The save thread's own crash gets its report after the first one, without a second save
// (which would only crash again).
TEST(RealCrash, ASaveThatCrashesIsReportedWithoutAnotherSave) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("");
    const ChildEnd end = RunChild(kChildSaveFaults);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], Concat(Header("0xc0000005", "0x00cac000",
                                        "ERROR: AccessViolation, try to read 0x00000010 failed"),
                                 {"ERROR: Minidump saved in Ravelstone.dmp",
                                  "ERROR: Plugin is trying to save game", "ERROR: Save failed"}));
    EXPECT_EQ(reports[1], Concat(Header("0xc0000005", "0x006814d0",
                                        "ERROR: AccessViolation, try to write 0x00000030 failed"),
                                 kDumpNoSave));
    const auto dump = ReadMinidump();
    ASSERT_TRUE(dump.has_value());
    EXPECT_NE(dump->exceptionThread, CrashingThreads().at(0)) << "the save thread's crash";
}

// A fault inside the report (here the heap allocator's statistics) ends the process: the
// report stops there, without recursing and without a dump line that would not be true.
TEST(RealCrash, AFaultInsideTheReportEndsTheProcess) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const ChildEnd end = RunChild(kChildFaultInReport);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const Lines& report = reports[0];
    const Lines beginning =
        Header("0xc0000005", "0x00cac000", "ERROR: AccessViolation, try to read 0x00000010 failed");
    ASSERT_GE(report.size(), beginning.size() + 7);
    EXPECT_EQ(Lines(report.begin(), report.begin() + beginning.size()), beginning);
    EXPECT_EQ(report[beginning.size()], "ERROR: Thread local Havok memory heap:");
    EXPECT_EQ(report[beginning.size() + 6], "ERROR: \tTemp memory largest block:15");
    for (const auto& line : report) {
        EXPECT_EQ(line.find("Minidump"), std::string::npos) << line;
    }
}

// The same on the thread that reports for an exhausted stack: the second fault is named.
TEST(RealCrash, AFaultInsideAFreshStackReportEndsTheProcess) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const ChildEnd end = RunChild(kChildStackOverflowFaultInReport);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_FALSE(reports[0].empty());
    EXPECT_EQ(reports[0][1], "ERROR: Code : 0xc00000fd");
    EXPECT_EQ(reports[0].back(), "ERROR: Fatal error occured while writing the report: 0xc0000005");
}

// The call stack's frame lines, each without its "ERROR: ".
Lines FrameLines() {
    Lines frames;
    bool inside = false;
    for (const auto& line : LogLines()) {
        if (inside && line.rfind("ERROR: \t", 0) != 0) {
            break;
        }
        if (inside) {
            frames.push_back(line.substr(7));
        }
        inside = inside || line == kCallStack;
    }
    return frames;
}

// Nobody set the symbol handler up: the report does, and each frame names the module it lies in
// and, where the module's exports or symbols name the address, the function (the plug-in's
// export at its first byte, msvcrt's strlen). An address in no module has no name.
TEST(RealCrash, FramesNameTheirModuleWithoutAPreparedSymbolHandler) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const struct {
        const char* crash;
        const char* firstFrame; // how its line begins
    } cases[] = {
        {kChildRead, "\tcrash_child : 0x00cac000"},
        {kChildInPlugin, "\tcrash_plugin : FaultAtEntry"},
        {kChildInSystem, "\tmsvcrt : strlen"},
        {kChildInNoModule, "\t : 0x00000010"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(kLogPath);
        const ChildEnd end = RunChild(c.crash);
        ASSERT_TRUE(end.ended) << c.crash;
        EXPECT_EQ(end.exitCode, 0xC0000005u) << c.crash;
        const Lines frames = FrameLines();
        ASSERT_GE(frames.size(), 2u) << c.crash;
        EXPECT_EQ(frames[0].rfind(c.firstFrame, 0), 0u) << c.crash << ": " << frames[0];
        // The callers: the child's code, kernel32's and ntdll's thread start.
        for (std::size_t i = 1; i < frames.size(); ++i) {
            EXPECT_NE(frames[i].rfind("\t : ", 0), 0u) << c.crash << ": " << frames[i];
        }
    }
}

// Code above 2 GiB in a process whose low 2 GiB are taken: the report prints its address as
// unsigned eight digits, like every other, and the dump and the save follow.
TEST(RealCrash, PastTwoGiBAddressesAreReportedUnsigned) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    const ChildEnd end = RunChild(kChildPastTwoGiB, "", kLargeAddressChild);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    ASSERT_EQ(end.exitCode, 0xC0000005u)
        << "exit code " << end.exitCode << (end.exitCode == kChildCannotFill ? " (no fill)" : "");
    const auto reports = Reports(true);
    ASSERT_EQ(reports.size(), 1u);
    const Lines& report = reports[0];
    for (const auto& line : report) {
        std::printf("%s\n", line.c_str());
    }
    ASSERT_GE(report.size(), 10u);
    const std::regex high("ERROR: Address : (0x[89a-f][0-9a-f]{7})");
    std::smatch address;
    ASSERT_TRUE(std::regex_match(report[4], address, high)) << report[4];
    EXPECT_EQ(report[5], "ERROR: Module Address : 0x00000000") << "in no module";
    EXPECT_EQ(report[6], "ERROR: AccessViolation, try to read 0x00000010 failed");
    EXPECT_EQ(report[8], Joined("ERROR: \t : ", address[1].str())) << "the first frame";
    EXPECT_EQ(Lines(report.end() - 3, report.end()),
              (Lines{"ERROR: Minidump saved in Ravelstone.dmp",
                     "ERROR: Plugin is trying to save game", "ERROR: Game saved"}));
}

// The last lines of a report whose dump could not be written: the line names the error, no file
// is left that looks like a dump, and the save is still asked for.
void ExpectDumpNotSavedThenSaved(const Lines& report, const Lines& beginning,
                                 const char* dumpLine) {
    ASSERT_EQ(report.size(), beginning.size() + 3);
    EXPECT_EQ(Lines(report.begin(), report.begin() + beginning.size()), beginning);
    EXPECT_EQ(Lines(report.begin() + beginning.size(), report.end()),
              (Lines{dumpLine, "ERROR: Plugin is trying to save game", "ERROR: Game saved"}));
    EXPECT_FALSE(std::filesystem::exists(kDumpPath)) << "an empty or cut dump was left";
}

// The debug-help library faults inside the dump when it cannot grow its heap: the fault ends
// the dump, not the report.
TEST(RealCrash, AFaultInsideTheDumpIsReportedAndTheSaveStillAsked) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("");
    const ChildEnd end = RunChild(kChildDumpFaults);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    ExpectDumpNotSavedThenSaved(
        reports[0],
        Header("0xc0000005", "0x00cac000", "ERROR: AccessViolation, try to read 0x00000010 failed"),
        "ERROR: Minidump not saved in Ravelstone.dmp: error 0xc0000005");
}

// The library faults while it names a frame: the call stack ends with a line that says so, and
// the dump and the save still follow.
TEST(RealCrash, AFaultInsideTheCallStackEndsItWithALineAndTheReportGoesOn) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("");
    const ChildEnd end = RunChild(kChildSymbolsFault);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto reports = Reports(true);
    ASSERT_EQ(reports.size(), 1u);
    const Lines& report = reports[0];
    const auto stack = std::find(report.begin(), report.end(), kCallStack);
    ASSERT_NE(stack, report.end());
    EXPECT_EQ(Lines(stack + 1, report.end()),
              (Lines{"ERROR: \tcrash_child : 0x00cac000",
                     "ERROR: Call stack not complete: error 0xc0000005",
                     "ERROR: Minidump saved in Ravelstone.dmp",
                     "ERROR: Plugin is trying to save game", "ERROR: Game saved"}));
}

// The same in a process whose address space has no free block of 64, 16 or 4 MiB left. Whether
// the dump itself fits depends on the library's needs (under Wine it does not with no 4 MiB
// block); the report must end with its save either way.
TEST(RealCrash, WithNoRoomLeftTheReportEndsWithTheSave) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    const Lines beginning =
        Header("0xc0000005", "0x00cac000", "ERROR: AccessViolation, try to read 0x00000010 failed");
    for (const char* level : {"64", "16", "4"}) {
        SCOPED_TRACE(Joined("no free block of MiB: ", level));
        WriteExceptionSettings("");
        std::filesystem::remove(kLogPath);
        const ChildEnd end = RunChild(kChildReadWithoutRoom, level);
        ASSERT_TRUE(end.ended) << "the crashed process did not end";
        ASSERT_NE(end.exitCode, static_cast<DWORD>(kChildCannotFill));
        EXPECT_EQ(end.exitCode, 0xC0000005u);
        auto reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        // The debug-help library may fault while it names the frames; that ends the call stack
        // with its own line and the report goes on.
        constexpr char kStackCut[] = "ERROR: Call stack not complete: error 0x";
        if (reports[0].size() > beginning.size() &&
            reports[0][beginning.size()].rfind(kStackCut, 0) == 0) {
            std::printf("no free block of %s MiB: %s\n", level,
                        reports[0][beginning.size()].c_str());
            reports[0].erase(reports[0].begin() + beginning.size());
        }
        ASSERT_EQ(reports[0].size(), beginning.size() + 3);
        const std::string& dumpLine = reports[0][beginning.size()];
        std::printf("no free block of %s MiB: %s\n", level, dumpLine.c_str());
        if (dumpLine == kDumpNoSave.back()) {
            EXPECT_TRUE(ReadMinidump().has_value());
            EXPECT_EQ(Lines(reports[0].begin(), reports[0].begin() + beginning.size()), beginning);
            EXPECT_EQ(Lines(reports[0].begin() + beginning.size() + 1, reports[0].end()),
                      (Lines{"ERROR: Plugin is trying to save game", "ERROR: Game saved"}));
        } else {
            EXPECT_EQ(dumpLine.rfind("ERROR: Minidump not saved in Ravelstone.dmp: error 0x", 0),
                      0u)
                << dumpLine;
            ExpectDumpNotSavedThenSaved(reports[0], beginning, dumpLine.c_str());
        }
    }
}

// --- Every fallible call of a report failing in turn ------------------------------------------

// A report in its parts: the header lines up to the call stack, the call stack, the dump line,
// the save's lines, the registers and stack words, and the module list. Each part that cannot be
// written must say so in its own lines and leave the others as they are.
struct ReportParts {
    Lines header, stack, dump, save, readings, modules;
};

ReportParts Parts(const Lines& report) {
    ReportParts parts;
    Lines* part = &parts.header;
    for (const auto& line : report) {
        if (line == kCallStack) {
            part = &parts.stack;
        } else if (line.rfind("ERROR: Minidump", 0) == 0) {
            part = &parts.dump;
        } else if (line == "ERROR: Plugin is trying to save game") {
            part = &parts.save;
        } else if (line == kSectionHeaders[0]) {
            part = &parts.readings;
        } else if (line == kSectionHeaders[2]) {
            part = &parts.modules;
        }
        part->push_back(line);
    }
    return parts;
}

// The parts a failing call may change, by the call's name: the module list is asked for by the
// header and again by the last sections.
enum class Part { Header, Stack, Dump, Save, Sections };
const std::map<std::string, std::set<Part>> kPartsOfCall = {
    {"K32EnumProcessModules", {Part::Header, Part::Sections}},
    {"K32GetModuleInformation", {Part::Header}},
    {"GetModuleFileNameA", {Part::Header, Part::Sections}},
    {"SymEnumerateModules", {Part::Stack}},
    {"StackWalk", {Part::Stack}},
    {"SymFunctionTableAccess", {Part::Stack}},
    {"SymGetModuleBase", {Part::Stack}},
    {"SymFromAddr", {Part::Stack}},
    {"SymGetLineFromAddr", {Part::Stack}},
    {"CreateFileA", {Part::Dump}},
    {"MiniDumpWriteDump", {Part::Dump}},
    {"CreateThread", {Part::Save}},
    {"ReadProcessMemory", {Part::Save}},
    {"NtQueryInformationThread", {Part::Sections}},
};

struct FailedCall {
    unsigned number;
    std::string function;
};

std::optional<FailedCall> ReadFailedCall() {
    const auto lines = testhost::ReadLines(kFailedCallFile);
    if (lines.empty()) {
        return std::nullopt;
    }
    const std::size_t space = lines[0].find(' ');
    return FailedCall{static_cast<unsigned>(std::stoul(lines[0])), lines[0].substr(space + 1)};
}

// The report of a crash whose Nth fallible call fails, checked against the report without a
// failure; the outcome's class, or "" after a fatal failure of the check.
std::string RunWithCallFailing(unsigned n, const ReportParts& whole, FailedCall& failed) {
    SCOPED_TRACE("fallible call " + std::to_string(n) + " failing");
    std::filesystem::remove(kFailedCallFile);
    std::filesystem::remove(kDumpPath);
    const ChildEnd end = RunChild(kChildFailingCall, std::to_string(n));
    EXPECT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC0000005u);
    const auto call = ReadFailedCall();
    failed = call.value_or(FailedCall{0, ""});
    const auto reports = Reports(true, true);
    EXPECT_EQ(reports.size(), 1u);
    if (reports.size() != 1) {
        return "";
    }
    const ReportParts parts = Parts(reports[0]);
    // The report went on to its end: a dump line, then the save's two lines.
    EXPECT_EQ(parts.dump.size(), 1u);
    EXPECT_EQ(parts.save.size(), 2u);
    EXPECT_EQ(parts.stack.empty() ? "" : parts.stack[0], kCallStack);
    const std::string dumpLine = parts.dump.empty() ? "" : parts.dump[0];
    const bool dumpSaved = dumpLine == kDumpNoSave.back();
    EXPECT_EQ(ReadMinidump().has_value(), dumpSaved) << "the file does not match " << dumpLine;
    EXPECT_EQ(std::filesystem::exists(kDumpPath), dumpSaved) << dumpLine;
    if (!call) {
        return "no failure";
    }
    const auto found = kPartsOfCall.find(call->function);
    EXPECT_NE(found, kPartsOfCall.end()) << call->function;
    if (found == kPartsOfCall.end()) {
        return "";
    }
    // Only the failing call's own parts may differ.
    const auto mayDiffer = [&found](Part part) { return found->second.count(part) != 0; };
    EXPECT_TRUE(mayDiffer(Part::Header) || parts.header == whole.header);
    EXPECT_TRUE(mayDiffer(Part::Stack) || parts.stack == whole.stack);
    EXPECT_TRUE(mayDiffer(Part::Dump) || parts.dump == whole.dump);
    EXPECT_TRUE(mayDiffer(Part::Save) || parts.save == whole.save);
    // The registers and stack words are the crashed thread's, whose values depend on what the
    // child did before (a failing call of its own included): they are all there, each once.
    EXPECT_TRUE(mayDiffer(Part::Sections) || parts.modules == whole.modules);
    EXPECT_EQ(parts.readings.size() > 11 ? parts.readings[11] : "", kSectionHeaders[1]);
    EXPECT_GT(parts.modules.size(), 1u);
    if (parts.header != whole.header) {
        return "header changed";
    }
    if (parts.stack != whole.stack) {
        return parts.stack.size() < whole.stack.size() ? "call stack cut short"
                                                       : "call stack changed";
    }
    if (parts.dump != whole.dump) {
        EXPECT_EQ(dumpLine, "ERROR: Minidump not saved in Ravelstone.dmp: error 0x00000008");
        return "dump not saved";
    }
    if (parts.save != whole.save) {
        EXPECT_EQ(parts.save.back(), "ERROR: Save failed");
        return "save failed";
    }
    if (parts.modules != whole.modules) {
        return "module list changed";
    }
    return "same report";
}

// A read access violation with dump and save switched on, its 1st, 2nd, ... fallible call failing
// until a run meets no failure: each run ends with the report's next line, never with a crash of
// the report, and the part whose call failed is the only one that changes.
TEST(ReportWalk, EachFailingCallEndsInTheReportsNextLine) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("");
    ASSERT_TRUE(RunChild(kChildFailingCall, "0").ended);
    const auto wholeReports = Reports(true, true);
    ASSERT_EQ(wholeReports.size(), 1u);
    const ReportParts whole = Parts(wholeReports[0]);
    ASSERT_EQ(whole.dump, kDumpNoSave);
    ASSERT_EQ(whole.save, (Lines{"ERROR: Plugin is trying to save game", "ERROR: Game saved"}));
    constexpr unsigned kMaxCalls = 2000;
    std::map<std::string, int> outcomes;
    unsigned n = 1;
    for (; n < kMaxCalls; ++n) {
        FailedCall failed;
        const std::string outcome = RunWithCallFailing(n, whole, failed);
        SCOPED_TRACE(failed.function);
        if (failed.function.empty()) {
            EXPECT_EQ(outcome, "no failure");
            break;
        }
        EXPECT_EQ(failed.number, n);
        ASSERT_FALSE(outcome.empty()) << "call " << n << ", " << failed.function;
        ++outcomes[failed.function + " -> " + outcome];
    }
    ASSERT_LT(n, kMaxCalls) << "the walk did not end";
    std::printf("crash report (read access violation, dump and save on): %u fallible calls\n",
                n - 1);
    for (const auto& [outcome, count] : outcomes) {
        std::printf("  %3d x %s\n", count, outcome.c_str());
    }
}

} // namespace
