// The crash filter driven directly with hand-built exception records and contexts: the report's
// exact lines, the physics heap statistics and the call stack.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <dbghelp.h>

#include "ravelstone/crash/call_stack.h"
#include "ravelstone/crash/crash.h"
#include "ravelstone/crash/host_addresses.h"
#include "testhost/import_patch.h"
#include "testhost/own_memory.h"
#include "testhost/text_file.h"
#include "tests/crash/fake_game.h"
#include "tests/crash/report_cases.h"
#include "tests/crash/report_files.h"

namespace {

using namespace crashtest;
using Lines = std::vector<std::string>;

const std::string kCallStackHeader =
    "ERROR: Call Stack (Skyrim ignored the frame pointer register (ebp) so it may not correct) :";
const std::string kDumpSaved = "ERROR: Minidump saved in Ravelstone.dmp";

std::string Hex(std::uintptr_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

// A context whose walk yields no frame: the call stack is its header line alone.
CONTEXT EmptyContext() {
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    return context;
}

// Runs the filter and returns the result and the lines it added to the log.
struct Report {
    LONG result;
    Lines lines;
};
Report RunFilter(EXCEPTION_RECORD* record, CONTEXT* context) {
    const std::size_t before = LogLines().size();
    EXCEPTION_POINTERS pointers = {record, context};
    Report report;
    report.result = ravelstone::CrashFilter(&pointers);
    const Lines all = LogLines();
    // The last sections have tests of their own, in real crashes.
    report.lines =
        BeforeLastSections(Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
    return report;
}

struct Location {
    std::uintptr_t address;
    std::string modulePath;
    std::uintptr_t moduleBase;
};
Location Locate(Where where) {
    switch (where) {
    case Where::Game:
        return {ravelstone::HostExceptionFilter, ModulePath(nullptr),
                reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr))};
    case Where::SystemLibrary: {
        const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
        return {reinterpret_cast<std::uintptr_t>(GetProcAddress(kernel32, "GetTickCount")),
                ModulePath(kernel32), reinterpret_cast<std::uintptr_t>(kernel32)};
    }
    case Where::Nowhere:
        break;
    }
    return {0x00000010, ModulePath(nullptr), 0};
}

TEST(CrashReport, WritesTheHeaderLinesAndTheLineOfEachKindOfException) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    ThrowInformation named, spare;
    BuildThrowInformation(spare, ".?AVspare@@");
    for (const ReportCase& c : kReportCases) {
        const Location at = Locate(c.where);
        EXCEPTION_RECORD record{};
        record.ExceptionCode = c.code;
        record.ExceptionFlags = c.flags;
        record.ExceptionAddress = reinterpret_cast<void*>(at.address);
        record.NumberParameters = c.parameterCount;
        record.ExceptionInformation[0] = c.parameter0;
        record.ExceptionInformation[1] = c.parameter1;
        // Beyond the parameter count word 2 holds readable throw information all the same.
        record.ExceptionInformation[2] = reinterpret_cast<ULONG_PTR>(&spare);
        if (c.thrown == Thrown::Decorated) {
            BuildThrowInformation(named, c.decoratedName);
            record.ExceptionInformation[2] = reinterpret_cast<ULONG_PTR>(&named);
        } else if (c.thrown == Thrown::Unreadable) {
            record.ExceptionInformation[2] = 0x10;
        }
        CONTEXT context = EmptyContext();

        const Report report = RunFilter(&record, &context);
        EXPECT_EQ(report.result, 1) << c.name;
        Lines expected = {
            "ERROR: Fatal error occured",          "ERROR: Code : " + Hex(c.code),
            "ERROR: Flag : " + Hex(c.flags),       "ERROR: Module : " + at.modulePath,
            "ERROR: Address : " + Hex(at.address), "ERROR: Module Address : " + Hex(at.moduleBase)};
        if (c.sixthLine != nullptr) {
            expected.push_back(c.sixthLine);
        }
        expected.push_back(kCallStackHeader);
        expected.push_back(kDumpSaved);
        EXPECT_EQ(report.lines, expected) << c.name;
    }
}

TEST(CrashReport, NullRecordOrContextWritesNothingAndExecutesTheHandler) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC0000005;
    CONTEXT context = EmptyContext();
    const struct {
        EXCEPTION_RECORD* record;
        CONTEXT* context;
    } cases[] = {{nullptr, &context}, {&record, nullptr}, {nullptr, nullptr}};
    for (const auto& c : cases) {
        const Report report = RunFilter(c.record, c.context);
        EXPECT_EQ(report.result, 1);
        EXPECT_EQ(report.lines, Lines{});
    }
    EXPECT_EQ(ravelstone::CrashFilter(nullptr), 1);
    EXPECT_EQ(LogLines(), Lines{});
}

// --- Physics heap statistics -----------------------------------------------------------------

