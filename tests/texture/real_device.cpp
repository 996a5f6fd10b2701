/*
 * Makes a real Direct3D 9 HAL device on a small window and tells which implementation supplies the
 * loaded d3d9.dll, so device tests can skip or fail with a reason. The constructor creates the
 * window, the IDirect3D9 object and the device in that order, stops at the first failure with a
 * message in failure_, and the destructor releases whatever was made in reverse order.
 * Implementation() tells Wine's builtin DLL by the mark in its DOS stub and DXVK by a "DXVK: "
 * string in its read-only data. RequiredImplementation() reads the environment variable that, when
 * set, turns a device from any other implementation into a failure.
 */
#include "tests/texture/real_device.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace testtexture {
namespace {

// Wine marks each of its own DLLs in the DOS header's stub area.
bool IsWineBuiltin(HMODULE module) {
    constexpr char kMark[] = "Wine builtin DLL";
    // The mark starts right after the 64-byte IMAGE_DOS_HEADER, at offset 0x40; sizeof kMark - 1
    // leaves the terminating zero out of the comparison.
    return std::memcmp(reinterpret_cast<const char*>(module) + 0x40, kMark, sizeof kMark - 1) == 0;
}

// True when a section of the module that is neither code nor writable holds the text.
bool ReadOnlyDataHolds(HMODULE module, const char* text) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    // IMAGE_FIRST_SECTION finds the section table that follows the optional header, and the loop
    // walks NumberOfSections entries of it.
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const std::size_t length = std::strlen(text);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD c = section->Characteristics;
        // Only sections that are readable, not executable and not writable are searched, so code
        // bytes and mutable data never produce a match.
        if ((c & IMAGE_SCN_MEM_EXECUTE) != 0 || (c & IMAGE_SCN_MEM_WRITE) != 0 ||
            (c & IMAGE_SCN_MEM_READ) == 0) {
            continue;
        }
        const std::uint8_t* begin = base + section->VirtualAddress;
        // The smaller of the mapped and the raw size is scanned, so the search stays inside bytes
        // that both exist in memory and came from the file.
        const std::size_t size =
            std::min<std::size_t>(section->Misc.VirtualSize, section->SizeOfRawData);
        for (std::size_t at = 0; at + length <= size; ++at) {
            // Testing the first byte before memcmp skips most positions cheaply.
            if (begin[at] == static_cast<std::uint8_t>(text[0]) &&
                std::memcmp(begin + at, text, length) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Which Direct3D 9 this process runs on: Wine's own, DXVK's (its log names itself "DXVK: "
// followed by its version), or another native one.
std::string Implementation() {
    const HMODULE d3d9 = GetModuleHandleA("d3d9.dll");
    if (d3d9 == nullptr) {
        return "no d3d9.dll";
    }
    // Checked before the string search, so a Wine builtin d3d9 is reported as Wine's own whatever
    // its data holds.
    if (IsWineBuiltin(d3d9)) {
        return "Wine's own d3d9";
    }
    return ReadOnlyDataHolds(d3d9, "DXVK: ") ? "DXVK" : "another native d3d9";
}

} // namespace

std::string RequiredImplementation() {
    char value[64] = {};
    // GetEnvironmentVariableA returns the length without the terminator on success, and the size
    // it needs, at least 64 here, when the buffer is too small. So a value of up to 63 characters
    // is returned, while an unset or longer value gives an empty string, which means any
    // implementation will do.
    const DWORD length = GetEnvironmentVariableA(kRequiredD3d9Variable, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

RealDevice::RealDevice() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "RavelstoneTextureTest";
    // The result is ignored: for a second RealDevice the class is already registered, and
    // CreateWindowA uses the existing registration.
    RegisterClassA(&windowClass);
    window_ = CreateWindowA("RavelstoneTextureTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                            nullptr, windowClass.hInstance, nullptr);
    if (window_ == nullptr) {
        failure_ = "CreateWindow failed: " + std::to_string(GetLastError());
        return;
    }
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d_ == nullptr) {
        failure_ = "Direct3DCreate9 failed (" + Implementation() + ")";
        return;
    }
    D3DPRESENT_PARAMETERS present = {};
    present.Windowed = TRUE;
    present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present.hDeviceWindow = window_;
    // D3DCREATE_FPU_PRESERVE keeps the device from changing the thread's floating-point precision;
    // multithreaded creation makes the device serialize calls from several threads.
    const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                              D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
                                          &present, &device_);
    if (FAILED(hr)) {
        // Cleared so that get() reports no device and the destructor does not release it.
        device_ = nullptr;
        char text[64];
        wsprintfA(text, "CreateDevice failed: %08x", static_cast<unsigned>(hr));
        failure_ = text + (" (" + Implementation() + ")");
        return;
    }
    D3DADAPTER_IDENTIFIER9 adapter = {};
    // Queried once and used both in the printed name and in the comparison with the required
    // implementation.
    const std::string implementation = Implementation();
    name_ = SUCCEEDED(d3d_->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &adapter))
                ? std::string(adapter.Description)
                : std::string("(no adapter description)");
    name_ += " through " + implementation;
    // Only the first device made in the process prints, so the log names the device once per run.
    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("Direct3D 9 device: %s\n", name_.c_str());
        std::fflush(stdout);
    }
    const std::string required = RequiredImplementation();
    // The comparison is exact against the strings Implementation() returns: with the variable set
    // to "DXVK", a device through Wine's own d3d9 is released here and get() returns null.
    if (!required.empty() && implementation != required) {
        device_->Release();
        device_ = nullptr;
        failure_ = "the device is " + name_ + ", not from " + required;
    }
}

// Releases in the reverse order of creation; each pointer is null when its step failed or was
// never reached.
RealDevice::~RealDevice() {
    if (device_ != nullptr) {
        device_->Release();
    }
    if (d3d_ != nullptr) {
        d3d_->Release();
    }
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
}

} // namespace testtexture
