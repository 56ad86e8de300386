// SPDX-License-Identifier: Apache-2.0
// The process-wide replacement of operator new that counts what heapBytesTaken answers.
#include "heap_bytes.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> bytesTaken{0};
}  // namespace

size_t morvalen::test::heapBytesTaken() { return bytesTaken.load(std::memory_order_relaxed); }

// The replacements pair malloc with free; the compiler cannot tell that from the default pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  bytesTaken.fetch_add(size, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
