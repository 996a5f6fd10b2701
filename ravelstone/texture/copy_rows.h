// Row copies between pixel buffers of different pitches (a locked texture level, a file's level,
// a bitmap), spread over the thread pool when large.
#pragma once

#include <cstddef>

namespace ravelstone {

// Copies rowBytes bytes of each of rows rows, row r from source + r x sourcePitch to
// destination + r x destinationPitch. When the three sizes are equal the rows are one block.
void CopyRows(void* destination, std::size_t destinationPitch, const void* source,
              std::size_t sourcePitch, std::size_t rowBytes, std::size_t rows);

// The same with a given hardware concurrency in place of the process's.
void CopyRowsWithConcurrency(void* destination, std::size_t destinationPitch, const void* source,
                             std::size_t sourcePitch, std::size_t rowBytes, std::size_t rows,
                             unsigned hardwareConcurrency);

} // namespace ravelstone
