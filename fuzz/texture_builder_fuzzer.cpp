// Arbitrary bytes as a DDS file, taken the way the texture builders take it: the top level
// decoded or converted (with each variant of the decoders and converters the processor runs)
// only when the payload holds what the header asks for, and the file's own levels walked and
// copied the way the upload does, each only when the rest of the payload holds it. Extents are
// bounded and the payload filled from the file's (fuzz/bounded_dds.h), so small inputs reach
// every path. The payload lies in a buffer of exactly its size, so the sanitizers report any
// read past it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/bounded_dds.h"
#include "fuzz/has_ssse3.h"
#include "ravelstone/texture/copy_rows.h"
#include "ravelstone/texture/dds_file.h"
#include "ravelstone/texture/level0_convert.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_thresholds.h"

namespace {

using namespace ravelstone;
using fuzzing::kHasSsse3;

// The upload's walk: level by level while the payload holds the next one, into a destination
// with a wider pitch, as a locked texture level has.
void WalkLevels(const DdsHeader& header, const std::uint8_t* payload, std::size_t size) {
    const D3dFormat format = DdsFormatFromPixelFormat(header.pixelFormat);
    if (DdsBitsPerPixel(format) == 0 || header.width == 0 || header.height == 0) {
        return;
    }
    const std::uint32_t levels = header.mipMapCount != 0 ? header.mipMapCount : 1;
    std::uint32_t width = header.width;
    std::uint32_t height = header.height;
    std::size_t position = 0;
    // A device's full chain never has more than 32 levels.
    for (std::uint32_t level = 0; level < levels && level < 32; ++level) {
        const DdsLayout layout = DdsLevelLayout(format, width, height);
        if (layout.Size() > size - position) {
            return;
        }
        const auto rowBytes = static_cast<std::size_t>(layout.rowBytes);
        const auto rows = static_cast<std::size_t>(layout.rows);
        std::vector<std::uint8_t> locked((rowBytes + 4) * rows);
        CopyRows(locked.data(), rowBytes + 4, payload + position, rowBytes, rowBytes, rows);
        position += static_cast<std::size_t>(layout.Size());
        width = DdsNextLevelExtent(width);
        height = DdsNextLevelExtent(height);
    }
}

bool PayloadHolds(const Level0Need& need, std::size_t payloadSize) {
    return need.valid && need.bytes <= payloadSize;
}

// Level 0 decoded or converted exactly when the payload holds what the header asks for.
void CheckLevel0(const DdsHeader& header, const std::vector<std::uint8_t>& payload) {
    const DecodedLevel dxt = DecodeDxtLevel0(header, payload.data(), payload.size());
    if ((dxt.pixels != nullptr) != PayloadHolds(DxtLevel0Need(header), payload.size())) {
        std::abort(); // decoded although short, or refused although complete
    }
    const DecodedLevel rgb = ConvertRgb24Level0(header, payload.data(), payload.size());
    if ((rgb.pixels != nullptr) != PayloadHolds(Rgb24Level0Need(header), payload.size())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DdsFile file;
    if (ParseDdsFile(data, size, &file) != kSOk) {
        return 0;
    }
    // The header as the file has it: a level 0 larger than the payload is refused before a byte
    // is read, however large its extents; one the payload holds costs no more than its bytes.
    // Buffers this large are refused by any device; keep the fuzzer's memory bounded.
    if (std::uint64_t{file.header.width} * file.header.height <= (1u << 22)) {
        const std::vector<std::uint8_t> exact(file.payload, file.payload + file.payloadSize);
        CheckLevel0(file.header, exact);
    }
    // The header with bounded extents and a payload filled from the file's, cut short where the
    // header asks: small inputs reach decoding, conversion and every level of the walk.
    const DdsHeader header = fuzzing::BoundedHeader(file.header);
    const std::uint64_t wanted =
        std::max({fuzzing::ChainBytes(header, DdsFormatFromPixelFormat(header.pixelFormat)),
                  DxtLevel0Need(header).bytes, Rgb24Level0Need(header).bytes});
    const std::vector<std::uint8_t> payload = fuzzing::TiledPayload(file, wanted);
    for (const bool ssse3 : {false, true}) {
        if (ssse3 && !kHasSsse3) {
            continue;
        }
        SelectDxtRowDecoders(ssse3);
        SelectRgb24Converter(ssse3);
        CheckLevel0(header, payload);
    }
    WalkLevels(header, payload.data(), payload.size());
    return 0;
}
