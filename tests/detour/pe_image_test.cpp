// The PE header reader: real images, and hand-built headers with one fault each.
#include <cstdint>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/pe_image.h"
#include "testhost/game_range.h"

namespace {

using ravelstone::detour::PeImage;

// The NT headers start here in the fake image. The fault cases move e_lfanew away from it.
constexpr std::uint32_t kNtOffset = 0x80;
// Two pages: the headers on the first, and the export and IAT directories at 0x1000 and 0x1200 on
// the second. Protect can make each page unreadable on its own.
constexpr std::size_t kImageSize = 0x2000;

// DOS and NT headers of a 32-bit image with two sections and every data directory.
class HeaderBlock {
public:
    // Committed VirtualAlloc pages are zero-filled, so every field not set here is zero. Section
    // 0, for example, stays blank.
    HeaderBlock() {
        base_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, kImageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        Dos().e_magic = IMAGE_DOS_SIGNATURE;
        Dos().e_lfanew = kNtOffset;
        Nt().Signature = IMAGE_NT_SIGNATURE;
        Nt().FileHeader.NumberOfSections = 2;
        Nt().FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
        Nt().OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
        Nt().OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        // An export directory of 0x100 bytes, large enough for its record. The shortExports case
        // cuts it to 8.
        Nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT] = {0x1000, 0x100};
        Nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT] = {0x1200, 0x40};
        auto* exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base_ + 0x1000);
        exports->NumberOfFunctions = 3;
        std::memcpy(SectionAt(1).Name, ".detour", 7);
    }
    ~HeaderBlock() { VirtualFree(base_, 0, MEM_RELEASE); }
    HeaderBlock(const HeaderBlock&) = delete;
    HeaderBlock& operator=(const HeaderBlock&) = delete;

    std::uintptr_t Base() const { return reinterpret_cast<std::uintptr_t>(base_); }
    IMAGE_DOS_HEADER& Dos() { return *reinterpret_cast<IMAGE_DOS_HEADER*>(base_); }
    IMAGE_NT_HEADERS32& Nt() { return *reinterpret_cast<IMAGE_NT_HEADERS32*>(base_ + kNtOffset); }
    // Section headers are taken to follow the full 32-bit NT headers, which matches
    // SizeOfOptionalHeader as set in the constructor.
    IMAGE_SECTION_HEADER& SectionAt(int index) {
        return reinterpret_cast<IMAGE_SECTION_HEADER*>(base_ + kNtOffset +
                                                       sizeof(IMAGE_NT_HEADERS32))[index];
    }
    // An ASSERT here ends only this helper, not the test case that called it.
    void Protect(std::uint32_t offset, DWORD protection) {
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(base_ + offset, 0x1000, protection, &old));
    }

private:
    std::uint8_t* base_ = nullptr;
};

TEST(PeImage, ReadsTheHeadersOfAnImage) {
    HeaderBlock block;
    const PeImage image(block.Base());
    ASSERT_EQ(image.error(), 0u);
    EXPECT_EQ(image.ntHeadersAddress(), block.Base() + kNtOffset);
    EXPECT_EQ(image.fileHeader().NumberOfSections, 2u);
    IMAGE_SECTION_HEADER section{};
    ASSERT_TRUE(image.Section(1, section));
    EXPECT_STREQ(reinterpret_cast<const char*>(section.Name), ".detour");
    EXPECT_FALSE(image.Section(2, section)) << "one past the last section";
    EXPECT_EQ(image.Directory(IMAGE_DIRECTORY_ENTRY_IAT).VirtualAddress, 0x1200u);
    // An entry index past the table gives an empty directory rather than an error.
    EXPECT_EQ(image.Directory(IMAGE_NUMBEROF_DIRECTORY_ENTRIES).VirtualAddress, 0u);
    IMAGE_EXPORT_DIRECTORY exports{};
    ASSERT_TRUE(image.ExportDirectory(exports));
    EXPECT_EQ(exports.NumberOfFunctions, 3u);
}

// One change applied to a fresh HeaderBlock, and the error() the reader must then report. Zero
// means the headers read correctly but the directory must come back absent.
struct HeaderFault {
    const char* name;
    std::function<void(HeaderBlock&)> change;
    std::uint32_t error;
};

