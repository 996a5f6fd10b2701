/*
 * Replaces every global operator new and delete in the program so that each block handed out is
 * counted in one atomic counter, which LiveNewBlocks reads. Plain forms go to malloc and free, and
 * aligned forms go to _aligned_malloc and _aligned_free. Each delete form is paired with the
 * allocator of its matching new form. Throwing forms turn a null block into std::bad_alloc, while
 * nothrow forms pass the null through.
 */
#include "tests/texture/counted_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// Rises for each non-null block handed out and falls for each non-null block given back. It is
// atomic because any thread may allocate or delete.
std::atomic<std::ptrdiff_t> g_live{0};

void* Take(std::size_t size) {
    // A zero-byte request asks for one byte, so new of size zero still gets a distinct non-null
    // block instead of depending on what malloc(0) returns.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) {
        ++g_live;
    }
    return block;
}

void* TakeAligned(std::size_t size, std::align_val_t alignment) {
    void* block = _aligned_malloc(size != 0 ? size : 1, static_cast<std::size_t>(alignment));
    if (block != nullptr) {
        ++g_live;
    }
    return block;
}

void Give(void* block) {
    // Deleting null is a no-op and leaves the count unchanged, as it does for operator delete
    // itself.
    if (block != nullptr) {
        --g_live;
        std::free(block);
    }
}

void GiveAligned(void* block) {
    if (block != nullptr) {
        --g_live;
        _aligned_free(block);
    }
}

// Failure is checked after Take, which has counted only a non-null block, so a throw never leaves
// the counter raised.
void* TakeOrThrow(void* block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

} // namespace

namespace testtexture {

std::ptrdiff_t LiveNewBlocks() {
    return g_live.load();
}

} // namespace testtexture

void* operator new(std::size_t size) {
    return TakeOrThrow(Take(size));
}
void* operator new[](std::size_t size) {
    return TakeOrThrow(Take(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Take(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return TakeOrThrow(TakeAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return TakeOrThrow(TakeAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return TakeAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return TakeAligned(size, alignment);
}

void operator delete(void* block) noexcept {
    Give(block);
}
void operator delete[](void* block) noexcept {
    Give(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Give(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Give(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    GiveAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    GiveAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    GiveAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    GiveAligned(block);
}
