#include "tests/texture/real_device.h"

namespace testtexture {

RealDevice::RealDevice() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "RavelstoneTextureTest";
    RegisterClassA(&windowClass);
    window_ = CreateWindowA("RavelstoneTextureTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                            nullptr, windowClass.hInstance, nullptr);
    if (window_ == nullptr) {
        failure_ = "CreateWindow failed: " + std::to_string(GetLastError());
        return;
    }
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d_ == nullptr) {
        failure_ = "Direct3DCreate9 failed";
        return;
    }
    D3DPRESENT_PARAMETERS present = {};
    present.Windowed = TRUE;
    present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present.hDeviceWindow = window_;
    const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                              D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
                                          &present, &device_);
    if (FAILED(hr)) {
        device_ = nullptr;
        char text[64];
        wsprintfA(text, "CreateDevice failed: %08x", static_cast<unsigned>(hr));
        failure_ = text;
    }
}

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
