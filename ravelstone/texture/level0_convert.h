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

// The top level of a converting builder's file and how to make it into 32-bit pixels: either
// straight into a locked texture level, when that level's rows take exactly what the conversion
// writes, or into a buffer of its own that is then copied. Writing in place spares a buffer as
// large as the level, its first-touch page faults and one copy of the whole image.
class Level0Source {
public:
    Level0Source(const DdsHeader& header, const std::uint8_t* payload)
        : header_(header), payload_(payload) {}
    virtual ~Level0Source() = default;
    // True when WriteInto may write rows pitch bytes apart.
    [[nodiscard]] virtual bool FitsPitch(std::size_t pitch) const = 0;
    // Writes the level into destination, rows pitch bytes apart (a pitch FitsPitch accepts). The
    // payload must hold the level (see the Level0Need of its kind).
    virtual void WriteInto(std::uint8_t* destination, std::size_t pitch) const = 0;
    // The level in a buffer of its own; null pixels when no buffer could be had.
    virtual DecodedLevel IntoBuffer() const = 0;

protected:
    // WriteInto a new buffer of rows rows, pitch bytes apart.
    DecodedLevel WriteIntoBuffer(std::uint64_t pitch, std::uint64_t rows) const;

    const DdsHeader& header_;
    const std::uint8_t* payload_;
};

// "DXT1" to "DXT5". Blocks are decoded whole, four rows of blocks across x 16 bytes each, so
// only an image whose sides are multiples of 4 fits rows exactly that far apart; any other image
// or pitch goes through the buffer.
class DxtLevel0 final : public Level0Source {
public:
    using Level0Source::Level0Source;
    [[nodiscard]] bool FitsPitch(std::size_t pitch) const override;
    void WriteInto(std::uint8_t* destination, std::size_t pitch) const override;
    DecodedLevel IntoBuffer() const override;
};

// 24-bit: each row converts on its own, so any pitch of at least width x 4 bytes fits.
class Rgb24Level0 final : public Level0Source {
public:
    using Level0Source::Level0Source;
    [[nodiscard]] bool FitsPitch(std::size_t pitch) const override;
    void WriteInto(std::uint8_t* destination, std::size_t pitch) const override;
    DecodedLevel IntoBuffer() const override;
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
