/*
 * Reads what a crash leaves on disk: the log without time stamps, and the minidump's dump type,
 * exception thread and code. It also reports whether any stream is a 64-bit memory list.
 */
#include "tests/crash/report_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "testhost/text_file.h"

namespace crashtest {
namespace {

// Copies a T only when it lies wholly inside file. at is checked first so that size minus at
// cannot wrap. For a 10-byte file, a 4-byte read at 8 returns false.
template <class T> bool ReadAt(const std::vector<char>& file, std::size_t at, T& out) {
    if (at > file.size() || file.size() - at < sizeof out) {
        return false;
    }
    std::memcpy(&out, file.data() + at, sizeof out);
    return true;
}

constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kMemory64ListStream = 9;

} // namespace

std::vector<std::string> LogLines() {
    return testhost::ReadLogWithoutTimeStamps(kLogPath);
}

void WriteExceptionSettings(const std::string& keys) {
    testhost::WriteTextFile(testhost::ExeDir() + "\\" + kIniPath, "[Exception]\n" + keys);
}

std::optional<Minidump> ReadMinidump() {
    std::ifstream in(kDumpPath, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::uint32_t signature = 0, streams = 0, directory = 0;
    Minidump dump{};
    // A missing file reads as no bytes, so the signature read fails and nothing is returned.
    if (!ReadAt(file, 0, signature) || signature != 0x504D444D /* "MDMP" */ ||
        !ReadAt(file, 8, streams) || !ReadAt(file, 12, directory) || !ReadAt(file, 24, dump.type)) {
        return std::nullopt;
    }
    dump.size = file.size();
    for (std::uint32_t i = 0; i < streams; ++i) {
        std::uint32_t type = 0, rva = 0;
        // Directory entries are 12 bytes each: the stream type first, its offset at +8.
        if (!ReadAt(file, directory + 12 * i, type) || !ReadAt(file, directory + 12 * i + 8, rva)) {
            return std::nullopt;
        }
        if (type == kExceptionStream) {
            // Thread id, alignment, then the exception record: its code first.
            if (!ReadAt(file, rva, dump.exceptionThread) ||
                !ReadAt(file, rva + 8, dump.exceptionCode)) {
                return std::nullopt;
            }
        }
        dump.hasFullMemory = dump.hasFullMemory || type == kMemory64ListStream;
    }
    return dump;
}

} // namespace crashtest
