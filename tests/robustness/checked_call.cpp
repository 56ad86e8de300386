// SPDX-License-Identifier: Apache-2.0
#include "checked_call.hpp"

#include <morvalen/flow.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <stdexcept>
#include <string_view>

namespace morvalen::test {

namespace {

// Uses the stored length, so a NUL inside a string takes part in comparisons instead of ending the
// text. The view borrows the value's memory, and the value must already be known to be a string.
std::string_view textOf(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

// What is wrong with the "synth_info" member written for `designName`; empty when it is sound.
std::string synthInfoFault(const rapidjson::Value& info, std::string_view designName) {
  if (!info.IsObject()) return "\"synth_info\" is not an object";
  const auto className = info.FindMember("class_name");
  if (className == info.MemberEnd() || !className->value.IsString() ||
      textOf(className->value) != designName)
    return "\"synth_info\" does not name the design the flow received";
  const auto coefficients = info.FindMember("ctor_params");
  // The list is optional: without it the member is sound once its class name matches.
  if (coefficients == info.MemberEnd()) return {};
  if (!coefficients->value.IsArray()) return "\"synth_info\".\"ctor_params\" is not an array";
  for (const rapidjson::Value& entry : coefficients->value.GetArray()) {
    // Exactly two members, with both names present, leaves no room for an extra or repeated one:
    // an entry with one "name" and two "value" members counts three and is rejected. The order of
    // the two is not checked.
    if (!entry.IsObject() || entry.MemberCount() != 2 || !entry.HasMember("name") ||
        !entry.HasMember("value") || !entry["name"].IsString() ||
        textOf(entry["name"]) != "Coeffs" || !entry["value"].IsString())
      return "a \"synth_info\" coefficient is not {\"name\":\"Coeffs\",\"value\":text}";
  }
  return {};
}

// The checks of a call that answered 0.
std::string synthesisedFault(const rapidjson::Document& description, const std::string& before,
                             const std::vector<RecordedFlowCall>& flowCalls, int32_t flowAnswer) {
  if (flowAnswer != 0) return "answered 0 although the flow failed";
  // Also makes the front() below valid.
  if (flowCalls.size() != 1)
    return "answered 0 after " + std::to_string(flowCalls.size()) + " flow calls";
  // An empty object has no last member, so stepping back from MemberEnd() below depends on this
  // check.
  if (!description.IsObject() || description.MemberCount() == 0)
    return "answered 0 but the root is no object with members";
  const auto& last = *(description.MemberEnd() - 1);
  if (textOf(last.name) != "synth_info") return "the last member is not \"synth_info\"";

  // Parsed without checks because checkedCall has already passed every recorded design through
  // envelopeFault, so "Design-Name" is present and a string.
  rapidjson::Document design;
  design.Parse(flowCalls.front().design.c_str());
  if (std::string fault = synthInfoFault(last.value, textOf(design["Design-Name"])); !fault.empty())
    return fault;

  // Removing the last member from a copy must give back the text from before the call:
  // {"a":1,"synth_info":{}} is trimmed to {"a":1}. EraseMember keeps the order of the others,
  // which the text comparison needs. A "synth_info" that the input already held stays in both
  // texts.
  rapidjson::Document trimmed;
  trimmed.CopyFrom(description, trimmed.GetAllocator());
  trimmed.EraseMember(trimmed.MemberEnd() - 1);
  if (serialised(trimmed) != before) return "answered 0 and changed more than \"synth_info\"";
  return {};
}

// The checks of a call that answered 1 or raised a conversion error.
std::string unchangedFault(const std::string& after, const std::string& before, size_t flowCalls,
                           bool flowMayHaveRun) {
  if (after != before) return "the description changed";
  // This is an upper limit only: zero calls pass even when the flow may have run, since that count
  // alone does not show a broken promise.
  if (flowCalls > (flowMayHaveRun ? 1u : 0u))
    return "the flow ran " + std::to_string(flowCalls) + " times";
  return {};
}

}  // namespace

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Synthesised:
      return "0";
    case Outcome::Refused:
      return "1";
    case Outcome::InvalidArgument:
      return "std::invalid_argument";
    case Outcome::OutOfRange:
      return "std::out_of_range";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::string serialised(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return {text.GetString(), text.GetSize()};
}

std::string envelopeFault(const std::string& design) {
  rapidjson::Document document;
  document.Parse(design.c_str(), design.size());
  if (document.HasParseError() || !document.IsObject()) return "the design is no JSON object";
  constexpr std::array<const char*, 4> envelope = {"Design-Name", "Design-Type", "Design-Spec",
                                                   "OutputDir"};
  // With the count fixed here, matching the four names by position below rules out extra and
  // repeated members and keeps the iterator in range.
  if (document.MemberCount() != envelope.size()) return "the design envelope is not whole";
  auto member = document.MemberBegin();
  for (const char* name : envelope) {
    // Position matters: if "Design-Type" comes first, the message says that "Design-Name" is
    // missing, even if it follows later.
    if (textOf(member->name) != name) return std::string("the design misses ") + name;
    ++member;
  }
  // Each row of the block list expands to its design type and a comma, so the accepted types
  // follow that list.
  constexpr std::string_view designTypes[] = {
#define MORVALEN_BLOCK(className, entryPoint, family, designType) designType,
#include "common/blocks.def"
  };
  // Lookup by name is valid here because the loop above has found all four members.
  const rapidjson::Value& type = document["Design-Type"];
  if (!document["Design-Name"].IsString() || !type.IsString() ||
      std::find(std::begin(designTypes), std::end(designTypes), textOf(type)) ==
          std::end(designTypes) ||
      !document["Design-Spec"].IsObject() || !document["OutputDir"].IsString() ||
      textOf(document["OutputDir"]) != "morvalen")
    return "a design envelope member has the wrong value";
  return {};
}

CheckedCall checkedCall(MorvalenEntryPoint entry, const rapidjson::Value& description,
                        int32_t flowAnswer) {
  CheckedCall call;
  rapidjson::Document document;
  document.CopyFrom(description, document.GetAllocator());
  const std::string before = serialised(document);
  // Must come before the entry point runs, so that the calls read back afterwards belong to this
  // run alone.
  flowDoubleReset(flowAnswer);

  // Collects whatever the contract does not allow. An answer of 2, for example, leaves the outcome
  // at its default, Refused, and is reported only through the fault, so callers need to check the
  // fault too.
  std::string escaped;
  try {
    const int answer = entry(document);
    if (answer == MORVALEN_IP_SYNTHESISED) {
      call.outcome = Outcome::Synthesised;
    } else if (answer == MORVALEN_IP_FAILED) {
      call.outcome = Outcome::Refused;
    } else {
      escaped = "answered " + std::to_string(answer);
    }
  } catch (const std::invalid_argument& error) {
    // The outcome is recorded even when the message is wrong; the fault then tells the two cases
    // apart. Both conversion handlers must stand before the std::exception one, which would
    // otherwise catch their errors.
    call.outcome = Outcome::InvalidArgument;
    if (std::string_view(error.what()) != "stoi")
      escaped = "invalid_argument " + std::string(error.what());
  } catch (const std::out_of_range& error) {
    call.outcome = Outcome::OutOfRange;
    if (std::string_view(error.what()) != "stoi")
      escaped = "out_of_range " + std::string(error.what());
  } catch (const std::exception& error) {
    escaped = std::string("raised ") + error.what();
  } catch (...) {
    escaped = "raised a non-standard exception";
  }

  call.flowCalls = flowDoubleCalls();
  // Taken after a raise as well, so a description changed before the exception is noticed.
  call.after = serialised(document);
  call.fault = escaped;
  // An escaped answer or exception takes priority, and the loop stops at the first call with a
  // fault.
  for (const RecordedFlowCall& flowCall : call.flowCalls) {
    if (!call.fault.empty()) break;
    call.fault = envelopeFault(flowCall.design);
    if (flowCall.mode != MORVALEN_FLOW_MODE_SIGNAL && flowCall.mode != MORVALEN_FLOW_MODE_MATRIX)
      call.fault = "flow mode " + std::to_string(flowCall.mode);
  }
  // The checks below rely on a known outcome and on designs with a whole envelope.
  if (!call.fault.empty()) return call;

  // A flow call is tolerated only for a refusal with a failing flow: answer 1 with flowAnswer 2
  // allows one call, while answer 1 with flowAnswer 0, or a conversion error, allows none.
  if (call.outcome == Outcome::Synthesised)
    call.fault = synthesisedFault(document, before, call.flowCalls, flowAnswer);
  else
    call.fault = unchangedFault(call.after, before, call.flowCalls.size(),
                                call.outcome == Outcome::Refused && flowAnswer != 0);
  return call;
}

}  // namespace morvalen::test
