#include "tests/texture/dds_writer.h"

#include <cstring>

namespace testdds {

using namespace ravelstone;

namespace {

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
    case d3dfmt::kL8:
        return {32, kDdpfLuminance, 0, 8, 0xFF, 0, 0, 0};
    default:
        return {32, kDdpfFourCC, format, 0, 0, 0, 0, 0};
    }
}

} // namespace

DdsHeader MakeHeader(const Spec& spec) {
    DdsHeader h{};
    h.size = kDdsHeaderSize;
    h.flags = 0x1007 | spec.headerFlags;
    h.width = spec.width;
    h.height = spec.height;
    h.pitchOrLinearSize = spec.pitch;
    h.mipMapCount = spec.mipMapCount;
    h.pixelFormat = PixelFormatOf(spec.format);
    if (spec.dx10) {
        h.pixelFormat = {32, kDdpfFourCC, kDdsDx10FourCC, 0, 0, 0, 0, 0};
    }
    h.caps2 = spec.caps2;
    return h;
}

LevelSpan LevelOf(const Spec& spec, std::uint32_t level) {
    std::uint32_t w = spec.width;
    std::uint32_t h = spec.height;
    std::size_t offset = 0;
    for (std::uint32_t i = 0;; ++i) {
        DdsLayout layout = DdsLevelLayout(spec.format, w, h);
        if (i == 0 && spec.format == d3dfmt::kR8G8B8 && (spec.headerFlags & kDdsFlagPitch) != 0) {
            layout.rowBytes = spec.pitch;
        }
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

std::vector<std::uint8_t> MakePayload(const Spec& spec) {
    const std::uint32_t levels = spec.mipMapCount != 0 ? spec.mipMapCount : 1;
    const LevelSpan last = LevelOf(spec, levels - 1);
    std::vector<std::uint8_t> payload(last.offset + last.size);
    std::uint32_t state = spec.seed * 2654435761u + 12345u;
    for (std::uint8_t& b : payload) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return payload;
}

std::vector<std::uint8_t> MakeFile(const Spec& spec) {
    const DdsHeader header = MakeHeader(spec);
    const std::vector<std::uint8_t> payload = MakePayload(spec);
    const std::size_t offset = spec.dx10 ? kDdsDx10PayloadOffset : kDdsPayloadOffset;
    std::vector<std::uint8_t> file(offset + payload.size(), 0);
    std::memcpy(file.data(), "DDS ", 4);
    std::memcpy(file.data() + 4, &header, sizeof header);
    std::memcpy(file.data() + offset, payload.data(), payload.size());
    return file;
}

} // namespace testdds
