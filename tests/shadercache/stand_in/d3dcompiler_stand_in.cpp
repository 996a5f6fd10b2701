// A stand-in d3dcompiler_43.dll: D3DCompile "compiles" any source without the failing text
// into the stand-in format and records every call.
#include "stand_in_common.h"

namespace {

using standin::g_calls;
// How many compiles must arrive before any of them goes on; StandInRendezvous sets it, and zero or
// less turns the wait off.
volatile long g_rendezvousCount = 0;
volatile long g_rendezvousArrived = 0;

// Each caller adds itself to the arrivals, then polls every millisecond until all `count` callers
// have arrived or 10000 polls (about ten seconds) have passed. With a count of 2, the first
// compile waits for the second. Once the count is reached, later compiles pass straight through
// until the next rendezvous.
void MeetTheOthers() {
    // Read once, so the whole wait uses one count.
    const long count = g_rendezvousCount;
    if (count <= 0) {
        return;
    }
    InterlockedIncrement(&g_rendezvousArrived);
    for (int waited = 0; g_rendezvousArrived < count && waited < 10000; ++waited) {
        Sleep(1);
    }
}

} // namespace

// The arguments are recorded before the wait. The call is added to the record only once its result
// is known, so a test reading StandInCalls sees the finished call.
extern "C" __declspec(dllexport) HRESULT
    __stdcall D3DCompile(const void* source, SIZE_T size, const char* sourceName,
                         const standin::Macro* macros, void* include, const char* entry,
                         const char* target, UINT flags1, UINT flags2, standin::Buffer** code,
                         standin::Buffer** errors) {
    standin::Call call{};
    standin::CopyText(call.function, sizeof call.function, "D3DCompile");
    call.data = source;
    call.length = static_cast<std::uint32_t>(size);
    call.dataHash = standin::Fnv1a(source, size);
    standin::CopyText(call.text, sizeof call.text, sourceName);
    call.textNull = sourceName == nullptr;
    call.macros = macros;
    standin::CopyText(call.macroText, sizeof call.macroText, standin::MacroText(macros).c_str());
    call.include = include;
    call.flags = flags1;
    call.flags2 = flags2;
    call.effectSlot = code;
    call.errorSlot = errors;
    standin::CopyText(call.target, sizeof call.target, target);
    call.entryNull = entry == nullptr;

    // The wait comes before any output slot is written, so compiles that meet really overlap.
    MeetTheOthers();
    // The slots are cleared first, so a failed compile leaves a null code pointer.
    if (code != nullptr) {
        *code = nullptr;
    }
    if (errors != nullptr) {
        *errors = nullptr;
    }
    if (standin::Contains(source, size, standin::kFailingText)) {
        if (errors != nullptr) {
            *errors = standin::TextBuffer("stand-in compiler: error X1000");
        }
        call.result = standin::kFailed;
    } else {
        // With the macro A=1 and the source "x", the payload is "A=1;|x" (6 bytes), so the output
        // is 18 bytes.
        const auto compiled = standin::Compile(source, size, macros);
        if (code != nullptr) {
            *code = standin::Buffer::Create(compiled.data(), compiled.size());
        }
        call.result = S_OK;
    }
    g_calls.Add(call);
    return call.result;
}

// The arrival count is cleared before the new count is set, so a compile that sees the new count
// counts its arrivals from zero.
extern "C" __declspec(dllexport) void StandInRendezvous(int count) {
    g_rendezvousArrived = 0;
    g_rendezvousCount = count;
}
