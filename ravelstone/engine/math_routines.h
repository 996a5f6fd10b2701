// Five of the game's math routines replaced by Ravelstone's own: the matrix product, the
// transform composition and the box-against-planes test (each in the variant the processor
// supports), and the packed counter's add and subtract.
#pragma once

#include "ravelstone/engine/engine.h"
#include "ravelstone/engine/host_addresses.h"
