/*
 * Builds a crash at the game's planted-values site whose six registers and first seven stack words
 * hold chosen values, and records beforehand what the report must say of each. PlantData must run
 * first: it fills the data page and class tables that Values takes addresses and texts from. Code
 * turns that same table into bytes ending in a faulting store. CrashWithPlantedValues plants them,
 * writes the expected readings, the EIP line and the module list, optionally makes the page query
 * lie, and jumps in.
 */
#include "tests/crash/planted_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <psapi.h>

#include "testhost/game_range.h"
#include "testhost/import_patch.h"
#include "tests/crash/child_cases.h"
#include "tests/crash/msvc_object.h"

namespace crashtest {
namespace {

// In the program's image, as a compiler's tables are.
PlantedClass g_actor, g_cell, g_unreadableLocator, g_wrongSignature, g_undecoratedName;

// Objects and texts live on a page of their own, outside every module, so that the report names
// them by what they are alone.
struct DataPage {
    // Each object's first word is the table address of the matching global PlantedClass, so the
    // class information lies in the image while the objects do not.
    PlantedObject actor, cell, unreadableLocator, wrongSignature, undecoratedName;
    char mesh[64];
    char longText[128];
    char shortText[4];
};
// Set by PlantData; Values reads through it, so Values must only be called after PlantData.
DataPage* g_data = nullptr;
// A committed page with no access; LyingVirtualQuery matches on this base.
std::uintptr_t g_unreadablePage = 0;
std::uintptr_t g_reservedPage = 0; // reserved, never committed: nothing is there

// Lowercase and unpadded: 0x1234 gives "0x1234", not "0x00001234".
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// The file name after the last backslash, a plus sign and the offset from the module base. An
// address 0x1234 past the base gives "name+0x1234". A path without a backslash is used whole.
std::string InModule(const void* address, HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    const char* name = std::strrchr(path, '\\');
    return std::string(name != nullptr ? name + 1 : path) + "+" +
           Hex(AddressOf(address) - AddressOf(module));
}

struct Planted {
    const char* where;
    std::uint32_t value;
    std::string reading;
};

// Every value the report must read, and what it must say: one table.
std::vector<Planted> Values() {
    // Loaded only for the address of its FaultAtEntry export, whose expected reading names that
    // module and offset.
    const HMODULE plugin = LoadLibraryA(kCrashPlugin);
    const void* pluginCode = reinterpret_cast<const void*>(GetProcAddress(plugin, "FaultAtEntry"));
    const void* ownCode = reinterpret_cast<const void*>(&CrashWithPlantedValues);
    // An empty reading means the report must print nothing for that value.
    return {
        {"EAX", AddressOf(&g_data->actor), "class GameActor"},
        {"EBX", AddressOf(g_data->mesh), "\"meshes\\actors\\dragon\\dragon.nif\""},
        {"ECX", AddressOf(ownCode), InModule(ownCode, GetModuleHandleW(nullptr))},
        {"EDX", AddressOf(pluginCode), InModule(pluginCode, plugin)},
        {"ESI", 0xDEADBEEF, ""},
        {"EDI", static_cast<std::uint32_t>(g_reservedPage + 0x10), ""},
        {"ESP+0x000", AddressOf(&g_data->cell), "class world::Cell"},
        {"ESP+0x004", AddressOf(g_data->longText),
         "\"" + std::string(g_data->longText, 80) + "\"..."},
        {"ESP+0x008", AddressOf(g_data->shortText), ""},
        {"ESP+0x00c", AddressOf(&g_data->unreadableLocator), ""},
        {"ESP+0x010", AddressOf(&g_data->wrongSignature), ""},
        {"ESP+0x014", AddressOf(&g_data->undecoratedName), ""},
        {"ESP+0x018", static_cast<std::uint32_t>(g_unreadablePage), ""},
    };
}

void PlantData() {
    g_data = static_cast<DataPage*>(
        VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    g_unreadablePage = reinterpret_cast<std::uintptr_t>(
        VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    g_reservedPage = reinterpret_cast<std::uintptr_t>(
        VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_READWRITE));

    PlantClass(g_actor, ".?AVGameActor@@");
    PlantClass(g_cell, ".?AVCell@world@@");
    // Its locator word points at the no-access page. The next two keep a readable locator but
    // carry signature 1 or a name without the decorated form.
    PlantClass(g_unreadableLocator, ".?AVHidden@@", 0,
               static_cast<std::uint32_t>(g_unreadablePage));
    PlantClass(g_wrongSignature, ".?AVSixtyFour@@", 1);
    PlantClass(g_undecoratedName, "GameActor");
    g_data->actor = ObjectOf(g_actor);
    g_data->cell = ObjectOf(g_cell);
    g_data->unreadableLocator = ObjectOf(g_unreadableLocator);
    g_data->wrongSignature = ObjectOf(g_wrongSignature);
    g_data->undecoratedName = ObjectOf(g_undecoratedName);
    std::strcpy(g_data->mesh, "meshes\\actors\\dragon\\dragon.nif");
    // Writes 127 letters cycling a to z, so index 26 is 'a' again. The last byte keeps the zero of
    // the freshly committed page. Values expects only the first 80 letters, followed by "...".
    for (std::size_t i = 0; i + 1 < sizeof g_data->longText; ++i) {
        g_data->longText[i] = static_cast<char>('a' + i % 26);
    }
    std::strcpy(g_data->shortText, "abc");
}

// push each stack word (the last first), mov each register, then mov dword [0x10], 0xDEADBEEF.
std::vector<std::uint8_t> Code(const std::vector<Planted>& values, std::uintptr_t& faultAt) {
    // Registers are loaded in this table's order, each by its one opcode byte followed by the
    // 32-bit value.
    const struct {
        const char* name;
        std::uint8_t move;
    } kMoves[] = {{"EAX", 0xB8}, {"EBX", 0xBB}, {"ECX", 0xB9},
                  {"EDX", 0xBA}, {"ESI", 0xBE}, {"EDI", 0xBF}};
    std::vector<std::uint8_t> code;
    // Appends the value lowest byte first: 0x00CAC241 becomes 41 C2 CA 00.
    const auto imm = [&code](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            code.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    // Walks from the last stack word back, so ESP+0x000 is pushed last and ends at the stack top.
    // Register entries are skipped.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (std::strncmp(it->where, "ESP+", 4) == 0) {
            code.push_back(0x68);
            imm(it->value);
        }
    }
    for (const auto& move : kMoves) {
        for (const Planted& planted : values) {
            if (std::strcmp(planted.where, move.name) == 0) {
                code.push_back(move.move);
                imm(planted.value);
            }
        }
    }
    // The faulting store comes last, so its address is the site plus every byte before it. Seven
    // 5-byte pushes and six 5-byte moves make 65 bytes, giving 0x00CAC241.
    faultAt = kGamePlantedValuesSite + code.size();
    code.insert(code.end(), {0xC7, 0x05, 0x10, 0x00, 0x00, 0x00});
    imm(0xDEADBEEF);
    return code;
}

// Writes decimal base, decimal size, version or "-", and file name, one line per module in the
// system's order. If the file cannot be opened, nothing is written.
void WriteModules() {
    HMODULE modules[1024];
    DWORD bytes = 0;
    K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes);
    std::FILE* out = std::fopen(kChildModulesFile, "w");
    for (DWORD i = 0; out != nullptr && i < bytes / sizeof(HMODULE); ++i) {
        MODULEINFO info{};
        K32GetModuleInformation(GetCurrentProcess(), modules[i], &info, sizeof info);
        char path[MAX_PATH] = {};
        GetModuleFileNameA(modules[i], path, MAX_PATH);
        std::string version = "-";
        DWORD ignored = 0;
        // A size of 0 means there is no version resource; the block stays empty and the version
        // stays "-".
        std::vector<char> block(GetFileVersionInfoSizeA(path, &ignored));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (!block.empty() && GetFileVersionInfoA(path, 0, block.size(), block.data()) &&
            VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) &&
            fixed != nullptr) {
            char text[32];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                          LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                          LOWORD(fixed->dwFileVersionLS));
            version = text;
        }
        const char* name = std::strrchr(path, '\\');
        std::fprintf(out, "%lu %lu %s %s\n",
                     static_cast<unsigned long>(AddressOf(info.lpBaseOfDll)),
                     static_cast<unsigned long>(info.SizeOfImage), version.c_str(),
                     name != nullptr ? name + 1 : path);
    }
    if (out != nullptr) {
        std::fclose(out);
    }
}

