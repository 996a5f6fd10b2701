#include "ravelstone/memory/slot_string.h"

#include "ravelstone/detour/detour.h"
#include "ravelstone/memory/host_addresses.h"

namespace ravelstone {

namespace {

// Constructed on first use: the game makes it an empty string. A function-local static is
// initialised exactly once even when several threads reach it together; its destructor runs
// with the library's exit actions.
class DummySlotString {
public:
    DummySlotString() { host::CallThiscall<void>(HostStringHandleCreate, &handle_, ""); }
    ~DummySlotString() {
        if (handle_.word != 0) {
            host::CallThiscall<void>(HostStringHandleRelease, &handle_);
        }
    }
    DummySlotString(const DummySlotString&) = delete;
    DummySlotString& operator=(const DummySlotString&) = delete;

    GameStringHandle* handle() { return &handle_; }

private:
    GameStringHandle handle_{0};
};

GameStringHandle* SharedDummy() {
    static DummySlotString dummy;
    return dummy.handle();
}

// The detour pointer; the trampoline is never called.
void* g_getSlotString = reinterpret_cast<void*>(HostGetSlotString);

} // namespace

GameStringHandle* HOST_THISCALL GetSlotStringHook(void* self, std::uint32_t index) {
    if (index < kSlotStringCount) {
        return reinterpret_cast<GameStringHandle*>(static_cast<std::uint8_t*>(self) +
                                                   kSlotStringArrayOffset) +
               index;
    }
    return SharedDummy();
}

void AttachSlotString() {
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(
        detour::AttachHook(&g_getSlotString, reinterpret_cast<void*>(&GetSlotStringHook)));
}

void DetachSlotString() {
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(
        detour::DetachAttachedHook(&g_getSlotString, reinterpret_cast<void*>(&GetSlotStringHook)));
}

} // namespace ravelstone
