// The one reader of PE image headers in this process's memory: DOS header, NT headers, section
// headers, data directories and the export directory. Every read goes through SafeRead and every
// offset is bounds-checked, so an image found by walking memory (its contents untrusted) can
// neither fault the reader nor send it outside the headers it claims.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

namespace ravelstone::detour {

class PeImage {
public:
    // Reads the headers of the image at base. The NT headers must start within headerLimit
    // bytes of base (the block the image was found in, say).
    explicit PeImage(std::uintptr_t base, std::size_t headerLimit = 0x10000000) noexcept;

    // 0 when the headers were read, otherwise why not: ERROR_NOACCESS (unreadable),
    // ERROR_BAD_EXE_FORMAT (no DOS signature, or the NT headers' offset below the DOS header's
    // end or beyond headerLimit), ERROR_INVALID_EXE_SIGNATURE (no NT signature).
    std::uint32_t error() const noexcept { return error_; }
    bool valid() const noexcept { return error_ == 0; }

    std::uintptr_t base() const noexcept { return base_; }
    std::uintptr_t ntHeadersAddress() const noexcept { return nt_; }
    const IMAGE_FILE_HEADER& fileHeader() const noexcept { return file_; }

    // Section header index (below fileHeader().NumberOfSections); false when there is no such
    // header or it cannot be read.
    [[nodiscard]] bool Section(unsigned index, IMAGE_SECTION_HEADER& out) const noexcept;

    // Data directory index of a 32-bit image; {0, 0} when the optional header is no PE32 one or
    // does not reach that entry (NumberOfRvaAndSizes, SizeOfOptionalHeader).
    IMAGE_DATA_DIRECTORY Directory(unsigned index) const noexcept;

    // The export directory; false when the image has none or it cannot be read.
    [[nodiscard]] bool ExportDirectory(IMAGE_EXPORT_DIRECTORY& out) const noexcept;

    // Copies size bytes at the relative address rva; false when unreadable or wrapping around.
    [[nodiscard]] bool Read(std::uint32_t rva, void* out, std::size_t size) const noexcept;

private:
    std::uintptr_t base_;
    std::uintptr_t nt_ = 0;
    std::uint32_t error_ = 0;
    IMAGE_FILE_HEADER file_{};
    IMAGE_OPTIONAL_HEADER32 optional_{};
    std::size_t optionalRead_ = 0; // the bytes of optional_ the image really has
};

} // namespace ravelstone::detour
