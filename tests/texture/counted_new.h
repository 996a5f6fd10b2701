// The C++ heap blocks of the test program (the texture builders' pixel buffers among them),
// counted by the program's own operator new and delete: a load that returns with more blocks
// alive than before has left one behind.
#pragma once

#include <cstddef>

namespace testtexture {

// Blocks from operator new (any form) not yet given to operator delete.
std::ptrdiff_t LiveNewBlocks();

} // namespace testtexture
