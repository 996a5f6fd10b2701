// Texture loads in an address space that is running out: the test process reserves its own
// address space until no free block of 64, 16 or 4 MiB is left, then loads big files through
// the hooked functions on the real device. Each load must give what the library alone gives in
// the same state (its texture or its error), keep no reference and none of the blocks the test
// program allocates, and give back the room it took (but what the device keeps a while). Each level
// runs in its own process.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ravelstone/texture/device_rules.h"
#include "ravelstone/texture/texture_hooks.h"
#include "testhost/address_space.h"
#include "testhost/text_file.h"
#include "tests/fault/fault_plan.h"
#include "tests/texture/counted_library.h"
#include "tests/texture/dds_writer.h"
#include "tests/texture/real_device.h"

namespace ravelstone {
namespace {

using namespace d3dfmt;
using testhost::kMiB;

// What a load may leave taken without leaking: the device keeps a released texture's storage for
// a while (Mesa under Wine), given back at a later load, and that is never more than the file's
// 32-bit pixels with a full chain; the system's thread pool keeps the parallel loops' workers for
// later work, each with its stack (2 MiB under Wine); the heap keeps a region it grew by.
std::size_t MayStayTaken(const testdds::Shape& shape) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t texture = std::size_t{shape.width} * shape.height * 4 / 3 * 4;
    return texture + std::size_t{system.dwNumberOfProcessors} * 2 * kMiB + 2 * kMiB;
}

void* ExportOf(const char* dll, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name));
}

struct File {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

struct Load {
    HRESULT result;
    ULONG referencesLeft; // after the test's own Release
};

struct Case {
    std::size_t level; // the block that must not be left free
    const char* name;
    testdds::Shape shape;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name << " with no free block of " << c.level / kMiB << " MiB";
}

class NoRoomLeft : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        testhost::WriteTextFile("data/skse/plugins/.keep", "");
        RS_SKIP_WITHOUT_DEVICE(device);
        testtexture::InstallHooksCountingLibraryCalls();
        if (HasFatalFailure()) {
            return;
        }
        // The builders' record of the device, kept for the rest of the process, is made before
        // the heap is watched, as a game's earlier loads would have made it.
        static_cast<void>(CertainFullChainLevels(device.get(), 1, 1));
        // The exports lead through the hooks; the library alone is reached by its trampolines
        // (counted too, which the hooked loads' count starts after).
        hookedEx = reinterpret_cast<CreateTextureFromMemoryExFunction>(
            ExportOf("d3dx9_43.dll", "D3DXCreateTextureFromFileInMemoryEx"));
        hookedPlain = reinterpret_cast<CreateTextureFromMemoryFunction>(
            ExportOf("d3dx9_42.dll", "D3DXCreateTextureFromFileInMemory"));
        ASSERT_NE(hookedEx, nullptr);
        ASSERT_NE(hookedPlain, nullptr);
        library = RealCreateTextureFromFileInMemoryEx;
        libraryPlain = RealCreateTextureFromFileInMemory;
    }

    Load LoadEx(CreateTextureFromMemoryExFunction function, const File& file) {
        IDirect3DTexture9* texture = nullptr;
        const HRESULT result =
            function(device.get(), file.bytes.data(), static_cast<UINT>(file.bytes.size()),
                     D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                     D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
        return {result, texture != nullptr ? texture->Release() : 0};
    }

    Load LoadPlain(CreateTextureFromMemoryFunction function, const File& file) {
        IDirect3DTexture9* texture = nullptr;
        const HRESULT result = function(device.get(), file.bytes.data(),
                                        static_cast<UINT>(file.bytes.size()), &texture);
        return {result, texture != nullptr ? texture->Release() : 0};
    }

    testtexture::RealDevice device;
    CreateTextureFromMemoryExFunction library = nullptr;
    CreateTextureFromMemoryFunction libraryPlain = nullptr;
    CreateTextureFromMemoryExFunction hookedEx = nullptr;
    CreateTextureFromMemoryFunction hookedPlain = nullptr;
};

std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    return text;
}

