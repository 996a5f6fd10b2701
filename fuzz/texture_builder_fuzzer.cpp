// Arbitrary bytes as a DDS file, taken the way the texture builders take it: the top level
// decoded or converted only when the payload holds what the header asks for, and the file's own
// levels walked and copied the way the upload does, each only when the rest of the payload
// holds it. The payload lies in a buffer of exactly its size, so the sanitizers report any read
// past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ravelstone/texture/copy_rows.h"
#include "ravelstone/texture/dds_file.h"
#include "ravelstone/texture/level0_convert.h"
#include "ravelstone/texture/texture_thresholds.h"

namespace {

using namespace ravelstone;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DdsFile file;
    if (ParseDdsFile(data, size, &file) != kSOk) {
        return 0;
    }
    // Buffers this large are refused by any device; keep the fuzzer's memory bounded.
    if (std::uint64_t{file.header.width} * file.header.height > (1u << 22)) {
        return 0;
    }
    const std::vector<std::uint8_t> payload(file.payload, file.payload + file.payloadSize);
    const DecodedLevel dxt = DecodeDxtLevel0(file.header, payload.data(), payload.size());
    const Level0Need dxtNeed = DxtLevel0Need(file.header);
    if ((dxt.pixels != nullptr) != (dxtNeed.valid && dxtNeed.bytes <= payload.size())) {
        std::abort(); // decoded although short, or refused although complete
    }
    const DecodedLevel rgb = ConvertRgb24Level0(file.header, payload.data(), payload.size());
    const Level0Need rgbNeed = Rgb24Level0Need(file.header);
    if ((rgb.pixels != nullptr) != (rgbNeed.valid && rgbNeed.bytes <= payload.size())) {
        std::abort();
    }
    WalkLevels(file.header, payload.data(), payload.size());
    return 0;
}
