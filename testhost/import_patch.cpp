/*
 * Redirects one named import of a loaded module by rewriting its import-address-table slot, and
 * returns what the slot held before. It walks the import descriptors until the one whose DLL name
 * matches (case-insensitively), then walks that DLL's lookup and address thunks in step. Returns
 * nullptr when the module has no import directory, no descriptor names the DLL, or no by-name
 * import matches.
 */
#include "testhost/import_patch.h"

#include <cstring>

#include "ravelstone/detour/pe_image.h"

namespace testhost {

void* ReplaceImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const ravelstone::detour::PeImage image(reinterpret_cast<std::uintptr_t>(module));
    const IMAGE_DATA_DIRECTORY dir = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    // A zero directory address means the module imports nothing.
    if (dir.VirtualAddress == 0) {
        return nullptr;
    }
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         desc->Name != 0; ++desc) {
        if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) {
            continue;
        }
        // The lookup thunks keep the names while the address thunks hold the bound pointers, so
        // both advance together and the same index refers to one import.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Ordinal imports carry no name to compare, so they can never match.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) {
                continue;
            }
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            DWORD old = 0;
            // The slot may sit on a read-only page, so it is opened for writing only around the
            // store and its old protection is put back afterwards.
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<DWORD_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
            return previous;
        }
    }
    return nullptr;
}

} // namespace testhost