TEST_P(NoRoomLeft, ABigLoadGivesTheLibrarysResultAndGivesTheRoomBack) {
    const Case& c = GetParam();
    // Made before the space runs out: the game has its files in memory when it loads them.
    const File file = {c.name, testdds::MakeFile(c.shape)};
    testhost::AddressSpaceFiller filler;
    ASSERT_TRUE(filler.FillUntilNoBlockOf(c.level));
    ASSERT_FALSE(testhost::CanReserve(c.level))
        << "a block of " << c.level / kMiB << " MiB is left";
    std::printf("no block of %u MiB left: %u MiB reserved in %u blocks, %u MiB still free\n",
                static_cast<unsigned>(c.level / kMiB),
                static_cast<unsigned>(filler.reservedBytes() / kMiB),
                static_cast<unsigned>(filler.blocks()),
                static_cast<unsigned>(testhost::ReservableBytes() / kMiB));
    for (const bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "Ex function" : "plain function");
        const Load alone = ex ? LoadEx(library, file) : LoadPlain(libraryPlain, file);
        EXPECT_EQ(alone.referencesLeft, 0u);
        // Every block the hooked load takes is tracked until given back; no call is failed.
        faults::ForgetHeld();
        faults::Arm(0);
        const std::size_t roomBefore = testhost::ReservableBytes();
        testtexture::g_libraryCalls = {};
        const Load hooked = ex ? LoadEx(hookedEx, file) : LoadPlain(hookedPlain, file);
        const bool ownPath =
            testtexture::g_libraryCalls.ex == 0 && testtexture::g_libraryCalls.plain == 0;
        static_cast<void>(faults::Disarm()); // nothing was failed
        const std::size_t blocksLeft = faults::Held(faults::Resource::HeapBlock);
        EXPECT_FALSE(faults::TrackingOverflowed());
        const std::size_t roomAfter = testhost::ReservableBytes();
        EXPECT_EQ(hooked.referencesLeft, 0u);
        std::printf("  %-30s %-5s library %s, hooked %s (%s); room %+ld MiB\n", file.name,
                    ex ? "Ex" : "plain", Hex(alone.result).c_str(), Hex(hooked.result).c_str(),
                    ownPath ? "own path" : "library",
                    (static_cast<long>(roomAfter) - static_cast<long>(roomBefore)) /
                        static_cast<long>(kMiB));
        if (hooked.result != alone.result) {
            // The state may have moved between the two loads (the device gives back storage
            // it kept): the library once more, in the state the hooked load left.
            const Load again = ex ? LoadEx(library, file) : LoadPlain(libraryPlain, file);
            EXPECT_EQ(hooked.result, again.result)
                << "hooked " << Hex(hooked.result) << ", library " << Hex(alone.result) << " then "
                << Hex(again.result);
        }
        EXPECT_EQ(blocksLeft, 0u) << "heap blocks left by the load";
        if (roomAfter + MayStayTaken(c.shape) < roomBefore) {
            // The platform's first use of a path may keep more for good (under emulation the
            // device's own worker threads and storage); what the load itself keeps grows with
            // every load. The same load once more must take no more room.
            const Load again = ex ? LoadEx(hookedEx, file) : LoadPlain(hookedPlain, file);
            EXPECT_EQ(again.referencesLeft, 0u);
            const std::size_t roomAgain = testhost::ReservableBytes();
            std::printf("  %-30s %-5s once more: room %+ld MiB\n", file.name, ex ? "Ex" : "plain",
                        (static_cast<long>(roomAgain) - static_cast<long>(roomAfter)) /
                            static_cast<long>(kMiB));
            EXPECT_GE(roomAgain + MayStayTaken(c.shape), roomAfter) << "room not given back";
        }
    }
}

constexpr std::size_t kLevels[] = {64 * kMiB, 16 * kMiB, 4 * kMiB};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const std::size_t level : kLevels) {
        cases.push_back({level, "4096x4096 DXT1, one level", {kDxt1, 4096, 4096, 1}});
        cases.push_back({level, "2048x2048 24-bit, one level", {kR8G8B8, 2048, 2048, 1}});
        cases.push_back({level, "2048x2048 DXT5, full chain", {kDxt5, 2048, 2048, 12}});
    }
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const kShapes[] = {"Dxt1OneLevel4096", "Rgb24OneLevel2048",
                                          "Dxt5FullChain2048"};
    return std::to_string(info.param.level / kMiB) + "MiB_" + kShapes[info.index % 3];
}

INSTANTIATE_TEST_SUITE_P(LargestBlockBelow, NoRoomLeft, ::testing::ValuesIn(Cases()), CaseName);

} // namespace
} // namespace ravelstone
