// Writing back the headers a launcher saved: the module with the record is found among the
// process's modules, the headers go back under their old protection, and every record that
// cannot be used leaves memory as it was with its reason as last error.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/detour/detour.h"
#include "ravelstone/detour/pe_image.h"
#include "tests/detour/launch_payload.h"

namespace {

using namespace ravelstone::detour;
using launch_payload::Payload;

// Set as last error before each call. Checking GetLastError afterwards then shows that the
// function set its own error rather than leaving an older one.
constexpr DWORD kSentinel = 0xDEADBEEF;
constexpr std::uint32_t kPageSize = 0x1000;

// Narrows a pointer to 32 bits, the width with which the record's address fields are filled.
std::uint32_t Address(const void* at) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(at));
}

// An address the tests treat as having nothing mapped. UnmappedProtectError's result is asserted
// nonzero before any case relies on it.
constexpr std::uint32_t kUnmapped = 0x1000;

// What the system says when asked to change the protection of memory that is not there
// (487 on Windows, 87 on Wine): a failed protection change is reported as the system gave it.
DWORD UnmappedProtectError() {
    // Last error is cleared first, so the value read back comes from this VirtualProtect call.
    DWORD old = 0;
    SetLastError(0);
    VirtualProtect(reinterpret_cast<void*>(kUnmapped), 64, PAGE_EXECUTE_READWRITE, &old);
    return GetLastError();
}

// The query's result is not checked. Because info is zeroed, a failed query yields 0.
DWORD ProtectionAt(const void* at) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(at, &info, sizeof info);
    return info.Protect;
}

// Loads the module with the payload and gives its record targets on a read-only page.
class LaunchRecord : public ::testing::Test {
protected:
    // Loads launch_record.dll from TESTHOST_BIN_DIR, or from the current directory when that is
    // unset. It takes the payload pointer through the LaunchPayload export, and the tests change
    // the record in place through it.
    void SetUp() override {
        const char* dir = std::getenv("TESTHOST_BIN_DIR");
        const std::string path = std::string(dir != nullptr ? dir : ".") + "\\launch_record.dll";
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_NE(module, nullptr) << path;
        auto get = reinterpret_cast<launch_payload::PayloadFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "LaunchPayload")));
        ASSERT_NE(get, nullptr);
        payload_ = get();
        pristine_ = *payload_;

        // A fresh page is filled with 0xEE and made read-only. A write then has to lift and
        // restore the protection, and any stray byte shows against the fill.
        target_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, kPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(target_, nullptr);
        std::memset(target_, 0xEE, kPageSize);
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(target_, kPageSize, PAGE_READONLY, &old));

        // The DOS header is aimed at the page start and the NT headers at offset 0x80, with no CLR
        // flags. Each saved field is filled with its own letter so the fields can be told apart.
        RestoreRecord& r = Record();
        r.dosHeaderBytes = sizeof r.dosHeader;
        r.ntHeadersBytes = sizeof(IMAGE_NT_HEADERS32);
        r.clrFlagsBytes = 0;
        r.dosHeaderAddress = Address(target_);
        r.ntHeadersAddress = Address(target_ + 0x80);
        r.clrFlagsAddress = 0;
        std::memset(r.dosHeader, 'D', sizeof r.dosHeader);
        std::memset(r.ntHeaders, 'N', sizeof r.ntHeaders);
        std::memset(r.clrFlags, 'C', sizeof r.clrFlags);
        // Snapshot of the prepared payload. The refusal test copies it back before each case so
        // the changes do not add up.
        prepared_ = *payload_;
    }
    void TearDown() override {
        if (target_ != nullptr) {
            VirtualFree(target_, 0, MEM_RELEASE);
        }
    }

    RestoreRecord& Record() { return payload_->restore.record; }
    // The target page as the record would leave it.
    std::vector<std::uint8_t> Expected() const {
        // The expected page has 64 bytes of 'D' at 0 and an IMAGE_NT_HEADERS32 of 'N' at 0x80.
        // Every other byte keeps the 0xEE fill.
        std::vector<std::uint8_t> page(kPageSize, 0xEE);
        std::memset(page.data(), 'D', 64);
        std::memset(page.data() + 0x80, 'N', sizeof(IMAGE_NT_HEADERS32));
        return page;
    }
    std::vector<std::uint8_t> Target() const { return {target_, target_ + kPageSize}; }
    bool TargetUntouched() const { return Target() == std::vector<std::uint8_t>(kPageSize, 0xEE); }

    Payload* payload_ = nullptr;
    Payload pristine_{};
    Payload prepared_{};
    std::uint8_t* target_ = nullptr;
};

