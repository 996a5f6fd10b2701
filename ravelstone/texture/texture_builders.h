// The three texture builders: each creates a texture on the caller's device from a DDS file's
// header and payload and fills every level. On success the out parameter receives one reference
// for the caller; on failure nothing is stored and every object made on the way is released.
//
// Every builder reads only payload[0, payloadSize): a file too short for what its header
// describes makes the builder fail, so the caller's next fallback runs.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <cstdint>

#include "ravelstone/texture/dds_file.h"

namespace ravelstone {

// Uploads the file's own levels in its own format. Only files whose level count is exactly the
// device's full chain go on; the pool must be D3DPOOL_DEFAULT (through a system-memory staging
// texture and one UpdateTexture) or D3DPOOL_MANAGED (written in place). A 24-bit file the
// device refuses is handed to CreateRgb24TextureAsArgb.
[[nodiscard]] HRESULT CreateDdsTexture(IDirect3DDevice9* device, const DdsHeader& header,
                                       const std::uint8_t* payload, std::size_t payloadSize,
                                       D3DPOOL pool, IDirect3DTexture9** texture);

// "DXT1" to "DXT5": decodes the top level into an A8R8G8B8 texture and has the imaging
// component make the smaller levels. The file's own smaller levels are not read.
[[nodiscard]] HRESULT CreateDxtTextureAsArgb(IDirect3DDevice9* device, const DdsHeader& header,
                                             const std::uint8_t* payload, std::size_t payloadSize,
                                             D3DPOOL pool, IDirect3DTexture9** texture);

// 24-bit: converts the top level into an A8R8G8B8 texture, smaller levels as above.
[[nodiscard]] HRESULT CreateRgb24TextureAsArgb(IDirect3DDevice9* device, const DdsHeader& header,
                                               const std::uint8_t* payload, std::size_t payloadSize,
                                               D3DPOOL pool, IDirect3DTexture9** texture);

} // namespace ravelstone
