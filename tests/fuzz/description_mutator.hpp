// SPDX-License-Identifier: Apache-2.0
// The structure-aware mutation shared by the description fuzz targets: a JSON description
// changed as a tree (a member renamed, a text or a type changed, an entry added, moved between
// the lists or repeated, members reordered), now and then as bytes; and the graft of a node of
// one description into another.
#ifndef MORVALEN_FUZZ_DESCRIPTION_MUTATOR_HPP
#define MORVALEN_FUZZ_DESCRIPTION_MUTATOR_HPP

#include <cstddef>
#include <cstdint>

namespace morvalen::fuzz {

// libFuzzer's custom mutator and cross-over, for a target's LLVMFuzzerCustomMutator and
// LLVMFuzzerCustomCrossOver.
size_t mutateDescription(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);
size_t crossDescriptions(const uint8_t* data1, size_t size1, const uint8_t* data2,
                         size_t size2, uint8_t* out, size_t maxOutSize, unsigned int seed);

}  // namespace morvalen::fuzz

// Defines the two libFuzzer hooks over the functions above.
#define MORVALEN_DESCRIPTION_MUTATOR                                                            \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,         \
                                            unsigned int seed) {                                \
    return morvalen::fuzz::mutateDescription(data, size, maxSize, seed);                        \
  }                                                                                             \
  extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,               \
                                              const uint8_t* data2, size_t size2, uint8_t* out, \
                                              size_t maxOutSize, unsigned int seed) {           \
    return morvalen::fuzz::crossDescriptions(data1, size1, data2, size2, out, maxOutSize,       \
                                             seed);                                             \
  }

#endif