// Runs without the fixture, so no record is prepared. The call must fail and set
// ERROR_MOD_NOT_FOUND in place of the sentinel.
TEST(RestoreLaunchHeaders, NoModuleWithARecordChangesNothing) {
    SetLastError(kSentinel);
    EXPECT_FALSE(RestoreLaunchHeaders());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// The page is read-only before and after. The function must therefore raise the protection for the
// write and then put PAGE_READONLY back.
TEST_F(LaunchRecord, WritesTheSavedHeadersBackUnderTheirProtection) {
    SetLastError(kSentinel);
    EXPECT_TRUE(RestoreLaunchHeaders()) << "last error " << GetLastError();
    EXPECT_TRUE(Target() == Expected()) << "DOS header at 0, NT headers at 0x80, nothing else";
    EXPECT_EQ(ProtectionAt(target_), static_cast<DWORD>(PAGE_READONLY));
}

// A nonzero count adds the CLR flags to the write: 20 bytes of 'C' at offset 0x400, beside the
// same two headers.
TEST_F(LaunchRecord, WritesTheClrFlagsWhenThereAreAny) {
    Record().clrFlagsBytes = sizeof Record().clrFlags;
    Record().clrFlagsAddress = Address(target_ + 0x400);
    EXPECT_TRUE(RestoreLaunchHeaders()) << "last error " << GetLastError();
    std::vector<std::uint8_t> expected = Expected();
    std::memset(expected.data() + 0x400, 'C', 20);
    EXPECT_TRUE(Target() == expected);
    EXPECT_EQ(ProtectionAt(target_), static_cast<DWORD>(PAGE_READONLY));
}

// Points the record at the running program's own headers, using a copy whose TimeDateStamp is
// XORed with 0x5A5A. The write then shows in that one field, and the image's protection is checked
// against its value from before.
TEST_F(LaunchRecord, RestoresTheProgramsOwnHeaders) {
    auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleA(nullptr));
    const ravelstone::detour::PeImage image(reinterpret_cast<std::uintptr_t>(base));
    ASSERT_TRUE(image.valid()) << image.error();
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(image.ntHeadersAddress());
    const DWORD protection = ProtectionAt(base);
    const DWORD stamp = nt->FileHeader.TimeDateStamp;
    RestoreRecord& r = Record();
    r.dosHeaderAddress = Address(base);
    r.ntHeadersAddress = Address(nt);
    std::memcpy(r.dosHeader, base, sizeof r.dosHeader);
    std::memcpy(r.ntHeaders, nt, sizeof(IMAGE_NT_HEADERS32));
    reinterpret_cast<IMAGE_NT_HEADERS32*>(r.ntHeaders)->FileHeader.TimeDateStamp = stamp ^ 0x5A5A;

    EXPECT_TRUE(RestoreLaunchHeaders()) << "last error " << GetLastError();
    EXPECT_EQ(nt->FileHeader.TimeDateStamp, stamp ^ 0x5A5A);
    EXPECT_EQ(ProtectionAt(base), protection);
}

struct Refusal {
    const char* name;
    std::function<void(Payload&)> change;
    DWORD error;
};

