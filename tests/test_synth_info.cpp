// SPDX-License-Identifier: Apache-2.0
// The write-back: "synth_info" appended to the host's description on success only. What a
// failed flow and an unloaded plug-in leave is checked for every entry point in
// robustness/test_bad_input.cpp.
#include <gtest/gtest.h>

#include "synthesis.hpp"

namespace morvalen::test {
namespace {

const std::string dds = "morvalenDDSMixer";

TEST(SynthInfo, SuccessAppendsClassNameAndAnEmptyCoefficientList) {
  Synthesis run = synthesise(dds, describe("top::dds0", {{"SSR", "2"}}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(serialise(run.synthInfo()),
            R"({"class_name":"morvalen_top_dds0_graph","ctor_params":[]})");
}

TEST(SynthInfo, TwoSuccessfulCallsLeaveTwoMembersAtTheEnd) {
  rapidjson::Document description = parse(describe("d", {}));
  flowDoubleReset(0);
  ASSERT_EQ(plugin().call(dds, description), 0);
  ASSERT_EQ(plugin().call(dds, description), 0);
  EXPECT_EQ(serialise(description),
            R"({"instance_name":"d","class_name":"tq::morvalen::test::Block","tmpl_params":[],)"
            R"("ctor_params":[],"synth_info":{"class_name":"morvalen_d_graph","ctor_params":[]},)"
            R"("synth_info":{"class_name":"morvalen_d_graph","ctor_params":[]}})");
}

}  // namespace
}  // namespace morvalen::test
