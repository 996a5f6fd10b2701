// The INI files shipped in the release archive and the README's settings tables, against the
// plug-ins' own settings tables: every key is there, in its section, with its default (and in
// the README when it is read and what it switches), and nothing else is.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "glimmerward/settings.h"
#include "glimmerward/settings_table.h"
#include "ravelstone/core/ini.h"
#include "ravelstone/core/settings_table.h"
#include "testhost/extender.h"
#include "testhost/text_file.h"

namespace {

using ravelstone::kSettingRows;
using ravelstone::SettingRead;

// A key as a document states it; empty fields are not stated there.
struct DocumentedKey {
    // Section, key and default are compared as text; the default is "1" or "0", as FromTable
    // writes a boolean.
    std::string section;
    std::string key;
    std::string defaultValue;
    // Either "start" or "each crash", the words ReadText produces.
    std::string read;
    std::string switches;
};

// Any value other than AtStart prints as "each crash".
std::string ReadText(SettingRead read) {
    return read == SettingRead::AtStart ? "start" : "each crash";
}

// Turns a table row into the text a document would state. For example, a row with defaultValue
// true that is read AtStart becomes default "1" and read "start".
DocumentedKey FromTable(const ravelstone::SettingRow& row) {
    return {row.section, row.key, row.defaultValue ? "1" : "0", ReadText(row.read), row.switches};
}

// Keeps the table's order, so the check test can edit fixed positions such as the first, second,
// fourth and last rows.
std::vector<DocumentedKey> WholeTable() {
    std::vector<DocumentedKey> keys;
    for (const auto& row : kSettingRows) {
        keys.push_back(FromTable(row));
    }
    return keys;
}

// Differences between a document and the settings table, each named; a field the document does
// not state is not compared.
::testing::AssertionResult MatchesSettingsTable(const std::vector<DocumentedKey>& documented) {
    std::map<std::string, DocumentedKey> byKey;
    std::string differences;
    for (const auto& d : documented) {
        // A duplicated key is reported, and only its first occurrence is compared, because emplace
        // keeps the existing entry.
        if (!byKey.emplace(d.key, d).second) {
            differences += "\n  key " + d.key + " twice";
        }
    }
    std::set<std::string> tableKeys;
    for (const auto& row : kSettingRows) {
        const DocumentedKey wanted = FromTable(row);
        tableKeys.insert(wanted.key);
        const auto found = byKey.find(wanted.key);
        if (found == byKey.end()) {
            differences += "\n  missing key " + wanted.section + "/" + wanted.key;
            // Nothing more can be compared for a missing key, so its fields are skipped.
            continue;
        }
        const DocumentedKey& d = found->second;
        // A field the document leaves empty is not checked. An INI, which states only section, key
        // and default, can therefore still match a row whose read and switches are set.
        auto compare = [&](const char* field, const std::string& stated, const std::string& want) {
            if (!stated.empty() && stated != want) {
                differences += "\n  " + wanted.key + ": " + field + " \"" + stated +
                               "\", the table says \"" + want + "\"";
            }
        };
        compare("section", d.section, wanted.section);
        compare("default", d.defaultValue, wanted.defaultValue);
        compare("read at", d.read, wanted.read);
        compare("what it switches", d.switches, wanted.switches);
    }
    // Extra keys are found from the document's side, so a duplicated key that is not in the table
    // is named once per occurrence.
    for (const auto& d : documented) {
        if (tableKeys.count(d.key) == 0) {
            differences += "\n  extra key " + d.section + "/" + d.key;
        }
    }
    if (differences.empty()) {
        return ::testing::AssertionSuccess();
    }
    // Every difference goes into one message, each on its own line, so a single failure names
    // every mismatch.
    return ::testing::AssertionFailure() << differences;
}

// Only spaces are trimmed: "  Memory " becomes "Memory", and an empty or all-space cell becomes
// "".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The cells of a Markdown table line "| a | b |".
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    // Starts after the first character, taken to be the leading bar. Each later bar closes a cell,
    // so "| a | b |" gives "a" and "b", and any text after the last bar is dropped.
    std::size_t start = 1;
    for (std::size_t bar = line.find('|', start); bar != std::string::npos;
         bar = line.find('|', start)) {
        cells.push_back(Trim(line.substr(start, bar - start)));
        start = bar + 1;
    }
    return cells;
}

