// A stand-in d3dx9_43.dll with the two effect-creation functions: compiled bytes in the
// stand-in format are taken when intact and refused when damaged; source is "compiled" here,
// as the real library does. Every call is recorded. Built once more without D3DXCreateEffect,
// and once with one that cannot be hooked.
#include <vector>

#include "stand_in_common.h"

namespace {

using standin::g_calls;

// Refuses every interface and clears `out`.
HRESULT __stdcall EffectQueryInterface(void*, const IID&, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG __stdcall EffectAddRef(standin::Effect* effect) {
    return InterlockedIncrement(&effect->references);
}
// At zero references the effect is freed and taken off the live count, so StandInLiveObjects shows
// effects that were never released.
ULONG __stdcall EffectRelease(standin::Effect* effect) {
    const long left = InterlockedDecrement(&effect->references);
    if (left == 0) {
        InterlockedDecrement(&standin::g_liveObjects);
        delete effect;
    }
    return left;
}
// Three entries in IUnknown order, so a caller that releases through the Effect's first member
// reaches EffectRelease.
const void* const kEffectTable[] = {reinterpret_cast<const void*>(&EffectQueryInterface),
                                    reinterpret_cast<const void*>(&EffectAddRef),
                                    reinterpret_cast<const void*>(&EffectRelease)};

// Every effect starts with one reference and adds one to the live count.
standin::Effect* NewEffect(bool fromCompiled, std::uint32_t sourceHash) {
    InterlockedIncrement(&standin::g_liveObjects);
    return new standin::Effect{kEffectTable, 1, fromCompiled, sourceHash};
}

// The FNV-1a of the source a compiled effect was made from: the payload after its "|".
std::uint32_t CompiledSourceHash(const std::uint8_t* data, std::size_t size) {
    // Skips the 8-byte header, the magic and then the length.
    const std::uint8_t* payload = data + 8;
    // The payload is what remains without the header and the 4-byte hash. Only called after
    // ValidCompiled has passed, so size is at least 12.
    const std::size_t length = size - 12;
    for (std::size_t i = 0; i < length; ++i) {
        // For the payload "A=1;|x", the bar is at i=4 and only "x" is hashed. That matches the
        // sourceHash of an effect made directly from the source "x".
        if (payload[i] == '|') {
            return standin::Fnv1a(payload + i + 1, length - i - 1);
        }
    }
    // Compiled bytes without a bar give 0.
    return 0;
}

// The checks run in order: null arguments, then the compiled magic, then integrity, then source.
// Compiled bytes are never searched for the failing text; only source is.
HRESULT CreateFromMemory(standin::Call& call, const void* data, UINT size, standin::Effect** effect,
                         standin::Buffer** errors) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Null arguments give kInvalidCall, and neither output slot is written.
    if (effect == nullptr || data == nullptr) {
        return standin::kInvalidCall;
    }
    // Bytes that start with the magic but fail the length or hash check give kInvalidData and an
    // error buffer. They are never treated as source.
    if (standin::LooksCompiled(data, size)) {
        if (!standin::ValidCompiled(data, size)) {
            if (errors != nullptr) {
                *errors = standin::TextBuffer("stand-in library: damaged effect data");
            }
            return standin::kInvalidData;
        }
        // Marked only for intact compiled bytes.
        call.dataCompiled = true;
        *effect = NewEffect(true, CompiledSourceHash(bytes, size));
        return S_OK;
    }
    if (standin::Contains(data, size, standin::kFailingText)) {
        if (errors != nullptr) {
            *errors = standin::TextBuffer("stand-in library: error X1000");
        }
        return standin::kFailed;
    }
    *effect = NewEffect(false, standin::Fnv1a(data, size));
    return S_OK;
}

// Fills the fields shared by both creation functions. The data, length and hash differ between
// them and are left to the callers.
void RecordArguments(standin::Call& call, const char* function, void* device,
                     const standin::Macro* macros, void* include, DWORD flags, void* pool,
                     void* effect, void* errors) {
    standin::CopyText(call.function, sizeof call.function, function);
    call.device = device;
    call.macros = macros;
    standin::CopyText(call.macroText, sizeof call.macroText, standin::MacroText(macros).c_str());
    call.include = include;
    call.flags = flags;
    call.pool = pool;
    call.effectSlot = effect;
    call.errorSlot = errors;
}

} // namespace

#if defined(STAND_IN_UNHOOKABLE_CREATE_EFFECT)
// Returns within the five bytes a hook's jump needs: the detour engine cannot move it.
extern "C" __declspec(dllexport) __attribute__((naked)) HRESULT
    __stdcall D3DXCreateEffect(void*, const void*, UINT, const standin::Macro*, void*, DWORD, void*,
                               standin::Effect**, standin::Buffer**) {
    // Pops the nine four-byte arguments, as __stdcall requires (9 × 4 = 36).
    asm("ret $36");
}
#elif !defined(STAND_IN_WITHOUT_CREATE_EFFECT)
extern "C" __declspec(dllexport) HRESULT
    __stdcall D3DXCreateEffect(void* device, const void* data, UINT size,
                               const standin::Macro* macros, void* include, DWORD flags, void* pool,
                               standin::Effect** effect, standin::Buffer** errors) {
    standin::Call call{};
    RecordArguments(call, "D3DXCreateEffect", device, macros, include, flags, pool, effect, errors);
    call.data = data;
    call.length = size;
    // Null data is recorded with hash 0 instead of being read.
    call.dataHash = data != nullptr ? standin::Fnv1a(data, size) : 0;
    call.result = CreateFromMemory(call, data, size, effect, errors);
    g_calls.Add(call);
    return call.result;
}
#endif

// Reads the whole file and hands it to the same in-memory path. A null path or a file that won't
// open gives kFileNotFound, is still recorded, and leaves the effect slot untouched.
extern "C" __declspec(dllexport) HRESULT
    __stdcall D3DXCreateEffectFromFileA(void* device, const char* path,
                                        const standin::Macro* macros, void* include, DWORD flags,
                                        void* pool, standin::Effect** effect,
                                        standin::Buffer** errors) {
    standin::Call call{};
    RecordArguments(call, "D3DXCreateEffectFromFileA", device, macros, include, flags, pool, effect,
                    errors);
    standin::CopyText(call.text, sizeof call.text, path);
    call.textNull = path == nullptr;
    HANDLE file = path != nullptr ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, 0, nullptr)
                                  : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) {
        call.result = standin::kFileNotFound;
    } else {
        // The buffer is sized from GetFileSize. The length and hash that follow use only the bytes
        // ReadFile reports as read.
        std::vector<std::uint8_t> bytes(GetFileSize(file, nullptr));
        DWORD read = 0;
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        CloseHandle(file);
        call.length = read;
        call.dataHash = standin::Fnv1a(bytes.data(), read);
        call.result = CreateFromMemory(call, bytes.data(), read, effect, errors);
    }
    g_calls.Add(call);
    return call.result;
}
