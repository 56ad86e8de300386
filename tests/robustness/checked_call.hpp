// SPDX-License-Identifier: Apache-2.0
// One entry-point call with every promise of the entry-point contract checked, for the
// robustness tests and the fuzz targets alike (no test framework here). Runs against the
// recording flow double, so calls must not overlap.
#ifndef MORVALEN_TESTS_CHECKED_CALL_HPP
#define MORVALEN_TESTS_CHECKED_CALL_HPP

#include <morvalen/ip_blocks.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flow_double.h"

namespace morvalen::test {

enum class Outcome { Synthesised, Refused, InvalidArgument, OutOfRange };

const char* outcomeName(Outcome outcome);

struct CheckedCall {
  Outcome outcome = Outcome::Refused;
  std::string after;  // the description after the call, serialised
  std::vector<RecordedFlowCall> flowCalls;
  std::string fault;  // the first broken promise; empty when all held
};

// Compact JSON text; NUL bytes in strings come out as \u0000, so texts compare byte for byte.
std::string serialised(const rapidjson::Value& value);

// Runs `entry` on a copy of `description` with the flow double answering `flowAnswer`, then
// checks: 0 appends exactly one member, "synth_info", at the end of the root (naming the design
// the flow received) and leaves the rest byte-identical; 1 and the conversion errors ("stoi")
// leave the description byte-identical, and the flow ran once only if it was the flow that
// failed; every design handed to the flow has the full envelope; nothing else escapes.
CheckedCall checkedCall(MorvalenEntryPoint entry, const rapidjson::Value& description,
                        int32_t flowAnswer = 0);

// What is wrong with a design document handed to the flow; empty when its envelope is whole:
// exactly "Design-Name", "Design-Type", "Design-Spec" and "OutputDir", in that order.
std::string envelopeFault(const std::string& design);

}  // namespace morvalen::test

#endif
