// The INI files shipped in the release archive, read by the plug-ins' own readers in the
// stand-in game: every documented key is there, in its section, with its documented default,
// and nothing else is.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "glimmerward/settings.h"
#include "ravelstone/core/ini.h"
#include "testhost/extender.h"
#include "testhost/text_file.h"

namespace {

struct DocumentedKey {
    const char* section;
    const char* key;
    bool defaultValue;
};

// The keys and defaults the README documents for Ravelstone.ini.
const DocumentedKey kRavelstoneKeys[] = {
    {"Optimize", "UseShaderCache", false},
    {"Optimize", "FasterLoading", true},
    {"Memory", "RecordFormHeapAllocateFailed", false},
    {"Memory", "FormHeapAllocateFromLargerSpace", false},
    {"Memory", "FixInfiniteLoad", true},
    {"Memory", "ReplaceDefaultHavokHeap", true},
    {"Memory", "doNotReleaseHavokResource", false},
    {"Camera", "fix3rdPersonCameraScale", true},
    {"Exception", "MiniDumpWithFullMemory", false},
    {"Exception", "AutoSaveGame", true},
    {"Exception", "ReportToWindows", false},
};

void InstallShipped(const char* name, const std::string& folder) {
    const std::string source = testhost::BinDir() + "\\shipped\\" + name;
    const std::string target = testhost::ExeDir() + folder + name;
    CreateDirectoryA((testhost::ExeDir() + "\\data").c_str(), nullptr);
    CreateDirectoryA((testhost::ExeDir() + "\\data\\skse").c_str(), nullptr);
    CreateDirectoryA((testhost::ExeDir() + "\\data\\skse\\plugins").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(source.c_str(), target.c_str(), FALSE))
        << source << " -> " << target << ": error " << GetLastError();
}

// Splits a double-NUL-terminated list of strings.
std::vector<std::string> SplitList(const char* list) {
    std::vector<std::string> items;
    for (const char* p = list; *p != '\0'; p += items.back().size() + 1) {
        items.emplace_back(p);
    }
    return items;
}

std::vector<std::string> SectionLines(const std::string& path, const char* section) {
    static char buffer[32768];
    GetPrivateProfileSectionA(section, buffer, sizeof buffer, path.c_str());
    return SplitList(buffer);
}

TEST(ShippedIni, RavelstoneCarriesEveryKeyWithItsDefault) {
    InstallShipped("Ravelstone.ini", "\\data\\skse\\plugins\\");
    const std::string path = testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini";
    std::map<std::string, std::set<std::string>> documented;
    for (const auto& k : kRavelstoneKeys) {
        // Asked with the opposite default: only a key present with the documented value gives it.
        EXPECT_EQ(ravelstone::ReadIniFlag(k.section, k.key, !k.defaultValue), k.defaultValue)
            << k.section << "/" << k.key;
        documented[k.section].insert(k.key);
    }
    static char names[4096];
    GetPrivateProfileSectionNamesA(names, sizeof names, path.c_str());
    const auto sections = SplitList(names);
    EXPECT_EQ(std::set<std::string>(sections.begin(), sections.end()),
              (std::set<std::string>{"Optimize", "Memory", "Camera", "Exception"}));
    for (const auto& [section, keys] : documented) {
        std::set<std::string> found;
        for (const auto& line : SectionLines(path, section.c_str())) {
            found.insert(line.substr(0, line.find('=')));
        }
        EXPECT_EQ(found, keys) << "keys of [" << section << "]";
    }
}

TEST(ShippedIni, GlimmerwardCarriesOnlyFollowersWithItsDefault) {
    InstallShipped("Glimmerward.ini", "\\data\\SKSE\\Plugins\\");
    const std::string path = testhost::ExeDir() + "\\data\\SKSE\\Plugins\\Glimmerward.ini";
    const auto lines = SectionLines(path, "GeneralSettings");
    // The reader's own rules over every line that reaches it: exactly one valid key, value 1.
    const auto parsed = GlimmerwardSettings::ParseLines(lines);
    EXPECT_EQ(parsed, (std::unordered_map<std::string, std::int32_t>{{"onlyfollowers", 1}}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OnlyFollowers=1"), lines.end())
        << "the key is written out, not left to the reader's default";
    GlimmerwardSettings settings;
    EXPECT_EQ(settings.GetInt("OnlyFollowers"), 1);
}

} // namespace
