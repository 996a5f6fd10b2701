// A real Direct3D 9 device (HAL, software vertex processing) on a hidden window, for tests that
// run textures through the platform's device and extension library.
#pragma once

#include <d3d9.h>

#include <string>

namespace testtexture {

class RealDevice {
public:
    RealDevice();
    ~RealDevice();
    RealDevice(const RealDevice&) = delete;
    RealDevice& operator=(const RealDevice&) = delete;

    // Null when no device could be made; failure() then says why.
    IDirect3DDevice9* get() const { return device_; }
    const std::string& failure() const { return failure_; }

private:
    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    std::string failure_;
};

} // namespace testtexture
