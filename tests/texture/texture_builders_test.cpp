// The three texture builders on the recording device: what they create, lock and upload, and
// that every failure leaves no texture referenced and nothing in the out parameter.
#include "ravelstone/texture/texture_builders.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

#include "ravelstone/texture/dxt_decode.h"
#include "ravelstone/texture/imaging.h"
#include "ravelstone/texture/level0_convert.h"
#include "ravelstone/texture/texture.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/recording_device.h"

namespace ravelstone {
namespace {

using namespace d3dfmt;
using fake::RecordingDevice;

// A sentinel stored in result before each build: every failure test expects the builder to have
// left it there.
IDirect3DTexture9* const kUntouched = reinterpret_cast<IDirect3DTexture9*>(0x5A5A5A5A);

using Builder = HRESULT (*)(IDirect3DDevice9*, const DdsHeader&, const std::uint8_t*, std::size_t,
                            D3DPOOL, IDirect3DTexture9**);

// Each test owns one recording device and reads its records after a build. SetUp makes the imaging
// factory that the converting builders use, and TearDown releases it.
class Builders : public ::testing::Test {
protected:
    void SetUp() override { CreateImagingFactory(); }
    void TearDown() override { ReleaseImagingFactory(); }

    // Runs a builder on a shape's file; the payload may be cut short.
    HRESULT Build(Builder builder, const testdds::Shape& shape, D3DPOOL pool, std::size_t cut = 0) {
        // The payload stays in the fixture so a test can compare level bytes with it. The cut only
        // shortens the length passed to the builder, while the header still describes the whole
        // file.
        payload = testdds::MakePayload(shape);
        result = kUntouched;
        return builder(device.device(), testdds::MakeHeader(shape), payload.data(),
                       payload.size() - cut, pool, &result);
    }

    // Level l of texture t, row by row without the pitch's padding.
    std::vector<std::uint8_t> LevelRows(int t, UINT level, std::size_t rowBytes) {
        // Reads r.rows[level] rows of rowBytes each, stepping by the device's pitch, which drops
        // the extraPitch padding; for DXT levels each row is a row of blocks.
        const fake::TextureRecord& r = device.textures[static_cast<std::size_t>(t)];
        std::vector<std::uint8_t> rows;
        for (UINT y = 0; y < r.rows[level]; ++y) {
            const std::uint8_t* row = r.bits[level].data() + std::size_t{y} * r.pitch[level];
            rows.insert(rows.end(), row, row + rowBytes);
        }
        return rows;
    }

