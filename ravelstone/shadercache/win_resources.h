// Owners for the Windows resources the cache touches: a file handle and a COM reference.
#pragma once

#include <utility>

#include <windows.h>

namespace ravelstone {

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(HANDLE handle) : handle_(handle) {}
    ~UniqueFile() { reset(); }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void reset() {
        if (valid()) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Releases the object at scope end; put() hands out the slot for a function that fills it.
template <class T> class UniqueComRef {
public:
    UniqueComRef() = default;
    ~UniqueComRef() { reset(); }
    UniqueComRef(const UniqueComRef&) = delete;
    UniqueComRef& operator=(const UniqueComRef&) = delete;

    T* get() const { return object_; }
    T** put() {
        reset();
        return &object_;
    }
    void reset() {
        if (object_ != nullptr) {
            std::exchange(object_, nullptr)->Release();
        }
    }

private:
    T* object_ = nullptr;
};

} // namespace ravelstone
