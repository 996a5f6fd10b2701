// The native build has no Windows thread pool: its loops run on the calling thread, which gives
// the same results (iterations touch disjoint parts of their destination).
#include "ravelstone/texture/parallel_loop.h"
#include "ravelstone/texture/parallel_loop_totals.h"

namespace ravelstone {

void RunParallelLoop(std::size_t count, LoopBody body, void* context) {
    CountParallelLoop(count);
    for (std::size_t i = 0; i < count; ++i) {
        body(context, i);
    }
}

} // namespace ravelstone
