// A second hooking engine, independent of Ravelstone's, as other plug-ins bring their own: a
// 5-byte jump written over the target's start and a trampoline that runs the target's first
// instructions (copied, relative destinations kept) and jumps back behind them. Like those
// engines it knows nothing of anyone else's hooks: it copies whatever the target starts with
// (another engine's jump included) and at removal writes back the bytes it saved, whatever is
// there by then.
#pragma once

#include <cstdint>

#include <windows.h>

namespace crowd {

class OtherHook {
public:
    OtherHook() = default;
    ~OtherHook();
    OtherHook(const OtherHook&) = delete;
    OtherHook& operator=(const OtherHook&) = delete;

    // busyThread, when given, is suspended while the target changes and the write waits until
    // it runs outside the bytes being changed (as such engines suspend the game's threads).
    bool Install(void* target, void* handler, HANDLE busyThread = nullptr);
    // Writes the saved bytes back. With releaseTrampoline the trampoline's page is made
    // inaccessible, as freed code would be: any later jump into it faults.
    bool Remove(bool releaseTrampoline = true, HANDLE busyThread = nullptr);

    // The replaced code, for the handler to call.
    void* original() const { return trampoline_; }
    bool installed() const { return installed_; }
    const std::uint8_t* target() const { return target_; }

private:
    bool WaitOutside(HANDLE thread) const;

    std::uint8_t* target_ = nullptr;
    std::uint8_t* trampoline_ = nullptr; // a page of its own, kept across installs
    std::uint8_t saved_[32] = {};
    int savedLength_ = 0;
    bool installed_ = false;
};

} // namespace crowd
