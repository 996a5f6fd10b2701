// Images are read as they are mapped, through the guarded reads: the version resource straight
// from the image's resource directory (the system's version functions open and map the file
// again and allocate), the image size from its header.
#include "ravelstone/crash/module_table.h"

#include <cstring>

#include <windows.h>

#include <psapi.h>

#include "ravelstone/crash/memory_peek.h"

namespace ravelstone {
namespace {

ModuleTable g_table;

constexpr WORD kVersionType = 16; // RT_VERSION
constexpr DWORD kSubdirectory = 0x80000000;
// "VS_VERSION_INFO": three words, the 16-character key, padding to 4 bytes; then the fixed part.
constexpr std::uintptr_t kFixedInfoOffset = 40;
// Far more resource types than any image has; a damaged directory must not keep the report.
constexpr WORD kMaxTypes = 4096;

// The image's headers, checked for the 32-bit shape.
bool ReadHeaders(std::uintptr_t base, IMAGE_NT_HEADERS32& headers) {
    IMAGE_DOS_HEADER dos;
    return Peek(base, dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
           Peek(base + static_cast<std::uint32_t>(dos.e_lfanew), headers) &&
           headers.Signature == IMAGE_NT_SIGNATURE &&
           headers.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
}

// A directory's entry: the first one, or the one with the given id.
bool FindEntry(std::uintptr_t directory, bool anyEntry, WORD id,
               IMAGE_RESOURCE_DIRECTORY_ENTRY& found) {
    IMAGE_RESOURCE_DIRECTORY header;
    if (!Peek(directory, header)) {
        return false;
    }
    const unsigned named = header.NumberOfNamedEntries;
    const unsigned total = named + header.NumberOfIdEntries;
    const std::uintptr_t entries = directory + sizeof header;
    if (anyEntry) {
        return total > 0 && Peek(entries, found);
    }
    // Id entries follow the named ones.
    for (unsigned i = named; i < total && i < kMaxTypes; ++i) {
        if (!Peek(entries + i * sizeof found, found)) {
            return false;
        }
        if ((found.Name & kSubdirectory) == 0 && found.Name == id) {
            return true;
        }
    }
    return false;
}

} // namespace

const ModuleTable& ListProcessModules() {
    g_table.count = 0;
    g_table.listError = 0;
    static HMODULE handles[ModuleTable::kMaxModules];
    DWORD bytes = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), handles, sizeof handles, &bytes)) {
        g_table.listError = GetLastError();
        return g_table;
    }
    const std::size_t listed = bytes / sizeof(HMODULE);
    for (std::size_t i = 0; i < listed && i < ModuleTable::kMaxModules; ++i) {
        const auto base = reinterpret_cast<std::uintptr_t>(handles[i]);
        IMAGE_NT_HEADERS32 headers;
        if (!ReadHeaders(base, headers)) {
            continue;
        }
        // Sorted as it goes: a module list comes nearly sorted, and has at most a thousand.
        std::size_t at = g_table.count++;
        for (; at > 0 && g_table.spans[at - 1].base > base; --at) {
            g_table.spans[at] = g_table.spans[at - 1];
        }
        g_table.spans[at] = {base, base + headers.OptionalHeader.SizeOfImage};
    }
    return g_table;
}

const ModuleSpan* ModuleHolding(const ModuleTable& table, std::uintptr_t address) {
    std::size_t low = 0, high = table.count;
    while (low < high) { // the first module whose base lies above address
        const std::size_t middle = low + (high - low) / 2;
        if (table.spans[middle].base <= address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0 || address >= table.spans[low - 1].end) {
        return nullptr;
    }
    return &table.spans[low - 1];
}

void ModuleFileName(std::uintptr_t base, char* out, std::size_t size) {
    char path[MAX_PATH];
    const DWORD length =
        GetModuleFileNameA(reinterpret_cast<HMODULE>(base), path, static_cast<DWORD>(sizeof path));
    if (length == 0 || length >= sizeof path) {
        std::strncpy(out, "?", size);
    } else {
        const char* name = path;
        for (const char* at = path; *at != '\0'; ++at) {
            if (*at == '\\' || *at == '/') {
                name = at + 1;
            }
        }
        std::strncpy(out, name, size);
    }
    out[size - 1] = '\0';
}

bool ModuleFileVersion(const ModuleSpan& module, unsigned (&version)[4]) {
    IMAGE_NT_HEADERS32 headers;
    if (!ReadHeaders(module.base, headers) ||
        headers.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE) {
        return false;
    }
    const std::uintptr_t size = module.end - module.base;
    const DWORD resources =
        headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
    if (resources == 0 || resources >= size) {
        return false;
    }
    // Type, then name, then language: each level's offset counts from the resource directory.
    const std::uintptr_t root = module.base + resources;
    IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
    if (!FindEntry(root, false, kVersionType, entry)) {
        return false;
    }
    for (int level = 0; level < 2; ++level) {
        if ((entry.OffsetToData & kSubdirectory) == 0 ||
            !FindEntry(root + (entry.OffsetToData & ~kSubdirectory), true, 0, entry)) {
            return false;
        }
    }
    IMAGE_RESOURCE_DATA_ENTRY data;
    VS_FIXEDFILEINFO fixed;
    if ((entry.OffsetToData & kSubdirectory) != 0 || !Peek(root + entry.OffsetToData, data) ||
        data.OffsetToData >= size || data.Size < kFixedInfoOffset + sizeof fixed ||
        !Peek(module.base + data.OffsetToData + kFixedInfoOffset, fixed) ||
        fixed.dwSignature != VS_FFI_SIGNATURE) {
        return false;
    }
    version[0] = HIWORD(fixed.dwFileVersionMS);
    version[1] = LOWORD(fixed.dwFileVersionMS);
    version[2] = HIWORD(fixed.dwFileVersionLS);
    version[3] = LOWORD(fixed.dwFileVersionLS);
    return true;
}

} // namespace ravelstone