Lines StatisticsBlock(const char* name, std::uintptr_t allocator, const std::int32_t (&values)[5]) {
    const std::string prefix = std::string("ERROR: \t") + name + " memory ";
    return {prefix + "allocator:" + Hex(allocator),
            prefix + "allocated:" + std::to_string(values[0]),
            prefix + "in used:" + std::to_string(values[1]),
            prefix + "available:" + std::to_string(values[2]),
            prefix + "total available:" + std::to_string(values[3]),
            prefix + "largest block:" + std::to_string(values[4])};
}

// The lines between the call stack's header and the dump line.
Lines BetweenStackAndDump(const Lines& lines) {
    Lines between;
    bool inside = false;
    for (const auto& line : lines) {
        if (line == kDumpSaved) {
            break;
        }
        if (inside) {
            between.push_back(line);
        }
        inside = inside || line == kCallStackHeader;
    }
    return between;
}

TEST(CrashReport, HeapStatisticsOfEachAllocatorOfTheCrashingThreadsRouter) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    FakeAllocator temp = MakeAllocator(Statistics::Fills, 100);
    FakeAllocator heap = MakeAllocator(Statistics::Fills, -7);
    FakeAllocator debug = MakeAllocator(Statistics::FillsNothing, 0);
    FakeAllocator solver = MakeAllocator(Statistics::Fills, 2000000000);
    FakeRouter router{};
    router.temp = &temp;
    router.heap = &heap;
    router.debug = &debug;
    router.solver = &solver;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0x80000003;
    CONTEXT context = EmptyContext();

    // Without a router on the thread nothing at all, the header included.
    InstallRouter(nullptr);
    EXPECT_EQ(BetweenStackAndDump(RunFilter(&record, &context).lines), Lines{});

    InstallRouter(&router);
    Lines expected = {"ERROR: Thread local Havok memory heap:"};
    const auto add = [&](const char* name, const FakeAllocator& a, const std::int32_t(&v)[5]) {
        const Lines block = StatisticsBlock(name, reinterpret_cast<std::uintptr_t>(&a), v);
        expected.insert(expected.end(), block.begin(), block.end());
    };
    add("Temp", temp, {100, 101, 103, 104, 105}); // the third value is not printed
    add("Heap", heap, {-7, -6, -4, -3, -2});
    add("Debug", debug, {-1, -1, -1, -1, -1}); // fills nothing: every value stays -1
    add("Solver", solver, {2000000000, 2000000001, 2000000003, 2000000004, 2000000005});
    EXPECT_EQ(BetweenStackAndDump(RunFilter(&record, &context).lines), expected);

    // A router whose allocator is missing: its block shows address 0 and -1s, no call.
    router.debug = nullptr;
    expected = {"ERROR: Thread local Havok memory heap:"};
    add("Temp", temp, {100, 101, 103, 104, 105});
    add("Heap", heap, {-7, -6, -4, -3, -2});
    const Lines missing = StatisticsBlock("Debug", 0, {-1, -1, -1, -1, -1});
    expected.insert(expected.end(), missing.begin(), missing.end());
    add("Solver", solver, {2000000000, 2000000001, 2000000003, 2000000004, 2000000005});
    EXPECT_EQ(BetweenStackAndDump(RunFilter(&record, &context).lines), expected);
    InstallRouter(nullptr);
}

// --- Call stack --------------------------------------------------------------------------------

DWORD ExportAddress(const char* module, const char* name) {
    return reinterpret_cast<DWORD>(GetProcAddress(GetModuleHandleA(module), name));
}

// The call-stack lines of a report whose context has its instruction pointer at eip, on a stack
// whose frame chain ends at once (a saved frame pointer and return address of 0).
Lines FramesAt(DWORD eip) {
    std::uint32_t stack[64] = {};
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0x80000003;
    CONTEXT context = EmptyContext();
    context.Eip = eip;
    context.Esp = reinterpret_cast<DWORD>(&stack[8]);
    context.Ebp = reinterpret_cast<DWORD>(&stack[16]);
    const CONTEXT before = context;
    const Lines frames = BetweenStackAndDump(RunFilter(&record, &context).lines);
    EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0)
        << "the dump needs the context as the crash left it";
    return frames;
}

// The names of the modules the symbol handler lists for this process.
std::set<std::string> HandlerModules() {
    ravelstone::ModuleNameTable table;
    SymEnumerateModules(GetCurrentProcess(), &ravelstone::AddModuleName, &table);
    std::set<std::string> names;
    for (const auto& [base, name] : table) {
        names.insert(name);
    }
    return names;
}

struct FrameCase {
    DWORD eip;
    std::string frame;
};

void ExpectFirstFrames(const std::vector<FrameCase>& cases) {
    for (const auto& c : cases) {
        const Lines frames = FramesAt(c.eip);
        ASSERT_FALSE(frames.empty()) << std::hex << c.eip;
        EXPECT_EQ(frames.front(), c.frame);
    }
}

