// The one shape of every owner in the plug-ins: a value that stands for something to give back
// (a handle, a module, a lock, a page protection), given back exactly once when its owner goes.
// UniqueResource is parameterised by the function that gives it back; ComPtr holds one COM
// reference; ScopeExit runs a step on every way out of a scope. Owners move, never copy.
#pragma once

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace host {

// The value that means "nothing held": the value-initialised one (null, zero), unless the kind
// of resource names another (see InvalidHandleIsEmpty).
template <class T> struct ValueInitializedIsEmpty {
    static constexpr T value() noexcept { return T{}; }
};

// Owns one value of type T and calls Close(value) once, when the owner is reset, reassigned or
// destroyed while holding a value other than Empty::value().
template <class T, auto Close, class Empty = ValueInitializedIsEmpty<T>> class UniqueResource {
public:
    using value_type = T;

    UniqueResource() noexcept = default;
    explicit UniqueResource(T value) noexcept : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    const T& get() const noexcept { return value_; }
    bool valid() const noexcept { return !(value_ == Empty::value()); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives back what is held, then holds value.
    void reset(T value = Empty::value()) noexcept {
        const T old = std::exchange(value_, value);
        if (!(old == Empty::value())) {
            Close(old);
        }
    }
    // Gives back what is held and hands out the slot for a function that fills it.
    T* put() noexcept {
        reset();
        return &value_;
    }
    // Hands the value to the caller, who must give it back.
    [[nodiscard]] T release() noexcept { return std::exchange(value_, Empty::value()); }

private:
    T value_ = Empty::value();
};

// One COM reference, released when the owner goes.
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
            // The count left is the object's business, not the owner's.
            static_cast<void>(p->Release());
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
    [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// Runs the step when the scope is left, unless dismissed first.
template <class F> class ScopeExit {
public:
    explicit ScopeExit(F step) noexcept : step_(std::move(step)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) {
            step_();
        }
    }
    // The scope completed what the step would have undone.
    void dismiss() noexcept { armed_ = false; }

private:
    F step_;
    bool armed_ = true;
};

#if defined(_WIN32)

namespace closers {
// A close that fails has nobody left to report to: the owner is going away.
inline void Handle(HANDLE handle) noexcept {
    static_cast<void>(CloseHandle(handle));
}
inline void Module(HMODULE module) noexcept {
    static_cast<void>(FreeLibrary(module));
}
} // namespace closers

// What CreateFile returns when it fails.
struct InvalidHandleIsEmpty {
    static HANDLE value() noexcept { return INVALID_HANDLE_VALUE; }
};

// Threads, events and every handle whose failed creation is null.
using UniqueHandle = UniqueResource<HANDLE, &closers::Handle>;
// Files.
using UniqueFileHandle = UniqueResource<HANDLE, &closers::Handle, InvalidHandleIsEmpty>;
// A loaded library, freed when its owner goes.
using UniqueModule = UniqueResource<HMODULE, &closers::Module>;

#endif

} // namespace host
