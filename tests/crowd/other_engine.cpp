/*
 * A second hooking engine for tests: it overwrites a function's first five bytes with a relative
 * jump to a handler, and copies the whole instructions it displaced into a trampoline page that
 * ends in a jump back past them. Install must come before Remove, and one object holds one hook at
 * a time. Remove writes the saved bytes back and, when asked, makes the trampoline page
 * inaccessible without freeing it. Both take an optional busy thread, which is suspended and only
 * patched around while its instruction pointer lies outside the target's first 16 bytes and the
 * trampoline's first 64.
 */
#include "tests/crowd/other_engine.h"

#include <cstring>

#include "ravelstone/detour/instruction_copier.h"

namespace crowd {
namespace {

constexpr int kJumpLength = 5;
constexpr std::size_t kPage = 4096;

std::uint32_t Address(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// A jump written into buffer, to run at address.
void WriteJump(std::uint8_t* buffer, const void* address, const void* destination) {
    std::uint8_t* at = buffer;
    at[0] = 0xE9;
    // The displacement counts from the end of the jump, with unsigned wraparound for backward
    // jumps: a jump at 0x1000 to 0x2000 stores 0x2000 - 0x1005 = 0xFFB.
    const std::uint32_t displacement = Address(destination) - (Address(address) + kJumpLength);
    std::memcpy(at + 1, &displacement, 4);
}

// Writes bytes into code whatever its protection, as every engine does.
bool WriteCode(std::uint8_t* at, const std::uint8_t* bytes, int length) {
    DWORD old;
    if (!VirtualProtect(at, static_cast<SIZE_T>(length), PAGE_EXECUTE_READWRITE, &old)) {
        return false;
    }
    std::memcpy(at, bytes, static_cast<std::size_t>(length));
    DWORD ignored;
    // The old protection is put back; the result of this second call is not checked.
    VirtualProtect(at, static_cast<SIZE_T>(length), old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), at, static_cast<SIZE_T>(length));
    return true;
}

// Suspends the thread for the lifetime of the holder.
class Suspended {
public:
    explicit Suspended(HANDLE thread) : thread_(thread) {
        if (thread_ != nullptr) {
            SuspendThread(thread_);
        }
    }
    ~Suspended() {
        if (thread_ != nullptr) {
            ResumeThread(thread_);
        }
    }
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

private:
    HANDLE thread_;
};

} // namespace

OtherHook::~OtherHook() {
    // The page stays reserved: a hook left behind may still run through it.
}

bool OtherHook::WaitOutside(HANDLE thread) const {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) {
        return false;
    }
    const std::uint32_t ip = context.Eip;
    // Unsigned subtraction makes an ip below the start wrap to a large value, so one comparison
    // checks both bounds.
    const bool inTarget = ip - Address(target_) < 16;
    const bool inTrampoline = trampoline_ != nullptr && ip - Address(trampoline_) < 64;
    return !inTarget && !inTrampoline;
}

bool OtherHook::Install(void* target, void* handler, HANDLE busyThread) {
    if (installed_) {
        return false;
    }
    target_ = static_cast<std::uint8_t*>(target);
    // The page is allocated once and reused by every later Install on this object.
    if (trampoline_ == nullptr) {
        trampoline_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        if (trampoline_ == nullptr) {
            return false;
        }
    }
    for (;; SwitchToThread()) {
        // On a failed check, the holder's destructor resumes the thread before SwitchToThread, so
        // it can move past the bytes before the next look.
        Suspended hold(busyThread);
        if (busyThread != nullptr && !WaitOutside(busyThread)) {
            continue; // let it run on past the bytes that change, then look again
        }
        DWORD old;
        VirtualProtect(trampoline_, kPage, PAGE_EXECUTE_READWRITE, &old);
        std::uint8_t code[64];
        int taken = 0, output = 0;
        // Whole instructions are copied until at least five bytes are covered. Instructions of 2
        // and 4 bytes give taken = 6, and the trampoline jumps back to target + 6. extra counts
        // bytes a relocated instruction grows by.
        while (taken < kJumpLength) {
            const auto copied = ravelstone::detour::CopyInstructionStaged(
                code + output, Address(trampoline_) + output, target_ + taken);
            if (copied.trouble != ravelstone::detour::CopyTrouble::None) {
                return false;
            }
            const int next = static_cast<int>(copied.nextSource - target_);
            output += (next - taken) + copied.extra;
            taken = next;
        }
        WriteJump(code + output, trampoline_ + output, target_ + taken);
        std::memcpy(trampoline_, code, static_cast<std::size_t>(output + kJumpLength));
        FlushInstructionCache(GetCurrentProcess(), trampoline_, kPage);
        std::memcpy(saved_, target_, static_cast<std::size_t>(taken));
        savedLength_ = taken;
        std::uint8_t jump[kJumpLength];
        WriteJump(jump, target_, handler);
        // The target is patched only after the trampoline is complete, so a handler calling
        // original() finds finished code.
        installed_ = WriteCode(target_, jump, kJumpLength);
        return installed_;
    }
}

bool OtherHook::Remove(bool releaseTrampoline, HANDLE busyThread) {
    if (!installed_) {
        return false;
    }
    for (;; SwitchToThread()) {
        Suspended hold(busyThread);
        if (busyThread != nullptr && !WaitOutside(busyThread)) {
            continue;
        }
        // The saved bytes go back over whatever now starts the target, including another engine's
        // jump.
        if (!WriteCode(target_, saved_, savedLength_)) {
            return false;
        }
        installed_ = false;
        if (releaseTrampoline) {
            DWORD old;
            // The page is made inaccessible, not freed; the next Install makes it writable again
            // at the start of its loop.
            VirtualProtect(trampoline_, kPage, PAGE_NOACCESS, &old);
        }
        return true;
    }
}

} // namespace crowd
