// Exceptions handed to the crash filter and the line each adds after the five header lines.
#pragma once

#include <windows.h>

namespace crashtest {

// Where the exception address lies. The test's Locate maps Game to an address in the program,
// SystemLibrary to a kernel32 export, and Nowhere to 0x10 with module base 0.
enum class Where { Game, SystemLibrary, Nowhere };
// What parameter word 2 points to for a thrown object.
enum class Thrown { Nothing, Decorated, Unreadable };

// One hand-built exception. sixthLine is the line expected right after the header lines, before
// the call stack header.
struct ReportCase {
    const char* name;
    DWORD code;
    DWORD flags;
    Where where;
    DWORD parameterCount;
    ULONG_PTR parameter0, parameter1;
    Thrown thrown;
    const char* decoratedName; // for Thrown::Decorated
    const char* sixthLine;     // null: none
};

// The C++ cases use the thrown-object code and throw magic of fake_game.h. Three cases expect no
// sixth line: unreadable throw information, a parameter count of 1 even though word 2 holds
// readable information, and a breakpoint. A name that cannot be undecorated is printed as it
// stands.
inline constexpr ReportCase kReportCases[] = {
    {"read", 0xC0000005, 0, Where::Game, 2, 0, 0x10, Thrown::Nothing, nullptr,
     "ERROR: AccessViolation, try to read 0x00000010 failed"},
    {"write", 0xC0000005, 0, Where::Game, 2, 1, 0x10, Thrown::Nothing, nullptr,
     "ERROR: AccessViolation, try to write 0x00000010 failed"},
    {"execute (DEP)", 0xC0000005, 0, Where::SystemLibrary, 2, 8, 0xDEADBEEF, Thrown::Nothing,
     nullptr, "ERROR: AccessViolation, try to write 0xdeadbeef failed"},
    {"outside every module", 0xC0000005, 1, Where::Nowhere, 2, 0, 0, Thrown::Nothing, nullptr,
     "ERROR: AccessViolation, try to read 0x00000000 failed"},
    {"class", 0xE06D7363, 1, Where::SystemLibrary, 3, 0x19930520, 0x1234, Thrown::Decorated,
     ".?AVfoo@@", "ERROR: C++ Exception class foo"},
    {"struct in a namespace", 0xE06D7363, 1, Where::SystemLibrary, 3, 0x19930520, 0,
     Thrown::Decorated, ".?AUbar@ns@@", "ERROR: C++ Exception struct ns::bar"},
    {"name the undecorator cannot read", 0xE06D7363, 1, Where::Game, 3, 0x19930520, 0,
     Thrown::Decorated, "no decoration", "ERROR: C++ Exception no decoration"},
    {"corrupt throw information", 0xE06D7363, 1, Where::Game, 3, 0x19930520, 0, Thrown::Unreadable,
     nullptr, nullptr},
    {"throw without its information", 0xE06D7363, 1, Where::Game, 1, 0x19930520, 0, Thrown::Nothing,
     nullptr, nullptr},
    {"breakpoint", 0x80000003, 0, Where::Game, 0, 0, 0, Thrown::Nothing, nullptr, nullptr},
};

} // namespace crashtest
