// SPDX-License-Identifier: Apache-2.0
// Fuzz target, structure-aware (description_mutator.hpp): morvalen-synth's verdict agrees with
// what the plug-in does. Each description is explained by the tool's explanation, which runs the
// tables and reading code compiled into the tool, and goes through the plug-in's entry point with
// a flow that answers 0: "reads correctly" must be a synthesis whose design is the one explained,
// "refused" an answer of 1 without a flow call, and a conversion error the same exception. Any
// disagreement aborts, so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "checked_call.hpp"
#include "common/catalogue.hpp"
#include "description_mutator.hpp"
#include "explain/explain.hpp"
#include "fuzz_harness.hpp"

namespace {

using morvalen::synth::Verdict;
using morvalen::test::Outcome;

[[noreturn]] void disagreement(const morvalen::fuzz::EntryPoint& entryPoint,
                               const std::string& fault, const Verdict& verdict,
                               const rapidjson::Value& description) {
  std::string text = morvalen::test::serialised(description);
  if (text.size() > 4000) text = text.substr(0, 4000) + "...";
  std::fprintf(stderr, "\n%s and the tool disagree: %s\nverdict: %s\ndescription: %s\n",
               entryPoint.name.c_str(), fault.c_str(), verdict.text.c_str(), text.c_str());
  std::abort();
}

// What the plug-in does with a description of this verdict.
Outcome expectedOutcome(const Verdict& verdict) {
  switch (verdict.kind) {
    case Verdict::Kind::Readable: return Outcome::Synthesised;
    case Verdict::Kind::Refused: return Outcome::Refused;
    case Verdict::Kind::ConversionError: break;
  }
  return verdict.refusal.kind == morvalen::Refusal::Kind::NotAnInteger ? Outcome::InvalidArgument
                                                                       : Outcome::OutOfRange;
}

void checkAgreement(const morvalen::fuzz::EntryPoint& entryPoint,
                    const rapidjson::Value& description) {
  const morvalen::CatalogueEntry* block = morvalen::findBlock(entryPoint.className);
  rapidjson::Document design;
  const Verdict verdict = block != nullptr ? morvalen::synth::explain(description, *block, design)
                                           : Verdict{};
  if (block == nullptr) disagreement(entryPoint, "its class is not in the tables", verdict, description);
  const morvalen::test::CheckedCall call = morvalen::test::checkedCall(entryPoint.call, description);
  if (!call.fault.empty()) disagreement(entryPoint, call.fault, verdict, description);
  if (call.outcome != expectedOutcome(verdict))
    disagreement(entryPoint, std::string("the plug-in's outcome is ") +
                                 morvalen::test::outcomeName(call.outcome),
                 verdict, description);
  if (verdict.kind == Verdict::Kind::Readable) {
    if (call.flowCalls.size() != 1 ||
        call.flowCalls.front().design != morvalen::test::serialised(design))
      disagreement(entryPoint, "the flow got another design than the one explained", verdict,
                   description);
    return;
  }
  if (!call.flowCalls.empty())
    disagreement(entryPoint, "the flow ran on a description the tool says is not read", verdict,
                 description);
  if (verdict.refusal.kind == morvalen::Refusal::Kind::None || verdict.text.empty())
    disagreement(entryPoint, "the verdict gives no reason", verdict, description);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rapidjson::Document description;
  if (!morvalen::fuzz::parseInput(data, size, description)) return 0;
  for (const morvalen::fuzz::EntryPoint* entryPoint : morvalen::fuzz::addressees(description))
    checkAgreement(*entryPoint, description);
  return 0;
}

MORVALEN_DESCRIPTION_MUTATOR
