// The game's records that name threads, as the loading-lock hooks follow them: the main-thread
// chain and the loader chain, each with a way to cut it at any link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ravelstone/memory/host_addresses.h"
#include "testhost/game_range.h"

namespace memtest {

struct ThreadRecord {
    std::uint8_t head[0x24];
    std::uint32_t thread;
};
static_assert(offsetof(ThreadRecord, thread) == ravelstone::kRecordThreadIdOffset);

struct MainThreadOwner {
    std::uint8_t head[0x78];
    ThreadRecord* record;
};
static_assert(offsetof(MainThreadOwner, record) == ravelstone::kMainThreadRecordOffset);

struct LoaderOwner {
    std::uint8_t head[0x4C];
    ThreadRecord** recordPointer;
};
static_assert(offsetof(LoaderOwner, recordPointer) == ravelstone::kLoaderRecordOffset);

// Where a chain is cut: kWhole names the thread; every other value leaves a null at one link.
enum class Chain { kWhole, kGlobalNull, kLinkNull, kRecordNull };

// Both chains live here while a test runs; Name...() points the game's globals at them.
struct GameRecords {
    ThreadRecord mainRecord{};
    MainThreadOwner mainOwner{};
    ThreadRecord loaderRecord{};
    ThreadRecord* loaderRecordPointer = nullptr;
    LoaderOwner loaderOwner{};

    void NameMainThread(std::uint32_t thread, Chain chain = Chain::kWhole) {
        mainRecord.thread = thread;
        mainOwner.record =
            chain == Chain::kLinkNull || chain == Chain::kRecordNull ? nullptr : &mainRecord;
        testhost::Poke<void*>(ravelstone::HostMainThreadRecord,
                              chain == Chain::kGlobalNull ? nullptr : &mainOwner);
    }
    // The main-thread chain has two links; kRecordNull is the same cut as kLinkNull there.
    void NameLoaderThread(std::uint32_t thread, Chain chain = Chain::kWhole) {
        loaderRecord.thread = thread;
        loaderRecordPointer = chain == Chain::kRecordNull ? nullptr : &loaderRecord;
        loaderOwner.recordPointer = chain == Chain::kLinkNull ? nullptr : &loaderRecordPointer;
        testhost::Poke<void*>(ravelstone::HostLoaderRecord,
                              chain == Chain::kGlobalNull ? nullptr : &loaderOwner);
    }
};

} // namespace memtest