    RecordingDevice device;
    std::vector<std::uint8_t> payload;
    IDirect3DTexture9* result = kUntouched;
};

TEST_F(Builders, UploadsTheFilesLevelsInPlaceOrThroughOneStagingTexture) {
    struct Case {
        const char* name;
        D3dFormat format;
        D3DPOOL pool;
        UINT extraPitch;
    };
    // The cases cover the managed and default pools, padded pitches, and both a pixel format and
    // block formats.
    const Case cases[] = {
        {"A8R8G8B8 managed", kA8R8G8B8, D3DPOOL_MANAGED, 0},
        {"A8R8G8B8 managed, padded rows", kA8R8G8B8, D3DPOOL_MANAGED, 12},
        {"A8R8G8B8 default", kA8R8G8B8, D3DPOOL_DEFAULT, 0},
        {"DXT1 managed", kDxt1, D3DPOOL_MANAGED, 0},
        {"DXT5 default, padded rows", kDxt5, D3DPOOL_DEFAULT, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.Reset();
        device.extraPitch = c.extraPitch;
        // 256x256 with 9 levels is the full chain: 256, 128, and so on down to 1.
        const testdds::Shape shape{c.format, 256, 256, 9};
        ASSERT_EQ(Build(CreateDdsTexture, shape, c.pool), S_OK);
        // This device refuses to lock default-pool textures, so a default-pool build must fill a
        // system-memory texture created second (index 1) and upload it with one UpdateTexture.
        const bool staged = c.pool == D3DPOOL_DEFAULT;
        ASSERT_EQ(device.textures.size(), staged ? 2u : 1u);
        EXPECT_EQ(device.IndexOf(result), 0);
        EXPECT_EQ(device.textures[0].pool, c.pool);
        EXPECT_EQ(device.textures[0].references, 1);
        // The index of the texture every lock must go to: the staging texture when staged,
        // otherwise the result itself.
        const int filled = staged ? 1 : 0;
        if (staged) {
            EXPECT_EQ(device.textures[1].pool, D3DPOOL_SYSTEMMEM);
            EXPECT_EQ(device.textures[1].levels, 9u);
            // The staging texture's count is back to 0, because the builder released it after the
            // upload.
            EXPECT_EQ(device.textures[1].references, 0);
            ASSERT_EQ(device.updates.size(), 1u);
            EXPECT_EQ(device.updates[0].source, 1);
            EXPECT_EQ(device.updates[0].destination, 0);
        } else {
            EXPECT_TRUE(device.updates.empty());
        }
        ASSERT_EQ(device.locks.size(), 9u);
        for (UINT level = 0; level < 9; ++level) {
            EXPECT_EQ(device.locks[level].texture, filled);
            EXPECT_EQ(device.locks[level].level, level);
            EXPECT_EQ(device.locks[level].flags, 0u);
            const testdds::LevelSpan span = testdds::LevelOf(shape, level);
            const std::vector<std::uint8_t> expected(payload.begin() + span.offset,
                                                     payload.begin() + span.offset + span.size);
            // Texture 0 is read even when staged, so the check also covers the bytes UpdateTexture
            // copied from the staging texture.
            EXPECT_EQ(LevelRows(0, level, span.rowBytes), expected) << "level " << level;
        }
        EXPECT_EQ(device.unlocks, 9);
    }
}

TEST_F(Builders, EveryFailureReleasesWhatWasCreatedAndReturnsNothing) {
    struct Case {
        const char* name;
        testdds::Shape shape;
        D3DPOOL pool;
        std::size_t cut;
        void (*prepare)(RecordingDevice&);
        HRESULT expected;
        std::size_t creations;
    };
    auto none = [](RecordingDevice&) {};
    const Case cases[] = {
        // Level counts and refused formats the device's rules decide create nothing.
        {"8 levels of 9", {kA8R8G8B8, 256, 256, 8}, D3DPOOL_MANAGED, 0, none, E_FAIL, 0},
        {"level count 0", {kA8R8G8B8, 256, 256, 0}, D3DPOOL_MANAGED, 0, none, E_FAIL, 0},
        // 256x256 A8R8G8B8 levels 0-2 take 344,064 bytes; level 3 needs 16,384 more.
        {"ends inside level 3", {kA8R8G8B8, 256, 256, 9}, D3DPOOL_MANAGED, 3460, none, E_FAIL, 1},
        {"ends inside level 3, default",
         {kA8R8G8B8, 256, 256, 9},
         D3DPOOL_DEFAULT,
         3460,
         none,
         E_FAIL,
         2},
        {"system-memory pool", {kA8R8G8B8, 256, 256, 9}, D3DPOOL_SYSTEMMEM, 0, none, E_FAIL, 0},
        {"unknown format", {kR8G8B8, 4, 4, 3, 0, 0, 0, true}, D3DPOOL_MANAGED, 0, none, E_FAIL, 0},
        {"format refused",
         {kA8R8G8B8, 256, 256, 9},
         D3DPOOL_MANAGED,
         0,
         [](RecordingDevice& d) { d.refusedFormats = {D3DFMT_A8R8G8B8}; },
         D3DERR_INVALIDCALL,
         0},
        {"lock of level 2 refused",
         {kA8R8G8B8, 256, 256, 9},
         D3DPOOL_MANAGED,
         0,
         [](RecordingDevice& d) { d.failLockNumber = 2; },
         E_FAIL,
         1},
        {"staging refused",
         {kA8R8G8B8, 256, 256, 9},
         D3DPOOL_DEFAULT,
         0,
         [](RecordingDevice& d) { d.failCreationNumber = 1; },
         D3DERR_INVALIDCALL,
         2},
        {"UpdateTexture refused",
         {kA8R8G8B8, 256, 256, 9},
         D3DPOOL_DEFAULT,
         0,
         [](RecordingDevice& d) { d.failUpdate = true; },
         D3DERR_INVALIDCALL,
         2},
    };
    // Each case starts from Reset, so one case's refusals never carry over to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.Reset();
        c.prepare(device);
        EXPECT_EQ(Build(CreateDdsTexture, c.shape, c.pool, c.cut), c.expected);
        // A failed build must leave the out parameter as it was, holding the sentinel.
        EXPECT_EQ(result, kUntouched);
        // creations includes refused attempts, which this device also records.
        EXPECT_EQ(device.textures.size(), c.creations);
        EXPECT_EQ(device.LiveTextures(), 0);
        // No level may stay locked after a failure.
        EXPECT_EQ(device.LockedLevels(), 0);
    }
}

// An upload the device's rules already refuse creates nothing; where the caps leave the level
// count or the size open, the creation is still made and the device decides, as before.
TEST_F(Builders, CreatesNothingTheDeviceRulesAlreadyRefuse) {
    constexpr DWORD kMips = D3DPTEXTURECAPS_MIPMAP;
    struct Case {
        const char* name;
        testdds::Shape shape;
        DWORD caps;
        D3DFORMAT refused;
        HRESULT expected;
        std::size_t creations;
        D3DFORMAT made; // the first texture's format, when one is made
    };
    // Each case sets the caps the device reports and, through creations, says whether a creation
    // was still tried before the result. For example, 2048x2048 DXT1 has a 12-level full chain, so
    // a single level is refused without creating anything.
    const Case cases[] = {
        {"full chain", {kA8R8G8B8, 256, 256, 9}, kMips, D3DFMT_UNKNOWN, S_OK, 1, D3DFMT_A8R8G8B8},
        {"one level of 9",
         {kA8R8G8B8, 256, 256, 1},
         kMips,
         D3DFMT_UNKNOWN,
         E_FAIL,
         0,
         D3DFMT_UNKNOWN},
        {"DXT1, one level of 12",
         {kDxt1, 2048, 2048, 1},
         kMips,
         D3DFMT_UNKNOWN,
         E_FAIL,
         0,
         D3DFMT_UNKNOWN},
        {"1x1, one level", {kA8R8G8B8, 1, 1, 1}, kMips, D3DFMT_UNKNOWN, S_OK, 1, D3DFMT_A8R8G8B8},
        {"DXT1 refused",
         {kDxt1, 256, 256, 9},
         kMips,
         static_cast<D3DFORMAT>(kDxt1),
         D3DERR_INVALIDCALL,
         0,
         D3DFMT_UNKNOWN},
        {"no mip maps", {kA8R8G8B8, 256, 256, 1}, 0, D3DFMT_UNKNOWN, E_FAIL, 1, D3DFMT_A8R8G8B8},
        {"powers of two only, 48x48",
         {kA8R8G8B8, 48, 48, 1},
         kMips | D3DPTEXTURECAPS_POW2,
         D3DFMT_UNKNOWN,
         E_FAIL,
         1,
         D3DFMT_A8R8G8B8},
        {"powers of two only, 64x64",
         {kA8R8G8B8, 64, 64, 1},
         kMips | D3DPTEXTURECAPS_POW2,
         D3DFMT_UNKNOWN,
         E_FAIL,
         0,
         D3DFMT_UNKNOWN},
        {"square only, 64x32",
         {kA8R8G8B8, 64, 32, 1},
         kMips | D3DPTEXTURECAPS_SQUAREONLY,
         D3DFMT_UNKNOWN,
         E_FAIL,
         1,
         D3DFMT_A8R8G8B8},
        // A 24-bit file the device takes is created: its failure would convert the file.
        {"24-bit taken, one level",
         {kR8G8B8, 64, 64, 1},
         kMips,
         D3DFMT_UNKNOWN,
         E_FAIL,
         1,
         D3DFMT_R8G8B8},
        {"24-bit refused, one level",
         {kR8G8B8, 64, 64, 1},
         kMips,
         D3DFMT_R8G8B8,
         S_OK,
         1,
         D3DFMT_A8R8G8B8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.Reset();
        device.textureCaps = c.caps;
        if (c.refused != D3DFMT_UNKNOWN) {
            // D3DFMT_UNKNOWN in a case means that no format is refused.
            device.refusedFormats = {c.refused};
        }
        EXPECT_EQ(Build(CreateDdsTexture, c.shape, D3DPOOL_MANAGED), c.expected);
        ASSERT_EQ(device.textures.size(), c.creations);
        if (c.creations != 0) {
            EXPECT_EQ(device.textures[0].format, c.made);
        }
        // After a success exactly one texture is live, the result, which is released before the
        // next case resets the device.
        EXPECT_EQ(device.LiveTextures(), c.expected == S_OK ? 1 : 0);
        if (result != kUntouched && c.expected == S_OK) {
            result->Release();
        }
    }
}

// The device is asked once per format and once for its caps, however many files follow; a
// device made anew is asked again.
TEST_F(Builders, AsksTheDeviceOncePerFormat) {
    // Three of these are full chains: 64x64 has 7 levels, 32x32 has 6, and 128x64 has 8. The two
    // single-level files are not full chains (16x16 needs 5 levels) and fail without a creation,
    // while the two formats still give two format queries.
    const testdds::Shape shapes[] = {
        {kDxt1, 64, 64, 7},  {kDxt1, 64, 64, 1},     {kA8R8G8B8, 32, 32, 6},
        {kDxt1, 128, 64, 8}, {kA8R8G8B8, 16, 16, 1},
    };
    // Reset gives the device new creation parameters, and the second round expects the same counts
    // from zero, so nothing learned about the first device is reused.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first device" : "device made anew");
        device.Reset();
        for (const testdds::Shape& shape : shapes) {
            if (Build(CreateDdsTexture, shape, D3DPOOL_MANAGED) == S_OK) {
                result->Release();
            }
        }
        EXPECT_EQ(device.formatQueries, 2);
        EXPECT_EQ(device.capsQueries, 1);
        EXPECT_EQ(device.textures.size(), 3u); // the three full chains
    }
}

// The levels a payload ending inside level 3 holds are filled; level 3 is never locked.
TEST_F(Builders, StopsBeforeLockingALevelThePayloadDoesNotHold) {
    const testdds::Shape shape{kA8R8G8B8, 256, 256, 9};
    // All nine levels take 349,524 bytes, and the cut leaves 346,064. Levels 0 to 2 end at
    // 344,064, so the payload stops 2,000 bytes into level 3's 4,096 bytes.
    EXPECT_EQ(Build(CreateDdsTexture, shape, D3DPOOL_MANAGED, 3460), E_FAIL);
    // Levels 0 to 2 are locked and unlocked once each, and level 3 is never attempted.
    EXPECT_EQ(device.locks.size(), 3u);
    EXPECT_EQ(device.unlocks, 3);
}

// A device that refuses 24-bit textures gets the converted A8R8G8B8 texture, whose smaller
// levels the imaging component makes, each locked with D3DLOCK_DISCARD.
TEST_F(Builders, Converts24BitFilesTheDeviceRefuses) {
    // With R8G8B8 refused, CheckDeviceFormat answers D3DERR_NOTAVAILABLE, which sends the builder
    // to the conversion.
    device.refusedFormats = {D3DFMT_R8G8B8};
    // 64x32 has a 7-level full chain: 64x32 down to 1x1.
    const testdds::Shape shape{kR8G8B8, 64, 32, 7};
    ASSERT_EQ(Build(CreateDdsTexture, shape, D3DPOOL_MANAGED), S_OK);
    ASSERT_EQ(device.textures.size(), 1u); // the device said it refuses 24-bit: no attempt
    EXPECT_EQ(device.IndexOf(result), 0);
    const fake::TextureRecord& t = device.textures[0];
    EXPECT_EQ(t.format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(t.levels, 7u);
    EXPECT_EQ(t.references, 1);
    ASSERT_EQ(device.locks.size(), 7u);
    for (UINT level = 0; level < 7; ++level) {
        EXPECT_EQ(device.locks[level].level, level);
        EXPECT_EQ(device.locks[level].flags, static_cast<DWORD>(D3DLOCK_DISCARD));
    }
    std::size_t wrong = 0;
    // Pixel p takes 3 bytes in the file and 4 in level 0, and the fourth byte must be opaque.
    // Indexing by p * 4 relies on a 256-byte pitch, since extraPitch is 0 here.
    for (std::size_t p = 0; p < 64 * 32; ++p) {
        const std::uint8_t* d = &t.bits[0][p * 4];
        wrong += std::memcmp(d, &payload[p * 3], 3) != 0 || d[3] != 0xFF;
    }
    EXPECT_EQ(wrong, 0u);
}

// One colour everywhere stays that colour in every scaled level: the levels are scaled from
// the right rows and copied with the right strides.
TEST_F(Builders, ScaledLevelsKeepAUniformColour) {
    const testdds::Shape shape{kR8G8B8, 40, 24, 1};
    std::vector<std::uint8_t> pixels(40 * 24 * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = 10;
        pixels[i + 1] = 20;
        pixels[i + 2] = 30;
    }
    // Each locked level-0 row is 180 bytes instead of 160, so a copy that ignores the pitch shifts
    // every row after the first.
    device.extraPitch = 20;
    ASSERT_EQ(CreateRgb24TextureAsArgb(device.device(), testdds::MakeHeader(shape), pixels.data(),
                                       pixels.size(), D3DPOOL_MANAGED, &result),
              S_OK);
    const fake::TextureRecord& t = device.textures[0];
    ASSERT_EQ(t.levels, 6u); // 40x24 down to 1x1
    for (UINT level = 0; level < t.levels; ++level) {
        std::size_t wrong = 0;
        for (UINT y = 0; y < t.levelHeight[level]; ++y) {
            for (UINT x = 0; x < t.levelWidth[level]; ++x) {
                // Each level is indexed with its own pitch, so only the pixels are checked and
                // never the padding.
                const std::uint8_t* d = &t.bits[level][y * t.pitch[level] + x * 4];
                wrong += d[0] != 10 || d[1] != 20 || d[2] != 30 || d[3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0u) << "level " << level << " (" << t.levelWidth[level] << "x"
                             << t.levelHeight[level] << ")";
    }
    result->Release();
}

// A one-level 2x2 "DXT1" file is not the full chain (two levels): the own upload fails and the
// decode builds it, level 0 holding the block's top-left 2x2 pixels.
TEST_F(Builders, DecodesAOneLevelDxt1FileAndGeneratesItsSecondLevel) {
    const testdds::Shape shape{kDxt1, 2, 2, 1};
    // A 2x2 texture's full chain has two levels, so the plain builder fails and leaves nothing
    // live.
    EXPECT_EQ(Build(CreateDdsTexture, shape, D3DPOOL_MANAGED), E_FAIL);
    EXPECT_EQ(device.LiveTextures(), 0);
    device.Reset();
    ASSERT_EQ(Build(CreateDxtTextureAsArgb, shape, D3DPOOL_MANAGED), S_OK);
    ASSERT_EQ(device.textures.size(), 1u);
    const fake::TextureRecord& t = device.textures[0];
    EXPECT_EQ(t.format, D3DFMT_A8R8G8B8);
    ASSERT_EQ(t.levels, 2u);
    std::uint8_t block[64];
    // The decoded 4x4 block holds 4-byte pixels with 16 bytes per row. The 2x2 level takes the
    // first 8 bytes of block rows 0 and 1, which are block offsets 0 and 16.
    DecodeDxt1Block(block, payload.data(), 1);
    EXPECT_EQ(std::memcmp(&t.bits[0][0], block, 8), 0);
    EXPECT_EQ(std::memcmp(&t.bits[0][t.pitch[0]], block + 16, 8), 0);
    ASSERT_EQ(device.locks.size(), 2u);
    EXPECT_EQ(device.locks[1].level, 1u);
    EXPECT_EQ(device.locks[1].flags, static_cast<DWORD>(D3DLOCK_DISCARD));
    // Fresh levels are created filled with 0xCD bytes, so a level 1 still equal to that fill was
    // never written.
    EXPECT_NE(t.bits[1], std::vector<std::uint8_t>(t.bits[1].size(), 0xCD)) << "level 1 unwritten";
    result->Release();
}

// Level 0 written in place (rows that fit) or through a buffer (padded rows, blocks that
// overhang) gives the same pixels, and the scaled levels come from the same image either way.
TEST_F(Builders, ConvertedLevelsAreTheSameInPlaceAndThroughABuffer) {
    struct Case {
        testdds::Shape shape;
        Builder builder;
    };
    // Sizes that are not multiples of 4 leave partial blocks. The last case gives 33-pixel rows
    // (99 bytes) a 101-byte pitch, so the source rows also carry padding.
    const Case cases[] = {
        {{kDxt1, 64, 32, 1}, CreateDxtTextureAsArgb},
        {{kDxt5, 60, 36, 1}, CreateDxtTextureAsArgb},
        {{kDxt3, 62, 30, 1}, CreateDxtTextureAsArgb},
        {{kR8G8B8, 40, 24, 1}, CreateRgb24TextureAsArgb},
        {{kR8G8B8, 33, 7, 1, kDdsFlagPitch, 101}, CreateRgb24TextureAsArgb},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.shape.width) + "x" + std::to_string(c.shape.height);
        // Indexed by padding (0 or 16) and then by level.
        std::vector<std::uint8_t> levels[2][2]; // [padding][level]
        for (UINT padding : {0u, 16u}) {
            device.Reset();
            device.extraPitch = padding;
            ASSERT_EQ(Build(c.builder, c.shape, D3DPOOL_MANAGED), S_OK) << name;
            for (UINT level = 0; level < 2; ++level) {
                levels[padding != 0][level] =
                    LevelRows(0, level, std::size_t{device.textures[0].levelWidth[level]} * 4);
            }
            result->Release();
        }
        const DdsHeader header = testdds::MakeHeader(c.shape);
        // The reference is decoded separately with the level-0 functions, without going through a
        // texture.
        const DecodedLevel reference =
            c.builder == CreateRgb24TextureAsArgb
                ? ConvertRgb24Level0(header, payload.data(), payload.size())
                : DecodeDxtLevel0(header, payload.data(), payload.size());
        ASSERT_NE(reference.pixels, nullptr) << name;
        std::vector<std::uint8_t> expected;
        for (UINT y = 0; y < c.shape.height; ++y) {
            const std::uint8_t* row = reference.pixels.get() + y * reference.pitch;
            expected.insert(expected.end(), row, row + std::size_t{c.shape.width} * 4);
        }
        EXPECT_EQ(levels[0][0], expected) << name << ", rows that fit";
        EXPECT_EQ(levels[1][0], expected) << name << ", padded rows";
        // Level 1 has no reference of its own and is only compared between the two paddings.
        EXPECT_EQ(levels[0][1], levels[1][1]) << name << ", level 1";
    }
}

// In the default pool a converted texture is filled in system memory and uploaded once.
TEST_F(Builders, ConvertedTexturesForTheDefaultPoolGoThroughSystemMemory) {
    // The staging texture is created first (index 0) and the result second (index 1), the reverse
    // of the order CreateDdsTexture uses.
    for (D3dFormat format : {kDxt5, kR8G8B8}) {
        device.Reset();
        const testdds::Shape shape{format, 64, 64, 1};
        ASSERT_EQ(Build(format == kDxt5 ? CreateDxtTextureAsArgb : CreateRgb24TextureAsArgb, shape,
                        D3DPOOL_DEFAULT),
                  S_OK);
        ASSERT_EQ(device.textures.size(), 2u);
        EXPECT_EQ(device.textures[0].pool, D3DPOOL_SYSTEMMEM);
        EXPECT_EQ(device.textures[1].pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(device.IndexOf(result), 1);
        ASSERT_EQ(device.updates.size(), 1u);
        EXPECT_EQ(device.updates[0].source, 0);
        EXPECT_EQ(device.textures[0].references, 0);
        EXPECT_EQ(device.textures[1].references, 1);
        // Equal bits show that UpdateTexture copied the filled system-memory levels.
        EXPECT_EQ(device.textures[1].bits, device.textures[0].bits);
        result->Release();
    }
}

TEST_F(Builders, ConvertingBuildersFailWithoutReadingOrLeaking) {
    struct Case {
        const char* name;
        Builder builder;
        testdds::Shape shape;
        D3DPOOL pool;
        std::size_t cut;
        void (*prepare)(RecordingDevice&);
        HRESULT expected;
        std::size_t creations;
    };
    auto none = [](RecordingDevice&) {};
    // Releases the factory the fixture made; the loop recreates it before each case, so the
    // removal affects only its own case.
    auto noFactory = [](RecordingDevice&) { ReleaseImagingFactory(); };
    // The pitch-short case declares 300-byte rows for 64 pixels (192 bytes) and then cuts one
    // byte. The result-refused case refuses the second creation, the default-pool result made
    // after the staging texture.
    const Case cases[] = {
        {"DXT1 one byte short",
         CreateDxtTextureAsArgb,
         {kDxt1, 64, 64, 1},
         D3DPOOL_MANAGED,
         1,
         none,
         E_FAIL,
         0},
        {"24-bit one byte short",
         CreateRgb24TextureAsArgb,
         {kR8G8B8, 64, 64, 1},
         D3DPOOL_MANAGED,
         1,
         none,
         E_FAIL,
         0},
        {"24-bit pitch short",
         CreateRgb24TextureAsArgb,
         {kR8G8B8, 64, 64, 1, kDdsFlagPitch, 300},
         D3DPOOL_MANAGED,
         1,
         none,
         E_FAIL,
         0},
        {"not DXT",
         CreateDxtTextureAsArgb,
         {kA8R8G8B8, 64, 64, 1},
         D3DPOOL_MANAGED,
         0,
         none,
         E_FAIL,
         0},
        {"system-memory pool",
         CreateDxtTextureAsArgb,
         {kDxt1, 64, 64, 1},
         D3DPOOL_SYSTEMMEM,
         0,
         none,
         E_FAIL,
         0},
        {"no imaging factory, DXT",
         CreateDxtTextureAsArgb,
         {kDxt1, 64, 64, 1},
         D3DPOOL_MANAGED,
         0,
         noFactory,
         E_FAIL,
         0},
        {"no imaging factory, 24-bit",
         CreateRgb24TextureAsArgb,
         {kR8G8B8, 64, 64, 1},
         D3DPOOL_MANAGED,
         0,
         noFactory,
         E_FAIL,
         0},
        {"creation refused",
         CreateDxtTextureAsArgb,
         {kDxt1, 64, 64, 1},
         D3DPOOL_MANAGED,
         0,
         [](RecordingDevice& d) { d.refusedFormats = {D3DFMT_A8R8G8B8}; },
         D3DERR_INVALIDCALL,
         1},
        {"lock refused",
         CreateRgb24TextureAsArgb,
         {kR8G8B8, 64, 64, 1},
         D3DPOOL_MANAGED,
         0,
         [](RecordingDevice& d) { d.failLockNumber = 0; },
         D3DERR_INVALIDCALL,
         1},
        {"result refused",
         CreateDxtTextureAsArgb,
         {kDxt3, 64, 64, 1},
         D3DPOOL_DEFAULT,
         0,
         [](RecordingDevice& d) { d.failCreationNumber = 1; },
         D3DERR_INVALIDCALL,
         2},
        {"UpdateTexture refused",
         CreateRgb24TextureAsArgb,
         {kR8G8B8, 64, 64, 1},
         D3DPOOL_DEFAULT,
         0,
         [](RecordingDevice& d) { d.failUpdate = true; },
         D3DERR_INVALIDCALL,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.Reset();
        CreateImagingFactory();
        c.prepare(device);
        EXPECT_EQ(Build(c.builder, c.shape, c.pool, c.cut), c.expected);
        EXPECT_EQ(result, kUntouched);
        EXPECT_EQ(device.textures.size(), c.creations);
        EXPECT_EQ(device.LiveTextures(), 0);
    }
}

// The process's committed private memory, region by region: large heap blocks (bitmaps, pixel
// buffers) are regions of their own.
SIZE_T PrivateBytes() {
    // Walks the address space from null, moving to the end of each region VirtualQuery reports.
    // The walk stops when the query fails or a region would not move the walk forward.
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const std::uint8_t* p = nullptr;
         VirtualQuery(p, &region, sizeof region) == sizeof region &&
         static_cast<const std::uint8_t*>(region.BaseAddress) + region.RegionSize > p;
         p = static_cast<const std::uint8_t*>(region.BaseAddress) + region.RegionSize) {
        // Only committed private memory counts, so mapped images and files are left out.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
    }
    return total;
}

// The bitmaps, scalers and buffers of a converted texture all go when the builder returns: a
// leak of any of them would grow the process by a megabyte or more per load.
TEST_F(Builders, ConvertedLoadsLeaveNoBitmapOrBufferBehind) {
    // Level 0 of a 512x512 ARGB texture is 1 MiB, so 40 loads that each leak one buffer would grow
    // the process by at least 40 MiB, far past the 8 MiB allowed.
    const testdds::Shape shape{kDxt1, 512, 512, 1};
    auto loadSome = [&](int loads) {
        for (int i = 0; i < loads; ++i) {
            device.Reset();
            ASSERT_EQ(Build(CreateDxtTextureAsArgb, shape, D3DPOOL_MANAGED), S_OK);
            result->Release();
        }
        device.Reset();
    };
    // The warm-up loads are not measured; the heap and the imaging component reach steady use
    // before the first count.
    loadSome(5); // the heap and the imaging component settle
    const SIZE_T before = PrivateBytes();
    loadSome(40);
    const SIZE_T after = PrivateBytes();
    EXPECT_LT(after, before + 8 * 1024 * 1024) << "grew from " << before << " to " << after;
}

} // namespace
} // namespace ravelstone