// The rows of the Markdown table whose header line is header, separator row skipped.
std::vector<std::vector<std::string>> TableAfter(const std::vector<std::string>& lines,
                                                 const std::string& header) {
    std::vector<std::vector<std::string>> rows;
    // The header must equal a whole line, spacing included; if it is absent or is the last line,
    // no rows are returned.
    auto at = std::find(lines.begin(), lines.end(), header);
    if (at == lines.end() || ++at == lines.end()) {
        return rows;
    }
    // The pre-increment skips the separator line under the header. Rows continue while lines start
    // with a bar, so the first blank or non-table line ends the table.
    for (++at; at != lines.end() && !at->empty() && at->front() == '|'; ++at) {
        rows.push_back(Cells(*at));
    }
    return rows;
}

// These must match the README's header lines character for character, because TableAfter compares
// whole lines.
constexpr char kRavelstoneHeader[] = "| Section | Key | Default | Read | What it switches |";
constexpr char kGlimmerwardHeader[] = "| Key | Default | Values |";

std::vector<std::string> ShippedReadme() {
    return testhost::ReadLines(testhost::BinDir() + "\\shipped\\README.md");
}

void InstallShipped(const char* name, const std::string& folder) {
    const std::string source = testhost::BinDir() + "\\shipped\\" + name;
    const std::string target = testhost::ExeDir() + folder + name;
    // Each level of data\skse\plugins is made in turn because CreateDirectoryA creates only one
    // level; its failure on an existing folder is ignored.
    CreateDirectoryA((testhost::ExeDir() + "\\data").c_str(), nullptr);
    CreateDirectoryA((testhost::ExeDir() + "\\data\\skse").c_str(), nullptr);
    CreateDirectoryA((testhost::ExeDir() + "\\data\\skse\\plugins").c_str(), nullptr);
    // FALSE lets the copy overwrite an existing target. The assertion returns only from this
    // helper, so the caller goes on even when the copy fails.
    ASSERT_TRUE(CopyFileA(source.c_str(), target.c_str(), FALSE))
        << source << " -> " << target << ": error " << GetLastError();
}

// Splits a double-NUL-terminated list of strings.
std::vector<std::string> SplitList(const char* list) {
    std::vector<std::string> items;
    // Each step skips the item just read plus its NUL; the empty string at the end stops the loop,
    // so a buffer that starts with NUL gives no items.
    for (const char* p = list; *p != '\0'; p += items.back().size() + 1) {
        items.emplace_back(p);
    }
    return items;
}

std::vector<std::string> SectionLines(const std::string& path, const char* section) {
    // Static, so the 32 KB buffer is not on the stack. SplitList copies the strings out before the
    // next call reuses it.
    static char buffer[32768];
    GetPrivateProfileSectionA(section, buffer, sizeof buffer, path.c_str());
    return SplitList(buffer);
}

// The comparison itself fails on each kind of difference a document can have.
TEST(SettingsTableCheck, NamesAMissingAnExtraAndAWrongKey) {
    // The untouched table must match itself first, or the failing cases below would prove nothing.
    ASSERT_TRUE(MatchesSettingsTable(WholeTable()));
    const struct {
        const char* change;
        void (*apply)(std::vector<DocumentedKey>&);
        const char* named;
    } cases[] = {
        {"a key left out", [](auto& keys) { keys.erase(keys.begin() + 3); },
         "missing key Memory/FormHeapAllocateFromLargerSpace"},
        {"a key added",
         [](auto& keys) {
             // As a key absent from the table it is reported as extra, and its fields are never
             // compared.
             keys.push_back({"Memory", "FasterUnloading", "1", "start", "x"});
         },
         "extra key Memory/FasterUnloading"},
        {"a default flipped", [](auto& keys) { keys[1].defaultValue = "0"; },
         "FasterLoading: default \"0\""},
        {"a crash key read at start", [](auto& keys) { keys.back().read = "start"; },
         "ReportToWindows: read at \"start\""},
        {"a key in another section", [](auto& keys) { keys[0].section = "Memory"; },
         "UseShaderCache: section \"Memory\""},
    };
    for (const auto& c : cases) {
        std::vector<DocumentedKey> keys = WholeTable();
        c.apply(keys);
        const ::testing::AssertionResult result = MatchesSettingsTable(keys);
        EXPECT_FALSE(result) << c.change;
        EXPECT_NE(std::string(result.message()).find(c.named), std::string::npos)
            << c.change << ":" << result.message();
    }
}

