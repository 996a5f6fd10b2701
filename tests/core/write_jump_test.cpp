// WriteJump at host addresses: the bytes, and the page protection restored; a jump whose pages
// refuse a protection change is not written at all, and the installation step says so.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/core/log.h"
#include "ravelstone/core/write_jump.h"
#include "ravelstone/engine/host_addresses.h"
#include "testhost/game_range.h"
#include "testhost/text_file.h"

namespace {

TEST(WriteJump, WritesTheRelativeJumpAndRestoresTheProtection) {
    const struct {
        std::uintptr_t site;
        DWORD protection;
    } cases[] = {
        {ravelstone::HostScaledFloatSite, PAGE_EXECUTE_READ},
        {ravelstone::HostWaitSite, PAGE_EXECUTE_READ},
        {0x00501000 - 2, PAGE_EXECUTE_READ}, // a site of the game's range across two pages
        // As loaded (Wine reports image pages made writable as write-copy).
        {ravelstone::HostScaledVectorSite, 0},
    };
    const std::uintptr_t handler = 0x10001234;
    for (const auto& c : cases) {
        // Eight bytes from site - 1: the six bytes of an instruction between two 0x90 guards, so
        // any write outside the five jump bytes would show.
        testhost::Plant(c.site - 1, {0x90, 0x8B, 0x0D, 0x94, 0x02, 0xBC, 0x01, 0x90});
        // Protection 0 leaves the page as loaded instead of setting it.
        if (c.protection != 0) {
            testhost::SetProtection(c.site - 1, 8, c.protection);
        }
        const DWORD before = testhost::ProtectionAt(c.site);
        EXPECT_EQ(ravelstone::WriteJump(c.site, reinterpret_cast<const void*>(handler)),
                  static_cast<DWORD>(ERROR_SUCCESS))
            << std::hex << c.site;
        // The displacement counts from the end of the jump. In the page-crossing case, site is
        // 0x00500FFE, so d = 0x10001234 - 0x00501003 = 0x0FB00231, written little-endian as 31 02
        // B0 0F; the byte at site + 5 keeps the planted 0x01.
        const std::uint32_t d = static_cast<std::uint32_t>(handler - (c.site + 5));
        const std::vector<std::uint8_t> expected = {0x90,
                                                    0xE9,
                                                    static_cast<std::uint8_t>(d),
                                                    static_cast<std::uint8_t>(d >> 8),
                                                    static_cast<std::uint8_t>(d >> 16),
                                                    static_cast<std::uint8_t>(d >> 24),
                                                    0x01,
                                                    0x90};
        EXPECT_EQ(testhost::ReadBytes(c.site - 1, 8), expected) << std::hex << c.site;
        EXPECT_EQ(testhost::ProtectionAt(c.site), before) << std::hex << c.site;
        // In the page-crossing case, site + 4 (0x00501002) is on the next page, so both pages are
        // checked.
        EXPECT_EQ(testhost::ProtectionAt(c.site + 4), before) << std::hex << c.site;
    }
}

// A committed code page followed by a reserved one, whose protection cannot be changed.
class CodeBeforeReservedPage : public ::testing::Test {
protected:
    // Reserves two pages, commits only the first, marks its last eight bytes 0xA0 to 0xA7 and
    // makes it read-execute; any protection change reaching into the second page then fails.
    void SetUp() override {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        base_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE, PAGE_NOACCESS));
        ASSERT_NE(base_, nullptr) << GetLastError();
        ASSERT_NE(VirtualAlloc(base_, page_, MEM_COMMIT, PAGE_EXECUTE_READWRITE), nullptr)
            << GetLastError();
        for (std::size_t i = 0; i < 8; ++i) {
            base_[page_ - 8 + i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(base_, page_, PAGE_EXECUTE_READ, &old)) << GetLastError();
    }
    void TearDown() override {
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }
    // The first address of the reserved page.
    std::uintptr_t end() const { return reinterpret_cast<std::uintptr_t>(base_) + page_; }
    std::vector<std::uint8_t> lastBytes() const {
        return std::vector<std::uint8_t>(base_ + page_ - 8, base_ + page_);
    }

    std::size_t page_ = 0;
    std::uint8_t* base_ = nullptr;
};

TEST_F(CodeBeforeReservedPage, AJumpIsWrittenWholeOrNotAtAll) {
    // The committed page's last eight bytes, which neither case may change.
    const std::vector<std::uint8_t> own = lastBytes();
    const struct {
        const char* refused;
        std::uintptr_t site;
    } cases[] = {
        // The opcode round's 4 bytes fit the page; the displacement's last byte does not.
        {"the displacement round", end() - 4},
        // Both rounds reach the reserved page.
        {"the opcode round", end() - 2},
    };
    for (const auto& c : cases) {
        const DWORD error =
            ravelstone::WriteJump(c.site, reinterpret_cast<const void*>(0x10001234));
        // Both cases fail with ERROR_INVALID_ADDRESS, and the committed page is back to
        // read-execute even when the first round succeeded.
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_ADDRESS)) << c.refused;
        EXPECT_EQ(lastBytes(), own) << c.refused << ": the game's own bytes stay";
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_NE(VirtualQuery(base_, &info, sizeof info), 0u);
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << c.refused;
    }
}

TEST_F(CodeBeforeReservedPage, TheInstallationStepLogsTheSiteAndTheError) {
    // Puts the log's folder in place before GetLog opens the log there.
    testhost::WriteTextFile("data/skse/plugins/.keep", "");
    ravelstone::GetLog();
    const std::uintptr_t site = end() - 4;
    EXPECT_FALSE(ravelstone::InstallJump(site, reinterpret_cast<const void*>(0x10001234)));
    // end() - 16 leaves room for all five bytes, so this call succeeds.
    EXPECT_TRUE(ravelstone::InstallJump(end() - 16, reinterpret_cast<const void*>(0x10001234)))
        << "a jump that fits is written without a line";
    char expected[80];
    std::snprintf(expected, sizeof expected,
                  "ERROR: Jump not installed: WriteJump on %08X failed with error %u",
                  static_cast<unsigned>(site), static_cast<unsigned>(ERROR_INVALID_ADDRESS));
    const auto lines = testhost::ReadLines("data/skse/plugins/Ravelstone.log");
    // There must be exactly one line, the failed jump's; a jump that succeeds writes none.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    const std::string& line = lines[0];
    // The line begins with its time stamp, so only its end is compared with the expected text.
    EXPECT_TRUE(line.size() > std::strlen(expected) &&
                line.compare(line.size() - std::strlen(expected), std::string::npos, expected) == 0)
        << line;
}

} // namespace
