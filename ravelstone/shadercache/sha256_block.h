// The SHA-256 compression functions shared by the digest's variants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelstone::sha256 {

// Processes blocks 64-byte blocks at data into state (a, b, ... h).
using CompressFunction = void (*)(std::uint32_t state[8], const std::uint8_t* data,
                                  std::size_t blocks);

void CompressPlain(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
// Needs the SHA extensions, SSSE3 and SSE4.1.
void CompressShaNi(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
// Two blocks' message schedules in AVX2 registers, the rounds in general registers. Needs AVX2
// (with the operating system saving its registers), BMI1 and BMI2.
void CompressVector(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);

// The 64 round constants.
extern const std::uint32_t kRoundConstants[64];

} // namespace ravelstone::sha256
