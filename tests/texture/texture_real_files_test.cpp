// Files made by real tools (the real-dds folder beside the work tree) through both hooked
// functions and through the library alone on a real device, each file from a buffer that ends
// at an inaccessible page: the hooks never fail where the library succeeds and never read past
// the file; the path each file took is named in the output; level 0 of what the own path built
// is the file's own bytes (uploads) or the tests' reference decode (conversions); the image
// information is what the own path or the library fills.
//
// The files run in a child process: a file that crashes or hangs the library alone is named and
// skipped, and the child goes on after it; a crash or hang in the hooked functions fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ravelstone/texture/dds_file.h"
#include "ravelstone/texture/device_rules.h"
#include "ravelstone/texture/texture.h"
#include "ravelstone/texture/texture_hooks.h"
#include "testhost/own_memory.h"
#include "testhost/text_file.h"
#include "tests/texture/counted_library.h"
#include "tests/texture/dds_folder.h"
#include "tests/texture/dxt_reference.h"
#include "tests/texture/guarded_buffer.h"
#include "tests/texture/real_device.h"

namespace ravelstone {
namespace {

using testtexture::g_libraryCalls;
using testtexture::GuardedBuffer;

constexpr char kFromVariable[] = "RS_REAL_FILES_FROM";
constexpr char kProgressVariable[] = "RS_REAL_FILES_PROGRESS";
// A file still in progress after this long counts as a hang.
constexpr auto kStallLimit = std::chrono::seconds(120);

std::string Folder() {
    return std::string("Z:") + RS_REAL_DDS_DIR;
}

// What the tests read of a header themselves.
struct FileFacts {
    DdsHeader header;
    std::size_t payloadOffset;
    int dxtKind; // 1 to 5 for "DXT1" to "DXT5", else 0
    bool rgb24;
};

FileFacts FactsOf(const std::vector<std::uint8_t>& bytes) {
    FileFacts f{};
    if (bytes.size() < 128) {
        return f;
    }
    std::memcpy(&f.header, bytes.data() + 4, sizeof f.header);
    const DdsPixelFormat& pf = f.header.pixelFormat;
    const bool fourCC = (pf.flags & 0x4) != 0;
    f.payloadOffset = fourCC && pf.fourCC == MakeFourCC('D', 'X', '1', '0') ? 148 : 128;
    for (char digit = '1'; digit <= '5'; ++digit) {
        if (fourCC && pf.fourCC == MakeFourCC('D', 'X', 'T', digit)) {
            f.dxtKind = digit - '0';
        }
    }
    f.rgb24 = !fourCC && (pf.flags & 0x40) != 0 && pf.rgbBitCount == 24;
    return f;
}

struct Load {
    HRESULT hr = E_FAIL;
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info;
    int libraryCalls = 0;

