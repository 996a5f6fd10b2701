/*
 * Decides from sizes alone how the texture builders copy, decode and convert level data, and how
 * many file bytes a converting builder needs for level 0.
 */
#include "ravelstone/texture/texture_thresholds.h"

#include <algorithm>

namespace ravelstone {

CopyPlan PlanCopyRows(std::size_t destinationPitch, std::size_t sourcePitch, std::size_t rowBytes,
                      std::size_t rows, unsigned hardwareConcurrency) {
    // Only when both pitches equal the row length are the rows one unbroken block.
    if (destinationPitch == sourcePitch && sourcePitch == rowBytes) {
        const std::uint64_t total = std::uint64_t{rowBytes} * rows;
        // An unknown concurrency (0) makes the threshold 0: every such copy is chunked.
        const std::uint64_t onePieceBelow =
            hardwareConcurrency == 0
                ? 0
                : std::max(std::uint64_t{hardwareConcurrency} * kCopyChunkBytes,
                           kMinChunkedCopyBytes);
        if (total < onePieceBelow) {
            return {CopyKind::kOnePiece, 0};
        }
        // Rounded up: 4 MiB + 1 byte gives 17 chunks, the last holding one byte.
        return {CopyKind::kChunks,
                static_cast<std::size_t>((total + kCopyChunkBytes - 1) / kCopyChunkBytes)};
    }
    if (std::uint64_t{rowBytes} * rows < kParallelRowCopyBytes) {
        return {CopyKind::kRows, 0};
    }
    return {CopyKind::kParallelRows, rows};
}

bool DecodeRunsInParallel(std::uint64_t blocksAcross, std::uint64_t blocksDown) {
    // Strictly more: 512 × 512 blocks (a 2048 × 2048 DXT level) = 262144 stays on the calling
    // thread.
    return blocksAcross * blocksDown > kParallelDecodeBlocks;
}

bool ConvertRunsInParallel(std::uint64_t width, std::uint64_t height) {
    // At least: 1024 × 1024 = 1048576 pixels already goes to the pool.
    return width * height >= kParallelConvertPixels;
}

Level0Need DxtLevel0Need(const DdsHeader& header) {
    const D3dFormat format = DdsFormatFromPixelFormat(header.pixelFormat);
    if (!IsDxtFormat(format) || header.width == 0 || header.height == 0) {
        return {false, 0};
    }
    return {true, DdsLevelLayout(format, header.width, header.height).Size()};
}

std::uint64_t Rgb24SourcePitch(const DdsHeader& header) {
    return (header.flags & kDdsFlagPitch) != 0 ? header.pitchOrLinearSize
                                               : std::uint64_t{header.width} * 3;
}

Level0Need Rgb24Level0Need(const DdsHeader& header) {
    if (DdsFormatFromPixelFormat(header.pixelFormat) != d3dfmt::kR8G8B8 || header.width == 0 ||
        header.height == 0) {
        return {false, 0};
    }
    const std::uint64_t rowBytes = std::uint64_t{header.width} * 3;
    const std::uint64_t pitch = Rgb24SourcePitch(header);
    // Rows that overlap are no image this builder knows how to read.
    if (pitch < rowBytes) {
        return {false, 0};
    }
    // Width 100, pitch 304, height 10 gives 3040 bytes; without the pitch flag the pitch is 300
    // and the need 3000.
    return {true, pitch * header.height};
}

} // namespace ravelstone
