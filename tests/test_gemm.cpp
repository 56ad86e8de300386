// SPDX-License-Identifier: Apache-2.0
// The matrix multiplier: template parameters only, its design document with the order words and
// the solver members, flow mode 1, and a "synth_info" with "class_name" alone.
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "synthesis.hpp"

namespace morvalen::test {
namespace {

// Drives the plug-in with JSON descriptions of one block and checks what comes out at both ends:
// the design handed to the flow and the text added to the description. Most tests build a
// description with gemmWith or describe, pass it to synthesise and read the answer, the recorded
// flow calls and "synth_info" from the Synthesis it returns. The refusal suites only supply
// descriptions to the shared Refused fixture. The last test calls the plug-in directly, because it
// needs one document to live through two calls.
const std::string gemm = "morvalenMatrixMult";
// This name goes into "class_name" of the description but never into the design, whose name comes
// from the instance: the tests that pass "c" instead expect the same startingDesign.
const std::string gemmClass = "tq::morvalen::gemm::MatrixMult";

// A matrix-multiply description; by default without "ctor_params", which it never needs.
std::string gemmWith(const Params& tmpl, const std::optional<Params>& ctor = std::nullopt) {
  // The fixed instance name is why designs made from these descriptions are called
  // "morvalen_mm0_graph".
  return describe("mm0", tmpl, ctor, gemmClass);
}

// The design document of a record that holds only its starting values.
const std::string startingDesign =
    R"({"Design-Name":"morvalen_mm0_graph","Design-Type":"GEMM","Design-Spec":{)"
    R"("DataTypeA":"","DataTypeB":"","NumberOfRowsA":0,"NumberOfColumnsA":0,)"
    R"("NumberOfColumnsB":0,"Shift":0,"RoundMode":0,"MatOrderA":"ROW_MAJOR",)"
    R"("MatOrderB":"ROW_MAJOR","MatOrderResult":"ROW_MAJOR","CoresUpperBound":10,)"
    R"("CascLengthUpperBound":10,"RunSolver":true,"VK":1,"IK":1,"HK":1,"VSP":1,"ISP":1,)"
    R"("HSP":1,"VTP":1,"ITP":1,"HTP":1},"OutputDir":"morvalen"})";

// Members that start at 1 and have the same name in the description as in the design, unlike DimA,
// which becomes NumberOfRowsA.
const char* const solverMembers[] = {"VK", "IK", "HK", "VSP", "ISP", "HSP", "VTP", "ITP", "HTP"};

// A successful call: one flow call, in mode 1, and "synth_info" with "class_name" alone.
void expectSynthesised(const Synthesis& run, const std::string& designName) {
  // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore read
  // the design with flowCalls.at(0), which throws on an empty list where [0] would be undefined.
  ASSERT_EQ(run.answer, 0);
  ASSERT_EQ(run.flowCalls.size(), 1u);
  EXPECT_EQ(run.flowCalls[0].mode, 1);
  // Comparing the whole text, rather than looking up "class_name", also catches an extra member
  // such as an empty "ctor_params".
  EXPECT_EQ(serialise(run.synthInfo()), R"({"class_name":")" + designName + R"("})");
}

TEST(MatrixMult, WithoutConstructorParametersTheRecordKeepsItsStartingValues) {
  Synthesis run = synthesise(gemm, gemmWith({}));
  expectSynthesised(run, "morvalen_mm0_graph");
  // The comparison is on text, so the order of the members and the spelling of each value count as
  // much as the values.
  EXPECT_EQ(run.flowCalls.at(0).design, startingDesign);
}

// Entries given out of order: the design follows its own order, with the sizes and order codes
// under their design names and "Shift" and "RoundMode" between them.
TEST(MatrixMult, WritesEveryParameterInTheDesignOrder) {
  // Apart from OrderB, each parameter gets a value that differs from its starting one, so an entry
  // that was dropped would show. The solver members run from 2 to 9 and then to the largest int32,
  // so two swapped members would show as well.
  Synthesis run = synthesise(
      gemm, describe("top::mm0",
                     {{"RoundMode", "12"},      {"HTP", "2147483647"},
                      {"Shift", "-2147483648"}, {"ITP", "9"},
                      {"VTP", "8"},             {"HSP", "7"},
                      {"ISP", "6"},             {"VSP", "5"},
                      {"HK", "4"},              {"IK", "3"},
                      {"VK", "2"},              {"RunSolver", "0"},
                      {"CascLengthUpperBound", "-3"},
                      {"CoresUpperBound", "8"}, {"OrderOut", "1"},
                      {"OrderB", "0"},          {"OrderA", "1"},
                      {"DimB", "16"},           {"DimAB", "32"},
                      {"DimA", "-4"},           {"DataTypeB", "short"},
                      {"DataTypeA", "struct cint16"}},
                     std::nullopt, gemmClass));
  expectSynthesised(run, "morvalen_top_mm0_graph");
  // DimA "-4" becomes NumberOfRowsA, DimAB "32" NumberOfColumnsA and DimB "16" NumberOfColumnsB.
  // Negative sizes and bounds pass through unchanged: no range is enforced on the way to the flow.
  EXPECT_EQ(run.flowCalls.at(0).design,
            R"({"Design-Name":"morvalen_top_mm0_graph","Design-Type":"GEMM","Design-Spec":{)"
            R"("DataTypeA":"cint16","DataTypeB":"int16","NumberOfRowsA":-4,)"
            R"("NumberOfColumnsA":32,"NumberOfColumnsB":16,"Shift":-2147483648,"RoundMode":12,)"
            R"("MatOrderA":"COL_MAJOR","MatOrderB":"ROW_MAJOR","MatOrderResult":"COL_MAJOR",)"
            R"("CoresUpperBound":8,"CascLengthUpperBound":-3,"RunSolver":false,"VK":2,"IK":3,)"
            R"("HK":4,"VSP":5,"ISP":6,"HSP":7,"VTP":8,"ITP":9,"HTP":2147483647},)"
            R"("OutputDir":"morvalen"})");
}

// "ctor_params" is never looked at: whatever it holds, the outcome is that of a description
// without it, and nothing of it reaches "synth_info".
class IgnoredConstructorList : public ::testing::TestWithParam<std::string> {};

TEST_P(IgnoredConstructorList, ReadsAsIfItWereAbsent) {
  // The description is put together by hand because the parameter is raw JSON that need not be a
  // list of name and value pairs, which is the form gemmWith takes.
  const std::string json = R"({"instance_name":"mm0","class_name":"c","tmpl_params":[],)"
                           R"("ctor_params":)" + GetParam() + "}";
  Synthesis run = synthesise(gemm, json);
  expectSynthesised(run, "morvalen_mm0_graph");
  EXPECT_EQ(run.flowCalls.at(0).design, startingDesign);
}

// The contents cover wrong JSON types, entries without a name or a value, and names unknown to
// this block. The last one would turn NumberOfRowsA from 0 into 64 if the list were read.
INSTANTIATE_TEST_SUITE_P(
    Contents, IgnoredConstructorList,
    ::testing::Values(R"([])", R"("junk")", R"(null)", R"({})", R"(7)",
                      R"([{"name":"Coeffs","value":"1,2,3"}])",
                      R"([{"value":"1"}])", R"([{}])", R"([7,null,[],"x"])",
                      R"([{"name":"WindowSize","value":"abc"}])",
                      R"([{"name":"DimA","value":"64"}])"));

struct FlagCase {
  std::string text;
  bool runSolver;
  // GoogleTest finds this by argument-dependent lookup and uses it to show the case. PrintToString
  // quotes and escapes the text, so " 1", "1 " and an embedded NUL can be told apart in a failure
  // message.
  friend void PrintTo(const FlagCase& flag, std::ostream* out) {
    *out << ::testing::PrintToString(flag.text) << " -> " << flag.runSolver;
  }
};

class RunSolverFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(RunSolverFlag, IsTrueOnlyForTheTextOne) {
  Synthesis run = synthesise(gemm, gemmWith({{"RunSolver", GetParam().text}}));
  ASSERT_EQ(run.answer, 0);
  const rapidjson::Value& spec = run.designSpec();
  // GetBool may only be called on a boolean, so the type is asserted first. It also rules out a
  // flag written as the number 1 or 0.
  ASSERT_TRUE(spec["RunSolver"].IsBool());
  EXPECT_EQ(spec["RunSolver"].GetBool(), GetParam().runSolver);
  // Turning the solver off must not drop or change its members: they stay in the design at their
  // starting value.
  for (const char* member : solverMembers) {
    ASSERT_TRUE(spec.HasMember(member)) << member;
    EXPECT_EQ(spec[member].GetInt(), 1) << member;
  }
}

// The flag is compared as text, not converted: "01", "+1" and "1.0" would all give the integer 1,
// yet they count as false. The last case needs the explicit length 3, since a string built from
// the bare literal would already end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, RunSolverFlag,
    ::testing::Values(FlagCase{"1", true}, FlagCase{"0", false}, FlagCase{"", false},
                      FlagCase{"true", false}, FlagCase{"TRUE", false}, FlagCase{"01", false},
                      FlagCase{" 1", false}, FlagCase{"1 ", false}, FlagCase{"+1", false},
                      FlagCase{"1.0", false}, FlagCase{"abc", false},
                      // The value counts up to its first NUL, as every description string does.
                      FlagCase{std::string("1\0x", 3), true}));

TEST(MatrixMult, EachOrderCodeMapsToItsOwnMember) {
  // Code "1" is the one to set, because "0" gives ROW_MAJOR, which is also the starting value and
  // would prove nothing.
  const std::pair<const char*, const char*> codes[] = {
      {"OrderA", "MatOrderA"}, {"OrderB", "MatOrderB"}, {"OrderOut", "MatOrderResult"}};
  for (const auto& [param, member] : codes) {
    Synthesis run = synthesise(gemm, gemmWith({{param, "1"}}));
    ASSERT_EQ(run.answer, 0) << param;
    const rapidjson::Value& spec = run.designSpec();
    // All three members are checked for each parameter, so a code that landed in two places would
    // fail. Comparing the pointers is enough to tell members apart, as both come from the same
    // array.
    for (const auto& [otherParam, otherMember] : codes)
      EXPECT_STREQ(spec[otherMember].GetString(), otherMember == member ? "COL_MAJOR" : "ROW_MAJOR")
          << param << " set, " << otherMember;
  }
}

// An order code that has no word would leave a design without "Design-Spec": the call is refused
// before the flow, even though the flow would have answered 0.
TEST(MatrixMult, AnOrderCodeOtherThanZeroOrOneIsRefused) {
  for (const char* param : {"OrderA", "OrderB", "OrderOut"}) {
    for (const char* code : {"2", "-1"}) {
      Params tmpl = {{"OrderA", "1"}, {"OrderB", "0"}, {"OrderOut", "1"}, {"DimA", "4"}};
      // The bad code follows a good one for the same parameter, and the later entry wins: OrderA
      // "1" and then "2" leaves 2 stored.
      tmpl.emplace_back(param, code);
      Synthesis run = synthesise(gemm, gemmWith(tmpl), 0);
      EXPECT_EQ(run.answer, 1) << param << " " << code;
      // The answer 1 alone could also come from a flow that failed; the empty list of calls shows
      // that the refusal came earlier.
      EXPECT_TRUE(run.flowCalls.empty()) << param << " " << code;
    }
  }
}

TEST(MatrixMult, OnlyTheStoredOrderCodeCounts) {
  // Code 2 has no word, but it is overwritten before the design is written. The codes must
  // therefore be judged after all entries are read, not one by one.
  Synthesis run = synthesise(gemm, gemmWith({{"OrderB", "2"}, {"OrderB", "1"}}));
  expectSynthesised(run, "morvalen_mm0_graph");
  EXPECT_STREQ(run.designSpec()["MatOrderB"].GetString(), "COL_MAJOR");
}

TEST(MatrixMult, IntegersLandAsConverted) {
  // Conversion skips leading spaces, takes a sign and stops at the first character that is no
  // digit: "64x" gives 64 and "1.9" gives 1. Of two DimB entries the later, 24, stays.
  // CoresUpperBound "0" replaces the starting 10, so zero is a value like any other and does not
  // mean "not given".
  Synthesis run = synthesise(gemm, gemmWith({{"DimA", "64x"},
                                             {"Shift", " 3"},
                                             {"DimB", "8"},
                                             {"DimB", "24"},
                                             {"VK", "-2147483648"},
                                             {"IK", "+7"},
                                             {"CoresUpperBound", "0"},
                                             {"RoundMode", "1.9"}}));
  ASSERT_EQ(run.answer, 0);
  const rapidjson::Value& spec = run.designSpec();
  EXPECT_EQ(spec["NumberOfRowsA"].GetInt(), 64);
  EXPECT_EQ(spec["Shift"].GetInt(), 3);
  EXPECT_EQ(spec["NumberOfColumnsB"].GetInt(), 24);
  EXPECT_EQ(spec["VK"].GetInt(), INT32_MIN);
  EXPECT_EQ(spec["IK"].GetInt(), 7);
  EXPECT_EQ(spec["CoresUpperBound"].GetInt(), 0);
  EXPECT_EQ(spec["RoundMode"].GetInt(), 1);
}

TEST(MatrixMult, BothDataTypesAreTypeWords) {
  // C++ spellings turn into the design's words, with "struct " dropped; names that already are
  // such words, "int32" and "cfloat", stay as they are.
  const std::pair<const char*, const char*> words[] = {
      {"short", "int16"}, {"int", "int32"}, {"struct cint16", "cint16"},
      {"int32", "int32"}, {"cfloat", "cfloat"}};
  for (const auto& [typeName, word] : words) {
    Synthesis run = synthesise(gemm, gemmWith({{"DataTypeA", typeName}, {"DataTypeB", typeName}}));
    ASSERT_EQ(run.answer, 0) << typeName;
    EXPECT_STREQ(run.designSpec()["DataTypeA"].GetString(), word) << typeName;
    EXPECT_STREQ(run.designSpec()["DataTypeB"].GetString(), word) << typeName;
  }
}

// Descriptions the reader refuses (the Refused fixture of synthesis.hpp).
INSTANTIATE_TEST_SUITE_P(
    GemmUnknownNames, Refused,
    ::testing::ValuesIn(refusedBy(
        gemm, {gemmWith({{"NumberOfRowsA", "4"}}), gemmWith({{"MatOrderA", "0"}}),
                      gemmWith({{"MatOrderResult", "0"}}), gemmWith({{"dima", "4"}}),
                      gemmWith({{"RUNSOLVER", "1"}}), gemmWith({{"DataType", "int"}}),
                      gemmWith({{"WindowSize", "64"}}), gemmWith({{"Coeffs", "1,2"}}),
                      gemmWith({{"DimA ", "4"}}), gemmWith({{"DimA", "4"}, {"Bogus", "1"}})})));

// Leaving out "tmpl_params" is refused even when "ctor_params" is there, while the reverse is
// accepted. Inside an entry both "name" and "value" are required.
INSTANTIATE_TEST_SUITE_P(
    GemmMissingMembers, Refused,
    ::testing::ValuesIn(refusedBy(
        gemm, {R"({})", R"({"class_name":"c","tmpl_params":[]})",
                      R"({"instance_name":"mm0","tmpl_params":[]})",
                      R"({"instance_name":"mm0","class_name":"c","ctor_params":[]})",
                      R"({"instance_name":"mm0","class_name":"c","tmpl_params":[{"name":"DimA"}]})",
                      R"({"instance_name":"mm0","class_name":"c","tmpl_params":[{"value":"4"}]})",
                      R"({"instance_name":"mm0","class_name":"c","tmpl_params":[{}]})"})));

// Values must be JSON strings even where they stand for numbers or flags: "4" is read, 4 and true
// are refused.
INSTANTIATE_TEST_SUITE_P(
    GemmWrongJsonTypes, Refused,
    ::testing::ValuesIn(refusedBy(
        gemm, {
        R"([])", R"("mm0")", R"(null)",
        R"({"instance_name":7,"class_name":"c","tmpl_params":[]})",
        R"({"instance_name":"mm0","class_name":"c","tmpl_params":{}})",
        R"({"instance_name":"mm0","class_name":"c","tmpl_params":"DimA"})",
        R"({"instance_name":"mm0","class_name":"c","tmpl_params":[7]})",
        R"({"instance_name":"mm0","class_name":"c","tmpl_params":[{"name":1,"value":"4"}]})",
        R"({"instance_name":"mm0","class_name":"c","tmpl_params":[{"name":"DimA","value":4}]})",
        R"({"instance_name":"mm0","class_name":"c","tmpl_params":[{"name":"RunSolver","value":true}]})"})));

// Each success appends one more member after all others; a "synth_info" the host already had
// keeps its place and content.
TEST(MatrixMult, TwoSuccessfulCallsLeaveTwoMembersAtTheEnd) {
  rapidjson::Document description = parse(
      R"({"synth_info":"host's","instance_name":"top::mm0","class_name":"c","tmpl_params":[],)"
      R"("ctor_params":[{"name":"Coeffs","value":"1"}]})");
  // The flow double is reset by hand here, since the calls below bypass synthesise.
  flowDoubleReset(0);
  ASSERT_EQ(plugin().call(gemm, description), 0);
  ASSERT_EQ(plugin().call(gemm, description), 0);
  // With several members of one name a lookup would find only the host's, so the whole document is
  // compared. The second call reads a description that already holds the first call's result.
  EXPECT_EQ(serialise(description),
            R"({"synth_info":"host's","instance_name":"top::mm0","class_name":"c","tmpl_params":[],)"
            R"("ctor_params":[{"name":"Coeffs","value":"1"}],)"
            R"("synth_info":{"class_name":"morvalen_top_mm0_graph"},)"
            R"("synth_info":{"class_name":"morvalen_top_mm0_graph"}})");
  for (const RecordedFlowCall& call : flowDoubleCalls()) EXPECT_EQ(call.mode, 1);
}

}  // namespace
}  // namespace morvalen::test
