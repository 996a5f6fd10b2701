/*
 * Loads the debug-help library by name; a failed load holds nothing.
 */
#include "ravelstone/core/debug_help.h"

namespace ravelstone {

DebugHelp DebugHelp::Load() {
    DebugHelp loaded;
    loaded.library_.reset(LoadLibraryExW(L"dbghelp.dll", nullptr, 0));
    return loaded;
}

} // namespace ravelstone
