// SPDX-License-Identifier: Apache-2.0
// The DDS mixer: its parameters, its design document, and its flow call.
#include <gtest/gtest.h>

#include "synthesis.hpp"

namespace morvalen::test {
namespace {

const std::string dds = "morvalenDDSMixer";

// The values are picked so that a conversion shows in the design: "struct cint16" loses its
// "struct ", code 1 becomes "stream", and the negative SSR stays negative.
const Params allTemplate = {{"DataType", "struct cint16"}, {"WindowSize", "1024"},
                            {"MixerMode", "2"},           {"InterfaceType", "1"},
                            {"SSR", "-2"}};
// SamplingRate is given first here but stands last in the Design-Spec, so the test also shows that
// the order of the design does not follow the order of the lists.
const Params allConstructor = {{"SamplingRate", "1000"},
                               {"phaseIncr", "-1"},
                               {"initialPhaseOffset", "12345"}};

TEST(DdsMixer, WritesTheWholeDesignDocumentInOrder) {
  Synthesis run = synthesise(dds, describe("top::mix::dds0", allTemplate, allConstructor));
  ASSERT_EQ(run.answer, 0);
  ASSERT_EQ(run.flowCalls.size(), 1u);
  EXPECT_EQ(run.flowCalls[0].mode, 0);
  // Compared as text, because comparing parsed objects would not notice a changed member order.
  // The "::" of the instance name become "_", and phaseIncr -1 becomes 2^32 - 1 = 4294967295.
  EXPECT_EQ(run.flowCalls[0].design,
            R"({"Design-Name":"morvalen_top_mix_dds0_graph","Design-Type":"DDS_MIXER",)"
            R"("Design-Spec":{"DataType":"cint16","WindowSize":1024,"MixerMode":2,)"
            R"("PhaseIncr":4294967295,"InitialPhaseOffset":12345,"InterfaceType":"stream",)"
            R"("SSR":-2,"SamplingRate":1000},"OutputDir":"morvalen"})");
}

// Both lists are present but empty, so each value in the design is the one a parameter has when it
// is not given; SSR starts at 1, the other numbers at 0.
TEST(DdsMixer, EmptyListsGiveTheStartingValues) {
  Synthesis run = synthesise(dds, describe("dds0", {}, Params{}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.flowCalls.at(0).design,
            R"({"Design-Name":"morvalen_dds0_graph","Design-Type":"DDS_MIXER",)"
            R"("Design-Spec":{"DataType":"","WindowSize":0,"MixerMode":0,"PhaseIncr":0,)"
            R"("InitialPhaseOffset":0,"InterfaceType":"window","SSR":1,"SamplingRate":0},)"
            R"("OutputDir":"morvalen"})");
}

// Sizes and phases are unsigned in the design: the 32 bits of the field read as unsigned.
TEST(DdsMixer, UnsignedMembersWrapAndSsrKeepsItsSign) {
  // -2 becomes 2^32 - 2 = 4294967294 and -2147483648 becomes 2147483648, while 2147483647 fits
  // both readings and stays as it is.
  Synthesis run = synthesise(
      dds, describe("d", {{"WindowSize", "-2"}, {"MixerMode", "-2147483648"}, {"SSR", "-1"}},
                    Params{{"phaseIncr", "-1"},
                           {"initialPhaseOffset", "2147483647"},
                           {"SamplingRate", "-1"}}));
  ASSERT_EQ(run.answer, 0);
  // The reference points into a document cached in `run`: it holds only while `run` lives and
  // until designSpec() is called again.
  const rapidjson::Value& spec = run.designSpec();
  EXPECT_TRUE(spec["WindowSize"].IsUint());
  EXPECT_EQ(spec["WindowSize"].GetUint(), 4294967294u);
  EXPECT_EQ(spec["MixerMode"].GetUint(), 2147483648u);
  EXPECT_EQ(spec["PhaseIncr"].GetUint(), 4294967295u);
  EXPECT_EQ(spec["InitialPhaseOffset"].GetUint(), 2147483647u);
  EXPECT_EQ(spec["SamplingRate"].GetUint(), 4294967295u);
  EXPECT_EQ(spec["SSR"].GetInt(), -1);
}

TEST(DdsMixer, InterfaceOneIsStreamAndEveryOtherCodeIsWindow) {
  for (const auto& [code, word] : std::vector<std::pair<std::string, std::string>>{
           {"1", "stream"}, {"0", "window"}, {"2", "window"}, {"-1", "window"}}) {
    Synthesis run = synthesise(dds, describe("d", {{"InterfaceType", code}}));
    ASSERT_EQ(run.answer, 0);
    EXPECT_EQ(std::string(run.designSpec()["InterfaceType"].GetString()), word) << code;
  }
}

// Names are matched with their case: "PhaseIncr" is the design's spelling, "phaseIncr" the
// constructor parameter's. Each description holds a single misplaced entry, so nothing else in it
// can cause the refusal.
TEST(DdsMixer, EachParameterOnlyInItsOwnList) {
  for (const auto& json : {describe("d", {}, Params{{"PhaseIncr", "1"}}),
                           describe("d", {{"phaseIncr", "1"}}),
                           describe("d", {}, Params{{"SSR", "1"}}),
                           describe("d", {}, Params{{"DataType", "int"}}),
                           describe("d", {{"initialPhaseOffset", "1"}})})
    EXPECT_EQ(synthesise(dds, json).answer, 1) << json;
}

}  // namespace
}  // namespace morvalen::test
