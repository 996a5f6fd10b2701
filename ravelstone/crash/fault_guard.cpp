// The compiler has no structured exception blocks: the guard registers its own frame at the
// head of the thread's exception chain, and its handler unwinds to it and jumps back into
// CallGuarded, as a compiled exception block does.
#include "ravelstone/crash/fault_guard.h"

namespace ravelstone {
namespace {

struct GuardFrame {
    // The system's exception registration record; it comes first, so the handler finds the
    // rest of the frame from the record's address.
    GuardFrame* previous;
    void* handler;
    void* resume[5]; // the jump buffer of __builtin_setjmp
    DWORD code;
};

GuardFrame* ChainHead() {
    GuardFrame* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(GuardFrame* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                      CONTEXT*, void*) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    auto* guard = static_cast<GuardFrame*>(frame);
    guard->code = record->ExceptionCode;
    // The frames above this one (the library's own, the dispatcher's) are unwound and removed
    // from the chain; then the guard's frame is the innermost again.
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(guard->resume, 1);
}

} // namespace

__attribute__((noinline)) bool CallGuarded(void (*body)(void*), void* context, DWORD& faultCode) {
    GuardFrame guard;
    guard.previous = ChainHead();
    guard.handler = reinterpret_cast<void*>(&GuardHandler);
    guard.code = 0;
    if (__builtin_setjmp(guard.resume) == 0) {
        SetChainHead(&guard);
        body(context);
        SetChainHead(guard.previous);
        return true;
    }
    SetChainHead(guard.previous);
    faultCode = *static_cast<volatile DWORD*>(&guard.code);
    return false;
}

} // namespace ravelstone
