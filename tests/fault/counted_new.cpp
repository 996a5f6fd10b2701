// The test program's operator new and delete: every block taken while a run is armed is a
// fallible call and a tracked heap block, so the Nth allocation behind a string, a vector or
// an aligned buffer can be made to fail (std::bad_alloc, or null for the nothrow forms). Linked
// into a test program as one of its own sources, so it replaces the runtime's.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "tests/fault/fault_plan.h"

namespace {

void* Take(std::size_t size) {
    if (faults::Fail("operator new")) {
        return nullptr;
    }
    void* p = std::malloc(size != 0 ? size : 1);
    faults::Took(faults::Resource::HeapBlock, p);
    return p;
}

void* TakeAligned(std::size_t size, std::align_val_t align) {
    if (faults::Fail("operator new (aligned)")) {
        return nullptr;
    }
    void* p = _aligned_malloc(size != 0 ? size : 1, static_cast<std::size_t>(align));
    faults::Took(faults::Resource::HeapBlock, p);
    return p;
}

void Give(void* p) {
    faults::GaveBack(faults::Resource::HeapBlock, p);
    std::free(p);
}

void GiveAligned(void* p) {
    faults::GaveBack(faults::Resource::HeapBlock, p);
    _aligned_free(p);
}

template <class T> T OrThrow(T p) {
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

void* operator new(std::size_t size) {
    return OrThrow(Take(size));
}
void* operator new[](std::size_t size) {
    return OrThrow(Take(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return OrThrow(TakeAligned(size, align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return OrThrow(TakeAligned(size, align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return TakeAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return TakeAligned(size, align);
}

void operator delete(void* p) noexcept {
    Give(p);
}
void operator delete[](void* p) noexcept {
    Give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Give(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    GiveAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    GiveAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    GiveAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    GiveAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    GiveAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    GiveAligned(p);
}
