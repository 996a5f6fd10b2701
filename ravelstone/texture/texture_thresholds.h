// When the texture builders spread work over the thread pool, and what a converted top level
// needs of the file. Pure decisions on sizes, so both sides of every boundary can be checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ravelstone/texture/dds_file.h"

namespace ravelstone {

// One iteration of a contiguous copy.
inline constexpr std::size_t kCopyChunkBytes = 0x40000;
// Contiguous copies below this stay on the calling thread however many cores there are. A copy
// is bound by memory, not by the processor, and waking the pool's threads costs more than the
// copy of a level of a few MiB (0.2 to 1.5 ms measured for 1 and 2 MiB levels on two cores that
// the device's own thread shares), while such a copy takes a few tenths of a millisecond.
inline constexpr std::uint64_t kMinChunkedCopyBytes = 0x400000;
// Row-by-row copies of at least this many bytes go to the pool.
inline constexpr std::uint64_t kParallelRowCopyBytes = 0x100000;
// Block decodes of more than this many blocks go to the pool.
inline constexpr std::uint64_t kParallelDecodeBlocks = 262144;
// 24-bit conversions of at least this many pixels go to the pool.
inline constexpr std::uint64_t kParallelConvertPixels = 1048576;

enum class CopyKind {
    kOnePiece,     // contiguous, on the calling thread
    kChunks,       // contiguous, one chunk per iteration
    kRows,         // row by row on the calling thread
    kParallelRows, // one row per iteration
};

struct CopyPlan {
    CopyKind kind;
    std::size_t iterations; // of the parallel loop; 0 for the calling-thread kinds
};

CopyPlan PlanCopyRows(std::size_t destinationPitch, std::size_t sourcePitch, std::size_t rowBytes,
                      std::size_t rows, unsigned hardwareConcurrency);

[[nodiscard]] bool DecodeRunsInParallel(std::uint64_t blocksAcross, std::uint64_t blocksDown);
[[nodiscard]] bool ConvertRunsInParallel(std::uint64_t width, std::uint64_t height);

// The bytes of the file a converting builder reads for level 0, or nothing when the header
// cannot describe such a level: zero extents, a format the builder does not convert, a source
// pitch shorter than a row. The builder reads only when the payload holds at least this.
struct Level0Need {
    bool valid;
    std::uint64_t bytes;
};
// "DXT1" to "DXT5": every block of level 0.
Level0Need DxtLevel0Need(const DdsHeader& header);
// 24-bit: rows one source pitch apart (the header's pitch when the pitch flag is set, else
// width x 3); the payload must hold pitch x rows, and the last row in full.
Level0Need Rgb24Level0Need(const DdsHeader& header);
std::uint64_t Rgb24SourcePitch(const DdsHeader& header);

} // namespace ravelstone
