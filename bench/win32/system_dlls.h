// Sixty system DLLs that a 32-bit Wine prefix has, to load into a process so that it has as
// many modules as a modded game.
#pragma once

namespace bench {

inline constexpr const char* kSystemDlls[] = {
    "advapi32.dll",       "comctl32.dll",  "comdlg32.dll",      "crypt32.dll",  "d3d9.dll",
    "d3dx9_43.dll",       "d3dx9_42.dll",  "dinput8.dll",       "dsound.dll",   "gdi32.dll",
    "gdiplus.dll",        "imm32.dll",     "iphlpapi.dll",      "mpr.dll",      "msacm32.dll",
    "mscms.dll",          "msi.dll",       "mswsock.dll",       "netapi32.dll", "ole32.dll",
    "oleaut32.dll",       "olepro32.dll",  "opengl32.dll",      "rpcrt4.dll",   "rsaenh.dll",
    "secur32.dll",        "setupapi.dll",  "shell32.dll",       "shlwapi.dll",  "urlmon.dll",
    "user32.dll",         "userenv.dll",   "usp10.dll",         "uxtheme.dll",  "version.dll",
    "wininet.dll",        "winmm.dll",     "winspool.drv",      "wintrust.dll", "ws2_32.dll",
    "wtsapi32.dll",       "xinput1_3.dll", "xaudio2_7.dll",     "d3d11.dll",    "dxgi.dll",
    "dwrite.dll",         "d2d1.dll",      "windowscodecs.dll", "hid.dll",      "cfgmgr32.dll",
    "bcrypt.dll",         "ncrypt.dll",    "dnsapi.dll",        "msvcp140.dll", "vcruntime140.dll",
    "d3dcompiler_43.dll", "mfplat.dll",    "propsys.dll",       "wldap32.dll",  "imagehlp.dll",
};

} // namespace bench
