/*
 * Builds the text a compiled effect is keyed by. The macro list is copied and sorted so its order
 * does not matter, written as define lines sized in advance, and followed by the raw source.
 * CacheFileName turns a digest into hex.
 */
#include "ravelstone/shadercache/cache_key.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ravelstone {

namespace {

constexpr char kDefine[] = "#define ";

// strcmp compares as unsigned bytes. Equal names are ordered by their definitions (a null one
// first), so that the same list in any order gives the same key.
bool MacroBefore(const EffectMacro& left, const EffectMacro& right) {
    const int byName = std::strcmp(left.name, right.name);
    if (byName != 0) {
        return byName < 0;
    }
    // A null definition sorts before any non-null one, and two nulls compare equal, which keeps
    // the ordering strict.
    if (left.definition == nullptr || right.definition == nullptr) {
        return left.definition == nullptr && right.definition != nullptr;
    }
    return std::strcmp(left.definition, right.definition) < 0;
}

} // namespace

std::string CacheKeyText(const void* source, std::size_t length, const EffectMacro* macros) {
    std::vector<EffectMacro> sorted;
    if (macros != nullptr) {
        for (const EffectMacro* m = macros; m->name != nullptr; ++m) {
            sorted.push_back(*m);
        }
    }
    std::sort(sorted.begin(), sorted.end(), &MacroBefore);

    std::size_t total = length;
    for (const auto& m : sorted) {
        // For name "A" with definition "1", this counts 8 + 1 + 1 + 2 = 12 characters: "#define A
        // 1" and its newline.
        total += sizeof kDefine - 1 + std::strlen(m.name) + 1 +
                 (m.definition != nullptr ? 1 + std::strlen(m.definition) : 0);
    }
    std::string key;
    key.reserve(total);
    for (const auto& m : sorted) {
        key += kDefine;
        key += m.name;
        if (m.definition != nullptr) {
            key += ' ';
            key += m.definition;
        }
        key += '\n';
    }
    // With length 0, source is never read, so it may then be null.
    if (length != 0) {
        key.append(static_cast<const char*>(source), length);
    }
    return key;
}

std::string CacheFileName(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name;
    name.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        // The high nibble comes first, so byte 0xA7 becomes "a7".
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
    }
    return name;
}

} // namespace ravelstone
