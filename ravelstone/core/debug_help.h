// "dbghelp.dll", the debug-help library, for the crash report (stack walk, symbols, minidump) and
// the function lookup (symbols of unexported functions). Bound by name at run time, so that the
// plug-in does not import it and still loads where it is missing or too old.
#pragma once

#include <windows.h>

#include "host/unique_resource.h"

namespace ravelstone {

// One reference to the library; each user decides how long it keeps it.
class DebugHelp {
public:
    // Loads the library (one more reference); holds nothing when it cannot be loaded.
    static DebugHelp Load();

    explicit operator bool() const { return library_.valid(); }

    // The library's function of that name, or null when it or the library is missing.
    template <class F> F Function(const char* name) const {
        if (!library_) {
            return nullptr;
        }
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library_.get(), name)));
    }

    // Keeps the library loaded for the life of the process: its functions stay callable at any
    // time (a crash), and nothing unloads it under the loader lock at the process's end.
    void KeepLoaded() {
        // The reference is given to the process on purpose.
        static_cast<void>(library_.release());
    }

private:
    host::UniqueModule library_;
};

} // namespace ravelstone
