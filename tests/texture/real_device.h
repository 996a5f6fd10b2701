// A real Direct3D 9 device (HAL, software vertex processing) on a hidden window, for tests that
// run textures through the platform's device and extension library.
#pragma once

#include <d3d9.h>

#include <string>

namespace testtexture {

// The environment variable through which a run asks for one Direct3D 9 implementation ("DXVK":
// the DXVK run of scripts/test-dxvk.sh). Unset, any device will do and a test without one
// skips; set, a missing device or one from another implementation fails the test.
inline constexpr char kRequiredD3d9Variable[] = "RS_REQUIRED_D3D9";

// The implementation the run asks for, empty when any will do.
std::string RequiredImplementation();

class RealDevice {
public:
    // Prints the device's name once per process ("Direct3D 9 device: ...").
    RealDevice();
    ~RealDevice();
    RealDevice(const RealDevice&) = delete;
    RealDevice& operator=(const RealDevice&) = delete;

    // Null when no device could be made, or when it is not from the implementation the run asks
    // for; failure() then says why.
    IDirect3DDevice9* get() const { return device_; }
    const std::string& failure() const { return failure_; }
    // The adapter's description and the implementation behind it ("Wine's own d3d9", "DXVK",
    // "another native d3d9"), e.g. "llvmpipe (LLVM 15.0.6, 256 bits) through DXVK".
    const std::string& name() const { return name_; }

private:
    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    std::string failure_;
    std::string name_;
};

} // namespace testtexture

// Ends a test without a device: skipped with the reason, or failed when the run asked for a
// device of one implementation (a run on DXVK that silently got none must not pass).
#define RS_SKIP_WITHOUT_DEVICE(device)                                                             \
    do {                                                                                           \
        if ((device).get() == nullptr) {                                                           \
            if (!::testtexture::RequiredImplementation().empty()) {                                \
                GTEST_FAIL() << "the run asks for a " << ::testtexture::RequiredImplementation()   \
                             << " device: " << (device).failure();                                 \
            }                                                                                      \
            GTEST_SKIP() << "no Direct3D 9 device here: " << (device).failure();                   \
        }                                                                                          \
    } while (false)
