// The stand-in effect compiler (d3dcompiler_43.dll) and effect library (d3dx9_43.dll) that the
// shader cache's tests put next to the test program: what they produce, and the record of how
// they were called, read by the tests through the DLLs' extra exports.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace standin {

// A compiled effect: "CFX2", the payload's length (32 bits), the payload (the macros as
// "NAME=DEFINITION;" text, "|" and the source), then the payload's FNV-1a hash (32 bits).
inline constexpr char kCompiledMagic[4] = {'C', 'F', 'X', '2'};

// Sources that contain this text fail to compile, in the compiler and in the library.
inline constexpr char kFailingText[] = "FAIL";

// The effect library's answers.
inline constexpr std::int32_t kInvalidData = static_cast<std::int32_t>(0x88760B59);
inline constexpr std::int32_t kInvalidCall = static_cast<std::int32_t>(0x8876086C);
inline constexpr std::int32_t kFailed = static_cast<std::int32_t>(0x80004005);
inline constexpr std::int32_t kFileNotFound = static_cast<std::int32_t>(0x80070002);

struct Macro {
    const char* name;
    const char* definition;
};

inline std::uint32_t Fnv1a(const void* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

inline std::string MacroText(const Macro* macros) {
    std::string text;
    for (const Macro* m = macros; m != nullptr && m->name != nullptr; ++m) {
        text += m->name;
        if (m->definition != nullptr) {
            text += '=';
            text += m->definition;
        }
        text += ';';
    }
    return text;
}

inline bool Contains(const void* data, std::size_t size, const char* text) {
    const auto* begin = static_cast<const char*>(data);
    const std::size_t n = std::strlen(text);
    for (std::size_t i = 0; size >= n && i <= size - n; ++i) {
        if (std::memcmp(begin + i, text, n) == 0) {
            return true;
        }
    }
    return false;
}

inline std::vector<std::uint8_t> Compile(const void* source, std::size_t size,
                                         const Macro* macros) {
    std::string payload = MacroText(macros) + "|";
    payload.append(static_cast<const char*>(source), size);
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t hash = Fnv1a(payload.data(), payload.size());
    std::vector<std::uint8_t> out(12 + payload.size());
    std::memcpy(out.data(), kCompiledMagic, 4);
    std::memcpy(out.data() + 4, &length, 4);
    std::memcpy(out.data() + 8, payload.data(), payload.size());
    std::memcpy(out.data() + 8 + payload.size(), &hash, 4);
    return out;
}

inline bool LooksCompiled(const void* data, std::size_t size) {
    return size >= 4 && std::memcmp(data, kCompiledMagic, 4) == 0;
}

inline bool ValidCompiled(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!LooksCompiled(data, size) || size < 12) {
        return false;
    }
    std::uint32_t length = 0, hash = 0;
    std::memcpy(&length, bytes + 4, 4);
    if (length != size - 12) {
        return false;
    }
    std::memcpy(&hash, bytes + 8 + length, 4);
    return hash == Fnv1a(bytes + 8, length);
}

// One call of a stand-in function, as it came.
struct Call {
    char function[32];
    const void* device;
    const void* data; // source or compiled bytes
    std::uint32_t length;
    std::uint32_t dataHash; // FNV-1a of the bytes
    bool dataCompiled;      // the bytes were a valid compiled effect
    char text[260];         // the file name, or the compiler's source name
    bool textNull;
    const void* macros;
    char macroText[256];
    const void* include;
    std::uint32_t flags;  // effect flags, or the compiler's first flags
    std::uint32_t flags2; // the compiler's second flags
    const void* pool;
    void* effectSlot;
    void* errorSlot;
    char target[16];
    bool entryNull;
    std::int32_t result;
};

// The effect objects the library hands out.
struct Effect {
    const void* const* vtable;
    long references;
    bool fromCompiled;        // made from compiled bytes, not from source
    std::uint32_t sourceHash; // FNV-1a of the source it was made from (payload after "|")
};

// Exports of both stand-ins.
using CallsFunction = const Call* (*)(int* count);
using ResetFunction = void (*)();
using LiveObjectsFunction = long (*)();
// Export of the compiler: the next `count` compiles wait for each other (up to ten seconds).
using RendezvousFunction = void (*)(int count);

} // namespace standin
