#include "ravelstone/texture/level0_convert.h"

#include <limits>

#include "ravelstone/texture/dxt_decode.h"
#include "ravelstone/texture/parallel_loop.h"
#include "ravelstone/texture/rgb24_convert.h"
#include "ravelstone/texture/texture_thresholds.h"

namespace ravelstone {

PixelBuffer AllocatePixels(std::uint64_t bytes) {
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() / 2) {
        return nullptr;
    }
    return PixelBuffer(new (std::align_val_t{16}, std::nothrow)
                           std::uint8_t[static_cast<std::size_t>(bytes)]);
}

DecodedLevel DecodeDxtLevel0(const DdsHeader& header, const std::uint8_t* payload,
                             std::size_t payloadSize) {
    const Level0Need need = DxtLevel0Need(header);
    if (!need.valid || need.bytes > payloadSize) {
        return {};
    }
    const D3dFormat format = DdsFormatFromPixelFormat(header.pixelFormat);
    const std::uint32_t blocksAcross = (header.width - 1) / 4 + 1;
    const std::uint32_t blocksDown = (header.height - 1) / 4 + 1;
    const std::uint64_t pitch = std::uint64_t{blocksAcross} * 16;
    PixelBuffer pixels = AllocatePixels(pitch * 4 * blocksDown);
    if (pixels == nullptr) {
        return {};
    }
    std::uint8_t* image = pixels.get();
    if (DecodeRunsInParallel(blocksAcross, blocksDown)) {
        ParallelFor(blocksDown, [=](std::size_t row) {
            DecodeDxtBlockRow(format, blocksAcross, payload, image,
                              static_cast<std::uint32_t>(row));
        });
    } else {
        for (std::uint32_t row = 0; row < blocksDown; ++row) {
            DecodeDxtBlockRow(format, blocksAcross, payload, image, row);
        }
    }
    return {std::move(pixels), header.width, header.height, static_cast<std::size_t>(pitch)};
}

DecodedLevel ConvertRgb24Level0(const DdsHeader& header, const std::uint8_t* payload,
                                std::size_t payloadSize) {
    const Level0Need need = Rgb24Level0Need(header);
    if (!need.valid || need.bytes > payloadSize) {
        return {};
    }
    const std::uint32_t width = header.width;
    const std::uint64_t pitch = std::uint64_t{width} * 4;
    PixelBuffer pixels = AllocatePixels(pitch * header.height);
    if (pixels == nullptr) {
        return {};
    }
    // The payload check bounds the source pitch by the payload size, so it fits a size_t.
    const auto sourcePitch = static_cast<std::size_t>(Rgb24SourcePitch(header));
    const auto destinationPitch = static_cast<std::size_t>(pitch);
    std::uint8_t* image = pixels.get();
    const Rgb24RowConverter convert = ConvertRgb24Row;
    auto row = [=](std::size_t r) {
        convert(image + r * destinationPitch, payload + r * sourcePitch, width);
    };
    if (ConvertRunsInParallel(width, header.height)) {
        ParallelFor(header.height, row);
    } else {
        for (std::uint32_t r = 0; r < header.height; ++r) {
            row(r);
        }
    }
    return {std::move(pixels), width, header.height, destinationPitch};
}

} // namespace ravelstone
