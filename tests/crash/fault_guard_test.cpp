// The guard around a call that may fault inside a system library: the fault ends the call with
// its code, the thread's exception chain is as it was, and a call that returns is untouched.
#include <cstdint>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/crash/fault_guard.h"

namespace {

void* ChainHead() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void Returns(void* context) {
    ++*static_cast<int*>(context);
}

void WritesNearNull(void*) {
    volatile std::uintptr_t address = 0x54;
    *reinterpret_cast<volatile int*>(address) = 0;
}

void Raises(void*) {
    RaiseException(0xE0001234, 0, 0, nullptr);
}

// A fault inside a guarded call that is itself guarded: only the inner call ends.
void GuardsAFault(void* context) {
    DWORD code = 0;
    *static_cast<bool*>(context) = !ravelstone::CallGuarded(&WritesNearNull, nullptr, code) &&
                                   code == EXCEPTION_ACCESS_VIOLATION;
}

TEST(FaultGuard, AFaultEndsTheCallWithItsCodeAndTheChainIsRestored) {
    const struct {
        void (*body)(void*);
        DWORD code;
    } cases[] = {{&WritesNearNull, EXCEPTION_ACCESS_VIOLATION}, {&Raises, 0xE0001234}};
    for (const auto& c : cases) {
        void* const head = ChainHead();
        DWORD code = 0;
        EXPECT_FALSE(ravelstone::CallGuarded(c.body, nullptr, code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(ChainHead(), head);
    }
}

TEST(FaultGuard, ACallThatReturnsIsUntouched) {
    void* const head = ChainHead();
    int calls = 0;
    DWORD code = 0x5EA7;
    EXPECT_TRUE(ravelstone::CallGuarded(&Returns, &calls, code));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, 0x5EA7u) << "no code for a call that returned";
    EXPECT_EQ(ChainHead(), head);
}

TEST(FaultGuard, AnInnerGuardKeepsTheFaultFromTheOuterOne) {
    bool innerCaught = false;
    DWORD code = 0;
    EXPECT_TRUE(ravelstone::CallGuarded(&GuardsAFault, &innerCaught, code));
    EXPECT_TRUE(innerCaught);
}

} // namespace
