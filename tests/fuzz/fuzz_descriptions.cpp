// SPDX-License-Identifier: Apache-2.0
// Fuzz target, structure-aware (description_mutator.hpp): each description goes to the entry
// point its "class_name" names, as a host would send it, or to every entry point when it names no
// registered class.
#include <cstddef>
#include <cstdint>

#include "description_mutator.hpp"
#include "fuzz_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rapidjson::Document description;
  if (!morvalen::fuzz::parseInput(data, size, description)) return 0;
  for (const morvalen::fuzz::EntryPoint* entryPoint : morvalen::fuzz::addressees(description))
    morvalen::fuzz::checkCall(*entryPoint, description);
  return 0;
}

MORVALEN_DESCRIPTION_MUTATOR
