// What a crash leaves behind: the log's lines and the minidump's header and exception stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crashtest {

inline constexpr char kLogPath[] = "data/skse/plugins/Ravelstone.log";
inline constexpr char kDumpPath[] = "data/skse/plugins/Ravelstone.dmp";
inline constexpr char kIniPath[] = "data\\skse\\plugins\\Ravelstone.ini";

// The log's lines with each "[time stamp]" removed (its shape checked); other lines unchanged.
std::vector<std::string> LogLines();

// The report's last sections, their header lines in order.
inline constexpr const char* kSectionHeaders[] = {
    "ERROR: Registers:", "ERROR: Stack (words from ESP that point at something):",
    "ERROR: Modules:"};

// A report's lines up to its last sections, which tests of the earlier lines leave aside.
inline std::vector<std::string> BeforeLastSections(const std::vector<std::string>& lines) {
    std::vector<std::string> before;
    for (const auto& line : lines) {
        if (line == kSectionHeaders[0]) {
            break;
        }
        before.push_back(line);
    }
    return before;
}

// Writes the "Exception" section with the given body into the INI beside the program.
void WriteExceptionSettings(const std::string& keys);

struct Minidump {
    std::uint64_t type;            // the header's flags: the dump type it was written with
    std::uint32_t exceptionThread; // the exception stream's thread id
    std::uint32_t exceptionCode;   // and its exception code
    bool hasFullMemory;            // a 64-bit memory list (the whole memory)
    std::uint64_t size;
};
// The dump at kDumpPath, or nothing when it is missing or not a minidump.
std::optional<Minidump> ReadMinidump();

} // namespace crashtest