TEST(PeImage, HeadersThatCannotBeReadSayWhy) {
    const HeaderFault cases[] = {
        {"no DOS signature", [](HeaderBlock& b) { b.Dos().e_magic = 0x4D5A; },
         ERROR_BAD_EXE_FORMAT},
        {"NT headers inside the DOS header", [](HeaderBlock& b) { b.Dos().e_lfanew = 0x3C; },
         ERROR_BAD_EXE_FORMAT},
        {"NT headers beyond the limit", [](HeaderBlock& b) { b.Dos().e_lfanew = 0x20000000; },
         ERROR_BAD_EXE_FORMAT},
        {"NT headers past the address space",
         [](HeaderBlock& b) { b.Dos().e_lfanew = static_cast<LONG>(0xFFFFFFF0u); },
         ERROR_BAD_EXE_FORMAT},
        {"no NT signature", [](HeaderBlock& b) { b.Nt().Signature = 0x454E; },
         ERROR_INVALID_EXE_SIGNATURE},
        {"NT headers on an unreadable page",
         [](HeaderBlock& b) {
             // The DOS header stays readable while the moved NT headers land on a page made
             // unreadable.
             b.Dos().e_lfanew = 0x1000;
             b.Protect(0x1000, PAGE_NOACCESS);
         },
         ERROR_NOACCESS},
        {"unreadable", [](HeaderBlock& b) { b.Protect(0, PAGE_NOACCESS); }, ERROR_NOACCESS},
    };
    // A fresh block per case keeps the faults from combining. After any error, neither Directory
    // nor Section may give data.
    for (const auto& c : cases) {
        HeaderBlock block;
        c.change(block);
        const PeImage image(block.Base());
        EXPECT_EQ(image.error(), c.error) << c.name;
        EXPECT_EQ(image.Directory(IMAGE_DIRECTORY_ENTRY_IAT).VirtualAddress, 0u) << c.name;
        IMAGE_SECTION_HEADER section{};
        EXPECT_FALSE(image.Section(0, section)) << c.name;
    }
}

TEST(PeImage, DirectoriesTheOptionalHeaderDoesNotReachAreAbsent) {
    const HeaderFault cases[] = {
        {"optional header ends before the entry",
         [](HeaderBlock& b) {
             // Ends the optional header where the IAT entry begins: the offset of DataDirectory
             // plus 8 bytes for each earlier entry. The entry itself lies just past the end.
             b.Nt().FileHeader.SizeOfOptionalHeader =
                 offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + 8 * IMAGE_DIRECTORY_ENTRY_IAT;
         },
         0},
        {"fewer entries", [](HeaderBlock& b) { b.Nt().OptionalHeader.NumberOfRvaAndSizes = 12; },
         0},
        {"not a 32-bit optional header",
         [](HeaderBlock& b) { b.Nt().OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC; }, 0},
    };
    for (const auto& c : cases) {
        HeaderBlock block;
        c.change(block);
        const PeImage image(block.Base());
        ASSERT_EQ(image.error(), 0u) << c.name;
        const IMAGE_DATA_DIRECTORY entry = image.Directory(IMAGE_DIRECTORY_ENTRY_IAT);
        EXPECT_EQ(entry.VirtualAddress, 0u) << c.name;
        EXPECT_EQ(entry.Size, 0u) << c.name;
    }
    HeaderBlock shortExports;
    // 8 bytes is less than an IMAGE_EXPORT_DIRECTORY, so ExportDirectory must refuse it.
    shortExports.Nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].Size = 8;
    IMAGE_EXPORT_DIRECTORY exports{};
    EXPECT_FALSE(PeImage(shortExports.Base()).ExportDirectory(exports))
        << "a directory smaller than its record";
}

// An import thunk (jmp [slot]) is followed only when the slot is in its module's import address
// table: the program's own table, read through the reader.
TEST(PeImage, ImportThunksAreFollowedThroughTheModulesAddressTable) {
    // The test program's own image supplies an import address table with real contents.
    const auto exe = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
    const PeImage image(exe);
    ASSERT_TRUE(image.valid()) << image.error();
    const IMAGE_DATA_DIRECTORY table = image.Directory(IMAGE_DIRECTORY_ENTRY_IAT);
    ASSERT_GE(table.Size, 4u);
    // The first slot of the table, and the value stored in it.
    const std::uintptr_t slot = exe + table.VirtualAddress;
    std::uint32_t stored = 0;
    std::memcpy(&stored, reinterpret_cast<const void*>(slot), 4);

    constexpr std::uintptr_t kThunk = 0x00630000;
    constexpr std::uintptr_t kOutside = 0x00630010;
    // The first address past the table, which must not count as a slot.
    const std::uint32_t outsideSlot =
        static_cast<std::uint32_t>(exe + table.VirtualAddress + table.Size);
    const std::uint32_t inside = static_cast<std::uint32_t>(slot);
    // The six bytes form the thunk named in the comment above, with the slot address in
    // little-endian order in the last four.
    testhost::Plant(kThunk, {0xFF, 0x25, static_cast<std::uint8_t>(inside),
                             static_cast<std::uint8_t>(inside >> 8),
                             static_cast<std::uint8_t>(inside >> 16),
                             static_cast<std::uint8_t>(inside >> 24)});
    testhost::Plant(kOutside, {0xFF, 0x25, static_cast<std::uint8_t>(outsideSlot),
                               static_cast<std::uint8_t>(outsideSlot >> 8),
                               static_cast<std::uint8_t>(outsideSlot >> 16),
                               static_cast<std::uint8_t>(outsideSlot >> 24)});
    // The thunk whose slot is in the table resolves to the value stored in that slot.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(
                  ravelstone::detour::SkipJumpStubs(reinterpret_cast<void*>(kThunk))),
              stored);
    // A thunk whose slot lies past the table is returned unchanged.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(
                  ravelstone::detour::SkipJumpStubs(reinterpret_cast<void*>(kOutside))),
              kOutside)
        << "a slot past the table is no import";
}

} // namespace
