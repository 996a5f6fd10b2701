// Small inputs that still describe whole mip chains. A fuzzer's input keeps the file's header
// as it is parsed, but its extents are halved until they fit a small cap (a 1280x720 file
// becomes 40x45, a 37x5 one stays as it is), its level count and row pitch are bounded the same
// way, and its pixel data is the file's own payload repeated until it fills the chain. So a
// 300-byte input reaches every level of a 64x64 "DXT5" chain, and a real file cut after its
// first blocks runs in microseconds instead of decoding a whole large image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ravelstone/texture/dds_file.h"

namespace fuzzing {

inline constexpr std::uint32_t kMaxExtent = 64;
// 64 down to 1 takes 7 levels; a few more walk past the 1x1 level, as real headers ask.
inline constexpr std::uint32_t kMaxLevels = 10;
inline constexpr std::uint32_t kMaxPitch = 8 * kMaxExtent;

constexpr std::uint32_t Halved(std::uint32_t value, std::uint32_t cap) {
    while (value > cap) {
        value /= 2;
    }
    return value;
}

inline ravelstone::DdsHeader BoundedHeader(ravelstone::DdsHeader header) {
    header.width = Halved(header.width, kMaxExtent);
    header.height = Halved(header.height, kMaxExtent);
    header.mipMapCount = header.mipMapCount < kMaxLevels ? header.mipMapCount : kMaxLevels;
    header.pitchOrLinearSize = Halved(header.pitchOrLinearSize, kMaxPitch);
    return header;
}

// The header's levels in turn, as the builders count them (a count of 0 means one level).
inline std::uint32_t LevelCount(const ravelstone::DdsHeader& header) {
    return header.mipMapCount == 0 ? 1 : header.mipMapCount;
}

// Bytes of every level of a bounded header's chain.
inline std::uint64_t ChainBytes(const ravelstone::DdsHeader& header, ravelstone::D3dFormat format) {
    std::uint64_t total = 0;
    std::uint32_t width = header.width;
    std::uint32_t height = header.height;
    for (std::uint32_t i = 0; i < LevelCount(header); ++i) {
        total += ravelstone::DdsLevelLayout(format, width, height).Size();
        width = ravelstone::DdsNextLevelExtent(width);
        height = ravelstone::DdsNextLevelExtent(height);
    }
    return total;
}

// The payload repeated to wanted bytes, less the number of bytes the header's last reserved word
// asks to leave out (0 in real files), so that inputs also describe chains cut short anywhere.
// An empty payload gives zeros. The buffer is exactly that long: a read past it is caught.
inline std::vector<std::uint8_t> TiledPayload(const ravelstone::DdsFile& file,
                                              std::uint64_t wanted) {
    const std::uint64_t shortBy = file.header.reserved2 % (wanted + 1);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(wanted - shortBy));
    for (std::size_t i = 0; file.payloadSize != 0 && i < bytes.size(); ++i) {
        bytes[i] = file.payload[i % file.payloadSize];
    }
    return bytes;
}

} // namespace fuzzing