using VirtualQueryFn = SIZE_T(WINAPI*)(LPCVOID, PMEMORY_BASIC_INFORMATION, SIZE_T);
VirtualQueryFn g_realVirtualQuery = nullptr;

// Passes every query through except a no-access region starting at the no-access page. That one is
// reported read-only, and the marker file is created so the test can tell the lie was told.
SIZE_T WINAPI LyingVirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T size) {
    const SIZE_T result = g_realVirtualQuery(address, info, size);
    if (result != 0 && reinterpret_cast<std::uintptr_t>(info->BaseAddress) == g_unreadablePage &&
        info->Protect == PAGE_NOACCESS) {
        info->Protect = PAGE_READONLY;
        if (std::FILE* file = std::fopen(kPageCheckLiedFile, "w")) {
            std::fclose(file);
        }
    }
    return result;
}

} // namespace

void CrashWithPlantedValues(bool lyingPageCheck) {
    PlantData();
    // Ravelstone.dll mapped as a module, without running its entry (it would open its own log).
    LoadLibraryExA("Ravelstone.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
    const std::vector<Planted> values = Values();
    std::uintptr_t faultAt = 0;
    const std::vector<std::uint8_t> code = Code(values, faultAt);
    testhost::Plant(kGamePlantedValuesSite, code.data(), code.size());
    if (std::FILE* out = std::fopen(kPlantedValuesFile, "w")) {
        for (const Planted& planted : values) {
            std::fprintf(out, "%s 0x%08x %s\n", planted.where, static_cast<unsigned>(planted.value),
                         planted.reading.c_str());
        }
        std::fprintf(
            out, "EIP 0x%08x %s\n", static_cast<unsigned>(faultAt),
            InModule(reinterpret_cast<const void*>(faultAt), GetModuleHandleW(nullptr)).c_str());
        std::fclose(out);
    }
    WriteModules();
    if (lyingPageCheck) {
        g_realVirtualQuery = reinterpret_cast<VirtualQueryFn>(
            testhost::ReplaceImport(GetModuleHandleW(nullptr), "kernel32.dll", "VirtualQuery",
                                    reinterpret_cast<void*>(&LyingVirtualQuery)));
        if (g_realVirtualQuery == nullptr) {
            // Without the replacement the lying case cannot run, so the child exits instead of
            // crashing.
            std::exit(kChildNoSeam);
        }
    }
    // Runs the planted code, which ends in the store to 0x10 at faultAt.
    reinterpret_cast<void (*)()>(kGamePlantedValuesSite)();
}

} // namespace crashtest
