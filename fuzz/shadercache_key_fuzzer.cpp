// Arbitrary bytes as a macro list and an effect source: the key text must not depend on the
// order of the macros, must end with the source byte for byte, and the digest's two variants
// must agree on it. The sanitizers report any read outside the buffers involved.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ravelstone/shadercache/cache_digest.h"
#include "ravelstone/shadercache/cache_key.h"

namespace {

using namespace ravelstone;

const bool kHasShaExtensions = HasShaExtensions();

// The first byte gives the number of macros (0-7); each macro takes a name and, when its flag
// byte is odd, a definition: texts up to the next 0x00 byte.
struct Parsed {
    std::vector<std::string> texts;
    std::vector<EffectMacro> macros;
    std::string source;
};

std::string TakeText(const std::uint8_t*& data, const std::uint8_t* end) {
    const std::uint8_t* stop = std::find(data, end, 0);
    std::string text(data, stop);
    data = stop == end ? end : stop + 1;
    return text;
}

Parsed Parse(const std::uint8_t* data, std::size_t size) {
    Parsed parsed;
    const std::uint8_t* end = data + size;
    const int count = size != 0 ? (*data++ & 7) : 0;
    std::vector<bool> defined;
    parsed.texts.reserve(2 * count);
    for (int i = 0; i < count && data < end; ++i) {
        const bool hasDefinition = (*data++ & 1) != 0;
        parsed.texts.push_back(TakeText(data, end));
        defined.push_back(hasDefinition);
        parsed.texts.push_back(hasDefinition ? TakeText(data, end) : std::string());
    }
    for (std::size_t i = 0; i < defined.size(); ++i) {
        parsed.macros.push_back(
            {parsed.texts[2 * i].c_str(), defined[i] ? parsed.texts[2 * i + 1].c_str() : nullptr});
    }
    parsed.macros.push_back({nullptr, nullptr});
    parsed.source.assign(data, end);
    return parsed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Parsed parsed = Parse(data, size);
    const std::string key =
        CacheKeyText(parsed.source.data(), parsed.source.size(), parsed.macros.data());
    if (key.size() < parsed.source.size() ||
        key.compare(key.size() - parsed.source.size(), std::string::npos, parsed.source) != 0) {
        std::abort();
    }
    std::reverse(parsed.macros.begin(), parsed.macros.end() - 1);
    if (CacheKeyText(parsed.source.data(), parsed.source.size(), parsed.macros.data()) != key) {
        std::abort();
    }
    const Digest plain = CacheDigestPlain(key.data(), key.size());
    if (kHasShaExtensions && CacheDigestShaNi(key.data(), key.size()) != plain) {
        std::abort();
    }
    if (CacheFileName(plain).size() != 64) {
        std::abort();
    }
    return 0;
}
