// The destroy loop's cases: the registers on arrival, the table object and entries missing, and
// the calls the game's functions must see in order.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace memtest {

// What the game's functions saw, in order: "L" lookups (table, index), "D" destroys (entry
// index, flags, the cleared field at the time).
struct Call {
    char kind;
    std::uint32_t a, b, c;
    bool operator==(const Call&) const = default;
};
struct LoopCase {
    const char* name;
    std::uint32_t edi, ebp;
    bool nullTable;
    std::vector<std::uint32_t> missing;
    std::vector<Call> calls; // table word filled in by the test
};

// The table object's address stands in for "T" below.
inline constexpr std::uint32_t T = 0xFFFFFFFF;
inline const LoopCase kLoopCases[] = {
    {"ThreeToFive",
     3,
     5,
     false,
     {},
     {{'L', T, 3, 0}, {'D', 3, 1, 0}, {'L', T, 4, 0}, {'D', 4, 1, 0}}},
    {"NullTableObject", 3, 5, true, {}, {}},
    {"NullEntry", 3, 5, false, {3}, {{'L', T, 3, 0}, {'L', T, 4, 0}, {'D', 4, 1, 0}}},
    {"OneBeforeTheEnd", 4, 5, false, {}, {{'L', T, 4, 0}, {'D', 4, 1, 0}}},
    // The body runs once for the index present on arrival before the first comparison.
    {"StartAtTheEnd", 5, 5, false, {}, {{'L', T, 5, 0}, {'D', 5, 1, 0}}},
    // Indices compare unsigned: a signed comparison would stop after the first.
    {"AcrossTheSignBit",
     0x7FFFFFFF,
     0x80000001,
     false,
     {},
     {{'L', T, 0x7FFFFFFF, 0}, {'D', 7, 1, 0}, {'L', T, 0x80000000, 0}, {'D', 0, 1, 0}}},
};

inline void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace memtest
