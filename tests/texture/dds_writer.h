// DDS files for the texture tests, written in memory: a header for a format, extents and level
// count, and a payload of pseudo-random bytes (any bytes are valid DXT blocks and pixels).
#pragma once

#include <cstdint>
#include <vector>

#include "ravelstone/texture/dds_file.h"

namespace testdds {

struct Shape {
    ravelstone::D3dFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t mipMapCount; // stored as given; the payload holds max(1, count) levels
    std::uint32_t headerFlags = 0;
    std::uint32_t pitch = 0; // the pitch field (24-bit rows are written this far apart if set)
    std::uint32_t caps2 = 0;
    bool dx10 = false;
    std::uint32_t seed = 1;
};

// The header of a shape (pixel-format record, extents, counts).
ravelstone::DdsHeader MakeHeader(const Shape& shape);

// The payload the shape describes: every level in order, pseudo-random.
std::vector<std::uint8_t> MakePayload(const Shape& shape);

// Magic, header, the "DX10" extension when asked for, and the payload.
std::vector<std::uint8_t> MakeFile(const Shape& shape);

// Offset and size of level i inside the payload of a shape.
struct LevelSpan {
    std::size_t offset;
    std::size_t size;
    std::size_t rowBytes;
    std::size_t rows;
};
LevelSpan LevelOf(const Shape& shape, std::uint32_t level);

} // namespace testdds
