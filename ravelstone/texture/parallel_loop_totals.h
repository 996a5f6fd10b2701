// Shared by the loop's platform implementations: counts each loop run.
#pragma once

#include <cstddef>

namespace ravelstone {

void CountParallelLoop(std::size_t iterations);

} // namespace ravelstone
