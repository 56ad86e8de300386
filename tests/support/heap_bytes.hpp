// SPDX-License-Identifier: Apache-2.0
// The bytes taken with operator new anywhere in the process so far (the plug-in's calls resolve
// to the test program's replacement too), so that a test can show what a call copies on the heap.
#ifndef MORVALEN_TESTS_HEAP_BYTES_HPP
#define MORVALEN_TESTS_HEAP_BYTES_HPP

#include <cstddef>

namespace morvalen::test {

size_t heapBytesTaken();

}  // namespace morvalen::test

#endif
