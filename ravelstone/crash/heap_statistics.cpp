// The physics engine's per-thread heap statistics: each allocator of the crashing thread's
// memory router fills a six-value record through slot 8 of its function table.
#include <cstdint>

#include "host/calling.h"
#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/host_addresses.h"
#include "ravelstone/crash/own_memory.h"

namespace ravelstone {
namespace {

struct AllocatorStatistics {
    std::int32_t allocated;
    std::int32_t inUse;
    std::int32_t unprinted;
    std::int32_t available;
    std::int32_t totalAvailable;
    std::int32_t largestBlock;
};
static_assert(sizeof(AllocatorStatistics) == 24);

// thiscall, the record as its one stack argument, removed by the callee.
using StatisticsFn = void(HOST_THISCALL*)(void* allocator, AllocatorStatistics* statistics);
constexpr std::uintptr_t kStatisticsSlotOffset = 8 * 4;

struct AllocatorBlock {
    std::uintptr_t routerOffset;
    const char* lines[6];
};

// The router's fields in the order the blocks are printed. The debug block reports the field
// between the heap and the solver allocators.
const AllocatorBlock kBlocks[] = {
    {0x28,
     {"\tTemp memory allocator:0x%08x", "\tTemp memory allocated:%d", "\tTemp memory in used:%d",
      "\tTemp memory available:%d", "\tTemp memory total available:%d",
      "\tTemp memory largest block:%d"}},
    {0x2C,
     {"\tHeap memory allocator:0x%08x", "\tHeap memory allocated:%d", "\tHeap memory in used:%d",
      "\tHeap memory available:%d", "\tHeap memory total available:%d",
      "\tHeap memory largest block:%d"}},
    {0x30,
     {"\tDebug memory allocator:0x%08x", "\tDebug memory allocated:%d", "\tDebug memory in used:%d",
      "\tDebug memory available:%d", "\tDebug memory total available:%d",
      "\tDebug memory largest block:%d"}},
    {0x34,
     {"\tSolver memory allocator:0x%08x", "\tSolver memory allocated:%d",
      "\tSolver memory in used:%d", "\tSolver memory available:%d",
      "\tSolver memory total available:%d", "\tSolver memory largest block:%d"}},
};

// Calls slot 8 only when the allocator, its table and the slot can be read: a router damaged
// by the crash must not end the report before the dump. A field it cannot reach stays -1.
AllocatorStatistics ReadStatistics(std::uintptr_t allocator) {
    AllocatorStatistics statistics = {-1, -1, -1, -1, -1, -1};
    std::uint32_t table = 0, slot = 0;
    if (allocator != 0 && ReadOwn(allocator, table) &&
        ReadOwn(table + kStatisticsSlotOffset, slot) && slot != 0) {
        reinterpret_cast<StatisticsFn>(static_cast<std::uintptr_t>(slot))(
            reinterpret_cast<void*>(allocator), &statistics);
    }
    return statistics;
}

} // namespace

void* CurrentHavokRouter() {
    std::uint32_t index = 0;
    if (!ReadOwn(HostHavokRouterTlsIndex, index)) {
        return nullptr;
    }
    return TlsGetValue(index);
}

void LogHavokHeapStatistics(void* router) {
    if (router == nullptr) {
        return;
    }
    Log* log = GetLog();
    LogMessage(log, kLogError, "Thread local Havok memory heap:");
    const auto base = reinterpret_cast<std::uintptr_t>(router);
    for (const AllocatorBlock& block : kBlocks) {
        std::uint32_t allocator = 0;
        ReadOwn(base + block.routerOffset, allocator);
        const AllocatorStatistics s = ReadStatistics(allocator);
        LogMessage(log, kLogError, block.lines[0], static_cast<unsigned>(allocator));
        LogMessage(log, kLogError, block.lines[1], static_cast<int>(s.allocated));
        LogMessage(log, kLogError, block.lines[2], static_cast<int>(s.inUse));
        LogMessage(log, kLogError, block.lines[3], static_cast<int>(s.available));
        LogMessage(log, kLogError, block.lines[4], static_cast<int>(s.totalAvailable));
        LogMessage(log, kLogError, block.lines[5], static_cast<int>(s.largestBlock));
    }
}

} // namespace ravelstone
