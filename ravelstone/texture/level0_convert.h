// The top level of a file made into 32-bit pixels (bytes blue, green, red, alpha) for the
// converting builders: block-compressed levels decoded, 24-bit levels converted. Each checks the
// payload against what the header asks for before it reads a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "ravelstone/texture/dds_file.h"

namespace ravelstone {

struct AlignedFree {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{16}); }
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], AlignedFree>;

// A 16-byte aligned buffer, or null when the size does not fit this process or memory is short.
PixelBuffer AllocatePixels(std::uint64_t bytes);

struct DecodedLevel {
    PixelBuffer pixels; // null on failure
    std::uint32_t width;
    std::uint32_t height;
    std::size_t pitch; // bytes between rows
};

// "DXT1" to "DXT5": the decoded image with a pitch of blocks across x 16 bytes. Null pixels when
// the format is not block-compressed, the payload is shorter than level 0 or no buffer could be
// had. Block rows are decoded by a parallel loop above the decode threshold.
DecodedLevel DecodeDxtLevel0(const DdsHeader& header, const std::uint8_t* payload,
                             std::size_t payloadSize);

// 24-bit: width x height pixels with a pitch of width x 4 bytes, rows read one source pitch
// apart. Null pixels when the header is no 24-bit image or the payload is too short.
DecodedLevel ConvertRgb24Level0(const DdsHeader& header, const std::uint8_t* payload,
                                std::size_t payloadSize);

} // namespace ravelstone
