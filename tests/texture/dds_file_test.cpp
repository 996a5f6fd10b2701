/*
 * Tests the DDS reader: header parsing by magic, sizes and length, mapping of a pixel-format
 * record to a format, the bits-per-pixel and masked-format tables, per-level byte layout, and mip
 * extent halving. Files are built in memory by MakeDdsFile, and single 32-bit fields are patched
 * at file offsets with SetField. Table tests walk the production tables, so every row added there
 * gets checked for reachability, consistency and one size. Layout tests pin block rounding and
 * 64-bit arithmetic with worked dimensions.
 */
#include "ravelstone/texture/dds_file.h"
#include "ravelstone/texture/dds_format_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ravelstone {
namespace {

using namespace d3dfmt;

// A file with a valid magic and header (A8R8G8B8) and payloadBytes bytes of pixel data.
std::vector<std::uint8_t> MakeDdsFile(std::size_t payloadBytes, DdsPixelFormat pf = {}) {
    // A record size of 0 means no pixel format was given. The default is the masked A8R8G8B8
    // record, 32 bits with alpha in the top byte.
    if (pf.size == 0) {
        pf = {32, kDdpfRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    }
    DdsHeader h{};
    h.size = 124;
    h.width = 4;
    h.height = 4;
    h.pixelFormat = pf;
    // 128 bytes are the 4-byte magic plus the 124-byte header, and every payload byte is 0xAB.
    std::vector<std::uint8_t> file(128 + payloadBytes, 0xAB);
    std::memcpy(file.data(), "DDS ", 4);
    std::memcpy(file.data() + 4, &h, sizeof h);
    return file;
}

// Offsets count from the start of the file, magic included. So the header size is at 4 and the
// pixel-format size is at 76.
void SetField(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t value) {
    std::memcpy(file.data() + offset, &value, 4);
}

TEST(ParseDdsFile, AcceptsAndRejectsByMagicSizesAndLength) {
    const DdsPixelFormat dx10 = {32, kDdpfFourCC, kDdsDx10FourCC, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::size_t size; // bytes handed to the parser
        HResult expected;
        std::size_t payloadOffset;
    };
    // Each patched file keeps a 16-byte payload, 144 bytes in all, so only the patched field can
    // cause a rejection.
    auto withField = [](std::size_t offset, std::uint32_t value) {
        auto f = MakeDdsFile(16);
        SetField(f, offset, value);
        return f;
    };
    // A DX10 record needs 20 more header bytes, so it is accepted from 148 bytes with its payload
    // at 148. A 147-byte DX10 file fails, and 200 bytes leave a 52-byte payload.
    std::vector<Case> cases = {
        {"header only", MakeDdsFile(0), 128, kSOk, 128},
        {"with pixels", MakeDdsFile(16), 144, kSOk, 128},
        {"127 bytes", MakeDdsFile(0), 127, kEFail, 0},
        {"empty", MakeDdsFile(0), 0, kEFail, 0},
        {"lower-case magic", withField(0, MakeFourCC('d', 'd', 's', ' ')), 144, kEFail, 0},
        {"header size 123", withField(4, 123), 144, kEFail, 0},
        {"header size 128", withField(4, 128), 144, kEFail, 0},
        {"pixel-format size 0", withField(76, 0), 144, kEFail, 0},
        {"pixel-format size 33", withField(76, 33), 144, kEFail, 0},
        {"DX10, 147 bytes", MakeDdsFile(19, dx10), 147, kEFail, 0},
        {"DX10, 148 bytes", MakeDdsFile(20, dx10), 148, kSOk, 148},
        {"DX10, 200 bytes", MakeDdsFile(72, dx10), 200, kSOk, 148},
        // "DX10" without the FourCC flag is not an extension header.
        {"DX10 unflagged", MakeDdsFile(0, {32, kDdpfRgb, kDdsDx10FourCC, 32, 0, 0, 0, 0}), 128,
         kSOk, 128},
    };
    for (const Case& c : cases) {
        DdsFile parsed{};
        // A sentinel that a failing parse must leave in place, so the test checks that the output
        // is untouched on every error.
        parsed.payloadSize = 0xDEAD;
        const HResult hr = ParseDdsFile(c.file.data(), c.size, &parsed);
        EXPECT_EQ(hr, c.expected) << c.name;
        if (hr == kSOk) {
            EXPECT_EQ(parsed.payload, c.file.data() + c.payloadOffset) << c.name;
            // The payload runs to the end of the bytes handed in. "With pixels", for example, is
            // 144 - 128 = 16.
            EXPECT_EQ(parsed.payloadSize, c.size - c.payloadOffset) << c.name;
            EXPECT_EQ(parsed.header.width, 4u) << c.name;
        } else {
            EXPECT_EQ(parsed.payloadSize, 0xDEADu) << c.name << ": output touched on failure";
        }
    }
    DdsFile parsed{};
    // Null data is rejected even with a size that would otherwise be long enough.
    EXPECT_EQ(ParseDdsFile(nullptr, 1000, &parsed), kEFail);
}

TEST(ParseDdsFile, DoesNotLookAtDimensionsCapsOrDepth) {
    auto file = MakeDdsFile(0);
    // Depth and pitch flags, zero height, maximal width and mip count, and the cube-map caps bit
    // are all passed through unchanged. Judging them is left to later stages.
    SetField(file, 8, kDdsFlagDepth | kDdsFlagPitch);
    SetField(file, 12, 0);          // height
    SetField(file, 16, 0xFFFFFFFF); // width
    SetField(file, 28, 0xFFFFFFFF); // mip-map count
    SetField(file, 112, 0x200);     // caps2: cube map
    DdsFile parsed{};
    ASSERT_EQ(ParseDdsFile(file.data(), file.size(), &parsed), kSOk);
    EXPECT_EQ(parsed.header.width, 0xFFFFFFFFu);
    EXPECT_EQ(parsed.header.mipMapCount, 0xFFFFFFFFu);
    EXPECT_EQ(parsed.header.caps2, 0x200u);
    EXPECT_EQ(parsed.header.flags, kDdsFlagDepth | kDdsFlagPitch);
}

TEST(ParseDdsFile, ReadsAHeaderAtAnOddAddress) {
    const auto file = MakeDdsFile(8);
    // Shifting by one byte puts the header at an address not aligned to 4, so the parser must read
    // it without assuming alignment.
    std::vector<std::uint8_t> shifted(file.size() + 1);
    std::memcpy(shifted.data() + 1, file.data(), file.size());
    DdsFile parsed{};
    ASSERT_EQ(ParseDdsFile(shifted.data() + 1, file.size(), &parsed), kSOk);
    EXPECT_EQ(DdsFormatFromPixelFormat(parsed.header.pixelFormat), kA8R8G8B8);
    EXPECT_EQ(parsed.payload, shifted.data() + 1 + 128);
}

// The record a row of the production table describes, with its group's flag.
DdsPixelFormat Record(const DdsMaskedFormatGroup& group, const DdsMaskedFormatRow& row) {
    // Record size 32 and FourCC 0, as a masked record has, with the group's flag and the row's bit
    // count and masks.
    return {32,           group.flag,   0, row.bitCount, row.redMask, row.greenMask,
            row.blueMask, row.alphaMask};
}

bool ContiguousBits(std::uint32_t mask) {
    if (mask == 0) {
        return true;
    }
    // Trailing zeros are shifted out. The rest is contiguous exactly when adding 1 carries through
    // every bit, as with 0x7E0 to 0x3F, where 0x3F & 0x40 = 0. With 0x5, 0x5 & 0x6 = 4, so it is
    // not contiguous.
    while ((mask & 1u) == 0) {
        mask >>= 1;
    }
    return (mask & (mask + 1)) == 0;
}

// Properties every masked row must have: its record finds it (no earlier row shadows it), its
// bit count is the format's size, and its masks are contiguous, disjoint and inside the pixel.
TEST(DdsFormatTable, EveryMaskedRowIsReachableAndSelfConsistent) {
    std::size_t rows = 0;
    for (const DdsMaskedFormatGroup& group : DdsMaskedFormatGroups()) {
        for (const DdsMaskedFormatRow& row : group.rows) {
            ++rows;
            // A row whose record finds another format is shadowed by an earlier row with the same
            // fields.
            EXPECT_EQ(DdsFormatFromPixelFormat(Record(group, row)), row.format)
                << "format " << row.format;
            EXPECT_EQ(row.bitCount, DdsBitsPerPixel(row.format)) << "format " << row.format;
            const std::uint32_t masks[] = {row.redMask, row.greenMask, row.blueMask, row.alphaMask};
            std::uint32_t seen = 0;
            for (std::uint32_t mask : masks) {
                EXPECT_TRUE(ContiguousBits(mask))
                    << "format " << row.format << std::hex << ", mask " << mask;
                EXPECT_EQ(seen & mask, 0u) << "format " << row.format << std::hex << ", mask "
                                           << mask << " overlaps " << seen;
                seen |= mask;
            }
            // Computed in 64 bits so that a 32-bit format gives 0xFFFFFFFF instead of shifting a
            // 32-bit one by 32. A 16-bit format gives 0xFFFF.
            const std::uint64_t pixel = (std::uint64_t{1} << row.bitCount) - 1;
            EXPECT_EQ(seen & ~pixel, 0u)
                << "format " << row.format << std::hex << ", masks " << seen;
        }
    }
    // Guards against an empty table, which would make every check above pass without checking
    // anything.
    EXPECT_GT(rows, 0u);
}

TEST(DdsFormatFromPixelFormat, OneFieldWrongMatchesNoRow) {
    // Each near miss changes one field of a production row; no row of its group has that value
    // together with the others. A group that ignores masks is only sensitive to the bit count.
    for (const DdsMaskedFormatGroup& group : DdsMaskedFormatGroups()) {
        for (const DdsMaskedFormatRow& row : group.rows) {
            // Field 0 is the bit count and fields 1 to 4 are the masks. A group that ignores masks
            // only tries field 0.
            for (int field = 0; field < (group.masksIgnored ? 1 : 5); ++field) {
                DdsPixelFormat pf = Record(group, row);
                std::uint32_t* target[] = {&pf.rgbBitCount, &pf.redMask, &pf.greenMask,
                                           &pf.blueMask, &pf.alphaMask};
                *target[field] ^= field == 0 ? 0x40u : 0x1u; // bit count 16->80, 24->88, 8->72
                EXPECT_EQ(DdsFormatFromPixelFormat(pf), kUnknown)
                    << "format " << row.format << ", field " << field << " = " << std::hex
                    << *target[field];
            }
        }
    }
    // The case named in the table's own terms: alpha mask 0xFF instead of 0xFF000000.
    EXPECT_EQ(DdsFormatFromPixelFormat({32, kDdpfRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF}),
              kUnknown);
}

TEST(DdsFormatFromPixelFormat, FlagsAreTestedInOrderAndTheFirstSetDecides) {
    struct Case {
        const char* name;
        DdsPixelFormat pf;
        D3dFormat expected;
    };
    const std::uint32_t dxt1 = kDxt1;
    // RGB is tested before luminance, luminance before alpha, and alpha before FourCC. The first
    // flag set chooses the branch even when its fields do not match.
    const Case cases[] = {
        {"RGB beats FourCC",
         {32, kDdpfRgb | kDdpfFourCC, dxt1, 16, 0xF800, 0x7E0, 0x1F, 0},
         kR5G6B5},
        {"RGB mismatch does not fall back to FourCC",
         {32, kDdpfRgb | kDdpfFourCC, dxt1, 16, 0, 0, 0, 0},
         kUnknown},
        {"RGB beats luminance", {32, kDdpfRgb | kDdpfLuminance, 0, 8, 0xFF, 0, 0, 0}, kUnknown},
        {"luminance beats alpha", {32, kDdpfLuminance | kDdpfAlpha, 0, 8, 0xFF, 0, 0, 0}, kL8},
        {"luminance mismatch does not fall back to alpha",
         {32, kDdpfLuminance | kDdpfAlpha, 0, 8, 0x12, 0, 0, 0},
         kUnknown},
        {"alpha beats FourCC", {32, kDdpfAlpha | kDdpfFourCC, dxt1, 8, 0, 0, 0, 0}, kA8},
        {"alpha, any masks", {32, kDdpfAlpha, 0, 8, 1, 2, 3, 4}, kA8},
        {"alpha, 16 bits", {32, kDdpfAlpha, 0, 16, 0, 0, 0, 0xFFFF}, kUnknown},
        {"alpha pixels flag alone", {32, 0x1, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, kUnknown},
        {"no flags", {32, 0, dxt1, 32, 0xFF0000, 0xFF00, 0xFF, 0}, kUnknown},
        {"RGB, 8 bits", {32, kDdpfRgb, 0, 8, 0xE0, 0x1C, 0x3, 0}, kUnknown},
        {"luminance, 24 bits", {32, kDdpfLuminance, 0, 24, 0xFFFFFF, 0, 0, 0}, kUnknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DdsFormatFromPixelFormat(c.pf), c.expected) << c.name;
    }
}

// Named FourCC codes map to themselves, and so do the numeric codes 36 and 110 to 117. Their
// neighbours 35, 37, 109 and 118 are unknown, as are codes that differ only in case or digit.
TEST(DdsFormatFromPixelFormat, FourCCCodesAndNumbers) {
    struct Case {
        std::uint32_t fourCC;
        D3dFormat expected;
    };
    const Case cases[] = {
        {kDxt1, kDxt1},
        {kDxt2, kDxt2},
        {kDxt3, kDxt3},
        {kDxt4, kDxt4},
        {kDxt5, kDxt5},
        {kRgbg, kRgbg},
        {kGrgb, kGrgb},
        {kUyvy, kUyvy},
        {kYuy2, kYuy2},
        {MakeFourCC('D', 'X', '1', '0'), kUnknown},
        {MakeFourCC('D', 'X', 'T', '6'), kUnknown},
        {MakeFourCC('d', 'x', 't', '1'), kUnknown},
        {MakeFourCC('A', 'T', 'I', '2'), kUnknown},
        {36, 36},
        {35, kUnknown},
        {37, kUnknown},
        {109, kUnknown},
        {110, 110},
        {111, 111},
        {112, 112},
        {113, 113},
        {114, 114},
        {115, 115},
        {116, 116},
        {117, 117},
        {118, kUnknown},
        {0, kUnknown},
        {21, kUnknown},
    };
    for (const Case& c : cases) {
        // Bit count and masks are not consulted for FourCC records.
        const DdsPixelFormat pf = {32, kDdpfFourCC, c.fourCC, 99, 1, 2, 3, 4};
        EXPECT_EQ(DdsFormatFromPixelFormat(pf), c.expected) << std::hex << "FourCC " << c.fourCC;
    }
}

TEST(DdsBitsPerPixel, EveryFormatTheTableCanProduceHasOneSize) {
    // Each format the reader can report has a size, and the size table names each format once.
    for (const DdsMaskedFormatGroup& group : DdsMaskedFormatGroups()) {
        for (const DdsMaskedFormatRow& row : group.rows) {
            EXPECT_NE(DdsBitsPerPixel(row.format), 0u) << "format " << row.format;
        }
    }
    for (D3dFormat format : DdsFourCCFormats()) {
        EXPECT_NE(DdsBitsPerPixel(format), 0u) << "FourCC format " << std::hex << format;
    }
    // The single numeric FourCC code outside the named list must have a size too.
    EXPECT_NE(DdsBitsPerPixel(kDdsNumericFourCCSingle), 0u);
    const auto sizes = DdsFormatBitsTable();
    // Pairwise comparison of every two rows, so a format listed twice fails with both row indices.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_NE(sizes[i].bitsPerPixel, 0u) << "format " << sizes[i].format;
        for (std::size_t j = i + 1; j < sizes.size(); ++j) {
            EXPECT_NE(sizes[i].format, sizes[j].format) << "rows " << i << " and " << j;
        }
    }
    // A block-compressed size agrees with the block: 16 pixels in 8 or 16 bytes.
    for (D3dFormat format : {kDxt1, kDxt2, kDxt3, kDxt4, kDxt5}) {
        // Bits per pixel times 16 pixels over 8 gives the bytes of one 4x4 block. For DXT1 that is
        // 4*16/8 = 8, which must equal the layout of a single 4 by 4 level.
        EXPECT_EQ(DdsBitsPerPixel(format) * 16 / 8, DdsLevelLayout(format, 4, 4).Size())
            << "format " << std::hex << format;
    }
    // Sizes fixed by the formats themselves, and formats without one.
    EXPECT_EQ(DdsBitsPerPixel(kA32B32G32R32F), 128u);
    EXPECT_EQ(DdsBitsPerPixel(kDxt1), 4u);
    EXPECT_EQ(DdsBitsPerPixel(kDxt5), 8u);
    EXPECT_EQ(DdsBitsPerPixel(kUnknown), 0u);
    EXPECT_EQ(DdsBitsPerPixel(999), 0u);
}

TEST(DdsLevelLayout, BlocksAndPixelRows) {
    struct Case {
        D3dFormat format;
        std::uint32_t width, height;
        std::uint64_t rowBytes, rows;
    };
    // Block formats round each extent up to whole 4-pixel blocks. DXT1 at 6x6 is 2 blocks of 8
    // bytes per row and 2 rows, and DXT2 at 5x9 is 2 blocks of 16 bytes and 3 rows. Extents below
    // 4 still take a whole block. Other formats have one row per pixel row, so R8G8B8 at 3 wide is
    // 9 bytes.
    const Case cases[] = {
        {kDxt1, 4, 4, 8, 1},
        {kDxt1, 2, 2, 8, 1},
        {kDxt1, 1, 1, 8, 1},
        {kDxt1, 6, 6, 16, 2},
        {kDxt1, 4096, 4096, 8192, 1024},
        {kDxt5, 8, 4, 32, 1},
        {kDxt3, 8, 4, 32, 1},
        {kDxt2, 5, 9, 32, 3},
        {kDxt4, 1, 1, 16, 1},
        {kR8G8B8, 3, 7, 9, 7},
        {kA4L4, 3, 2, 3, 2},
        {kA32B32G32R32F, 1, 1, 16, 1},
        {kR5G6B5, 5, 1, 10, 1},
        {kA8R8G8B8, 640, 480, 2560, 480},
    };
    for (const Case& c : cases) {
        const DdsLayout layout = DdsLevelLayout(c.format, c.width, c.height);
        EXPECT_EQ(layout.rowBytes, c.rowBytes) << c.format << " " << c.width << "x" << c.height;
        EXPECT_EQ(layout.rows, c.rows) << c.format << " " << c.width << "x" << c.height;
        EXPECT_EQ(layout.Size(), c.rowBytes * c.rows);
    }
}

TEST(DdsLevelLayout, HugeDimensionsDoNotWrap) {
    // In 32-bit arithmetic these rows would wrap to a few bytes and let a tiny payload pass as
    // a level of a huge texture.
    const std::uint32_t max = 0xFFFFFFFF;
    // 0xFFFFFFFF pixels of 16 bytes need 64 bits, just under 64 GiB per row.
    EXPECT_EQ(DdsLevelLayout(kA32B32G32R32F, max, 1).rowBytes, std::uint64_t{max} * 16);
    EXPECT_EQ(DdsLevelLayout(kA8R8G8B8, 0x40000000, 1).rowBytes, 0x100000000u);
    EXPECT_EQ(DdsLevelLayout(kDxt1, max, 1).rowBytes, std::uint64_t{0x40000000} * 8);
    // Rounding 0xFFFFFFFF up to whole blocks gives 0x40000000 rows. This holds only if the +3 of
    // the rounding is not done in 32 bits.
    EXPECT_EQ(DdsLevelLayout(kDxt5, 0xFFFFFFFD, max).rows, 0x40000000u);
    // The level's size saturates instead of wrapping.
    EXPECT_EQ(DdsLevelLayout(kA32B32G32R32F, max, max).Size(), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(DdsLevelLayout(kDxt5, max, max).Size(), 0xFFFFFFFFFFFFFFFFu);
    // 0x10000 squared pixels of 4 bytes is 0x400000000, which still fits and must not saturate.
    EXPECT_EQ(DdsLevelLayout(kA8R8G8B8, 0x10000, 0x10000).Size(), 0x400000000u);
}

TEST(DdsLevelLayout, UnknownFormatsHaveNoBytes) {
    EXPECT_EQ(DdsLevelLayout(kUnknown, 64, 64).Size(), 0u);
}

// Each step halves with the result floored and never goes below 1. So 5 goes to 2 and then 1, and
// 3 goes straight to 1.
TEST(DdsNextLevelExtent, HalvesDownToOne) {
    std::uint32_t w = 5, h = 1;
    w = DdsNextLevelExtent(w);
    h = DdsNextLevelExtent(h);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(DdsNextLevelExtent(w), 1u);
    // Zero is also raised to 1, so a zero extent cannot stay zero down the mip chain.
    EXPECT_EQ(DdsNextLevelExtent(0), 1u);
    EXPECT_EQ(DdsNextLevelExtent(3), 1u);
    EXPECT_EQ(DdsNextLevelExtent(0xFFFFFFFF), 0x7FFFFFFFu);
}

} // namespace
} // namespace ravelstone
