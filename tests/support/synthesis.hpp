// SPDX-License-Identifier: Apache-2.0
// Test support: build instance descriptions and run an entry point through the plug-in, every
// call checked against the whole entry-point contract.
#ifndef MORVALEN_TESTS_SYNTHESIS_HPP
#define MORVALEN_TESTS_SYNTHESIS_HPP

#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "checked_call.hpp"
#include "flow_double.h"
#include "plugin.hpp"

namespace morvalen::test {

using Params = std::vector<std::pair<std::string, std::string>>;

// A description {"instance_name", "class_name", "tmpl_params", "ctor_params"} as JSON text;
// no "ctor_params" member when `ctor` is std::nullopt.
inline std::string describe(const std::string& instance, const Params& tmpl,
                            const std::optional<Params>& ctor = Params{},
                            const std::string& className = "tq::morvalen::test::Block") {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> w(text);
  auto list = [&w](const Params& params) {
    w.StartArray();
    for (const auto& [name, value] : params) {
      w.StartObject();
      w.Key("name");
      w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
      w.Key("value");
      w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
      w.EndObject();
    }
    w.EndArray();
  };
  w.StartObject();
  w.Key("instance_name");
  w.String(instance.data(), static_cast<rapidjson::SizeType>(instance.size()));
  w.Key("class_name");
  w.String(className.data(), static_cast<rapidjson::SizeType>(className.size()));
  w.Key("tmpl_params");
  list(tmpl);
  if (ctor) {
    w.Key("ctor_params");
    list(*ctor);
  }
  w.EndObject();
  return text.GetString();
}

struct Synthesis {
  int answer = -1;
  std::string before;           // the description as given
  rapidjson::Document description;  // the description after the call
  std::vector<RecordedFlowCall> flowCalls;

  // The design document of the (single) flow call.
  rapidjson::Document design() const {
    if (flowCalls.size() != 1) throw std::runtime_error("expected exactly one flow call");
    return parse(flowCalls.front().design);
  }
  const rapidjson::Value& designSpec() {
    designCache_ = design();
    return designCache_["Design-Spec"];
  }
  // The last "synth_info" member of the description.
  const rapidjson::Value& synthInfo() const {
    const rapidjson::Value* last = nullptr;
    for (const auto& member : description.GetObject())
      if (std::string_view(member.name.GetString()) == "synth_info") last = &member.value;
    if (last == nullptr) throw std::runtime_error("no synth_info");
    return *last;
  }

 private:
  rapidjson::Document designCache_;
};

// Runs an entry point through the contract checker (checked_call.hpp) on `json`, with the flow
// double answering `flowAnswer`; a broken promise or an error raised fails the test.
inline Synthesis synthesise(const std::string& entryPoint, const std::string& json,
                            int32_t flowAnswer = 0) {
  const rapidjson::Document given = parse(json);
  const CheckedCall call = checkedCall(plugin().entryPoint(entryPoint), given, flowAnswer);
  EXPECT_EQ(call.fault, "") << entryPoint << " on " << json;
  EXPECT_TRUE(call.outcome == Outcome::Synthesised || call.outcome == Outcome::Refused)
      << entryPoint << " raised " << outcomeName(call.outcome) << " on " << json;
  Synthesis run;
  run.answer = call.outcome == Outcome::Synthesised ? MORVALEN_IP_SYNTHESISED : MORVALEN_IP_FAILED;
  run.before = serialise(given);
  run.description = parse(call.after);
  run.flowCalls = call.flowCalls;
  return run;
}

// Runs an entry point that must raise `error` ("stoi"); the checker shows that it left the
// description unchanged and never called the flow.
inline void expectConversionError(Outcome error, const std::string& entryPoint,
                                  const std::string& json) {
  const CheckedCall call = checkedCall(plugin().entryPoint(entryPoint), parse(json));
  EXPECT_EQ(call.fault, "") << entryPoint << " on " << json;
  EXPECT_EQ(outcomeName(call.outcome), std::string(outcomeName(error)))
      << entryPoint << " on " << json;
}

template <class Error>
void expectConversionError(const std::string& entryPoint, const std::string& json) {
  static_assert(std::is_same_v<Error, std::invalid_argument> ||
                std::is_same_v<Error, std::out_of_range>);
  expectConversionError(std::is_same_v<Error, std::invalid_argument> ? Outcome::InvalidArgument
                                                                     : Outcome::OutOfRange,
                        entryPoint, json);
}

// A description that an entry point refuses: the answer is 1, the flow is not called and the
// description stays byte-identical. One fixture for every family; each family's file
// instantiates it with its own cases.
struct RefusalCase {
  std::string entryPoint;
  std::string json;
};

inline void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.entryPoint << " on " << refusal.json;
}

inline std::vector<RefusalCase> refusedBy(const std::string& entryPoint,
                                          std::initializer_list<std::string> jsons) {
  std::vector<RefusalCase> cases;
  for (const std::string& json : jsons) cases.push_back({entryPoint, json});
  return cases;
}

class Refused : public ::testing::TestWithParam<RefusalCase> {};

}  // namespace morvalen::test

#endif
