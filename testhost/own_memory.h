// Whether this process can read its own memory through ReadProcessMemory. The debug-help
// library's stack walk and minidump, and the module list of the process-status functions, all
// read that way. Wine running under QEMU's user-mode emulator (kernels without 32-bit support)
// refuses it (ERROR_ACCESS_DENIED), so tests of what those produce cannot run there.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

namespace testhost {

inline bool OwnMemoryReadable() {
    const int source = 0x5A5A5A5A;
    int copy = 0;
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), &source, &copy, sizeof copy, &read) &&
           read == sizeof copy && copy == source;
}

} // namespace testhost

// Skips the test, with its reason, where the process cannot read its own memory.
#define SKIP_WITHOUT_OWN_MEMORY_READS()                                                            \
    do {                                                                                           \
        if (!::testhost::OwnMemoryReadable()) {                                                    \
            GTEST_SKIP() << "ReadProcessMemory cannot read this process here (Wine under QEMU "    \
                            "user mode): no stack walk, minidump or module list";                  \
        }                                                                                          \
    } while (0)
