/*
 * Reads a loaded 32-bit module's headers in memory to find its executable sections, the functions
 * it exports from them, and copies of their bytes. ReadModuleCode builds the ModuleCode that
 * InCode, ExportedFunctions and CopyCode then take, so the section list is read once and shared.
 * The header reads do no bounds checks.
 */
#include "tests/detour/module_code.h"

#include <cstdio>

namespace detourtest {
namespace {

// e_lfanew is the offset of the NT headers from the module base.
const IMAGE_NT_HEADERS32* NtHeaders(HMODULE module) {
    const auto base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

} // namespace

ModuleCode ReadModuleCode(const char* name, HMODULE module) {
    ModuleCode code{name, module, {}};
    const IMAGE_NT_HEADERS32* nt = NtHeaders(module);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    // The ranges use Misc.VirtualSize, the section's size in memory, so they cover the whole
    // mapped section.
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0) {
            code.ranges.push_back(
                {reinterpret_cast<std::uintptr_t>(module) + section->VirtualAddress,
                 section->Misc.VirtualSize});
        }
    }
    return code;
}

bool InCode(const ModuleCode& code, std::uintptr_t address) {
    for (const CodeRange& r : code.ranges) {
        if (address >= r.start && address - r.start < r.size) {
            return true;
        }
    }
    return false;
}

std::vector<ExportedFunction> ExportedFunctions(const ModuleCode& code) {
    const auto base = reinterpret_cast<std::uintptr_t>(code.module);
    const IMAGE_DATA_DIRECTORY directory =
        NtHeaders(code.module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.Size == 0) {
        return {};
    }
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* nameOrdinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    // Indexed by position in the function table. The name table reaches those positions through
    // nameOrdinals, and when two names share a position the first one wins.
    std::vector<std::string> nameOf(exports->NumberOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (nameOrdinals[i] < nameOf.size() && nameOf[nameOrdinals[i]].empty()) {
            nameOf[nameOrdinals[i]] = reinterpret_cast<const char*>(base + names[i]);
        }
    }
    std::vector<ExportedFunction> result;
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
        const DWORD rva = functions[i];
        // Under the PE format, an RVA inside the export directory points at a forwarder string,
        // not code.
        const bool forwarder =
            rva >= directory.VirtualAddress && rva - directory.VirtualAddress < directory.Size;
        // Zero entries, forwarders, and exports outside the executable sections, such as data, all
        // get no entry.
        if (rva == 0 || forwarder || !InCode(code, base + rva)) {
            continue;
        }
        if (nameOf[i].empty()) {
            char ordinal[16];
            // An unnamed export is named by its ordinal, Base plus index. For example, Base 1 and
            // index 4 give "#5".
            std::snprintf(ordinal, sizeof ordinal, "#%lu", exports->Base + i);
            nameOf[i] = ordinal;
        }
        result.push_back({nameOf[i], base + rva});
    }
    return result;
}

std::vector<std::vector<std::uint8_t>> CopyCode(const ModuleCode& code) {
    std::vector<std::vector<std::uint8_t>> copies;
    for (const CodeRange& r : code.ranges) {
        const auto* start = reinterpret_cast<const std::uint8_t*>(r.start);
        copies.emplace_back(start, start + r.size);
    }
    return copies;
}

} // namespace detourtest
