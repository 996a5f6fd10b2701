// One COM reference, released when the owner goes: every intermediate object of the texture
// path (staging textures, scalers, bitmaps, locks) is held by one, so no path can leak it.
#pragma once

#include <utility>

namespace ravelstone {

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller owns.
    static ComPtr Attach(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    // Takes a reference of its own.
    static ComPtr Share(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return Attach(p);
    }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    // Releases what is held and hands out the slot for an out parameter.
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives the reference away.
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

} // namespace ravelstone
