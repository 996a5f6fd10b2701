/*
 * Turns a file's top level into 32-bit pixels, either straight into a caller's destination or into
 * a fresh aligned buffer. DecodeDxtLevel0 and ConvertRgb24Level0 first check the payload against
 * the Level0Need of the header's kind, then build the matching Level0Source and call IntoBuffer.
 * IntoBuffer allocates pitch x rows bytes through AllocatePixels and hands the buffer to
 * WriteInto. WriteInto splits the work by block row or pixel row and runs the rows through
 * ParallelFor when the threshold check allows, otherwise in a loop on the calling thread.
 */
#include "ravelstone/texture/level0_convert.h"

#include <limits>

#include "ravelstone/texture/dxt_decode.h"
#include "ravelstone/texture/parallel_loop.h"
#include "ravelstone/texture/rgb24_convert.h"
#include "ravelstone/texture/texture_thresholds.h"

namespace ravelstone {

PixelBuffer AllocatePixels(std::uint64_t bytes) {
    // Any size that passes this check fits a size_t, so the cast below cannot truncate.
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() / 2) {
        return nullptr;
    }
    // The nothrow form yields null instead of throwing, and the 16-byte alignment matches the
    // delete in AlignedFree.
    return PixelBuffer(new (std::align_val_t{16}, std::nothrow)
                           std::uint8_t[static_cast<std::size_t>(bytes)]);
}

namespace {

std::uint32_t BlocksAcross(const DdsHeader& header) {
    // Rounds up to whole 4x4 blocks: a width of 10 gives 9 / 4 + 1 = 3 blocks.
    return (header.width - 1) / 4 + 1;
}

std::uint32_t BlocksDown(const DdsHeader& header) {
    return (header.height - 1) / 4 + 1;
}

} // namespace

bool DxtLevel0::FitsPitch(std::size_t pitch) const {
    // Decoding writes whole blocks, so the rows fit exactly only for sides that are multiples of
    // 4: a width of 8 needs a pitch of exactly 2 x 16 = 32 bytes.
    return header_.width % 4 == 0 && header_.height % 4 == 0 &&
           pitch == std::size_t{BlocksAcross(header_)} * 16;
}

void DxtLevel0::WriteInto(std::uint8_t* destination, std::size_t) const {
    const D3dFormat format = DdsFormatFromPixelFormat(header_.pixelFormat);
    const std::uint32_t blocksAcross = BlocksAcross(header_);
    const std::uint32_t blocksDown = BlocksDown(header_);
    const std::uint8_t* payload = payload_;
    // Only a block-compressed header makes a DxtLevel0, so no row can be refused.
    if (DecodeRunsInParallel(blocksAcross, blocksDown)) {
        ParallelFor(blocksDown, [=](std::size_t row) {
            static_cast<void>(DecodeDxtBlockRow(format, blocksAcross, payload, destination,
                                                static_cast<std::uint32_t>(row)));
        });
    } else {
        for (std::uint32_t row = 0; row < blocksDown; ++row) {
            static_cast<void>(DecodeDxtBlockRow(format, blocksAcross, payload, destination, row));
        }
    }
}

DecodedLevel Level0Source::WriteIntoBuffer(std::uint64_t pitch, std::uint64_t rows) const {
    // The product is taken in 64 bits, and AllocatePixels refuses it when it is too large for this
    // process.
    PixelBuffer pixels = AllocatePixels(pitch * rows);
    if (pixels == nullptr) {
        return {};
    }
    WriteInto(pixels.get(), static_cast<std::size_t>(pitch));
    // For DXT the buffer can hold more rows than the height, because rows are rounded up to whole
    // blocks.
    return {std::move(pixels), header_.width, header_.height, static_cast<std::size_t>(pitch)};
}

DecodedLevel DxtLevel0::IntoBuffer() const {
    // A 10 x 6 image gets a pitch of 3 x 16 = 48 bytes and 2 x 4 = 8 rows.
    return WriteIntoBuffer(std::uint64_t{BlocksAcross(header_)} * 16,
                           std::uint64_t{BlocksDown(header_)} * 4);
}

bool Rgb24Level0::FitsPitch(std::size_t pitch) const {
    // A width of 5 accepts a pitch of 20 bytes, but not 19, since 19 / 4 = 4.
    return pitch / 4 >= header_.width;
}

void Rgb24Level0::WriteInto(std::uint8_t* destination, std::size_t pitch) const {
    // The payload check bounds the source pitch by the payload size, so it fits a size_t.
    const auto sourcePitch = static_cast<std::size_t>(Rgb24SourcePitch(header_));
    const std::uint32_t width = header_.width;
    const std::uint8_t* payload = payload_;
    const Rgb24RowConverter convert = ConvertRgb24Row;
    // Row r reads at r x sourcePitch and writes at r x pitch, so the two pitches may differ.
    auto row = [=](std::size_t r) {
        convert(destination + r * pitch, payload + r * sourcePitch, width);
    };
    if (ConvertRunsInParallel(width, header_.height)) {
        ParallelFor(header_.height, row);
    } else {
        for (std::uint32_t r = 0; r < header_.height; ++r) {
            row(r);
        }
    }
}

DecodedLevel Rgb24Level0::IntoBuffer() const {
    return WriteIntoBuffer(std::uint64_t{header_.width} * 4, header_.height);
}

DecodedLevel DecodeDxtLevel0(const DdsHeader& header, const std::uint8_t* payload,
                             std::size_t payloadSize) {
    const Level0Need need = DxtLevel0Need(header);
    // The payload is checked before any byte of it is read.
    if (!need.valid || need.bytes > payloadSize) {
        return {};
    }
    return DxtLevel0(header, payload).IntoBuffer();
}

DecodedLevel ConvertRgb24Level0(const DdsHeader& header, const std::uint8_t* payload,
                                std::size_t payloadSize) {
    const Level0Need need = Rgb24Level0Need(header);
    if (!need.valid || need.bytes > payloadSize) {
        return {};
    }
    return Rgb24Level0(header, payload).IntoBuffer();
}

} // namespace ravelstone
