// Finding module images by walking the address space: this also sees images that a launcher
// mapped without the loader, which the loader's own module list would miss.
#include <windows.h>

#include "ravelstone/detour/launch_headers.h"
#include "ravelstone/detour/pe_image.h"

namespace ravelstone::detour {
namespace {

bool IsModuleBase(const MEMORY_BASIC_INFORMATION& block) {
    if (block.State != MEM_COMMIT || block.Protect == PAGE_NOACCESS ||
        (block.Protect & PAGE_GUARD) != 0) {
        return false;
    }
    // The NT headers must lie within the block that starts the image.
    return PeImage(reinterpret_cast<std::uintptr_t>(block.BaseAddress), block.RegionSize).valid();
}

} // namespace

bool FindNextModule(std::uintptr_t from, std::uintptr_t& base) {
    std::uintptr_t at = from;
    MEMORY_BASIC_INFORMATION block;
    while (VirtualQuery(reinterpret_cast<void*>(at), &block, sizeof block) != 0) {
        if (IsModuleBase(block)) {
            base = reinterpret_cast<std::uintptr_t>(block.BaseAddress);
            return true;
        }
        const std::uintptr_t next =
            reinterpret_cast<std::uintptr_t>(block.BaseAddress) + block.RegionSize;
        if (next <= at) {
            return false; // the top of the address space
        }
        at = next;
    }
    return false;
}

} // namespace ravelstone::detour
