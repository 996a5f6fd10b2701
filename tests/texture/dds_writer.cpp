/*
 * Builds synthetic DDS files for tests from a Shape. MakeHeader fills the header from the shape's
 * fields, and LevelOf locates each mip level by walking from level 0 and adding up DdsLevelLayout
 * sizes. MakePayload sizes the payload to the end of the last level and fills it with bytes that
 * depend only on the seed. MakeFile puts the magic, the header and the payload together at the
 * offset that the DX10 choice requires.
 */
#include "tests/texture/dds_writer.h"

#include <cstring>

namespace testdds {

using namespace ravelstone;

namespace {

// The formats listed get masked or luminance records. Any other format is written as a FourCC
// record holding its own code.
DdsPixelFormat PixelFormatOf(D3dFormat format) {
    switch (format) {
    case d3dfmt::kA8R8G8B8:
        return {32, kDdpfRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    case d3dfmt::kX8R8G8B8:
        return {32, kDdpfRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    case d3dfmt::kR8G8B8:
        return {32, kDdpfRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
    case d3dfmt::kR5G6B5:
        return {32, kDdpfRgb, 0, 16, 0xF800, 0x07E0, 0x001F, 0};
    case d3dfmt::kX1R5G5B5:
        return {32, kDdpfRgb, 0, 16, 0x7C00, 0x03E0, 0x001F, 0};
    case d3dfmt::kL8:
        return {32, kDdpfLuminance, 0, 8, 0xFF, 0, 0, 0};
    default:
        return {32, kDdpfFourCC, format, 0, 0, 0, 0, 0};
    }
}

} // namespace

DdsHeader MakeHeader(const Shape& shape) {
    DdsHeader h{};
    h.size = kDdsHeaderSize;
    // The shape's header flags are added on top of a fixed base, so a shape can add flags but
    // cannot clear the base ones.
    h.flags = 0x1007 | shape.headerFlags;
    h.width = shape.width;
    h.height = shape.height;
    h.pitchOrLinearSize = shape.pitch;
    h.mipMapCount = shape.mipMapCount;
    h.pixelFormat = PixelFormatOf(shape.format);
    // A DX10 shape replaces whatever record its format gave with the DX10 FourCC record.
    if (shape.dx10) {
        h.pixelFormat = {32, kDdpfFourCC, kDdsDx10FourCC, 0, 0, 0, 0, 0};
    }
    h.caps2 = shape.caps2;
    return h;
}

LevelSpan LevelOf(const Shape& shape, std::uint32_t level) {
    std::uint32_t w = shape.width;
    std::uint32_t h = shape.height;
    std::size_t offset = 0;
    for (std::uint32_t i = 0;; ++i) {
        DdsLayout layout = DdsLevelLayout(shape.format, w, h);
        // Only level 0 of an R8G8B8 shape with the pitch flag uses the shape's pitch as its row
        // length. Every other level uses the computed row length.
        if (i == 0 && shape.format == d3dfmt::kR8G8B8 && (shape.headerFlags & kDdsFlagPitch) != 0) {
            layout.rowBytes = shape.pitch;
        }
        // For 4x4 A8R8G8B8, level 0 is 64 bytes at offset 0 and level 1 is 16 bytes at offset 64.
        if (i == level) {
            return {offset, static_cast<std::size_t>(layout.Size()),
                    static_cast<std::size_t>(layout.rowBytes),
                    static_cast<std::size_t>(layout.rows)};
        }
        offset += static_cast<std::size_t>(layout.Size());
        w = DdsNextLevelExtent(w);
        h = DdsNextLevelExtent(h);
    }
}

std::vector<std::uint8_t> MakePayload(const Shape& shape) {
    // A mip count of 0 is written as one level.
    const std::uint32_t levels = shape.mipMapCount != 0 ? shape.mipMapCount : 1;
    const LevelSpan last = LevelOf(shape, levels - 1);
    std::vector<std::uint8_t> payload(last.offset + last.size);
    // A linear congruential step, with the top byte of each state taken as one payload byte. The
    // same seed always gives the same bytes.
    std::uint32_t state = shape.seed * 2654435761u + 12345u;
    for (std::uint8_t& b : payload) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return payload;
}

std::vector<std::uint8_t> MakeFile(const Shape& shape) {
    const DdsHeader header = MakeHeader(shape);
    const std::vector<std::uint8_t> payload = MakePayload(shape);
    const std::size_t offset = shape.dx10 ? kDdsDx10PayloadOffset : kDdsPayloadOffset;
    std::vector<std::uint8_t> file(offset + payload.size(), 0);
    std::memcpy(file.data(), "DDS ", 4);
    std::memcpy(file.data() + 4, &header, sizeof header);
    std::memcpy(file.data() + offset, payload.data(), payload.size());
    return file;
}

} // namespace testdds
