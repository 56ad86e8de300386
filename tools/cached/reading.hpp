// SPDX-License-Identifier: Apache-2.0
// An instance as the cache sees it before any flow runs: read by the block library's own code
// compiled into the tool, as the plug-in reads it. What the flow is asked (the design document)
// and what the entry point writes back ("synth_info") decide its key; its description, kept
// with the numbers as written, gives the output's piece again on a hit.
#ifndef MORVALEN_TOOLS_CACHED_READING_HPP
#define MORVALEN_TOOLS_CACHED_READING_HPP

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "store/cache.hpp"
#include "explain/warnings.hpp"
#include "input/numbers.hpp"
#include "run/piece.hpp"
#include "run/plan.hpp"

namespace morvalen::synth {

// The fields of a key that are the same for every instance of a run: the plug-in's bytes, the
// flow library's bytes (none: no flow library was found), the user's salt.
store::KeyBuilder runKey(const store::Digest& plugin, const store::Digest* flow,
                         std::string_view salt);

// Made in place and never moved: the description's strings point into `buffer`.
struct InstanceReading {
  InstanceReading() = default;
  InstanceReading(const InstanceReading&) = delete;
  InstanceReading& operator=(const InstanceReading&) = delete;

  std::string buffer;
  NumberTexts numbers;
  rapidjson::Document description;  // with the "synth_info" the entry point would append
  rapidjson::SizeType membersRead = 0;  // those of the input, before it
  std::vector<Warning> warnings;
  std::string designName;
  std::string designDocument;  // compact, in the order the block library builds it
  std::string synthInfo;       // the value of the "synth_info" member, compact
  store::Digest key{};
};

// Reads the planned instance into `reading`: false when the block library would not hand the
// flow a design (the instance is refused, raises a conversion error or is of a class the tool's
// tables do not hold), which the cache then leaves to the plug-in.
bool readInstance(const Plan& plan, const PlannedInstance& planned, const store::KeyBuilder& run,
                  InstanceReading& reading);

// What the output holds for the instance in `style`, as SynthesisTask makes it: when
// synthesised, with its "synth_info"; otherwise without (the last member removed for good).
std::string synthesisedPiece(const InstanceReading& reading, OutputStyle style);
std::string failedPiece(InstanceReading& reading, OutputStyle style);

}  // namespace morvalen::synth

#endif
