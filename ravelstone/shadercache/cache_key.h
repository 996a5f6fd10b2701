// The cache key: the text that names a compiled effect, and the file name made from its digest.
#pragma once

#include <cstddef>
#include <string>

#include "ravelstone/shadercache/cache_digest.h"

namespace ravelstone {

// One preprocessor definition as the effect functions take them (the layout of D3DXMACRO); a
// list ends with an entry whose name is null.
struct EffectMacro {
    const char* name;
    const char* definition;
};

// The macros sorted by name (unsigned bytes), one "#define NAME[ DEFINITION]\n" line each,
// then the length bytes of the source, zero bytes included. Macros may be null.
std::string CacheKeyText(const void* source, std::size_t length, const EffectMacro* macros);

// The digest's 32 bytes as 64 lowercase hexadecimal digits, no extension.
std::string CacheFileName(const Digest& digest);

} // namespace ravelstone
