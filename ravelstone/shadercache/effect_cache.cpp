#include "ravelstone/shadercache/effect_cache.h"

#include <cstddef>

#include <d3dcompiler.h>

#include "host/unique_resource.h"
#include "ravelstone/core/log.h"
#include "ravelstone/shadercache/cache_digest.h"
#include "ravelstone/shadercache/cache_key.h"

namespace ravelstone {

wchar_t ShaderCacheDirectory[MAX_PATH];

namespace {

static_assert(sizeof(EffectMacro) == sizeof(D3DXMACRO));
static_assert(offsetof(EffectMacro, name) == offsetof(D3DXMACRO, Name));
static_assert(offsetof(EffectMacro, definition) == offsetof(D3DXMACRO, Definition));
static_assert(sizeof(D3D_SHADER_MACRO) == sizeof(D3DXMACRO));

constexpr char kTarget[] = "fx_2_0";
constexpr UINT kCompileFlags = 0x8000; // D3DCOMPILE_OPTIMIZATION_LEVEL3
static_assert(kCompileFlags == D3DCOMPILE_OPTIMIZATION_LEVEL3);

// A cached effect is read whole into memory; anything larger than this is no effect.
constexpr LONGLONG kLargestCachedEffect = 256ll << 20;

std::wstring CachePath(const std::string& fileName) {
    std::wstring path = ShaderCacheDirectory;
    path += L'/';
    path.append(fileName.begin(), fileName.end());
    return path;
}

bool WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size) {
    while (size != 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> LoadCachedEffect(const void* source, std::size_t length,
                                           const D3DXMACRO* macros, std::string& fileName) {
    const std::string key =
        CacheKeyText(source, length, reinterpret_cast<const EffectMacro*>(macros));
    fileName = CacheFileName(CacheDigest(key.data(), key.size()));

    // Shared for deletion too: a writer may replace the file, or discard it, while it is read.
    host::UniqueFileHandle file(CreateFileW(CachePath(fileName).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
    std::vector<std::uint8_t> bytes;
    LARGE_INTEGER size{};
    if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        size.QuadPart > kLargestCachedEffect) {
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    // A file that shrank under us is no usable file either.
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size()) {
        bytes.clear();
    }
    return bytes;
}

void StoreCachedEffect(const std::vector<std::uint8_t>& compiled, const std::string& fileName) {
    const std::wstring path = CachePath(fileName);
    // The temporary name is this thread's own, and it never has the 64 digits of a key.
    wchar_t suffix[40];
    wsprintfW(suffix, L".%lx-%lx.tmp", GetCurrentProcessId(), GetCurrentThreadId());
    const std::wstring temporary = path + suffix;
    bool complete = false;
    {
        host::UniqueFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return;
        }
        complete = WriteAll(file.get(), compiled.data(), compiled.size());
    }
    // Another writer of the same key may have moved its file in first: the contents are the
    // same compiler's output for the same key, so replacing it is harmless.
    if (!complete || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
    }
}

void DiscardCachedEffect(const std::string& fileName) {
    DeleteFileW(CachePath(fileName).c_str());
}

HRESULT CompileEffectThroughCache(const void* source, std::size_t length, const char* name,
                                  const D3DXMACRO* macros, ID3DXInclude* include,
                                  std::vector<std::uint8_t>& compiled, std::string& fileName) {
    compiled = LoadCachedEffect(source, length, macros, fileName);
    if (!compiled.empty()) {
        LogMessage(GetLog(), kLogInfo, "shader cache hint! %s", name);
        return S_OK;
    }
    LogMessage(GetLog(), kLogInfo, "shader cache miss! %s", name);
    compiled.clear();
    host::ComPtr<ID3DBlob> code;
    host::ComPtr<ID3DBlob> errors;
    // ID3DXInclude and ID3DInclude share their two methods and their layout.
    const HRESULT result =
        D3DCompile(source, length, "", reinterpret_cast<const D3D_SHADER_MACRO*>(macros),
                   reinterpret_cast<ID3DInclude*>(include), nullptr, kTarget, kCompileFlags, 0,
                   code.put(), errors.put());
    if (FAILED(result)) {
        return result;
    }
    if (code.get() == nullptr || code.get()->GetBufferSize() == 0) {
        return E_FAIL;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(code.get()->GetBufferPointer());
    compiled.assign(bytes, bytes + code.get()->GetBufferSize());
    code.reset();
    errors.reset();
    StoreCachedEffect(compiled, fileName);
    return S_OK;
}

} // namespace ravelstone
