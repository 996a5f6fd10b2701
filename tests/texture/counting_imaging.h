// An imaging factory and its bitmaps, scalers and locks that count their references and ask
// the fault plan before every call that can fail, so a walk can fail each of them in turn. The
// scaler samples the nearest pixel: the tests look at references and outcomes, not at filters.
#pragma once

#include <windows.h>

namespace fake {

// Makes module's CoCreateInstance (ole32.dll) hand out the counting factory, so that the
// texture subsystem's CreateImagingFactory takes it instead of the platform's.
void UseCountingImaging(HMODULE module);

// Bitmaps, scalers and locks still referenced (the factory is not counted).
long LiveImagingObjects();

} // namespace fake
