// A folder of DDS files as Windows code sees it: every *.dds below it, and a whole file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testtexture {

// Paths relative to the folder of every file below it whose name ends in ".dds" (any case),
// sorted; empty when the folder cannot be read.
std::vector<std::string> FindDdsFiles(const std::string& folder);

// The file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

} // namespace testtexture
