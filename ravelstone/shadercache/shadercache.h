// The shader cache's steps in Ravelstone's start-up and detach.
#pragma once

#include "ravelstone/core/settings.h"

namespace ravelstone {

// When "UseShaderCache" is set, prepares the cache
// folder and queues the two effect hooks in the caller's open hook transaction.
void InstallShaderCache(const Settings& settings);

// Queues the removal of each effect hook that was found, in the caller's open transaction.
void DetachShaderCache();

} // namespace ravelstone
