// The shader cache's part of the show: the same effect source created twice through
// D3DXCreateEffect. The first time Ravelstone compiles it and stores the compiled bytes under
// the source's digest; the second time it reads them back instead of compiling.
#include <cstdio>
#include <cstring>
#include <string>

#include <d3d9.h>
#include <d3dx9effect.h>
#include <windows.h>

#include "demo/demo_sections.h"

namespace demo {

namespace {

using CreateEffect = HRESULT(WINAPI*)(IDirect3DDevice9*, const void*, UINT, const D3DXMACRO*,
                                      ID3DXInclude*, DWORD, ID3DXEffectPool*, ID3DXEffect**,
                                      ID3DXBuffer**);

// The effect source is handed to D3DXCreateEffect without its terminating null, so the length
// passed is sizeof kSource - 1.
constexpr char kSource[] = "float4 Tint = {1, 0.5, 0.25, 1};\n"
                           "float4 Shade() : COLOR { return Tint; }\n"
                           "technique Glow { pass P0 { PixelShader = compile ps_2_0 Shade(); } }\n";

int CountLines(const char* path) {
    int lines = 0;
    if (FILE* file = std::fopen(path, "r")) {
        for (int c; (c = std::fgetc(file)) != EOF;) {
            lines += c == '\n';
        }
        std::fclose(file);
    }
    return lines;
}

// Counts only files in the cache folder under the current directory. The "." and ".." entries are
// directories and are skipped, and a missing folder gives 0.
int CountCacheFiles() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("data\\skse\\shader caches\\*", &found);
    int files = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            files += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return files;
}

} // namespace

void CreateEffectTwice(IDirect3DDevice9* device) {
    // D3DXCreateEffect is looked up at run time, so a machine without d3dx9_43.dll or without the
    // export only skips this part.
    HMODULE d3dx = LoadLibraryA("d3dx9_43.dll");
    auto create = reinterpret_cast<CreateEffect>(
        d3dx != nullptr ? reinterpret_cast<void*>(GetProcAddress(d3dx, "D3DXCreateEffect"))
                        : nullptr);
    if (create == nullptr) {
        std::printf("   no D3DXCreateEffect here\n");
        return;
    }
    // Both passes use identical source. The counts printed after each pass show whether the second
    // creation added a compiler call or only read the cache.
    for (const char* attempt : {"first", "second"}) {
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* errors = nullptr;
        // No macros, include handler, flags or effect pool are passed, so the source bytes alone
        // decide the result.
        const HRESULT hr = create(device, kSource, sizeof kSource - 1, nullptr, nullptr, 0, nullptr,
                                  &effect, &errors);
        std::printf("   %s D3DXCreateEffect -> 0x%08lX: compiler calls so far %d, cache files %d\n",
                    attempt, static_cast<unsigned long>(hr), CountLines("compiler-calls.txt"),
                    CountCacheFiles());
        // Either output may stay null when creation fails, so each is released only if set.
        if (effect != nullptr) {
            effect->Release();
        }
        if (errors != nullptr) {
            errors->Release();
        }
    }
}

} // namespace demo
