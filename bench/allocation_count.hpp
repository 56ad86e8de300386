// SPDX-License-Identifier: Apache-2.0
// Counts the heap allocations of the whole process (malloc, calloc, realloc), so that a benchmark
// can tell what one entry-point call allocates, the plug-in's std::strings and its design
// document's pool included.
#ifndef MORVALEN_BENCH_ALLOCATION_COUNT_HPP
#define MORVALEN_BENCH_ALLOCATION_COUNT_HPP

#include <cstddef>
#include <cstdint>

namespace morvalen::bench {

struct Allocations {
  uint64_t count = 0;
  uint64_t bytes = 0;
};

// What has been allocated since the process started (frees are not subtracted).
Allocations allocationsSoFar();

}  // namespace morvalen::bench

#endif