    Load() { std::memset(&info, 0xA5, sizeof info); }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    ~Load() {
        if (texture != nullptr) {
            texture->Release();
        }
    }
};

// The arguments the game passes.
void LoadEx(CreateTextureFromMemoryExFunction function, IDirect3DDevice9* device,
            const GuardedBuffer& file, Load* load) {
    g_libraryCalls = {};
    load->hr = function(device, file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT,
                        D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                        D3DX_DEFAULT, D3DX_DEFAULT, 0, &load->info, nullptr, &load->texture);
    load->libraryCalls = g_libraryCalls.ex + g_libraryCalls.plain;
}

void LoadPlain(CreateTextureFromMemoryFunction function, IDirect3DDevice9* device,
               const GuardedBuffer& file, Load* load) {
    g_libraryCalls = {};
    load->hr = function(device, file.data(), static_cast<UINT>(file.size()), &load->texture);
    load->libraryCalls = g_libraryCalls.ex + g_libraryCalls.plain;
}

D3DFORMAT Level0Format(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    return desc.Format;
}

const char* PathOf(const Load& load, const FileFacts& facts) {
    if (FAILED(load.hr) || load.texture == nullptr) {
        return "failed";
    }
    if (load.libraryCalls != 0) {
        return "library";
    }
    if (Level0Format(load.texture) == D3DFMT_A8R8G8B8 && facts.dxtKind != 0) {
        return "DXT decode";
    }
    if (Level0Format(load.texture) == D3DFMT_A8R8G8B8 && facts.rgb24) {
        return "24-bit conversion";
    }
    return "own upload";
}

// Bits per pixel of the formats a file's FourCC field may name by number.
UINT NumberedFourCCBits(std::uint32_t fourCC) {
    switch (fourCC) {
    case 36:  // A16B16G16R16
    case 110: // Q16W16V16U16
    case 113: // A16B16G16R16F
    case 115: // G32R32F
        return 64;
    case 111: // R16F
    case 117: // CxV8U8
        return 16;
    case 112: // G16R16F
    case 114: // R32F
        return 32;
    case 116: // A32B32G32R32F
        return 128;
    default:
        return 0;
    }
}

struct Level0 {
    std::size_t rowBytes = 0;
    std::size_t rows = 0;
    std::vector<std::uint8_t> bytes; // rows without padding
};

// Level 0 as the file holds it, for an upload.
Level0 FileLevel0(const std::vector<std::uint8_t>& file, const FileFacts& f) {
    const DdsPixelFormat& pf = f.header.pixelFormat;
    const std::size_t w = f.header.width;
    const std::size_t h = f.header.height;
    Level0 level;
    if (f.dxtKind != 0) {
        level.rowBytes = (w + 3) / 4 * (f.dxtKind == 1 ? 8 : 16);
        level.rows = (h + 3) / 4;
    } else {
        const UINT bits = (pf.flags & 0x4) != 0 ? NumberedFourCCBits(pf.fourCC) : pf.rgbBitCount;
        level.rowBytes = w * bits / 8;
        level.rows = h;
    }
    const std::size_t size = level.rowBytes * level.rows;
    if (size != 0 && f.payloadOffset + size <= file.size()) {
        level.bytes.assign(file.begin() + f.payloadOffset, file.begin() + f.payloadOffset + size);
    }
    return level;
}

// Level 0 as the tests' reference decodes or converts it into A8R8G8B8.
Level0 ConvertedLevel0(const std::vector<std::uint8_t>& file, const FileFacts& f) {
    const std::size_t w = f.header.width;
    const std::size_t h = f.header.height;
    Level0 level;
    level.rowBytes = w * 4;
    level.rows = h;
    level.bytes.assign(w * h * 4, 0);
    const std::uint8_t* payload = file.data() + f.payloadOffset;
    const std::size_t available = file.size() - f.payloadOffset;
    if (f.rgb24) {
        const std::size_t pitch = (f.header.flags & 0x8) != 0 ? f.header.pitchOrLinearSize : w * 3;
        if (h != 0 && (h - 1) * pitch + w * 3 > available) {
            return {};
        }
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* s = payload + y * pitch + x * 3;
                std::uint8_t* d = &level.bytes[(y * w + x) * 4];
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 0xFF;
            }
        }
        return level;
    }
    using reference::BlockKind;
    const BlockKind kind = f.dxtKind == 1   ? BlockKind::kDxt1
                           : f.dxtKind <= 3 ? BlockKind::kDxt3
                                            : BlockKind::kDxt5;
    const std::size_t blockBytes = f.dxtKind == 1 ? 8 : 16;
    const std::size_t across = (w + 3) / 4;
    const std::size_t down = (h + 3) / 4;
    if (across * down * blockBytes > available) {
        return {};
    }
    for (std::size_t by = 0; by < down; ++by) {
        for (std::size_t bx = 0; bx < across; ++bx) {
            const reference::DecodedBlock block =
                reference::DecodeBlock(kind, payload + (by * across + bx) * blockBytes);
            for (std::size_t p = 0; p < 16; ++p) {
                const std::size_t x = bx * 4 + p % 4;
                const std::size_t y = by * 4 + p / 4;
                if (x < w && y < h) {
                    std::memcpy(&level.bytes[(y * w + x) * 4], block[p].data(), 4);
                }
            }
        }
    }
    return level;
}

