// The crash report's fallible system calls, made to fail by number in the crash child: the
// child's own imports (where the crash reporter is linked in) and the debug-help functions it
// binds by name are redirected to wrappers that count the calls and fail the Nth one. The
// shipped plug-in is untouched: nothing of this is in it.
#pragma once

namespace crashtest {

// Where the child notes the call it failed ("<number> <function>"); no file means the run met
// no injected failure.
inline constexpr char kFailedCallFile[] = "failed_call.txt";

// How a failing call fails: returning its error (ERROR_NOT_ENOUGH_MEMORY as the last error), or,
// for MiniDumpWriteDump, faulting inside the call after writing the first bytes of the file,
// as the debug-help library does when it cannot grow its heap; or SymFromAddr faulting from the
// second frame on, as the library does when it cannot grow its heap for a module's symbols.
enum class Failure { ReturnsError, DumpFaults, SymbolsFault };

// Redirects the calls; must come before the crash reporter binds its functions (the guard's
// attachment). Counting starts with Arm.
void InstallFailingCalls(Failure failure);
// From now on call number failAt (1 the first) fails; 0 fails none.
void ArmFailingCalls(unsigned failAt);

} // namespace crashtest
