// The demo's effect compiler, standing in for d3dcompiler_43.dll where the system's cannot
// compile effects ("fx_2_0"). Every source compiles to the smallest effect the library accepts
// (no parameters, no techniques), and every call is counted in "compiler-calls.txt" in the
// current folder, so the demo can show which creations compiled and which came from the cache.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <d3dcommon.h>
#include <windows.h>

namespace {

// An effect binary: the version tag of effects 9.1, the data offset, then zero parameters,
// zero techniques, one unused word, zero objects, zero strings and zero resources.
constexpr std::uint32_t kEmptyEffect[] = {0xFEFF0901, 0, 0, 0, 0, 0, 0, 0};

class Blob final : public ID3DBlob {
public:
    Blob(const void* bytes, SIZE_T size) : bytes_(new std::uint8_t[size]), size_(size) {
        std::memcpy(bytes_, bytes, size);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(ID3D10Blob)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            delete[] bytes_;
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_; }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return size_; }

private:
    std::uint8_t* bytes_;
    SIZE_T size_;
    LONG references_ = 1;
};

} // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI
    D3DCompile(const void*, SIZE_T, const char*, const D3D_SHADER_MACRO*, ID3DInclude*, const char*,
               const char* target, UINT, UINT, ID3DBlob** code, ID3DBlob** errors) {
    if (FILE* calls = std::fopen("compiler-calls.txt", "a")) {
        std::fprintf(calls, "D3DCompile %s\n", target != nullptr ? target : "(null)");
        std::fclose(calls);
    }
    if (errors != nullptr) {
        *errors = nullptr;
    }
    if (code == nullptr) {
        return E_INVALIDARG;
    }
    *code = new (std::nothrow) Blob(kEmptyEffect, sizeof kEmptyEffect);
    return *code != nullptr ? S_OK : E_OUTOFMEMORY;
}
