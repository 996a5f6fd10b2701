// Arbitrary bytes as a DDS file: parse it, map its format and walk its levels the way the
// texture builders do, decoding block-compressed levels and converting 24-bit ones. The chain
// walked is the header's, bounded to small extents and filled from the file's payload
// (fuzz/bounded_dds.h), so that small inputs reach every level. The sanitizers report any read
// or write outside the buffers involved; blocks decoded by each variant of the decoders (row
// decoders of each instruction set, single-block decoders) are checked against the tests' plain
// reference decoder, and the two 24-bit converters against each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/bounded_dds.h"
#include "fuzz/has_ssse3.h"
#include "ravelstone/texture/dds_file.h"
#include "ravelstone/texture/dxt_decode.h"
#include "ravelstone/texture/rgb24_convert.h"
#include "tests/texture/dxt_reference.h"

namespace {

using namespace ravelstone;
using fuzzing::kHasSsse3;

// A level of blocks: blocksAcross x blocksDown blocks of blockBytes each, decoded into an image
// of exactly its size, so that a write past it is caught.
struct BlockLevel {
    D3dFormat format;
    const std::uint8_t* blocks;
    std::size_t blockBytes;
    std::uint32_t blocksAcross;
    std::uint32_t blocksDown;

    std::vector<std::uint8_t> EmptyImage() const {
        return std::vector<std::uint8_t>(std::size_t{blocksAcross} * 16 * 4 * blocksDown);
    }
    std::uint8_t* BlockInImage(std::vector<std::uint8_t>& image, std::uint32_t bx,
                               std::uint32_t by) const {
        return image.data() + (std::size_t{bx} + 4 * std::size_t{by} * blocksAcross) * 16;
    }
    const std::uint8_t* Block(std::uint32_t bx, std::uint32_t by) const {
        return blocks + (std::size_t{by} * blocksAcross + bx) * blockBytes;
    }
};

// The plain reference decoder's image.
std::vector<std::uint8_t> ReferenceImage(const BlockLevel& level) {
    const reference::BlockKind kind = level.blockBytes == 8 ? reference::BlockKind::kDxt1
                                      : DxtBlockDecoderFor(level.format) == DecodeDxt3Block
                                          ? reference::BlockKind::kDxt3
                                          : reference::BlockKind::kDxt5;
    std::vector<std::uint8_t> image = level.EmptyImage();
    const std::size_t pitch = std::size_t{level.blocksAcross} * 16;
    for (std::uint32_t by = 0; by < level.blocksDown; ++by) {
        for (std::uint32_t bx = 0; bx < level.blocksAcross; ++bx) {
            const auto expected = reference::DecodeBlock(kind, level.Block(bx, by));
            std::uint8_t* block = level.BlockInImage(image, bx, by);
            for (int p = 0; p < 16; ++p) {
                std::memcpy(block + (p / 4) * pitch + (p % 4) * 4, expected[p].data(), 4);
            }
        }
    }
    return image;
}

// The row decoders in use, row by row.
std::vector<std::uint8_t> RowDecodedImage(const BlockLevel& level) {
    std::vector<std::uint8_t> image = level.EmptyImage();
    for (std::uint32_t row = 0; row < level.blocksDown; ++row) {
        if (!DecodeDxtBlockRow(level.format, level.blocksAcross, level.blocks, image.data(), row)) {
            std::abort();
        }
    }
    return image;
}

// The single-block decoder, block by block.
std::vector<std::uint8_t> BlockDecodedImage(const BlockLevel& level) {
    const DxtBlockDecoder decode = DxtBlockDecoderFor(level.format);
    std::vector<std::uint8_t> image = level.EmptyImage();
    for (std::uint32_t by = 0; by < level.blocksDown; ++by) {
        for (std::uint32_t bx = 0; bx < level.blocksAcross; ++bx) {
            decode(level.BlockInImage(image, bx, by), level.Block(bx, by), level.blocksAcross);
        }
    }
    return image;
}

// Every variant of the decoders this processor can run must give the reference's image.
void DecodeLevel(D3dFormat format, const std::uint8_t* blocks, const DdsLayout& layout) {
    const std::size_t blockBytes = DxtBlockBytes(format);
    const BlockLevel level{format, blocks, blockBytes,
                           static_cast<std::uint32_t>(layout.rowBytes / blockBytes),
                           static_cast<std::uint32_t>(layout.rows)};
    const std::vector<std::uint8_t> expected = ReferenceImage(level);
    for (const bool ssse3 : {false, true}) {
        if (ssse3 && !kHasSsse3) {
            continue;
        }
        SelectDxtRowDecoders(ssse3);
        if (RowDecodedImage(level) != expected) {
            std::abort();
        }
    }
    if (BlockDecodedImage(level) != expected) {
        std::abort();
    }
}

void ConvertLevel(const std::uint8_t* level, const DdsLayout& layout, std::uint32_t width) {
    std::vector<std::uint8_t> plain(std::size_t{width} * 4);
    std::vector<std::uint8_t> fast(plain.size());
    for (std::uint64_t row = 0; row < layout.rows; ++row) {
        const std::uint8_t* source = level + row * layout.rowBytes;
        ConvertRgb24ToArgb32(plain.data(), source, width);
        if (kHasSsse3) {
            ConvertRgb24ToArgb32Ssse3(fast.data(), source, width);
            if (plain != fast) {
                std::abort(); // the two converters must agree on every input
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DdsFile file;
    if (ParseDdsFile(data, size, &file) != kSOk) {
        return 0;
    }
    if (file.payload + file.payloadSize != data + size) {
        std::abort();
    }
    const D3dFormat format = DdsFormatFromPixelFormat(file.header.pixelFormat);
    if (DdsBitsPerPixel(format) == 0) {
        return 0;
    }
    const DdsHeader header = fuzzing::BoundedHeader(file.header);
    const std::vector<std::uint8_t> payload =
        fuzzing::TiledPayload(file, fuzzing::ChainBytes(header, format));
    std::uint32_t width = header.width;
    std::uint32_t height = header.height;
    const std::uint8_t* level = payload.data();
    std::size_t remaining = payload.size();
    for (std::uint32_t i = 0; i < fuzzing::LevelCount(header); ++i) {
        const DdsLayout layout = DdsLevelLayout(format, width, height);
        const std::uint64_t levelSize = layout.Size();
        if (levelSize > remaining) {
            break; // too few bytes for this level
        }
        if (levelSize == 0) {
            // A zero width or height: nothing to decode.
        } else if (IsDxtFormat(format)) {
            DecodeLevel(format, level, layout);
        } else if (format == d3dfmt::kR8G8B8) {
            ConvertLevel(level, layout, width);
        } else {
            volatile std::uint8_t last = level[levelSize - 1];
            (void)last;
        }
        level += levelSize;
        remaining -= static_cast<std::size_t>(levelSize);
        width = DdsNextLevelExtent(width);
        height = DdsNextLevelExtent(height);
    }
    return 0;
}
