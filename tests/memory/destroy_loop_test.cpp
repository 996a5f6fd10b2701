// The entry destroy loop reached by the jump at the game's site, with its register contract:
// what it looks up and destroys, and the registers it arrives with at the game's resumption.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/calling.h"
#include "host/relative_jump.h"
#include "ravelstone/memory/destroy_loop.h"
#include "ravelstone/memory/host_addresses.h"
#include "testhost/game_range.h"
#include "testhost/host_call.h"
#include "testhost/raw_code.h"
#include "tests/memory/destroy_loop_cases.h"
#include "tests/memory/memory_game.h"

namespace {

using namespace ravelstone;
using memtest::Call;
using memtest::kLoopCases;
using memtest::LoopCase;
using testhost::Word;

// Declared ahead so the slot type can name it: each entry's first word points at a table of these
// slots, and GameDestroyEntry is reachable only through that table's first slot.
struct Entry;
using DestroySlot = void(HOST_THISCALL*)(Entry* self, std::uint32_t flags);
struct Entry {
    const DestroySlot* table;
    std::uint8_t body[0x20];
    // Every entry starts each run with a nonzero marker here, yet every expected destroy records
    // 0, so the test requires this field to be zeroed before the destroy is called.
    std::uint32_t cleared; // offset 0x24
};
static_assert(offsetof(Entry, cleared) == kEntryClearedFieldOffset);

struct Owner {
    std::uint8_t head[0x20];
    void* table; // offset 0x20
};
static_assert(offsetof(Owner, table) == kEntryTableOffset);

std::vector<Call> g_calls;
// Lookups map an index to index % 8, so in the sign-bit case 0x7FFFFFFF reaches entry 7 and
// 0x80000000 reaches entry 0, which is why its destroys record 7 and 0.
Entry g_entries[8];
std::vector<std::uint32_t> g_missing; // indices without an entry

std::uint32_t IndexOf(const Entry* e) {
    return static_cast<std::uint32_t>(e - g_entries);
}

// Returns null for any index listed as missing; the NullEntry case then expects the lookup of 3
// with no destroy, and the loop goes on to look up and destroy 4.
Entry* HOST_THISCALL GameLookupEntry(void* table, std::uint32_t index) {
    g_calls.push_back({'L', Word(table), index, 0});
    for (const auto m : g_missing) {
        if (m == index) {
            return nullptr;
        }
    }
    return &g_entries[index % 8];
}

void HOST_THISCALL GameDestroyEntry(Entry* self, std::uint32_t flags) {
    g_calls.push_back({'D', IndexOf(self), flags, self->cleared});
}
const DestroySlot kEntryTable[] = {&GameDestroyEntry};

class DestroyLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DestroyLoop, VisitsTheRangeAndArrivesWithItsRegisters) {
    const LoopCase& c = GetParam();
    memtest::PlantHookTargets();
    testhost::PlantFunction(HostLookupEntry, &GameLookupEntry);
    memtest::InstallMemorySubsystem();
    const auto jump = host::EncodeRelativeJump(
        HostEntryDestroyLoop, reinterpret_cast<std::uintptr_t>(&EntryDestroyLoopCode));
    // Installation must have written a five-byte relative jump from the game's site to the loop's
    // code.
    ASSERT_EQ(testhost::ReadBytes(HostEntryDestroyLoop, 5),
              std::vector<std::uint8_t>(jump.begin(), jump.end()));

    for (auto& e : g_entries) {
        e.table = kEntryTable;
        e.cleared = 0xC1EA4ED0;
    }
    g_missing = c.missing;
    // Its address is what the owner hands to the lookup; with nullTable the owner holds null
    // instead, and that case expects no calls at all.
    int tableObject = 0;
    Owner owner{};
    owner.table = c.nullTable ? nullptr : &tableObject;
    std::vector<Call> expected = c.calls;
    for (auto& call : expected) {
        if (call.kind == 'L') { // the table object's address in place of T
            call.a = Word(&tableObject);
        }
    }

    const testhost::Registers in = {0xAAAA0001, 0xCCCC0002, 0xDDDD0003,   0xBBBB0004,
                                    0,          c.ebp,      Word(&owner), c.edi};
    std::uint32_t jumpEsp = 0;
    const auto out =
        testhost::RunRawCode(HostEntryDestroyLoop, HostEntryDestroyLoopReturn, in, &jumpEsp);
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(out.eax, HostEntryDestroyLoopReturn);
    // With the start below the end, EDI arrives equal to the end, so 3 and 5 give 5; when they
    // start equal the body has run once and EDI is one past, so 5 and 5 give 6.
    EXPECT_EQ(out.edi, c.edi == c.ebp ? c.ebp + 1 : c.ebp) << std::hex << out.edi;
    EXPECT_EQ(out.esi, in.esi);
    EXPECT_EQ(out.ebp, in.ebp);
    EXPECT_EQ(out.ebx, in.ebx);
    // jumpEsp is the stack pointer at the jump, so equality means everything pushed on the way has
    // been popped.
    EXPECT_EQ(out.esp, jumpEsp) << "stack balanced";
}

INSTANTIATE_TEST_SUITE_P(Cases, DestroyLoop, ::testing::ValuesIn(kLoopCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
