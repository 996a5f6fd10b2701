// Handlers for functions of unknown signature: each stub counts its call and jumps on through
// its own variable (the target's address before the hook, its trampoline after), leaving every
// register, the flags and the stack exactly as the caller left them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace detourtest {

class PassThroughStubs {
public:
    // count stubs in executable memory of their own; empty() when none could be had.
    explicit PassThroughStubs(std::size_t count);
    ~PassThroughStubs();
    PassThroughStubs(const PassThroughStubs&) = delete;
    PassThroughStubs& operator=(const PassThroughStubs&) = delete;

    bool empty() const { return code_ == nullptr; }
    std::size_t size() const { return count_; }
    void* Stub(std::size_t i) const;
    // The variable stub i jumps through: set it to the target before attaching.
    void** Variable(std::size_t i) const;
    std::uint32_t Calls(std::size_t i) const;

private:
    struct Slot {
        void* variable;
        volatile std::uint32_t calls;
    };
    void Release();

    std::size_t count_;
    std::uint8_t* code_ = nullptr;
    Slot* slots_ = nullptr;
};

} // namespace detourtest
