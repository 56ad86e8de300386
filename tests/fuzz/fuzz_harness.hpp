// SPDX-License-Identifier: Apache-2.0
// What both fuzz targets share: the plug-in loaded as a host loads it, its registered entry
// points, and one call checked against the whole entry-point contract, aborting (so that
// libFuzzer keeps the input) on any broken promise.
#ifndef MORVALEN_FUZZ_HARNESS_HPP
#define MORVALEN_FUZZ_HARNESS_HPP

#include <morvalen/ip_blocks.h>
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvalen::fuzz {

struct EntryPoint {
  std::string className;
  std::string name;
  MorvalenEntryPoint call;
};

// Every row of the plug-in's registry, in key order.
const std::vector<EntryPoint>& entryPoints();

// The entry points a description goes to, as a host would send it: the one its "class_name"
// names, or every one when it names no registered class.
std::vector<const EntryPoint*> addressees(const rapidjson::Value& description);

// Deeper nesting than this is skipped: the checks copy and write documents recursively.
inline constexpr int maxNesting = 64;

// Parses the bytes as a host would (RapidJSON's default flags); false when they are no JSON
// document or nest deeper than maxNesting.
bool parseInput(const uint8_t* data, size_t size, rapidjson::Document& description);

// Runs the entry point on a copy of the description; when it synthesises, runs it once more
// with a failing flow, which must answer 1 after one flow call with the same design.
void checkCall(const EntryPoint& entryPoint, const rapidjson::Value& description);

}  // namespace morvalen::fuzz

#endif