std::vector<std::uint8_t> ReadLevel0(IDirect3DTexture9* texture, const Level0& shape) {
    D3DLOCKED_RECT locked;
    std::vector<std::uint8_t> out;
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
        return out;
    }
    for (std::size_t y = 0; y < shape.rows; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch;
        out.insert(out.end(), row, row + shape.rowBytes);
    }
    texture->UnlockRect(0);
    return out;
}

// What the own path built: the file's size, and level 0 as the file holds it or as the
// reference converts it. The library's results are its own and not compared.
void CheckOwnTexture(const char* path, const Load& load, const std::vector<std::uint8_t>& file,
                     const FileFacts& facts) {
    const bool upload = std::strcmp(path, "own upload") == 0;
    if (!upload && std::strcmp(path, "DXT decode") != 0 &&
        std::strcmp(path, "24-bit conversion") != 0) {
        return;
    }
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(load.texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, facts.header.width);
    EXPECT_EQ(desc.Height, facts.header.height);
    const Level0 expected = upload ? FileLevel0(file, facts) : ConvertedLevel0(file, facts);
    ASSERT_FALSE(expected.bytes.empty()) << "the file holds no whole level 0, yet " << path;
    EXPECT_TRUE(ReadLevel0(load.texture, expected) == expected.bytes)
        << "level 0 differs from the " << (upload ? "file's own bytes" : "reference decode");
}

// The own path fills what the header says; the library fills what it reads, which is what the
// library alone fills for the same file.
void CheckImageInformation(const char* path, const Load& hooked, const Load& library,
                           const FileFacts& facts) {
    if (std::strcmp(path, "failed") == 0) {
        return;
    }
    const D3DXIMAGE_INFO& info = hooked.info;
    if (std::strcmp(path, "library") == 0) {
        EXPECT_EQ(std::memcmp(&info, &library.info, sizeof info), 0)
            << "library path: " << info.Width << "x" << info.Height << " levels " << info.MipLevels
            << " format " << info.Format << ", the library alone: " << library.info.Width << "x"
            << library.info.Height << " levels " << library.info.MipLevels << " format "
            << library.info.Format;
        return;
    }
    const D3DFORMAT fileFormat = facts.dxtKind != 0
                                     ? static_cast<D3DFORMAT>(facts.header.pixelFormat.fourCC)
                                 : facts.rgb24 ? D3DFMT_R8G8B8
                                               : Level0Format(hooked.texture);
    EXPECT_EQ(info.Width, facts.header.width);
    EXPECT_EQ(info.Height, facts.header.height);
    EXPECT_EQ(info.Depth, facts.header.depth);
    EXPECT_EQ(info.MipLevels, facts.header.mipMapCount);
    EXPECT_EQ(info.Format, fileFormat);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    D3DXIMAGE_INFO untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    EXPECT_EQ(info.ResourceType, untouched.ResourceType);
}

class Progress {
public:
    explicit Progress(const char* path) : file_(std::fopen(path, "a")) {}
    ~Progress() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    void Mark(const char* step, std::size_t index = 0) {
        if (file_ != nullptr) {
            std::fprintf(file_, "%s %zu\n", step, index);
            std::fflush(file_);
        }
    }
    void Note(const std::string& text) {
        if (file_ != nullptr) {
            std::fprintf(file_, "nodevice %s\n", text.c_str());
            std::fflush(file_);
        }
    }

private:
    FILE* file_;
};

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER; // the process ends with the exception's code
}

