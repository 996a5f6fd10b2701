// The form heap in the stand-in host: failed allocations logged only when switched on, and the
// larger-space code's pushes and arrival.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "ravelstone/memory/form_heap.h"
#include "ravelstone/memory/host_addresses.h"
#include "testhost/game_range.h"
#include "testhost/host_call.h"
#include "testhost/raw_code.h"
#include "tests/memory/memory_game.h"

namespace {

using namespace ravelstone;
using testhost::CallGame;

// One call's arguments as the game's allocator saw them; the size is signed, so a pushed
// 0xFFFFFFFF reads back as -1.
struct FormAllocation {
    std::int32_t size, alignment;
    std::uint32_t flag;
    bool operator==(const FormAllocation&) const = default;
};
std::vector<FormAllocation> g_allocations;
alignas(16) std::uint8_t g_block[64];
// Fails every request above 64 KiB, as a full heap would.
void* HOST_STDCALL GameFormHeapAllocate(std::int32_t size, std::int32_t alignment,
                                        std::uint32_t flag) {
    g_allocations.push_back({size, alignment, flag});
    // The comparison is signed: 1048576 fails, while -1 is below the limit and gets the block.
    return size > 0x10000 ? nullptr : g_block;
}

class FormHeapRecording : public ::testing::TestWithParam<bool> {};

TEST_P(FormHeapRecording, LogsAFailedAllocationOnlyWhenSwitchedOn) {
    const bool record = GetParam();
    memtest::WriteMemoryIni(record ? "RecordFormHeapAllocateFailed=1\n"
                                   : "RecordFormHeapAllocateFailed=0\n");
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostFormHeapAllocate, &GameFormHeapAllocate);
    memtest::InstallMemorySubsystem();

    const auto failed = CallGame(HostFormHeapAllocate, nullptr, {1048576, 16, 1});
    // The failing request comes back as null, and 12 bytes popped means the callee removed all
    // three four-byte arguments, as stdcall requires.
    EXPECT_EQ(failed.eax, 0u);
    EXPECT_EQ(failed.popped, 12u);
    // The flag travels in its whole 32-bit slot, whatever the caller left in the upper bytes.
    const auto done = CallGame(HostFormHeapAllocate, nullptr, {64, 8, 0xCCCCCC00});
    EXPECT_EQ(done.eax, testhost::Word(g_block));
    EXPECT_EQ(done.popped, 12u);
    const auto negative = CallGame(HostFormHeapAllocate, nullptr, {0xFFFFFFFF, 4, 0});
    EXPECT_EQ(negative.eax, testhost::Word(g_block));

    const std::vector<FormAllocation> reached = {{1048576, 16, 1}, {64, 8, 0xCCCCCC00}, {-1, 4, 0}};
    EXPECT_EQ(g_allocations, reached) << "every call reaches the game's allocator unchanged";
    // Only the first request fails, so with logging on one error line follows the installation
    // line; the 64-byte and -1 requests log nothing either way.
    std::vector<std::string> expected = {"INFO: Memory Hooked"};
    if (record) {
        expected.push_back("ERROR: Allocate 1048576 bytes with alignment 16 bytes failed");
    }
    EXPECT_EQ(memtest::LogLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Switch, FormHeapRecording, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

TEST(FormHeapLargerSpace, PushesTheLargerSizeAndTheCallersEaxAndGoesOn) {
    memtest::WriteMemoryIni("FormHeapAllocateFromLargerSpace=1\n");
    memtest::PlantHookTargets();
    // The game's six bytes: push 0x00080000; push eax. After them the game's code consumes the
    // two pushes; here: pop ecx; pop edx, then the catcher.
    testhost::Plant(HostFormHeapSizePush, {0x68, 0x00, 0x00, 0x08, 0x00, 0x50});
    testhost::Plant(HostFormHeapSizePushReturn, {0x59, 0x5A});
    // Set to read-execute so the check below can show that installation leaves the page's
    // protection as it found it.
    testhost::SetProtection(HostFormHeapSizePush, 8, PAGE_EXECUTE_READ);
    memtest::InstallMemorySubsystem();
    // 0xE9 is the x86 relative jump opcode: installation overwrote the first five bytes with a
    // jump.
    EXPECT_EQ(testhost::Peek<std::uint8_t>(HostFormHeapSizePush), 0xE9);
    EXPECT_EQ(testhost::Peek<std::uint8_t>(HostFormHeapSizePush + 5), 0x50) << "sixth byte kept";
    EXPECT_EQ(testhost::ProtectionAt(HostFormHeapSizePush), static_cast<DWORD>(PAGE_EXECUTE_READ));

    const testhost::Registers in = {0xEAEA0001, 0xCCCC0002, 0xDDDD0003, 0xBBBB0004,
                                    0,          0xEEEE0006, 0x51510007, 0xD1D10008};
    std::uint32_t jumpEsp = 0;
    // The run stops two bytes past the resumption point, after both pops, so ECX and EDX hold what
    // the hook left on the stack.
    const auto out =
        testhost::RunRawCode(HostFormHeapSizePush, HostFormHeapSizePushReturn + 2, in, &jumpEsp);
    EXPECT_EQ(out.ecx, in.eax) << "pushed last: the caller's eax";
    EXPECT_EQ(out.edx, kFormHeapLargerSize) << "pushed first: 0x102000, not the game's size";
    EXPECT_EQ(out.eax, HostFormHeapSizePushReturn);
    EXPECT_EQ(out.esp, jumpEsp) << "two pushes, popped by the game's code";
    EXPECT_EQ(out.ebx, in.ebx);
    EXPECT_EQ(out.esi, in.esi);
    EXPECT_EQ(out.edi, in.edi);
    EXPECT_EQ(out.ebp, in.ebp);
}

// No setting is written here, and the six planted bytes must come through installation untouched.
TEST(FormHeapLargerSpace, SwitchedOffLeavesTheGameCodeAlone) {
    memtest::PlantHookTargets();
    testhost::Plant(HostFormHeapSizePush, {0x68, 0x00, 0x00, 0x08, 0x00, 0x50});
    memtest::InstallMemorySubsystem();
    EXPECT_EQ(testhost::ReadBytes(HostFormHeapSizePush, 6),
              (std::vector<std::uint8_t>{0x68, 0x00, 0x00, 0x08, 0x00, 0x50}));
}

} // namespace
