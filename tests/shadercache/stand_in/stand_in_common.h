// What both stand-in DLLs share: the call record, and COM-shaped objects that count how many
// are alive.
#pragma once

#include <cstdio>
#include <cstring>

#include <windows.h>

#include "stand_in.h"

namespace standin {

class Recorder {
public:
    Recorder() { InitializeCriticalSection(&lock_); }
    void Add(const Call& call) {
        EnterCriticalSection(&lock_);
        if (count_ < kCapacity) {
            calls_[count_++] = call;
        }
        LeaveCriticalSection(&lock_);
    }
    const Call* Calls(int* count) {
        *count = count_;
        return calls_;
    }
    void Reset() {
        EnterCriticalSection(&lock_);
        count_ = 0;
        LeaveCriticalSection(&lock_);
    }

private:
    static constexpr int kCapacity = 64;
    CRITICAL_SECTION lock_;
    Call calls_[kCapacity] = {};
    int count_ = 0;
};

inline void CopyText(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// Every call of the DLL, read by the tests through StandInCalls (stand_in_exports.cpp).
extern Recorder g_calls;

inline volatile long g_liveObjects = 0;

// A buffer object with the layout of ID3DBlob and ID3DXBuffer (IUnknown, then the pointer and
// the size).
class Buffer final {
public:
    static Buffer* Create(const void* data, std::size_t size) {
        InterlockedIncrement(&g_liveObjects);
        return new Buffer(data, size);
    }
    virtual HRESULT __stdcall QueryInterface(const IID&, void** out) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    virtual ULONG __stdcall AddRef() { return InterlockedIncrement(&references_); }
    virtual ULONG __stdcall Release() {
        const long left = InterlockedDecrement(&references_);
        if (left == 0) {
            InterlockedDecrement(&g_liveObjects);
            delete this;
        }
        return left;
    }
    virtual void* __stdcall GetBufferPointer() { return bytes_; }
    virtual SIZE_T __stdcall GetBufferSize() { return size_; }

private:
    Buffer(const void* data, std::size_t size) : bytes_(new unsigned char[size + 1]), size_(size) {
        std::memcpy(bytes_, data, size);
    }
    ~Buffer() { delete[] bytes_; }

    long references_ = 1;
    unsigned char* bytes_;
    std::size_t size_;
};

inline Buffer* TextBuffer(const char* text) {
    return Buffer::Create(text, std::strlen(text) + 1);
}

} // namespace standin
