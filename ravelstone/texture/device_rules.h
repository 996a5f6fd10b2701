// What a device's documented rules decide before any texture is created: whether it takes a
// texture format at all (asked once per format with CheckDeviceFormat and remembered) and how
// many levels CreateTexture makes when asked for the full chain. The upload builder consults it
// so that a file the own path cannot take creates nothing before the next fallback runs.
//
// The answers are remembered for one device at a time, told apart by the device and its
// creation parameters. Concurrent callers need no lock: answers are single atomic values, and a
// device's record is published once and kept until the process ends.
#pragma once

#include <d3d9.h>

#include "ravelstone/texture/d3d_formats.h"

namespace ravelstone {

enum class FormatSupport {
    kOpen,     // not asked, or the device's answer settles nothing
    kAccepted, // CheckDeviceFormat succeeded
    kRefused,  // CheckDeviceFormat answered D3DERR_NOTAVAILABLE: every CreateTexture would fail
};

FormatSupport TextureFormatSupport(IDirect3DDevice9* device, D3dFormat format);

// The level count CreateTexture makes for this size when asked for levels 0 (the full chain down
// to 1x1), or 0 when the device's caps leave it open (no mip maps, a size the device may refuse).
UINT CertainFullChainLevels(IDirect3DDevice9* device, UINT width, UINT height);

} // namespace ravelstone
