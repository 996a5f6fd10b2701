// The registers of the crashed thread that the report shows, in its order, with where each lies
// in the 32-bit context record.
#pragma once

#include <cstddef>

#include <windows.h>

namespace ravelstone {

struct RegisterRow {
    const char* name;
    std::size_t offset;  // in CONTEXT
    bool pointsAtMemory; // false for the flags, which point at nothing
};

inline constexpr RegisterRow kReportedRegisters[] = {
    {"EAX", offsetof(CONTEXT, Eax), true}, {"EBX", offsetof(CONTEXT, Ebx), true},
    {"ECX", offsetof(CONTEXT, Ecx), true}, {"EDX", offsetof(CONTEXT, Edx), true},
    {"ESI", offsetof(CONTEXT, Esi), true}, {"EDI", offsetof(CONTEXT, Edi), true},
    {"EBP", offsetof(CONTEXT, Ebp), true}, {"ESP", offsetof(CONTEXT, Esp), true},
    {"EIP", offsetof(CONTEXT, Eip), true}, {"EFLAGS", offsetof(CONTEXT, EFlags), false},
};

} // namespace ravelstone
