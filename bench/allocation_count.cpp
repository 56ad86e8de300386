// SPDX-License-Identifier: Apache-2.0
// The executable's malloc, calloc and realloc take precedence over the C library's for every
// shared object of the process; they count and hand on to the C library's allocator, whose free
// stays in place.
#include "allocation_count.hpp"

#include <atomic>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t number, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

std::atomic<uint64_t> allocationCount{0};
std::atomic<uint64_t> allocatedBytes{0};

void count(size_t bytes) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace

extern "C" void* malloc(size_t size) noexcept {
  count(size);
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t number, size_t size) noexcept {
  count(number * size);
  return __libc_calloc(number, size);
}

extern "C" void* realloc(void* block, size_t size) noexcept {
  count(size);
  return __libc_realloc(block, size);
}

namespace morvalen::bench {

Allocations allocationsSoFar() {
  return {allocationCount.load(std::memory_order_relaxed),
          allocatedBytes.load(std::memory_order_relaxed)};
}

}  // namespace morvalen::bench
