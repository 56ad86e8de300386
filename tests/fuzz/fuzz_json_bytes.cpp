// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes through RapidJSON's parser into every registered entry point.
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rapidjson::Document description;
  if (!morvalen::fuzz::parseInput(data, size, description)) return 0;
  for (const morvalen::fuzz::EntryPoint& entryPoint : morvalen::fuzz::entryPoints())
    morvalen::fuzz::checkCall(entryPoint, description);
  return 0;
}
