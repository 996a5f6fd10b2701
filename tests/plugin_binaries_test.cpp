// Each shipped plug-in imports only Windows system DLLs (the C++ runtime, libgcc and winpthread
// are linked in) and exports exactly its two undecorated entry points.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "ravelstone/detour/pe_image.h"

namespace {

const char* const kShippedDlls[] = {SHIPPED_DLLS};

// What a plug-in may import: DLLs that every Windows installation (and Wine) has.
const std::set<std::string> kSystemDlls = {
    "advapi32.dll", "d3dcompiler_43.dll", "d3dx9_43.dll", "gdi32.dll",    "kernel32.dll",
    "msvcrt.dll",   "ntdll.dll",          "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "shell32.dll",  "shlwapi.dll",        "user32.dll",   "version.dll",  "winmm.dll"};

// Takes each character as unsigned char, because std::tolower on a negative char value is
// undefined. Import names are lowered before the lookup in kSystemDlls, so a table that spells a
// name in upper case still matches.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Gives the directory of the running test executable, keeping its trailing separator so that a
// file name can be appended directly. If the path has no separator, find_last_of gives npos, and
// npos + 1 wraps to 0, so the result is empty and the name stays relative.
std::string BinDir() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir = path;
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// A plug-in mapped as an image without running it; its headers read through PeImage.
class MappedImage {
public:
    // DONT_RESOLVE_DLL_REFERENCES maps the file without running its entry point or loading its
    // imports, so a plug-in whose imports are absent still maps. If mapping fails, module_ is null
    // and image_ is built from address 0; loaded() checks both. module_ is declared before image_,
    // so it is set first.
    explicit MappedImage(const std::string& path)
        : module_(LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES)),
          image_(reinterpret_cast<std::uintptr_t>(module_)) {}
    ~MappedImage() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    // Copying is deleted so that a single mapping is never freed twice.
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    bool loaded() const { return module_ != nullptr && image_.valid(); }

    // Walks the import descriptors from the import directory's RVA, one descriptor at a time. It
    // stops when there is no directory (RVA 0), when a read fails, or at a descriptor whose Name
    // is 0. It returns each DLL name as spelled in the file.
    std::vector<std::string> Imports() const {
        std::vector<std::string> names;
        const IMAGE_DATA_DIRECTORY dir = image_.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        IMAGE_IMPORT_DESCRIPTOR d{};
        for (DWORD at = dir.VirtualAddress;
             dir.VirtualAddress != 0 && image_.Read(at, &d, sizeof d) && d.Name != 0;
             at += sizeof d) {
            names.push_back(Name(d.Name));
        }
        return names;
    }

    // AddressOfNames points to an array of 4-byte name RVAs, so entry i is read at 4 * i. Only
    // named exports are listed. An unreadable entry fails the test and returns the names read so
    // far.
    std::vector<std::string> Exports() const {
        std::vector<std::string> names;
        IMAGE_EXPORT_DIRECTORY exports{};
        if (!image_.ExportDirectory(exports)) {
            return names;
        }
        for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
            DWORD nameRva = 0;
            if (!image_.Read(exports.AddressOfNames + 4 * i, &nameRva, sizeof nameRva)) {
                ADD_FAILURE() << "export name " << i << " unreadable";
                break;
            }
            names.push_back(Name(nameRva));
        }
        return names;
    }

    // NumberOfFunctions counts every slot of the address table, including exports that have only
    // an ordinal. The test compares it with 2 to catch exports that Exports() cannot see.
    DWORD ExportCount() const {
        IMAGE_EXPORT_DIRECTORY exports{};
        return image_.ExportDirectory(exports) ? exports.NumberOfFunctions : 0;
    }

private:
    // Reads the name one byte at a time until a zero byte or a failed read. The 256-byte cap keeps
    // a bad RVA from reading without end.
    std::string Name(DWORD rva) const {
        std::string name;
        char c = 0;
        while (name.size() < 256 && image_.Read(rva + static_cast<DWORD>(name.size()), &c, 1) &&
               c != '\0') {
            name.push_back(c);
        }
        return name;
    }

    HMODULE module_;
    ravelstone::detour::PeImage image_;
};

class PluginBinary : public ::testing::TestWithParam<const char*> {};

TEST_P(PluginBinary, ImportsOnlySystemDlls) {
    MappedImage image(BinDir() + GetParam());
    ASSERT_TRUE(image.loaded()) << GetParam() << ": " << GetLastError();
    const auto imports = image.Imports();
    EXPECT_FALSE(imports.empty());
    for (const auto& name : imports) {
        EXPECT_TRUE(kSystemDlls.count(Lower(name)) == 1) << GetParam() << " imports " << name;
    }
}

// The names are sorted before the comparison because the expected list is already in byte order:
// 'L' sorts before 'Q'.
TEST_P(PluginBinary, ExportsExactlyTheTwoEntryPoints) {
    MappedImage image(BinDir() + GetParam());
    ASSERT_TRUE(image.loaded()) << GetParam() << ": " << GetLastError();
    auto exports = image.Exports();
    std::sort(exports.begin(), exports.end());
    const std::vector<std::string> expected = {"SKSEPlugin_Load", "SKSEPlugin_Query"};
    EXPECT_EQ(exports, expected);
    EXPECT_EQ(image.ExportCount(), 2u) << "exports by ordinal only";
}

// The version resource that the file's properties and mod managers show.
std::string VersionString(const std::vector<char>& info, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    // Only the one translation block in the path is queried. An absent or empty value becomes the
    // text "<missing>", so the EXPECT_EQ failure shows what is missing.
    if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0) {
        return "<missing>";
    }
    return static_cast<const char*>(value);
}

TEST_P(PluginBinary, CarriesTheProjectVersion) {
    const std::string path = BinDir() + GetParam();
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_NE(size, 0u) << GetParam() << ": no version resource, error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    std::string name = GetParam();
    // The product name is the file name up to its first dot.
    name = name.substr(0, name.find('.'));
    EXPECT_EQ(VersionString(info, "ProductName"), name);
    EXPECT_EQ(VersionString(info, "OriginalFilename"), std::string(GetParam()));
    EXPECT_EQ(VersionString(info, "FileVersion"), RS_VERSION);
    EXPECT_EQ(VersionString(info, "ProductVersion"), RS_VERSION);
    EXPECT_NE(VersionString(info, "FileDescription").find(name), std::string::npos);

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // A fixed file version with MS word 0x00010002 and LS word 0x00030000 yields "1.2.3". The low
    // word of dwFileVersionLS is not compared.
    const unsigned major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);
    const unsigned patch = HIWORD(fixed->dwFileVersionLS);
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch),
              RS_VERSION);
}

// Names each instance after its DLL, cut at the first dot, so every test name carries the plug-in
// it checked.
INSTANTIATE_TEST_SUITE_P(Shipped, PluginBinary, ::testing::ValuesIn(kShippedDlls),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
