// Whether this processor runs the decoders' and converters' SSSE3 variants.
#pragma once

#include <cpuid.h>

namespace fuzzing {

inline bool ProcessorHasSsse3() {
    unsigned eax, ebx, ecx, edx;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0;
}

inline const bool kHasSsse3 = ProcessorHasSsse3();

} // namespace fuzzing
