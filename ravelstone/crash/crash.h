// The crash reporter's steps in Ravelstone's load and detach: the guard on
// SetUnhandledExceptionFilter that puts Ravelstone's filter in place of the game's.
#pragma once

#include <windows.h>

namespace ravelstone {

// Queues the guard's hook in the caller's open hook transaction and binds the system functions
// the report needs, so that a crash finds them ready.
void AttachExceptionFilterGuard();
// Queues the guard's removal in the caller's open transaction. A filter already installed
// through the guard stays installed.
void DetachExceptionFilterGuard();

// The hook handler: installing the game's filter installs CrashFilter instead; every other
// filter, null included, passes unchanged. Returns the previously installed filter.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI ExceptionFilterGuard(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// The top-level filter: writes the crash report and returns EXCEPTION_EXECUTE_HANDLER (1), or
// EXCEPTION_CONTINUE_SEARCH (0) when "ReportToWindows" asks to hand the crash on. A null
// record or context gives 1 without a line.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

} // namespace ravelstone
