/*
 * Pairs exported system functions with callers that run each one on fixed inputs and reduce its
 * result to a single 64-bit number. A caller casts the export's address to the function's
 * signature with As and passes the constant texts, GUID and vector defined here. Results that come
 * back in a buffer are hashed with Digest, and the returned length is added. Signed results pass
 * through uint32_t so they keep their 32-bit pattern. kSafeCalls lists module, export, caller and
 * a flag, and kSafeCallCount gives its length.
 */
#include "tests/detour/live_hooks_safe_calls.h"

#include <cstring>

#include <windows.h>

namespace detourtest {
namespace {

// Casts an export's address to the signature the caller names.
template <class F> F As(void* address) {
    return reinterpret_cast<F>(address);
}

// FNV-1a over the bytes: each byte is XORed into the hash, which is then multiplied by the prime.
// Equal buffers give equal digests.
std::uint64_t Digest(const void* bytes, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ static_cast<const std::uint8_t*>(bytes)[i]) * 1099511628211ull;
    }
    return h;
}

const char kText[] = "Ravelstone glimmers over Thornquay";
// Differs from kText only in its last character, so comparisons run to the end. RtlCompareMemory
// counts the 33 matching bytes, while memcmp and strcmp report only the order at that byte.
const char kTextCopy[] = "Ravelstone glimmers over Thornquaz";
const wchar_t kWideText[] = L"Glimmerward";
constexpr GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const float kVector[3] = {3.0f, 4.0f, 12.0f};

std::uint64_t CallLstrlenA(void* f) {
    return As<int(WINAPI*)(const char*)>(f)(kText);
}
std::uint64_t CallMulDiv(void* f) {
    // 1000 * -3 / 7 is negative. The uint32_t cast keeps its 32-bit pattern instead of
    // sign-extending it to 64 bits.
    return static_cast<std::uint32_t>(As<int(WINAPI*)(int, int, int)>(f)(1000, -3, 7));
}
std::uint64_t CallNoArguments(void* f) {
    return As<DWORD(WINAPI*)()>(f)();
}
std::uint64_t CallLstrcmpiA(void* f) {
    return static_cast<std::uint32_t>(
        As<int(WINAPI*)(const char*, const char*)>(f)("Thornquay", "THORNQUAY"));
}
std::uint64_t CallRtlComputeCrc32(void* f) {
    return As<DWORD(WINAPI*)(DWORD, const void*, int)>(f)(0, kText, sizeof kText - 1);
}
std::uint64_t CallRtlCompareMemory(void* f) {
    return As<SIZE_T(WINAPI*)(const void*, const void*, SIZE_T)>(f)(kText, kTextCopy, sizeof kText);
}
std::uint64_t CallStrlen(void* f) {
    return As<size_t(__cdecl*)(const char*)>(f)(kText);
}
std::uint64_t CallWcslen(void* f) {
    return As<size_t(__cdecl*)(const wchar_t*)>(f)(kWideText);
}
std::uint64_t CallMemcmp(void* f) {
    return static_cast<std::uint32_t>(
        As<int(__cdecl*)(const void*, const void*, size_t)>(f)(kText, kTextCopy, sizeof kText));
}
std::uint64_t CallStrcmp(void* f) {
    return static_cast<std::uint32_t>(
        As<int(__cdecl*)(const char*, const char*)>(f)(kTextCopy, kText));
}
std::uint64_t CallStrchr(void* f) {
    // Returns the offset of the first 'g', which is 11, rather than the pointer. The result then
    // does not depend on where kText lies.
    return static_cast<std::uint64_t>(As<const char*(__cdecl*)(const char*, int)>(f)(kText, 'g') -
                                      kText);
}
std::uint64_t CallAtoi(void* f) {
    return static_cast<std::uint32_t>(As<int(__cdecl*)(const char*)>(f)("-90210"));
}
std::uint64_t CallToupper(void* f) {
    return static_cast<std::uint32_t>(As<int(__cdecl*)(int)>(f)('q'));
}
std::uint64_t CallCharUpperA(void* f) {
    // The pointer argument carries the character 'a' as its value, a form CharUpperA takes as a
    // single character. The returned pointer is turned back into an integer.
    return reinterpret_cast<std::uintptr_t>(
        As<char*(WINAPI*)(char*)>(f)(reinterpret_cast<char*>(static_cast<std::uintptr_t>('a'))));
}
std::uint64_t CallIsCharAlphaA(void* f) {
    // Calls the function twice and packs the answers for 'z' and '7' into one number.
    return As<BOOL(WINAPI*)(char)>(f)('z') * 2 + As<BOOL(WINAPI*)(char)>(f)('7');
}
std::uint64_t CallWsprintfA(void* f) {
    // The whole 64-byte buffer, zero past the text, is digested, so bytes written beyond the text
    // would change the result.
    char buffer[64] = {};
    const int length =
        As<int(__cdecl*)(char*, const char*, ...)>(f)(buffer, "%d-%s-%04x", -42, "ravel", 0xBEEF);
    return Digest(buffer, sizeof buffer) + static_cast<std::uint32_t>(length);
}
std::uint64_t CallGetStockObject(void* f) {
    // The stock white brush handle is compared by its value.
    return reinterpret_cast<std::uintptr_t>(As<HGDIOBJ(WINAPI*)(int)>(f)(WHITE_BRUSH));
}
std::uint64_t CallStringFromGUID2(void* f) {
    wchar_t text[40] = {};
    const int length = As<int(WINAPI*)(const GUID&, wchar_t*, int)>(f)(kGuid, text, 40);
    return Digest(text, sizeof text) + static_cast<std::uint32_t>(length);
}
std::uint64_t CallD3DXFloat32To16Array(void* f) {
    std::uint16_t halves[3] = {};
    As<void*(WINAPI*)(std::uint16_t*, const float*, unsigned)>(f)(halves, kVector, 3);
    return Digest(halves, sizeof halves);
}
std::uint64_t CallD3DXVec3Normalize(void* f) {
    float out[3] = {};
    As<float*(WINAPI*)(float*, const float*)>(f)(out, kVector);
    return Digest(out, sizeof out);
}

} // namespace

