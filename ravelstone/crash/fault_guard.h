// A call that may fault inside a system library while the report is being written: the fault
// ends that call, not the report.
#pragma once

#include <windows.h>

namespace ravelstone {

// Runs body(context) under an exception frame of its own. True when body returned; false when
// an exception left it unhandled, with that exception's code in faultCode. The frames of the
// call are unwound (their own unwind handlers run) and the caller goes on from here.
bool CallGuarded(void (*body)(void*), void* context, DWORD& faultCode);

} // namespace ravelstone
