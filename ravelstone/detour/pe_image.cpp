/*
 * Reads a PE image's headers out of process memory through SafeRead, checking every address sum
 * for wrap-around before it reads. The constructor follows e_lfanew to the NT headers, then copies
 * the file header and as much of the 32-bit optional header as SizeOfOptionalHeader declares, and
 * it stops at the first failure with a Win32 error code in error_. Section, Directory and
 * ExportDirectory do nothing unless that code is zero. ExportDirectory chains Directory and Read,
 * so each lookup ends in a copy relative to base_.
 */
#include "ravelstone/detour/pe_image.h"

#include <algorithm>
#include <cstddef>

#include "ravelstone/detour/memory_probe.h"

namespace ravelstone::detour {

PeImage::PeImage(std::uintptr_t base, std::size_t headerLimit) noexcept : base_(base) {
    IMAGE_DOS_HEADER dos;
    if (!SafeRead(base, &dos, sizeof dos)) {
        error_ = ERROR_NOACCESS;
        return;
    }
    // e_lfanew is signed, so a negative value becomes a huge unsigned one here, and the
    // headerLimit test rejects it.
    const auto ntOffset = static_cast<std::uint32_t>(dos.e_lfanew);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || ntOffset < sizeof dos || ntOffset > headerLimit) {
        error_ = ERROR_BAD_EXE_FORMAT;
        return;
    }
    // Catches a sum that wraps around: in a 32-bit process, base 0xFFFFF000 plus offset 0x2000
    // gives 0x1000, which is below base.
    if (base + ntOffset < base) {
        error_ = ERROR_NOACCESS;
        return;
    }
    nt_ = base + ntOffset;
    std::uint32_t signature = 0;
    if (!SafeRead(nt_, &signature, sizeof signature)) {
        error_ = ERROR_NOACCESS;
        return;
    }
    if (signature != IMAGE_NT_SIGNATURE) {
        error_ = ERROR_INVALID_EXE_SIGNATURE;
        return;
    }
    if (!SafeRead(nt_ + sizeof signature, &file_, sizeof file_)) {
        error_ = ERROR_NOACCESS;
        return;
    }
    // The optional header as far as the image has one; what it lacks reads as absent.
    const std::size_t wanted = std::min<std::size_t>(file_.SizeOfOptionalHeader, sizeof optional_);
    // If this read fails, optionalRead_ stays 0 and the image stays valid, but Directory then
    // returns {0, 0} for every index.
    if (SafeRead(nt_ + sizeof signature + sizeof file_, &optional_, wanted)) {
        optionalRead_ = wanted;
    }
}

bool PeImage::Section(unsigned index, IMAGE_SECTION_HEADER& out) const noexcept {
    if (!valid() || index >= file_.NumberOfSections) {
        return false;
    }
    // Section headers start after the declared SizeOfOptionalHeader, not after sizeof optional_.
    // The 64-bit sum keeps a large index from wrapping.
    const std::uint64_t at = std::uint64_t{nt_} + sizeof(std::uint32_t) + sizeof file_ +
                             file_.SizeOfOptionalHeader +
                             std::uint64_t{index} * sizeof(IMAGE_SECTION_HEADER);
    return at + sizeof out <= UINTPTR_MAX &&
           SafeRead(static_cast<std::uintptr_t>(at), &out, sizeof out);
}

IMAGE_DATA_DIRECTORY PeImage::Directory(unsigned index) const noexcept {
    // Reaching the entry implies reaching the magic and the entry count before it.
    const std::size_t end = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                            (std::size_t{index} + 1) * sizeof(IMAGE_DATA_DIRECTORY);
    // For the export entry (index 0), end is 96 + 8 = 104. An image whose optional header is
    // shorter than 104 bytes therefore has no export directory.
    if (!valid() || index >= IMAGE_NUMBEROF_DIRECTORY_ENTRIES || optionalRead_ < end ||
        optional_.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        index >= optional_.NumberOfRvaAndSizes) {
        return {0, 0};
    }
    return optional_.DataDirectory[index];
}

bool PeImage::ExportDirectory(IMAGE_EXPORT_DIRECTORY& out) const noexcept {
    const IMAGE_DATA_DIRECTORY entry = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    return entry.VirtualAddress != 0 && entry.Size >= sizeof out &&
           Read(entry.VirtualAddress, &out, sizeof out);
}

bool PeImage::Read(std::uint32_t rva, void* out, std::size_t size) const noexcept {
    const std::uint64_t at = std::uint64_t{base_} + rva;
    // The bound is UINTPTR_MAX + 1 so that a range ending exactly at the top of the address space
    // is still accepted.
    return at + size <= std::uint64_t{UINTPTR_MAX} + 1 &&
           SafeRead(static_cast<std::uintptr_t>(at), out, size);
}

} // namespace ravelstone::detour