TEST(ShippedIni, RavelstoneCarriesEveryKeyOfTheTableWithItsDefault) {
    InstallShipped("Ravelstone.ini", "\\data\\skse\\plugins\\");
    const std::string path = testhost::ExeDir() + "\\data\\skse\\plugins\\Ravelstone.ini";
    std::vector<DocumentedKey> shipped;
    static char names[4096];
    // Section names come back as a double-NUL-terminated list, the form SplitList expects.
    GetPrivateProfileSectionNamesA(names, sizeof names, path.c_str());
    for (const auto& section : SplitList(names)) {
        for (const auto& line : SectionLines(path, section.c_str())) {
            // A line without '=' keeps the whole line as its key and an empty default, so no
            // default is compared. Read and switches stay empty because an INI does not state
            // them.
            const auto equals = line.find('=');
            shipped.push_back({section, line.substr(0, equals),
                               equals == std::string::npos ? "" : line.substr(equals + 1), "", ""});
        }
    }
    EXPECT_TRUE(MatchesSettingsTable(shipped)) << path;
    for (const auto& row : kSettingRows) {
        // Through the plug-in's reader, asked with the opposite default: only a key present
        // with the table's value gives it.
        EXPECT_EQ(ravelstone::ReadIniFlag(row.section, row.key, !row.defaultValue),
                  row.defaultValue)
            << row.section << "/" << row.key;
    }
}

TEST(ShippedIni, ReadmeSettingsTableIsTheTable) {
    const auto rows = TableAfter(ShippedReadme(), kRavelstoneHeader);
    ASSERT_FALSE(rows.empty()) << "no table headed " << kRavelstoneHeader;
    std::vector<DocumentedKey> documented;
    for (const auto& cells : rows) {
        ASSERT_EQ(cells.size(), 5u) << ::testing::PrintToString(cells);
        documented.push_back({cells[0], cells[1], cells[2], cells[3], cells[4]});
    }
    EXPECT_TRUE(MatchesSettingsTable(documented));
}

TEST(ShippedIni, GlimmerwardCarriesOnlyFollowersWithItsDefault) {
    // The folder is named SKSE\Plugins here; on Windows it resolves to the data\skse\plugins
    // folder that InstallShipped creates, because path case is ignored.
    InstallShipped("Glimmerward.ini", "\\data\\SKSE\\Plugins\\");
    const std::string path = testhost::ExeDir() + "\\data\\SKSE\\Plugins\\Glimmerward.ini";
    const auto lines = SectionLines(path, kOnlyFollowersSetting.section);
    const std::string key = kOnlyFollowersSetting.key;
    const std::string value = std::to_string(kOnlyFollowersSetting.defaultValue);
    // The reader's own rules over every line that reaches it: exactly one valid key, with the
    // table's default.
    std::string lowered = key;
    // The expected map uses the lowered key, the form in which ParseLines is expected to store it.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto parsed = GlimmerwardSettings::ParseLines(lines);
    EXPECT_EQ(parsed, (std::unordered_map<std::string, std::int32_t>{
                          {lowered, kOnlyFollowersSetting.defaultValue}}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), key + "=" + value), lines.end())
        << "the key is written out, not left to the reader's default";
    GlimmerwardSettings settings;
    // A default-built settings object must also report the table's default for the key.
    EXPECT_EQ(settings.GetInt(key), kOnlyFollowersSetting.defaultValue);
}

TEST(ShippedIni, ReadmeGlimmerwardTableIsTheRow) {
    const auto readme = ShippedReadme();
    // The README must name the INI file and the section on one line, with the section written as
    // `[Section]` in backticks.
    const std::string section = std::string("section `[") + kOnlyFollowersSetting.section + "]`";
    EXPECT_TRUE(std::any_of(readme.begin(), readme.end(),
                            [&](const std::string& line) {
                                return line.find("Glimmerward.ini") != std::string::npos &&
                                       line.find(section) != std::string::npos;
                            }))
        << "the README names " << section;
    const auto rows = TableAfter(readme, kGlimmerwardHeader);
    // The table must hold exactly this one row, with key, default and values, and nothing more.
    const std::vector<std::vector<std::string>> expected = {
        {kOnlyFollowersSetting.key, std::to_string(kOnlyFollowersSetting.defaultValue),
         kOnlyFollowersSetting.values}};
    EXPECT_EQ(rows, expected);
}

} // namespace
