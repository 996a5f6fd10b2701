/*
 * File helpers for scenario tests that read back plug-in logs and write INI files, all by path
 * relative to the scenario folder or through ExeDir. ReadLogWithoutTimeStamps builds on ReadLines,
 * stripping a bracketed stamp per line.
 */
#include "testhost/text_file.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <windows.h>

namespace testhost {

std::vector<std::string> ReadLogWithoutTimeStamps(const std::string& path) {
    // A stamp is a leading bracket holding eight or more non-']' characters; the group keeps all
    // that follows. Example: "[0123456789]ERROR: x" becomes "ERROR: x", while "[short]x" stays
    // whole.
    static const std::regex stamp(R"(^\[[^\]]{8,}\](.*)$)");
    std::vector<std::string> lines;
    for (const auto& line : ReadLines(path)) {
        std::smatch m;
        lines.push_back(std::regex_match(line, m, stamp) ? m[1].str() : line);
    }
    return lines;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    // Read in binary so "\r\n" line ends arrive intact and the trailing '\r' is removed by hand. A
    // file that cannot be opened yields no lines, and a last line without a newline is still kept.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    const std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path());
    }
    // Truncates, so an existing file is replaced and not appended to.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ExeDir() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path().string();
}

} // namespace testhost
