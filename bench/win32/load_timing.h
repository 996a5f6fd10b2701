// What the texture load benchmarks share: the clock, the wait until the device is done, the
// three ways a DDS file is loaded (hooked, library alone, the bare floor) and the timing of one
// load until the texture is ready for use (creation, upload, PreLoad, an event query waited on).
#pragma once

#include <windows.h>

#include <d3d9.h>
#include <d3dx9tex.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ravelstone/texture/dds_file.h"

namespace benchload {

// Integer counter ticks: the device may have switched the x87 unit to single precision.
LONGLONG Now();
double Milliseconds(LONGLONG ticks);

// The machine's load average as Linux reports it ("0.52 0.61 0.70"), read through Wine's Z: drive;
// "unknown" elsewhere. Timings from a busy machine are noisier: the benchmarks print it.
std::string LoadAverage();

// Waits until the device has done everything issued so far.
void WaitForDevice(IDirect3DDevice9* device);

// Installs the texture hooks as the load step does, with the processor's fastest decoders and
// converter, once the device exists; false, with the reason printed, when either is missing.
bool ReadyToMeasure(IDirect3DDevice9* device, const std::string& deviceFailure);

using Loader = HRESULT (*)(IDirect3DDevice9*, const std::vector<std::uint8_t>&, D3DPOOL,
                           IDirect3DTexture9**);

// The hooked D3DXCreateTextureFromFileInMemoryEx, as the game calls it.
HRESULT LoadHooked(IDirect3DDevice9* device, const std::vector<std::uint8_t>& file, D3DPOOL pool,
                   IDirect3DTexture9** out);
// The extension library alone (the hook's trampoline), then PreLoad as the hook does.
HRESULT LoadLibraryAlone(IDirect3DDevice9* device, const std::vector<std::uint8_t>& file,
                         D3DPOOL pool, IDirect3DTexture9** out);

// The floor's source: every level of the texture the own path makes of a file, ready to copy,
// made before the clock runs. Converted kinds take the file's bytes repeated: only the amount
// matters.
struct FloorSource {
    ravelstone::D3dFormat format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> chain;
};
void PrepareFloor(const std::vector<std::uint8_t>& file, ravelstone::D3dFormat format);

// The floor: a bare CreateTexture, one lock and one copy per level and PreLoad, of the source
// PrepareFloor made last.
HRESULT LoadFloor(IDirect3DDevice9* device, const std::vector<std::uint8_t>& file, D3DPOOL pool,
                  IDirect3DTexture9** out);

// One load until the texture is ready, in ticks; -1 on failure.
LONGLONG TimeOne(Loader load, IDirect3DDevice9* device, const std::vector<std::uint8_t>& file,
                 D3DPOOL pool);

// The ways in turn, at least repetitions times and, for quick loads, more rounds until the
// first way has taken the budget (at most ten times as many), so that a busy machine slows
// them alike, each way first in turn; the median and the fastest of each in milliseconds, -1 for
// a way that failed.
void MeasureSideBySide(IDirect3DDevice9* device, const std::vector<std::uint8_t>& file,
                       D3DPOOL pool, int repetitions, const Loader* loaders, int ways,
                       double* medians, double* minimums = nullptr, double budgetMilliseconds = 0);

} // namespace benchload
