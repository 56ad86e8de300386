// SPDX-License-Identifier: Apache-2.0
// The stand-in flow knows every Design-Type of the list of blocks (common/blocks.def).
#include <morvalen/flow.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// An unsafe "Design-Name" is checked after the type, so the answer tells a known type (unsafe
// name) from an unknown one (bad envelope) without writing a file.
int32_t flowAnswerForType(const std::string& designType) {
  rapidjson::Document design;
  design.SetObject();
  auto& pool = design.GetAllocator();
  design.AddMember("Design-Name", "a/b", pool);
  design.AddMember("Design-Type", rapidjson::Value(designType.c_str(), pool), pool);
  design.AddMember("Design-Spec", rapidjson::Value(rapidjson::kObjectType), pool);
  design.AddMember("OutputDir", "morvalen", pool);
  return morvalenFlow(&design, MORVALEN_FLOW_MODE_SIGNAL);
}

TEST(FlowDesignTypes, EveryListedTypeIsKnown) {
  for (const char* designType : {
#define MORVALEN_BLOCK(className, entryPoint, family, designType) designType,
#include "common/blocks.def"
       })
    EXPECT_EQ(flowAnswerForType(designType), MORVALEN_FLOW_UNSAFE_NAME) << designType;
  EXPECT_EQ(flowAnswerForType("NOT_A_TYPE"), MORVALEN_FLOW_BAD_ENVELOPE);
}

}  // namespace