// Each entry names a module and an export, the caller that runs it, and a flag that only
// GetTickCount sets. strlen and memcmp appear under both ntdll.dll and msvcrt.dll with the same
// caller.
const SafeCall kSafeCalls[] = {
    {"kernelbase.dll", "lstrlenA", CallLstrlenA, false},
    {"kernelbase.dll", "lstrcmpiA", CallLstrcmpiA, false},
    {"kernelbase.dll", "MulDiv", CallMulDiv, false},
    {"kernelbase.dll", "GetCurrentProcessId", CallNoArguments, false},
    {"kernelbase.dll", "GetTickCount", CallNoArguments, true},
    {"ntdll.dll", "RtlComputeCrc32", CallRtlComputeCrc32, false},
    {"ntdll.dll", "RtlCompareMemory", CallRtlCompareMemory, false},
    {"ntdll.dll", "strlen", CallStrlen, false},
    {"ntdll.dll", "wcslen", CallWcslen, false},
    {"ntdll.dll", "memcmp", CallMemcmp, false},
    {"msvcrt.dll", "strlen", CallStrlen, false},
    {"msvcrt.dll", "memcmp", CallMemcmp, false},
    {"msvcrt.dll", "strcmp", CallStrcmp, false},
    {"msvcrt.dll", "strchr", CallStrchr, false},
    {"msvcrt.dll", "atoi", CallAtoi, false},
    {"msvcrt.dll", "toupper", CallToupper, false},
    {"user32.dll", "CharUpperA", CallCharUpperA, false},
    {"user32.dll", "IsCharAlphaA", CallIsCharAlphaA, false},
    {"user32.dll", "wsprintfA", CallWsprintfA, false},
    {"gdi32.dll", "GetStockObject", CallGetStockObject, false},
    {"ole32.dll", "StringFromGUID2", CallStringFromGUID2, false},
    {"d3dx9_43.dll", "D3DXFloat32To16Array", CallD3DXFloat32To16Array, false},
    {"d3dx9_43.dll", "D3DXVec3Normalize", CallD3DXVec3Normalize, false},
};
// Derived from the table's size, so it follows any change to kSafeCalls.
const unsigned kSafeCallCount = sizeof kSafeCalls / sizeof kSafeCalls[0];

} // namespace detourtest
