// The report's last sections in real crashes of the crash child: its registers and stack words
// read by what they point at, every module with its base and version, also for a stack
// overflow, whose report another thread writes. The report reads memory directly, under its guard,
// so these run also where the process cannot read itself through ReadProcessMemory (Wine under
// QEMU's user-mode emulator).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "testhost/own_memory.h"
#include "testhost/text_file.h"
#include "tests/crash/child_cases.h"
#include "tests/crash/child_runs.h"
#include "tests/crash/planted_values.h"
#include "tests/crash/report_files.h"

namespace {

using namespace crashtest;

// The lines of the named section of a report, each without its "ERROR: ".
Lines Section(const Lines& report, const char* header) {
    Lines lines;
    auto at = std::find(report.begin(), report.end(), header);
    for (at = at != report.end() ? at + 1 : at; at != report.end(); ++at) {
        if (at->rfind("ERROR: \t", 0) != 0) {
            break;
        }
        lines.push_back(at->substr(7));
    }
    return lines;
}

// The one report of the last child, with its last sections.
Lines OnlyReport() {
    const auto reports = Reports(true, true);
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? Lines{} : reports[0];
}

struct Planted {
    std::string where, value, reading;
};

std::vector<Planted> PlantedValues() {
    std::vector<Planted> values;
    for (const auto& line : testhost::ReadLines(kPlantedValuesFile)) {
        std::istringstream fields(line);
        Planted planted;
        fields >> planted.where >> planted.value;
        std::getline(fields >> std::ws, planted.reading);
        values.push_back(planted);
    }
    return values;
}

// What the report says of a register or a stack word: the line's text after its value, or
// nothing when there is no line for a stack word.
std::string ReadingOf(const Lines& lines, const Planted& planted) {
    const std::string start = "\t" + planted.where + " " + planted.value;
    for (const auto& line : lines) {
        if (line.rfind(start, 0) == 0) {
            return line.size() > start.size() ? line.substr(start.size() + 1) : "";
        }
    }
    return planted.where.rfind("ESP+", 0) == 0 ? "" : "<no line>";
}

// Objects of planted classes (one in a namespace), texts (one cut), code in the program and in a
// DLL, and values that point at nothing or at wrong class information. With the page check lying
// about the unreadable page, reading it faults: the guard holds and nothing is said of it.
TEST(CrashSections, RegistersAndStackWordsAreReadByWhatTheyPointAt) {
    WriteExceptionSettings("AutoSaveGame=0\n");
    for (const char* crash : {kChildPlantedValues, kChildPlantedValuesLyingPageCheck}) {
        SCOPED_TRACE(crash);
        std::filesystem::remove(kLogPath);
        std::filesystem::remove(kPageCheckLiedFile);
        const ChildEnd end = RunChild(crash);
        ASSERT_TRUE(end.ended) << "the crashed process did not end";
        EXPECT_EQ(end.exitCode, 0xC0000005u);
        EXPECT_EQ(std::filesystem::exists(kPageCheckLiedFile),
                  crash == std::string(kChildPlantedValuesLyingPageCheck));
        const Lines report = OnlyReport();
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(report.back().rfind("ERROR: \t0x", 0), 0u)
            << "not a module line: " << report.back();
        const Lines registers = Section(report, kSectionHeaders[0]);
        const Lines stack = Section(report, kSectionHeaders[1]);
        const auto values = PlantedValues();
        ASSERT_EQ(values.size(), 14u);
        for (const Planted& planted : values) {
            const bool onStack = planted.where.rfind("ESP+", 0) == 0;
            EXPECT_EQ(ReadingOf(onStack ? stack : registers, planted), planted.reading)
                << planted.where << " " << planted.value;
        }
        ASSERT_EQ(registers.size(), 10u);
        EXPECT_EQ(registers[6].rfind("\tEBP 0x", 0), 0u) << registers[6];
        EXPECT_NE(registers[6].find(" stack+0x"), std::string::npos) << registers[6];
        EXPECT_EQ(registers[7].rfind("\tESP 0x", 0), 0u) << registers[7];
        EXPECT_EQ(registers[7].substr(registers[7].size() - 10), " stack+0x0") << registers[7];
        EXPECT_EQ(registers[9].rfind("\tEFLAGS 0x", 0), 0u) << registers[9];
        EXPECT_EQ(registers[9].size(), std::string("\tEFLAGS 0x00000000").size()) << registers[9];
    }
}

struct ChildModule {
    unsigned long base, size;
    std::string version, name;
};

// Every module of the child as the system lists it, sorted by base, with the file version that
// the system's version functions read from the file (Ravelstone.dll's among them). The system's
// module information, the reference here, is read through ReadProcessMemory.
TEST(CrashSections, ModulesAreTheProcessesOwnWithBaseEndAndVersion) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const ChildEnd end = RunChild(kChildPlantedValues);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    std::vector<ChildModule> modules;
    for (const auto& line : testhost::ReadLines(kChildModulesFile)) {
        std::istringstream fields(line);
        ChildModule module;
        fields >> module.base >> module.size >> module.version;
        std::getline(fields >> std::ws, module.name);
        modules.push_back(module);
    }
    ASSERT_GE(modules.size(), 5u);
    std::sort(modules.begin(), modules.end(),
              [](const ChildModule& a, const ChildModule& b) { return a.base < b.base; });
    Lines expected;
    bool ravelstoneVersioned = false;
    for (const ChildModule& module : modules) {
        char line[400];
        std::snprintf(line, sizeof line, "\t0x%08lx-0x%08lx %-16s %s", module.base,
                      module.base + module.size,
                      module.version == "-" ? "" : module.version.c_str(), module.name.c_str());
        expected.push_back(line);
        ravelstoneVersioned |= module.name == "Ravelstone.dll" && module.version != "-";
    }
    EXPECT_TRUE(ravelstoneVersioned) << "Ravelstone.dll is not listed with its version";
    EXPECT_EQ(Section(OnlyReport(), kSectionHeaders[2]), expected);
}

// A stack overflow's report is written by another thread; the stack words are still the crashed
// thread's: the recursion's return address in frame after frame (256 words span three of its
// frames).
TEST(CrashSections, AStackOverflowShowsTheCrashedThreadsStack) {
    WriteExceptionSettings("AutoSaveGame=0\n");
    const ChildEnd end = RunChild(kChildStackOverflow);
    ASSERT_TRUE(end.ended) << "the crashed process did not end";
    EXPECT_EQ(end.exitCode, 0xC00000FDu);
    const Lines report = OnlyReport();
    const Lines registers = Section(report, kSectionHeaders[0]);
    ASSERT_EQ(registers.size(), 10u);
    EXPECT_EQ(registers[7].substr(registers[7].size() - 10), " stack+0x0") << registers[7];
    std::map<std::string, int> childReadings;
    for (const auto& line : Section(report, kSectionHeaders[1])) {
        const auto at = line.find(" crash_child.exe+0x");
        if (at != std::string::npos) {
            ++childReadings[line.substr(at)];
        }
    }
    int mostRepeated = 0;
    for (const auto& [reading, count] : childReadings) {
        mostRepeated = std::max(mostRepeated, count);
    }
    EXPECT_GE(mostRepeated, 3) << "no return address of the recursion repeats on the stack";
    EXPECT_FALSE(Section(report, kSectionHeaders[2]).empty());
}

} // namespace
