// The cache key text and file name: macro order, null and empty definitions, prefixes, zero
// bytes in the source.
#include <string>

#include <gtest/gtest.h>

#include "ravelstone/shadercache/cache_key.h"

namespace {

using ravelstone::CacheKeyText;
using ravelstone::EffectMacro;

// The source is passed as data and size, so zero bytes inside it are kept.
std::string Key(const std::string& source, const EffectMacro* macros) {
    return CacheKeyText(source.data(), source.size(), macros);
}

// The expected key is built as follows: "#define A\n" is 10 bytes, "#define B 2\n" is 12 and "abc"
// is 3, 25 in all. A null definition gets no trailing blank.
TEST(CacheKeyText, BuildsTheSortedDefineLinesFollowedByTheSource) {
    const EffectMacro ba[] = {{"B", "2"}, {"A", nullptr}, {nullptr, nullptr}};
    const std::string expected = "#define A\n#define B 2\nabc";
    EXPECT_EQ(Key("abc", ba), expected);
    EXPECT_EQ(Key("abc", ba).size(), 25u);

    // Each macros array holds 4 entries. Entries not listed are value-initialized to null pairs,
    // which also act as terminators.
    const struct {
        const char* what;
        EffectMacro macros[4];
        const char* key;
    } cases[] = {
        {"no macros", {{nullptr, nullptr}}, "abc"},
        {"given as A, B", {{"A", nullptr}, {"B", "2"}, {nullptr, nullptr}}, expected.c_str()},
        {"empty definition keeps its blank", {{"A", ""}, {nullptr, nullptr}}, "#define A \nabc"},
        {"null definition has no blank", {{"A", nullptr}, {nullptr, nullptr}}, "#define A\nabc"},
        {"a prefix sorts first",
         {{"AB", "1"}, {"A", "2"}, {"ABC", nullptr}, {nullptr, nullptr}},
         "#define A 2\n#define AB 1\n#define ABC\nabc"},
        {"bytes compare unsigned",
         {{"\xC3\xA9", "1"}, {"z", "2"}, {nullptr, nullptr}},
         "#define z 2\n#define \xC3\xA9 1\nabc"},
        {"upper case before lower",
         {{"a", "1"}, {"B", "2"}, {nullptr, nullptr}},
         "#define B 2\n#define a 1\nabc"},
        {"entries after the terminator are ignored",
         {{"A", "1"}, {nullptr, "ignored"}, {"B", "2"}, {nullptr, nullptr}},
         "#define A 1\nabc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Key("abc", c.macros), c.key) << c.what;
    }
}

// A null list and a list holding only the terminator give the same key. A null source with length
// 0 gives the empty key.
TEST(CacheKeyText, ANullMacroListAndAnEmptyOneGiveTheBareSource) {
    const EffectMacro none[] = {{nullptr, nullptr}};
    EXPECT_EQ(Key("technique", nullptr), "technique");
    EXPECT_EQ(Key("technique", none), "technique");
    EXPECT_EQ(CacheKeyText(nullptr, 0, nullptr), "");
}

TEST(CacheKeyText, KeepsEveryByteOfTheSourceIncludingZeros) {
    const std::string source("a\0b\0\0c\xFF", 7);
    const EffectMacro one[] = {{"X", "1"}, {nullptr, nullptr}};
    EXPECT_EQ(Key(source, one), std::string("#define X 1\n") + source);
    // The prefix "#define X 1\n" is 12 bytes and is followed by all 7 source bytes, zeros
    // included.
    EXPECT_EQ(Key(source, one).size(), 12u + 7u);
    // Only the given length counts, even where the text goes on.
    EXPECT_EQ(CacheKeyText("abcdef", 3, nullptr), "abc");
}

// Lines with the same name sort by their whole text, so the null definition comes first, then "1",
// then "2", whatever the input order.
TEST(CacheKeyText, DuplicateNamesGiveOneKeyInAnyOrder) {
    const EffectMacro first[] = {{"A", "2"}, {"A", nullptr}, {"A", "1"}, {nullptr, nullptr}};
    const EffectMacro second[] = {{"A", "1"}, {"A", "2"}, {"A", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(Key("s", first), Key("s", second));
    EXPECT_EQ(Key("s", first), "#define A\n#define A 1\n#define A 2\ns");
}

TEST(CacheFileName, IsTheDigestIn64LowercaseDigits) {
    const std::string key = Key("abc", nullptr);
    const std::string name =
        ravelstone::CacheFileName(ravelstone::CacheDigest(key.data(), key.size()));
    // With no macros the key is the bare source "abc", so the name is that text's digest in hex.
    EXPECT_EQ(name, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    ravelstone::Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Byte i is i * 0x11 + 0x0F: byte 0 is 0x0F and byte 1 is 0x20. Byte 15 is 0x10E,
        // truncated to 0x0E. The result checks byte order, lowercase digits and the leading zeros.
        digest[i] = static_cast<std::uint8_t>(i * 0x11 + 0x0F);
    }
    EXPECT_EQ(ravelstone::CacheFileName(digest),
              "0f2031425364758697a8b9cadbecfd0e1f30415263748596a7b8c9daebfc0d1e");
}

} // namespace
