/*
 * Replaces five game routines with local handlers through the detour engine. Three are vector
 * routines (matrix product, transform composition, box-against-planes test) whose variant is
 * picked from the processor feature word. The other two are the counter's add and subtract,
 * applied to the 32-bit field at offset 8 of the object passed in. Attaching queues all five hooks
 * in the caller's open transaction, while detaching queues only the three vector ones. Both paths
 * rebuild the handler set from the feature word, so they must be given the same word.
 */
#include "ravelstone/engine/math_routines.h"

#include "host/calling.h"
#include "ravelstone/core/cpu_features.h"
#include "ravelstone/detour/detour.h"
#include "ravelstone/engine/matrix_math.h"
#include "ravelstone/engine/packed_counter.h"
#include "ravelstone/engine/plane_test.h"

namespace ravelstone {

namespace {

// The packed counter is the 32-bit field at offset 8 of the game's object.
constexpr std::size_t kCounterFieldOffset = 8;

// The object must span at least 12 bytes, so the 4-byte field at offset 8 lies inside it.
std::uint32_t* CounterField(void* object) {
    return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(object) +
                                            kCounterFieldOffset);
}

// Detour pointers: the routines' addresses before commit, their trampolines after. The
// handlers never call the game's code, but the engine needs the variables to attach and detach.
void* g_matrixMultiply = reinterpret_cast<void*>(HostMatrixMultiply);
void* g_transformCompose = reinterpret_cast<void*>(HostTransformCompose);
void* g_boundInsidePlanes = reinterpret_cast<void*>(HostBoundInsidePlanes);
void* g_counterIncrement = reinterpret_cast<void*>(HostCounterIncrement);
void* g_counterDecrement = reinterpret_cast<void*>(HostCounterDecrement);

// The handlers, with the host functions' conventions: thiscall, the callee removing its stack
// arguments.
float* HOST_THISCALL MatrixMultiplyPlainHook(const float* a, float* result, const float* b) {
    // Writes the product into result, then hands that same pointer back as the return value; the
    // game's trampoline is never called.
    MatrixProductPlain(a, result, b);
    return result;
}

// The target attribute lets this one function use SSSE3 instructions; it is installed only when
// the feature word reports SSSE3.
__attribute__((target("ssse3"))) float* HOST_THISCALL MatrixMultiplySsse3Hook(const float* a,
                                                                              float* result,
                                                                              const float* b) {
    MatrixProductSsse3(a, result, b);
    return result;
}

float* HOST_THISCALL TransformComposePlainHook(const float* t, float* result, const float* u) {
    TransformComposePlain(t, result, u);
    return result;
}

__attribute__((target("ssse3"))) float* HOST_THISCALL TransformComposeSsse3Hook(const float* t,
                                                                                float* result,
                                                                                const float* u) {
    TransformComposeSsse3(t, result, u);
    return result;
}

// Picked whenever the feature word lacks SSE4.1; there is no plain variant of the box test.
__attribute__((target("sse3"))) bool HOST_THISCALL BoundInsidePlanesSse3Hook(const void* box,
                                                                             const void* planes) {
    return BoxInsidePlanesSse3(box, planes);
}

__attribute__((target("sse4.1"))) bool HOST_THISCALL
BoundInsidePlanesSse41Hook(const void* box, const void* planes) {
    return BoxInsidePlanesSse41(box, planes);
}

// Returns whatever CounterAdd gives for the object's field.
std::uint32_t HOST_THISCALL CounterIncrementHook(void* object) {
    return CounterAdd(CounterField(object));
}

std::uint32_t HOST_THISCALL CounterDecrementHook(void* object) {
    return CounterSubtract(CounterField(object));
}

// One handler address per vector routine, chosen together; the counter handlers have no variants
// and are not listed here.
struct VectorHandlers {
    void* matrixMultiply;
    void* transformCompose;
    void* boundInsidePlanes;
};

// A word with SSSE3 but not SSE4.1 gives the SSSE3 matrix and transform handlers and the SSE3 box
// test.
VectorHandlers ChooseVectorHandlers(std::uint32_t cpuFeatures) {
    const bool ssse3 = HasSsse3(cpuFeatures);
    return {ssse3 ? reinterpret_cast<void*>(&MatrixMultiplySsse3Hook)
                  : reinterpret_cast<void*>(&MatrixMultiplyPlainHook),
            ssse3 ? reinterpret_cast<void*>(&TransformComposeSsse3Hook)
                  : reinterpret_cast<void*>(&TransformComposePlainHook),
            HasSse41(cpuFeatures) ? reinterpret_cast<void*>(&BoundInsidePlanesSse41Hook)
                                  : reinterpret_cast<void*>(&BoundInsidePlanesSse3Hook)};
}

} // namespace

void AttachMathRoutines(std::uint32_t cpuFeatures) {
    const VectorHandlers chosen = ChooseVectorHandlers(cpuFeatures);
    // A refused attach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::AttachHook(&g_matrixMultiply, chosen.matrixMultiply));
    static_cast<void>(detour::AttachHook(&g_transformCompose, chosen.transformCompose));
    static_cast<void>(detour::AttachHook(&g_boundInsidePlanes, chosen.boundInsidePlanes));
    static_cast<void>(
        detour::AttachHook(&g_counterIncrement, reinterpret_cast<void*>(&CounterIncrementHook)));
    static_cast<void>(
        detour::AttachHook(&g_counterDecrement, reinterpret_cast<void*>(&CounterDecrementHook)));
}

// Each detach names the handler it expects to find attached, so a different feature word than the
// attach used names other variants. The counter hooks stay attached.
void DetachMathRoutines(std::uint32_t cpuFeatures) {
    const VectorHandlers chosen = ChooseVectorHandlers(cpuFeatures);
    // A refused detach sticks to the open transaction, whose commit reports it.
    static_cast<void>(detour::DetachAttachedHook(&g_matrixMultiply, chosen.matrixMultiply));
    static_cast<void>(detour::DetachAttachedHook(&g_transformCompose, chosen.transformCompose));
    static_cast<void>(detour::DetachAttachedHook(&g_boundInsidePlanes, chosen.boundInsidePlanes));
}

} // namespace ravelstone