TEST_F(LaunchRecord, RecordsThatCannotBeUsedChangeNothing) {
    // The unmapped cases expect whatever error the system gives for that address, measured here
    // rather than fixed.
    const DWORD unmapped = UnmappedProtectError();
    ASSERT_NE(unmapped, 0u);
    // A record whose sizes or counts do not fit gives ERROR_BAD_EXE_FORMAT. Data that is not found
    // as this record gives ERROR_MOD_NOT_FOUND. An unmapped header address gives the system's
    // protection error. Every case must leave the page untouched and read-only.
    const Refusal cases[] = {
        {"record size 1655", [](Payload& p) { p.restore.record.recordSize = 1655; },
         ERROR_BAD_EXE_FORMAT},
        {"record size 1657", [](Payload& p) { p.restore.record.recordSize = 1657; },
         ERROR_BAD_EXE_FORMAT},
        {"record size 0", [](Payload& p) { p.restore.record.recordSize = 0; },
         ERROR_BAD_EXE_FORMAT},
        {"data shorter than the record", [](Payload& p) { p.restore.header.totalSize = 24 + 1655; },
         ERROR_BAD_EXE_FORMAT},
        {"DOS header count beyond its field",
         [](Payload& p) { p.restore.record.dosHeaderBytes = 65; }, ERROR_BAD_EXE_FORMAT},
        {"NT headers count beyond its field",
         [](Payload& p) { p.restore.record.ntHeadersBytes = 1545; }, ERROR_BAD_EXE_FORMAT},
        {"CLR flags count beyond its field",
         [](Payload& p) { p.restore.record.clrFlagsBytes = 21; }, ERROR_BAD_EXE_FORMAT},
        {"no data", [](Payload& p) { p.restore.header.totalSize = 24; }, ERROR_MOD_NOT_FOUND},
        {"another GUID", [](Payload& p) { p.restore.header.guid[0] ^= 0xFF; }, ERROR_MOD_NOT_FOUND},
        {"wrong payload signature", [](Payload& p) { p.header.signature = 0; },
         ERROR_MOD_NOT_FOUND},
        {"header size 63", [](Payload& p) { p.header.headerSize = 63; }, ERROR_MOD_NOT_FOUND},
        {"a record of size 0 before it", [](Payload& p) { p.other.header.totalSize = 0; },
         ERROR_MOD_NOT_FOUND},
        {"DOS header address not mapped",
         [](Payload& p) { p.restore.record.dosHeaderAddress = kUnmapped; }, unmapped},
        {"NT headers address not mapped",
         [](Payload& p) { p.restore.record.ntHeadersAddress = kUnmapped; }, unmapped},
    };
    for (const auto& c : cases) {
        *payload_ = prepared_;
        c.change(*payload_);
        SetLastError(kSentinel);
        EXPECT_FALSE(RestoreLaunchHeaders()) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_TRUE(TargetUntouched()) << c.name;
        EXPECT_EQ(ProtectionAt(target_), static_cast<DWORD>(PAGE_READONLY)) << c.name;
    }
}

// The CLR flags are written after the headers, so a failure there leaves the DOS and NT headers
// already restored. The call still returns false with the system's error and puts the page's
// protection back.
TEST_F(LaunchRecord, ClrFlagsThatCannotBeWrittenFailAfterTheHeaders) {
    Record().clrFlagsBytes = sizeof Record().clrFlags;
    Record().clrFlagsAddress = kUnmapped;
    const DWORD unmapped = UnmappedProtectError();
    SetLastError(kSentinel);
    EXPECT_FALSE(RestoreLaunchHeaders());
    EXPECT_EQ(GetLastError(), unmapped);
    EXPECT_TRUE(Target() == Expected()) << "the DOS and NT headers are already back";
    EXPECT_EQ(ProtectionAt(target_), static_cast<DWORD>(PAGE_READONLY));
}

} // namespace
