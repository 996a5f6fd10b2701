// Bytes placed so that they end exactly where an inaccessible page begins: any read past the
// end faults at once instead of passing unnoticed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace testtexture {

class GuardedBuffer {
public:
    GuardedBuffer(const void* bytes, std::size_t size) : size_(size) {
        const std::size_t page = 4096;
        const std::size_t committed = (size + page - 1) / page * page;
        base_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, committed + page, MEM_RESERVE, PAGE_NOACCESS));
        if (base_ != nullptr && committed != 0) {
            VirtualAlloc(base_, committed, MEM_COMMIT, PAGE_READWRITE);
        }
        data_ = base_ != nullptr ? base_ + committed - size : nullptr;
        if (data_ != nullptr && size != 0) {
            std::memcpy(data_, bytes, size);
        }
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() {
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_;
};

} // namespace testtexture
