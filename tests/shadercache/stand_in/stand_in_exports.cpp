// The exports every stand-in DLL offers the tests: its call record and its live objects.
#include "stand_in_common.h"

namespace standin {
Recorder g_calls;
} // namespace standin

extern "C" __declspec(dllexport) const standin::Call* StandInCalls(int* count) {
    return standin::g_calls.Calls(count);
}
extern "C" __declspec(dllexport) void StandInReset() {
    standin::g_calls.Reset();
}
extern "C" __declspec(dllexport) long StandInLiveObjects() {
    return standin::g_liveObjects;
}
