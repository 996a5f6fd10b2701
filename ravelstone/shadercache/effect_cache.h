// The on-disk cache of compiled effects: one file per key in ShaderCacheDirectory, holding the
// compiler's output for the effect and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <d3dx9.h>

namespace ravelstone {

// The game's "data\skse\shader caches" folder; set once while the cache is installed.
extern wchar_t ShaderCacheDirectory[MAX_PATH];

// Builds the key of the source and macros and hands back its file name; returns the file's
// bytes, empty when there is no usable file (missing, unreadable or empty).
std::vector<std::uint8_t> LoadCachedEffect(const void* source, std::size_t length,
                                           const D3DXMACRO* macros, std::string& fileName);

// Writes the bytes under a temporary name in the cache folder and moves the file into place
// only when it is complete, so the key never names a partial file. Failures are silent: the
// next start misses again.
void StoreCachedEffect(const std::vector<std::uint8_t>& compiled, const std::string& fileName);

// Removes the file under the key, so that the next start compiles afresh.
void DiscardCachedEffect(const std::string& fileName);

// A hit returns the cached bytes; a miss compiles the source for "fx_2_0" and stores the
// result. Returns 0 with compiled filled, or the compiler's failure code. fileName receives the
// key's file name either way. name appears only in the log.
[[nodiscard]] HRESULT CompileEffectThroughCache(const void* source, std::size_t length,
                                                const char* name, const D3DXMACRO* macros,
                                                ID3DXInclude* include,
                                                std::vector<std::uint8_t>& compiled,
                                                std::string& fileName);

} // namespace ravelstone
