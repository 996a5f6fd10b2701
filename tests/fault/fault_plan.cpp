/*
 * Holds the global state of a fault run: an armed flag, a counter that numbers fallible calls, the
 * number to fail, the name of the call that failed, and one fixed-size table per Resource kind of
 * addresses taken and not yet given back. Arm resets the counter and the record, Fail numbers each
 * counted call and picks the one to fail, and Disarm copies the record out. Took, Keep and
 * GaveBack maintain the tables under a per-table spin lock. Uncounted only moves a per-thread
 * depth that Counting reads.
 */
#include "tests/fault/fault_plan.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace faults {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_calls{0};
// A plain int: only Arm writes it, before its atomic store to g_armed, which Fail reads first.
int g_failAt = 0;
std::atomic<bool> g_injected{false};
// Fail's strncpy never writes the last byte, so that byte stays the terminator from zero
// initialization.
char g_failedCall[64];
// Depth of Uncounted scopes on this thread; any nonzero value stops counting and tracking for this
// thread only.
thread_local int t_uncounted = 0;

// Tracked resources: an open-addressed table per kind, no heap of its own (the heap is one of
// the things it watches). A full table is a test fault, not a leak.
constexpr std::size_t kSlots = 1 << 14;
struct Table {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    // Each slot is null (unused since the last clear), kTombstone (given back) or a tracked
    // address.
    const void* slots[kSlots];
    std::size_t held = 0;
};
Table g_tables[static_cast<int>(Resource::kCount)];
// Marks a given-back slot so that GaveBack's probe, which stops at null, still walks past it to
// later entries of the same chain.
const void* const kTombstone = reinterpret_cast<const void*>(1);
std::atomic<bool> g_overflowed{false};

class TableLock {
public:
    explicit TableLock(Table& t) : t_(t) {
        while (t_.busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableLock() { t_.busy.clear(std::memory_order_release); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Table& t_;
};

std::size_t Hash(const void* id) {
    // Example on a 64-bit build: id 0x10 gives 0x10 * 2654435761 >> 4 = 2654435761, and 2654435761
    // % 16384 = 14769, the first slot probed.
    return (reinterpret_cast<std::uintptr_t>(id) * 2654435761u >> 4) % kSlots;
}

} // namespace

void Arm(int failAt) {
    g_calls = 0;
    g_failAt = failAt;
    g_injected = false;
    g_failedCall[0] = '\0';
    // A table that holds nothing sheds the marks of what was given back.
    for (Table& t : g_tables) {
        TableLock lock(t);
        if (t.held == 0) {
            // A table that still holds something keeps its tombstones, because clearing them would
            // cut the probe chains of live entries.
            std::memset(t.slots, 0, sizeof t.slots);
        }
    }
    // Set last, so a seam on another thread that sees the run armed also sees the new failAt and
    // the cleared record.
    g_armed = true;
}

RunRecord Disarm() {
    g_armed = false;
    return {g_calls.load(), g_injected.load(), g_failedCall};
}

bool Counting() {
    return g_armed.load() && t_uncounted == 0;
}

bool Fail(const char* call) {
    if (!Counting()) {
        return false;
    }
    // fetch_add returns the count from before this call, so adding 1 numbers calls from 1, and
    // with failAt 0 no number ever matches. Example: Arm(3) fails the third counted call.
    if (g_calls.fetch_add(1) + 1 != g_failAt) {
        return false;
    }
    std::strncpy(g_failedCall, call, sizeof g_failedCall - 1);
    g_injected = true;
    return true;
}

Uncounted::Uncounted() {
    ++t_uncounted;
}
Uncounted::~Uncounted() {
    --t_uncounted;
}

void Took(Resource kind, const void* id) {
    if (Counting()) {
        Keep(kind, id);
    }
}

void Keep(Resource kind, const void* id) {
    if (id == nullptr) {
        return;
    }
    Table& t = g_tables[static_cast<int>(kind)];
    TableLock lock(t);
    for (std::size_t i = Hash(id), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        // Takes the first free or tombstoned slot in the probe sequence that starts at Hash(id).
        if (t.slots[i] == nullptr || t.slots[i] == kTombstone) {
            t.slots[i] = id;
            ++t.held;
            return;
        }
    }
    // Reached only when all 16384 slots hold live entries; the address then goes untracked.
    g_overflowed = true;
}

bool TrackingOverflowed() {
    return g_overflowed.load();
}

bool GaveBack(Resource kind, const void* id) {
    if (id == nullptr) {
        return false;
    }
    Table& t = g_tables[static_cast<int>(kind)];
    TableLock lock(t);
    // Stops at the first null slot, which ends any chain Keep could have placed id in; tombstones
    // are walked past.
    for (std::size_t i = Hash(id), n = 0; n < kSlots && t.slots[i] != nullptr;
         i = (i + 1) % kSlots, ++n) {
        if (t.slots[i] == id) {
            t.slots[i] = kTombstone;
            --t.held;
            return true;
        }
    }
    return false;
}

std::size_t Held(Resource kind) {
    Table& t = g_tables[static_cast<int>(kind)];
    TableLock lock(t);
    return t.held;
}

void ForgetHeld(Resource kind) {
    Table& t = g_tables[static_cast<int>(kind)];
    TableLock lock(t);
    // Clears tombstones as well, so probe chains start fresh.
    std::memset(t.slots, 0, sizeof t.slots);
    t.held = 0;
}

void ForgetHeld() {
    for (int kind = 0; kind < static_cast<int>(Resource::kCount); ++kind) {
        ForgetHeld(static_cast<Resource>(kind));
    }
}

} // namespace faults
