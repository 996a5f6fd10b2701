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