TEST(CallStack, FirstFrameIsTheFaultingAddressWithItsModuleOrNone) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    // The symbol handler as the function lookup leaves it when it fell back to symbols.
    ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, TRUE)) << GetLastError();
    ExpectFirstFrames({
        {0x00000010, "ERROR: \t : 0x00000010"},
        {ExportAddress("kernel32.dll", "GetTickCount"), "ERROR: \tkernel32 : GetTickCount"},
    });
    SymCleanup(GetCurrentProcess());
}

// Nobody set the symbol handler up: the first report sets it up with deferred symbol loads and
// undecorated names, and gives it only the modules its frames lie in; the next report goes on
// with it.
TEST(CallStack, WithoutASymbolHandlerTheReportSetsOneUp) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    ravelstone::ModuleNameTable table;
    ASSERT_FALSE(SymEnumerateModules(GetCurrentProcess(), &ravelstone::AddModuleName, &table))
        << "a fresh process has no symbol handler";
    const DWORD options = SymGetOptions();
    ExpectFirstFrames({
        {0x00000010, "ERROR: \t : 0x00000010"},
        {ExportAddress("kernel32.dll", "GetTickCount"), "ERROR: \tkernel32 : GetTickCount"},
    });
    EXPECT_EQ(SymGetOptions(), options | SYMOPT_DEFERRED_LOADS | SYMOPT_UNDNAME);
    EXPECT_EQ(HandlerModules(), std::set<std::string>{"kernel32"})
        << "modules no frame lies in are not loaded";
}

// Someone set the handler up with options of its own and one module: the report changes
// neither, and a frame in a module that handler does not know has no name.
TEST(CallStack, AHandlerSetUpBySomeoneElseIsLeftAsItWas) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    const HANDLE process = GetCurrentProcess();
    // Neither deferred loads nor undecorated names.
    const DWORD theirs = SYMOPT_CASE_INSENSITIVE | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS;
    SymSetOptions(theirs);
    ASSERT_TRUE(SymInitialize(process, nullptr, FALSE)) << GetLastError();
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(SymLoadModule64(process, nullptr, ModulePath(kernel32).c_str(), nullptr,
                              reinterpret_cast<DWORD>(kernel32), 0),
              0u)
        << GetLastError();
    const DWORD inMsvcrt = ExportAddress("msvcrt.dll", "strlen");
    ExpectFirstFrames({
        {ExportAddress("kernel32.dll", "GetTickCount"), "ERROR: \tkernel32 : GetTickCount"},
        {inMsvcrt, "ERROR: \t : " + Hex(inMsvcrt)},
    });
    EXPECT_EQ(SymGetOptions(), theirs);
    EXPECT_EQ(HandlerModules(), std::set<std::string>{"kernel32"});
}

// dbghelp's SymInitialize, as the report binds it, refusing.
int g_refusedSetUps = 0;
BOOL WINAPI RefusingSymInitialize(HANDLE, PCSTR, BOOL) {
    ++g_refusedSetUps;
    SetLastError(ERROR_OUTOFMEMORY);
    return FALSE;
}
decltype(&GetProcAddress) g_realGetProcAddress = nullptr;
FARPROC WINAPI RefuseSymInitialize(HMODULE module, LPCSTR name) {
    if (HIWORD(name) != 0 && std::strcmp(name, "SymInitialize") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RefusingSymInitialize));
    }
    return g_realGetProcAddress(module, name);
}

// A set-up that fails: the report is the one of a process without a handler (the address form
// with no module, no further line), each report tries once, and the options are as they were.
TEST(CallStack, ASetUpThatFailsLeavesTheReportWithoutNames) {
    SKIP_WITHOUT_OWN_MEMORY_READS();
    WriteExceptionSettings("AutoSaveGame=0\n");
    g_realGetProcAddress = reinterpret_cast<decltype(&GetProcAddress)>(
        testhost::ReplaceImport(GetModuleHandleW(nullptr), "kernel32.dll", "GetProcAddress",
                                reinterpret_cast<void*>(&RefuseSymInitialize)));
    ASSERT_NE(g_realGetProcAddress, nullptr);
    const DWORD options = SymGetOptions();
    const DWORD inKernel32 = ExportAddress("kernel32.dll", "GetTickCount");
    for (int report = 1; report <= 2; ++report) {
        EXPECT_EQ(FramesAt(inKernel32), Lines{"ERROR: \t : " + Hex(inKernel32)});
        EXPECT_EQ(g_refusedSetUps, report);
        EXPECT_EQ(SymGetOptions(), options);
    }
}

TEST(CallStack, TheFirstNameOfABaseIsKept) {
    ravelstone::ModuleNameTable table;
    const struct {
        const char* name;
        ULONG base;
    } reported[] = {{"first", 0x10000000}, {"second", 0x10000000}, {"other", 0x20000000}};
    for (const auto& r : reported) {
        EXPECT_TRUE(ravelstone::AddModuleName(r.name, r.base, &table));
    }
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0x10000000], "first");
    EXPECT_EQ(table[0x20000000], "other");
}

} // namespace