// The child: every file from the given index on, marking each step in the progress file before
// it starts.
void RunFiles(std::size_t from, const char* progressPath) {
    SetUnhandledExceptionFilter(&EndOnCrash);
    Progress progress(progressPath);
    testhost::WriteTextFile("data/skse/plugins/.keep", "");
    testtexture::RealDevice device;
    if (device.get() == nullptr) {
        progress.Note(device.failure());
    }
    RS_SKIP_WITHOUT_DEVICE(device);
    testtexture::InstallHooksCountingLibraryCalls();
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const auto hookedEx =
        reinterpret_cast<CreateTextureFromMemoryExFunction>(reinterpret_cast<void*>(GetProcAddress(
            GetModuleHandleA("d3dx9_43.dll"), "D3DXCreateTextureFromFileInMemoryEx")));
    const auto hooked = reinterpret_cast<CreateTextureFromMemoryFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("d3dx9_42.dll"), "D3DXCreateTextureFromFileInMemory")));
    ASSERT_NE(hookedEx, nullptr);
    ASSERT_NE(hooked, nullptr);

    const std::vector<std::string> names = testtexture::FindDdsFiles(Folder());
    for (std::size_t i = from; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::vector<std::uint8_t> bytes =
            testtexture::ReadWholeFile(Folder() + "\\" + names[i]);
        const GuardedBuffer file(bytes.data(), bytes.size());
        const FileFacts facts = FactsOf(bytes);
        progress.Mark("library", i);
        // The library alone: the counting function leads straight into the library's code. The
        // plain function is the Ex function with the arguments LoadEx passes (the image
        // information aside): one call of the library alone stands for both.
        Load libraryEx;
        LoadEx(RealCreateTextureFromFileInMemoryEx, device.get(), file, &libraryEx);
        progress.Mark("hooked", i);
        Load ex;
        Load plain;
        LoadEx(hookedEx, device.get(), file, &ex);
        LoadPlain(hooked, device.get(), file, &plain);
        const char* exPath = PathOf(ex, facts);
        const char* plainPath = PathOf(plain, facts);
        std::printf("%-56s Ex: %-17s plain: %-17s library alone: %08lx\n", names[i].c_str(), exPath,
                    plainPath, static_cast<unsigned long>(libraryEx.hr));
        std::fflush(stdout);
        if (SUCCEEDED(libraryEx.hr)) {
            EXPECT_EQ(ex.hr, S_OK) << "the Ex hook fails where the library succeeds";
            EXPECT_EQ(plain.hr, S_OK) << "the plain hook fails where the library succeeds";
        }
        CheckOwnTexture(exPath, ex, bytes, facts);
        CheckOwnTexture(plainPath, plain, bytes, facts);
        CheckImageInformation(exPath, ex, libraryEx, facts);
        progress.Mark("done", i);
    }
    progress.Mark("end");
}

struct ChildEnd {
    std::string step; // the last step marked: "library", "hooked", "done", "end", "nodevice"
    std::size_t index = 0;
    std::string note;
    DWORD exitCode = 0;
    bool hung = false;
};

std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

// Runs the files from the given index on in a child; a file that stays in progress beyond the
// stall limit ends the child as hung.
ChildEnd RunChild(std::size_t from) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    char progressPath[MAX_PATH];
    std::snprintf(progressPath, sizeof progressPath, "%sreal-files-%lu-%zu.txt", temp,
                  GetCurrentProcessId(), from);
    DeleteFileA(progressPath);
    SetEnvironmentVariableA(kFromVariable, std::to_string(from).c_str());
    SetEnvironmentVariableA(kProgressVariable, progressPath);
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string command =
        std::string("\"") + exe + "\" --gtest_filter=" +
        ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ChildEnd end;
    if (!CreateProcessA(exe, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        end.step = "not started";
        return end;
    }
    std::string last;
    auto since = std::chrono::steady_clock::now();
    while (WaitForSingleObject(child.hProcess, 500) == WAIT_TIMEOUT) {
        const std::string now = LastLine(progressPath);
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > kStallLimit) {
            TerminateProcess(child.hProcess, 0xDEAD);
            WaitForSingleObject(child.hProcess, INFINITE);
            end.hung = true;
            break;
        }
    }
    GetExitCodeProcess(child.hProcess, &end.exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    last = LastLine(progressPath);
    DeleteFileA(progressPath);
    const std::size_t space = last.find(' ');
    end.step = last.substr(0, space);
    if (end.step == "nodevice") {
        end.note = last.substr(space + 1);
    } else if (space != std::string::npos) {
        end.index = std::strtoul(last.c_str() + space + 1, nullptr, 10);
    }
    return end;
}

