// Test support: build instance descriptions, run an entry point through the plug-in, and check
// the invariants that hold for every call.
#ifndef MORVALEN_TESTS_SYNTHESIS_HPP
#define MORVALEN_TESTS_SYNTHESIS_HPP

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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

// Checks what every answer promises: 1 leaves the description byte-identical; 0 appends
// exactly one member, "synth_info", at the end and leaves the rest byte-identical.
inline void expectAnswerInvariants(const Synthesis& run) {
  const std::string after = serialise(run.description);
  if (run.answer == 1) {
    EXPECT_EQ(after, run.before) << "a refused call changed the description";
    return;
  }
  ASSERT_EQ(run.answer, 0);
  rapidjson::Document original = parse(run.before);
  ASSERT_EQ(run.description.MemberCount(), original.MemberCount() + 1);
  const auto& last = *(run.description.MemberEnd() - 1);
  EXPECT_STREQ(last.name.GetString(), "synth_info");
  rapidjson::Document trimmed;
  trimmed.CopyFrom(run.description, trimmed.GetAllocator());
  trimmed.EraseMember(trimmed.MemberEnd() - 1);
  EXPECT_EQ(serialise(trimmed), run.before);
}

inline Synthesis synthesise(const std::string& entryPoint, const std::string& json,
                            int32_t flowAnswer = 0) {
  Synthesis run;
  run.description = parse(json);
  run.before = serialise(run.description);
  flowDoubleReset(flowAnswer);
  run.answer = plugin().call(entryPoint, run.description);
  run.flowCalls = flowDoubleCalls();
  expectAnswerInvariants(run);
  if (run.answer == 1 && flowAnswer == 0) {
    EXPECT_TRUE(run.flowCalls.empty()) << "the flow ran for a refused description";
  }
  return run;
}

// Runs an entry point that must raise `Error` ("stoi"), and checks that it left the description
// unchanged and never called the flow.
template <class Error>
void expectConversionError(const std::string& entryPoint, const std::string& json) {
  rapidjson::Document description = parse(json);
  const std::string before = serialise(description);
  flowDoubleReset(0);
  try {
    plugin().call(entryPoint, description);
    ADD_FAILURE() << entryPoint << " raised nothing for " << json;
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "stoi");
  } catch (const std::exception& other) {
    ADD_FAILURE() << entryPoint << " raised the wrong error: " << other.what();
  }
  EXPECT_EQ(serialise(description), before);
  EXPECT_TRUE(flowDoubleCalls().empty());
}

}  // namespace morvalen::test

#endif
