// The texture subsystem's steps in Ravelstone's start-up.
#pragma once

namespace ravelstone {

// Chooses the 24-bit pixel converter once, from the processor's SSSE3 bit, before any texture
// can be created.
void SelectRgb24Converter(bool hasSsse3);

} // namespace ravelstone