TEST(RealFiles, EveryFileThroughTheHooksAndTheLibraryAlone) {
    if (const char* from = std::getenv(kFromVariable)) {
        RunFiles(std::strtoul(from, nullptr, 10), std::getenv(kProgressVariable));
        return;
    }
    if (!testhost::OwnMemoryReadable()) {
        GTEST_SKIP() << "Wine runs under QEMU's user-mode emulator here (the process cannot read "
                        "its own memory): four loads of each of the real files take far longer "
                        "than the test's time limit";
    }
    const std::vector<std::string> names = testtexture::FindDdsFiles(Folder());
    if (names.empty()) {
        GTEST_SKIP() << "no DDS files in " << Folder()
                     << " (the real-dds folder lies beside the work tree, in ../shared)";
    }
    std::printf("%zu files; the path each took through the hooks:\n", names.size());
    std::fflush(stdout); // before the children's lines
    std::vector<std::string> libraryCrashes;
    for (std::size_t from = 0; from < names.size();) {
        const ChildEnd end = RunChild(from);
        if (end.step == "nodevice") {
            if (!testtexture::RequiredImplementation().empty()) {
                GTEST_FAIL() << "the run asks for a " << testtexture::RequiredImplementation()
                             << " device: " << end.note;
            }
            GTEST_SKIP() << "no Direct3D 9 device here: " << end.note;
        }
        if (end.step == "end") {
            EXPECT_EQ(end.exitCode, 0u) << "a check failed (see above)";
            break;
        }
        ASSERT_TRUE(end.step == "library" || end.step == "hooked" || end.step == "done")
            << "the child ended before its first file (" << end.step << ", exit code " << std::hex
            << end.exitCode << ")";
        const std::string& name = names[end.index];
        const char* how = end.hung ? "hangs" : "crashes";
        if (end.step == "library") {
            std::printf("%-56s the library alone %s on this file (exit code %08lx): not run\n",
                        name.c_str(), how, static_cast<unsigned long>(end.exitCode));
            std::fflush(stdout);
            libraryCrashes.push_back(name);
        } else {
            ADD_FAILURE() << name << ": the hooked functions " << how << " (exit code " << std::hex
                          << end.exitCode << ")";
        }
        EXPECT_EQ(end.exitCode != 0 || end.hung, true) << "the child stopped without a reason";
        from = end.index + 1;
    }
    std::printf("files the library alone cannot load without crashing: %zu\n",
                libraryCrashes.size());
    for (const std::string& name : libraryCrashes) {
        std::printf("  %s\n", name.c_str());
    }
}

// The upload builder skips a creation on what the device answers beforehand: a format it
// refuses must fail at creation, and the level count it is certain of must be what a creation
// makes.
TEST(RealFiles, TheDevicesAnswersAgreeWithItsCreations) {
    testtexture::RealDevice device;
    RS_SKIP_WITHOUT_DEVICE(device);
    std::vector<D3dFormat> formats;
    for (D3dFormat format = 1; format < 128; ++format) {
        formats.push_back(format);
    }
    for (char digit = '1'; digit <= '5'; ++digit) {
        formats.push_back(MakeFourCC('D', 'X', 'T', digit));
    }
    const UINT sizes[][2] = {{256, 256}, {640, 480}, {2048, 4}, {4, 1}};
    int accepted = 0;
    for (const D3dFormat format : formats) {
        const FormatSupport support = TextureFormatSupport(device.get(), format);
        for (const auto& size : sizes) {
            IDirect3DTexture9* texture = nullptr;
            const HRESULT hr =
                device.get()->CreateTexture(size[0], size[1], 0, 0, static_cast<D3DFORMAT>(format),
                                            D3DPOOL_MANAGED, &texture, nullptr);
            if (support == FormatSupport::kRefused) {
                EXPECT_TRUE(FAILED(hr)) << "format " << format << " refused, yet created at "
                                        << size[0] << "x" << size[1];
            }
            if (SUCCEEDED(hr)) {
                const UINT certain = CertainFullChainLevels(device.get(), size[0], size[1]);
                if (certain != 0) {
                    EXPECT_EQ(texture->GetLevelCount(), certain)
                        << "format " << format << " at " << size[0] << "x" << size[1];
                }
                texture->Release();
            }
        }
        accepted += support == FormatSupport::kAccepted ? 1 : 0;
    }
    std::printf("formats the device takes: %d of %zu asked\n", accepted, formats.size());
    EXPECT_GT(accepted, 0);
}

} // namespace
} // namespace ravelstone
