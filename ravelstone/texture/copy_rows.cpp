/*
 * Copies a block of rows between buffers in one of four ways, chosen by PlanCopyRows from the
 * pitches, row size, row count and hardware concurrency: one memcpy, fixed-size chunks on the
 * thread pool, a row loop, or rows on the thread pool. CopyRows passes the process's concurrency.
 */
#include "ravelstone/texture/copy_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ravelstone/texture/parallel_loop.h"
#include "ravelstone/texture/texture_thresholds.h"

namespace ravelstone {

void CopyRows(void* destination, std::size_t destinationPitch, const void* source,
              std::size_t sourcePitch, std::size_t rowBytes, std::size_t rows) {
    CopyRowsWithConcurrency(destination, destinationPitch, source, sourcePitch, rowBytes, rows,
                            HardwareConcurrency);
}

void CopyRowsWithConcurrency(void* destination, std::size_t destinationPitch, const void* source,
                             std::size_t sourcePitch, std::size_t rowBytes, std::size_t rows,
                             unsigned hardwareConcurrency) {
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);
    const CopyPlan plan =
        PlanCopyRows(destinationPitch, sourcePitch, rowBytes, rows, hardwareConcurrency);
    switch (plan.kind) {
    case CopyKind::kOnePiece:
        // An empty copy, with rowBytes or rows zero, returns without calling memcpy.
        if (rowBytes * rows != 0) {
            std::memcpy(to, from, rowBytes * rows);
        }
        return;
    case CopyKind::kChunks: {
        const std::size_t total = rowBytes * rows;
        // Iteration i copies from offset i x kCopyChunkBytes of the one contiguous block, and the
        // min trims the final chunk to what is left of total.
        ParallelFor(plan.iterations, [=](std::size_t i) {
            const std::size_t begin = i * kCopyChunkBytes;
            std::memcpy(to + begin, from + begin, std::min(total - begin, kCopyChunkBytes));
        });
        return;
    }
    case CopyKind::kRows:
        for (std::size_t r = 0; r < rows; ++r) {
            std::memcpy(to + r * destinationPitch, from + r * sourcePitch, rowBytes);
        }
        return;
    case CopyKind::kParallelRows:
        // One iteration per row; the rows do not overlap, so the iterations need no order among
        // them.
        ParallelFor(plan.iterations, [=](std::size_t r) {
            std::memcpy(to + r * destinationPitch, from + r * sourcePitch, rowBytes);
        });
        return;
    }
}

} // namespace ravelstone
