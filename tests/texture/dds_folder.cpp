/*
 * Lists every DDS file under a folder by walking it recursively with the Win32 find functions, and
 * reads a whole file into memory. The paths are relative to the root and sorted.
 */
#include "tests/texture/dds_folder.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace testtexture {
namespace {

void FindBelow(const std::string& folder, const std::string& relative,
               std::vector<std::string>* found) {
    WIN32_FIND_DATAA entry;
    // An empty relative path means the root folder itself.
    const std::string base = relative.empty() ? folder : folder + "\\" + relative;
    HANDLE search = FindFirstFileA((base + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string name = entry.cFileName;
        // The self and parent entries are skipped, or the walk would never end.
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = relative.empty() ? name : relative + "\\" + name;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            FindBelow(folder, path, found);
        } else if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".dds") == 0) {
            found->push_back(path);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

} // namespace

std::vector<std::string> FindDdsFiles(const std::string& folder) {
    std::vector<std::string> found;
    FindBelow(folder, "", &found);
    // Sorting makes the list independent of the file system's enumeration order.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        // Reads in 64 KiB chunks until fread returns 0, at end of file or on error.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        std::fclose(f);
    }
    return bytes;
}

} // namespace testtexture
