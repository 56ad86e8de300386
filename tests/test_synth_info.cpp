// SPDX-License-Identifier: Apache-2.0
// The write-back: "synth_info" appended to the host's description on success only.
#include <dlfcn.h>

#include <cstdlib>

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

TEST(SynthInfo, AFailedFlowAddsNothing) {
  Synthesis run = synthesise(dds, describe("d", {}), 2);
  EXPECT_EQ(run.answer, 1);
  EXPECT_FALSE(run.description.HasMember("synth_info"));
}

// The appended member names belong to the document: a host that unloads the plug-in and then
// saves its document must not read the plug-in's freed memory. Runs in a child process, so a
// crash fails this test instead of the test run.
TEST(SynthInfoDeathTest, TheDocumentOutlivesThePlugin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto useAfterUnload = [] {
    rapidjson::Document description = parse(describe("top::dds0", {}));
    {
      Plugin loaded;
      flowDoubleReset(0);
      if (loaded.call(dds, description) != 0) std::_Exit(2);
    }
    if (dlopen(MORVALEN_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) std::_Exit(3);
    const std::string saved = serialise(description);
    const bool intact =
        saved.ends_with(R"("synth_info":{"class_name":"morvalen_top_dds0_graph","ctor_params":[]}})");
    std::_Exit(intact ? 0 : 4);
  };
  EXPECT_EXIT(useAfterUnload(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace morvalen::test
