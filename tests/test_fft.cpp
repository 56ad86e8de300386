// SPDX-License-Identifier: Apache-2.0
// The two FFTs: their parameters, the interface-dependent constructor parameters, their design
// documents (which differ only in "DynamicPointSize"), and their flow call.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synthesis.hpp"

namespace morvalen::test {
namespace {

const std::string fixedPoint = "morvalenFFTDit1Ch";
const std::string dynamicPoint = "morvalenDynPtFFTDit1Ch";
// Holds copies of the two strings above, so it has to stay below them: objects at namespace scope
// in one source file are initialised in the order they are defined, and an earlier place would
// copy strings not yet constructed.
const std::vector<std::string> bothFfts = {fixedPoint, dynamicPoint};

// RapidJSON keeps members in the order they were added, so comparing this vector with an expected
// list checks the order of the members as well as their presence. The value must be an object,
// because GetObject asserts on anything else.
std::vector<std::string> memberNames(const rapidjson::Value& object) {
  std::vector<std::string> names;
  for (const auto& member : object.GetObject()) names.emplace_back(member.name.GetString());
  return names;
}

// The design document of a successful call, serialised.
std::string designOf(const std::string& entryPoint, const std::string& json) {
  // The check below is an EXPECT because GoogleTest's ASSERT macros return without a value and so
  // cannot be used in a function that returns a string. A refused description is therefore
  // recorded as a failure and the function carries on.
  Synthesis run = synthesise(entryPoint, json);
  EXPECT_EQ(run.answer, 0) << entryPoint << " refused " << json;
  // With no flow call, or more than one, the result is an empty string. The caller's comparison
  // then fails, and element 0 is not read from a vector that may be empty.
  return run.flowCalls.size() == 1 ? run.flowCalls[0].design : std::string();
}

// No parameter is given on either list, so each member shows what it holds before reading:
// "SamplingRate" is 200, the interface is "window" and "CascadeLength" is absent. The expected
// name also shows "top::fft0" turning into "morvalen_top_fft0_graph".
TEST(Fft, EmptyListsGiveTheStartingValues) {
  const std::string json = describe("top::fft0", {}, Params{});
  // The shared text stops right before "DynamicPointSize", the one member in which the two
  // expected documents differ. Comparing raw text instead of parsed values pins down member order
  // and number formatting too.
  const std::string designHead =
      R"({"Design-Name":"morvalen_top_fft0_graph","Design-Type":"FFT",)"
      R"("Design-Spec":{"DataType":"","PointSize":0,"WindowSize":0,"InverseFFT":false,)"
      R"("Shift":0,"SamplingRate":200,"InterfaceType":"window","ParallelPower":0,)";
  EXPECT_EQ(designOf(fixedPoint, json),
            designHead + R"("DynamicPointSize":false},"OutputDir":"morvalen"})");
  EXPECT_EQ(designOf(dynamicPoint, json),
            designHead + R"("DynamicPointSize":true},"OutputDir":"morvalen"})");
}

// The description lists "Shift" before "isInverseFFT", yet the design has "InverseFFT" before
// "Shift": the order of the design is its own and does not follow the entries. The values change
// form on the way as well: "struct cint16" becomes "cint16", the text "1" becomes true, and
// interface code 0 becomes "window".
TEST(Fft, WritesTheWholeWindowDesignInOrder) {
  Synthesis run =
      synthesise(fixedPoint, describe("fft0",
                                      {{"DataType", "struct cint16"},
                                       {"PointSize", "1024"},
                                       {"WindowSize", "2048"},
                                       {"Shift", "17"},
                                       {"isInverseFFT", "1"},
                                       {"InterfaceType", "0"}},
                                      Params{{"SamplingRate", "1000"}, {"CascadeLength", "4"}}));
  ASSERT_EQ(run.answer, 0);
  // Stops the test here if the count is wrong, because indexing an empty vector in the next lines
  // would be undefined behaviour.
  ASSERT_EQ(run.flowCalls.size(), 1u);
  EXPECT_EQ(run.flowCalls[0].mode, 0);
  EXPECT_EQ(run.flowCalls[0].design,
            R"({"Design-Name":"morvalen_fft0_graph","Design-Type":"FFT",)"
            R"("Design-Spec":{"DataType":"cint16","PointSize":1024,"WindowSize":2048,)"
            R"("InverseFFT":true,"Shift":17,"SamplingRate":1000,"CascadeLength":4,)"
            R"("InterfaceType":"window","ParallelPower":0,"DynamicPointSize":false},)"
            R"("OutputDir":"morvalen"})");
}

// The stream table has no "SamplingRate", so the design still carries the starting value 200.
// "ParallelPower" is 3 here, whereas a window design keeps it at 0 because its table does not
// accept that name.
TEST(Fft, StreamInterfaceTakesCascadeAndParallelPowerAndKeepsTheSamplingRate) {
  Synthesis run =
      synthesise(dynamicPoint, describe("fft0", {{"InterfaceType", "1"}},
                                        Params{{"CascadeLength", "2"}, {"ParallelPower", "3"}}));
  ASSERT_EQ(run.answer, 0);
  ASSERT_EQ(run.flowCalls.size(), 1u);
  EXPECT_EQ(run.flowCalls[0].mode, 0);
  EXPECT_EQ(run.flowCalls[0].design,
            R"({"Design-Name":"morvalen_fft0_graph","Design-Type":"FFT",)"
            R"("Design-Spec":{"DataType":"","PointSize":0,"WindowSize":0,"InverseFFT":false,)"
            R"("Shift":0,"SamplingRate":200,"CascadeLength":2,"InterfaceType":"stream",)"
            R"("ParallelPower":3,"DynamicPointSize":true},"OutputDir":"morvalen"})");
}

// Whatever the description, the dynamic-point FFT's design is the fixed-point one with
// "DynamicPointSize" turned true, member order included.
TEST(Fft, TheTwoEntryPointsDifferOnlyInDynamicPointSize) {
  // The three descriptions cover different shapes of the design: the first has starting values
  // only, the second is a window design with negative numbers and a written "CascadeLength" of 3,
  // and the third is a stream design whose "CascadeLength" of -1 is left out.
  const std::vector<std::string> descriptions = {
      describe("a::b", {}, Params{}),
      describe("w", {{"DataType", "short"}, {"PointSize", "-8"}, {"isInverseFFT", "-1"}},
               Params{{"SamplingRate", "-5"}, {"CascadeLength", "3"}}),
      describe("s", {{"InterfaceType", "1"}, {"WindowSize", "64"}, {"Shift", "-2"}},
               Params{{"ParallelPower", "-4"}, {"CascadeLength", "-1"}}),
  };
  for (const std::string& json : descriptions) {
    rapidjson::Document fixedDesign = parse(designOf(fixedPoint, json));
    rapidjson::Document dynamicDesign = parse(designOf(dynamicPoint, json));
    // This is a reference into fixedDesign, not a copy, so setting it below changes the document
    // that is serialised afterwards.
    rapidjson::Value& fixedFlag = fixedDesign["Design-Spec"]["DynamicPointSize"];
    ASSERT_TRUE(fixedFlag.IsFalse()) << json;
    ASSERT_TRUE(dynamicDesign["Design-Spec"]["DynamicPointSize"].IsTrue()) << json;
    // Once this flag is flipped, the two texts can be equal only if every other member agrees in
    // value and position. The asserts above have to come first, since they show that the flags
    // really differed.
    fixedFlag.SetBool(true);
    EXPECT_EQ(serialise(fixedDesign), serialise(dynamicDesign)) << json;
  }
}

// "CascadeLength" is written only when positive, and then between "SamplingRate" and
// "InterfaceType", on either interface.
TEST(Fft, CascadeLengthIsWrittenOnlyWhenPositive) {
  // The complete member list in design order. The shorter list is derived from it, so the test
  // also notices if leaving out "CascadeLength" moves or drops a neighbour.
  const std::vector<std::string> withCascade = {
      "DataType",     "PointSize",     "WindowSize",    "InverseFFT",    "Shift",
      "SamplingRate", "CascadeLength", "InterfaceType", "ParallelPower", "DynamicPointSize"};
  std::vector<std::string> withoutCascade = withCascade;
  // Removes the one matching name and keeps the other nine in order.
  std::erase(withoutCascade, "CascadeLength");

  for (const char* interfaceType : {"0", "1"}) {
    // 1 and 0 lie on either side of the limit, and the two long numbers are the largest and
    // smallest 32-bit int. All six texts fit an int, so std::stoi below does not throw.
    for (const char* cascade : {"4", "1", "2147483647", "0", "-1", "-2147483648"}) {
      Synthesis run = synthesise(fixedPoint, describe("f", {{"InterfaceType", interfaceType}},
                                                      Params{{"CascadeLength", cascade}}));
      ASSERT_EQ(run.answer, 0) << interfaceType << " " << cascade;
      // Refers to data owned by run, which is why run is a named object that lives to the end of
      // the iteration.
      const rapidjson::Value& spec = run.designSpec();
      const bool positive = std::stoi(cascade) > 0;
      EXPECT_EQ(memberNames(spec), positive ? withCascade : withoutCascade)
          << interfaceType << " " << cascade;
      // The member may be read only when it was written, because RapidJSON's operator[] asserts on
      // a missing name.
      if (positive) {
        EXPECT_EQ(spec["CascadeLength"].GetInt(), std::stoi(cascade));
      }
    }
  }
}

// Integer members are signed in the design: negative fields stay negative.
TEST(Fft, IntegerMembersKeepTheirSign) {
  // Two runs are needed because no single description can set all these members: "SamplingRate" is
  // accepted only with the window interface and "ParallelPower" only with the stream interface.
  Synthesis window = synthesise(
      fixedPoint,
      describe("f", {{"PointSize", "-8"}, {"WindowSize", "-2147483648"}, {"Shift", "-1"}},
               Params{{"SamplingRate", "-200"}}));
  Synthesis stream = synthesise(
      fixedPoint, describe("f", {{"InterfaceType", "1"}}, Params{{"ParallelPower", "-3"}}));
  ASSERT_EQ(window.answer, 0);
  ASSERT_EQ(stream.answer, 0);
  const rapidjson::Value& spec = window.designSpec();
  // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit a
  // 32-bit int, and negating it would give an expression of a wider type.
  for (const auto& [member, value] :
       std::vector<std::pair<const char*, int>>{{"PointSize", -8},
                                                {"WindowSize", -2147483647 - 1},
                                                {"Shift", -1},
                                                {"SamplingRate", -200}}) {
    // Checking the type first catches a value written as unsigned: -8 would then appear as
    // 4294967288, for which IsInt is false. It also has to precede GetInt, which asserts on a
    // value that is not an int.
    ASSERT_TRUE(spec[member].IsInt()) << member;
    EXPECT_EQ(spec[member].GetInt(), value) << member;
  }
  ASSERT_TRUE(stream.designSpec()["ParallelPower"].IsInt());
  EXPECT_EQ(stream.designSpec()["ParallelPower"].GetInt(), -3);
}

// The text is read as a decimal integer up to the first character that does not fit. " 0x1"
// therefore skips the space, reads 0 and stops at "x", giving false, while "1.0" reads 1 and stops
// at the point, giving true.
TEST(Fft, IsInverseFftIsTrueForEveryNonZeroInteger) {
  for (const auto& [text, inverse] : std::vector<std::pair<std::string, bool>>{{"0", false},
                                                                               {"-0", false},
                                                                               {"00", false},
                                                                               {" 0x1", false},
                                                                               {"1", true},
                                                                               {"2", true},
                                                                               {"-1", true},
                                                                               {"2147483647", true},
                                                                               {"1.0", true}}) {
    Synthesis run = synthesise(fixedPoint, describe("f", {{"isInverseFFT", text}}));
    ASSERT_EQ(run.answer, 0) << text;
    const rapidjson::Value& spec = run.designSpec();
    ASSERT_TRUE(spec["InverseFFT"].IsBool()) << text;
    EXPECT_EQ(spec["InverseFFT"].GetBool(), inverse) << text;
    // The parameter name "isInverseFFT" must not leak into the design, where the member is called
    // "InverseFFT".
    EXPECT_FALSE(spec.HasMember("isInverseFFT"));
  }
  // The word "true" contains no digits, so it raises instead of counting as true.
  expectConversionError<std::invalid_argument>(fixedPoint,
                                               describe("f", {{"isInverseFFT", "true"}}));
  // 4294967296 is 2 to the power 32. Cut down to 32 bits it would be 0 and silently read as false,
  // so the test demands a range error.
  expectConversionError<std::out_of_range>(fixedPoint,
                                           describe("f", {{"isInverseFFT", "4294967296"}}));
}

// C++ type names become type words: "short" gives "int16", "int" gives "int32", a leading "struct
// " is dropped, and "cfloat" stays as it is.
TEST(Fft, DataTypeIsATypeWord) {
  for (const auto& [typeName, word] :
       std::vector<std::pair<std::string, std::string>>{{"short", "int16"},
                                                        {"struct cint16", "cint16"},
                                                        {"int", "int32"},
                                                        {"cfloat", "cfloat"}}) {
    Synthesis run = synthesise(dynamicPoint, describe("f", {{"DataType", typeName}}));
    ASSERT_EQ(run.answer, 0) << typeName;
    EXPECT_EQ(std::string(run.designSpec()["DataType"].GetString()), word);
  }
}

// The constructor-parameter table follows "InterfaceType" as the template parameters left it:
// 0 (or none) the window table, 1 the stream table, any other value refuses the description.
struct InterfaceCase {
  // Becomes part of the GoogleTest name through the lambda at the end of the instantiation, so it
  // must be unique and made of letters, digits or underscores only.
  std::string label;
  Params tmpl;
  Params ctor;
  // 0 when the description is accepted, 1 when it is refused.
  int answer;
};

class ConstructorTable : public ::testing::TestWithParam<InterfaceCase> {};

// Only the answer is compared, and it has to be the same for both entry points, so a table that
// differed between the two FFTs would fail here.
TEST_P(ConstructorTable, FollowsTheInterface) {
  const InterfaceCase& c = GetParam();
  for (const std::string& entry : bothFfts)
    EXPECT_EQ(synthesise(entry, describe("f", c.tmpl, c.ctor)).answer, c.answer) << entry;
}

// The cases with two codes show when a code is judged. In "LaterValidCodeMendsAnInvalidOne" the
// list holds 5 and then 1, and the answer is 0: the 5 is not refused while the template list is
// read, only the code left at the end selects a table. With 1 and then 2 the code left is 2, which
// has no table, so the answer is 1 although the constructor list is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstructorTable,
    ::testing::Values(
        InterfaceCase{
            "NoneTakesTheWindowTable", {}, {{"SamplingRate", "1"}, {"CascadeLength", "1"}}, 0},
        InterfaceCase{"NoneRefusesParallelPower", {}, {{"ParallelPower", "1"}}, 1},
        InterfaceCase{
            "WindowRefusesParallelPower", {{"InterfaceType", "0"}}, {{"ParallelPower", "1"}}, 1},
        InterfaceCase{"StreamTakesItsTable",
                      {{"InterfaceType", "1"}},
                      {{"CascadeLength", "1"}, {"ParallelPower", "1"}},
                      0},
        InterfaceCase{
            "StreamRefusesSamplingRate", {{"InterfaceType", "1"}}, {{"SamplingRate", "1"}}, 1},
        InterfaceCase{"TwoRefusedEvenWithNoEntries", {{"InterfaceType", "2"}}, {}, 1},
        InterfaceCase{"MinusOneRefusedEvenWithNoEntries", {{"InterfaceType", "-1"}}, {}, 1},
        InterfaceCase{"LargeCodeRefused", {{"InterfaceType", "2147483647"}}, {}, 1},
        // The code is a decimal integer like any other: "1abc" reads as 1.
        InterfaceCase{"TextAfterTheDigitsIsIgnored",
                      {{"InterfaceType", "1abc"}},
                      {{"ParallelPower", "1"}},
                      0},
        InterfaceCase{"SignedZeroIsWindow", {{"InterfaceType", " +0"}}, {{"SamplingRate", "1"}}, 0},
        // The later of two entries decides, whatever the earlier one held.
        InterfaceCase{"LaterStreamWins",
                      {{"InterfaceType", "0"}, {"InterfaceType", "1"}},
                      {{"ParallelPower", "1"}},
                      0},
        InterfaceCase{"LaterStreamRefusesSamplingRate",
                      {{"InterfaceType", "0"}, {"InterfaceType", "1"}},
                      {{"SamplingRate", "1"}},
                      1},
        InterfaceCase{"LaterWindowWins",
                      {{"InterfaceType", "1"}, {"InterfaceType", "0"}},
                      {{"SamplingRate", "1"}},
                      0},
        InterfaceCase{"LaterValidCodeMendsAnInvalidOne",
                      {{"InterfaceType", "5"}, {"InterfaceType", "1"}},
                      {},
                      0},
        InterfaceCase{
            "LaterInvalidCodeRefuses", {{"InterfaceType", "1"}, {"InterfaceType", "2"}}, {}, 1},
        // The table is chosen before any entry is converted: a bad integer in an entry that the
        // table does not hold is refused, not raised.
        InterfaceCase{
            "InvalidCodeBeforeABadEntry", {{"InterfaceType", "2"}}, {{"SamplingRate", "abc"}}, 1},
        InterfaceCase{
            "StreamBeforeABadSamplingRate", {{"InterfaceType", "1"}}, {{"SamplingRate", "abc"}}, 1},
        InterfaceCase{"WindowBeforeABadParallelPower", {}, {{"ParallelPower", "abc"}}, 1},
        // Names that belong to no constructor table, or to the other list.
        InterfaceCase{"WindowRefusesCoeffs", {}, {{"Coeffs", "1,2"}}, 1},
        InterfaceCase{"StreamRefusesCoeffs", {{"InterfaceType", "1"}}, {{"Coeffs", "1,2"}}, 1},
        InterfaceCase{
            "DynamicPointSizeIsNoConstructorParameter", {}, {{"DynamicPointSize", "1"}}, 1},
        InterfaceCase{"InterfaceTypeIsNoConstructorParameter", {}, {{"InterfaceType", "0"}}, 1},
        InterfaceCase{"TemplateNameInTheConstructorList", {}, {{"PointSize", "8"}}, 1},
        InterfaceCase{"CaseMatters", {}, {{"samplingRate", "8"}}, 1},
        InterfaceCase{
            "RefusedAfterAcceptedEntries", {}, {{"SamplingRate", "1"}, {"ParallelPower", "1"}}, 1}),
    [](const ::testing::TestParamInfo<InterfaceCase>& test) { return test.param.label; });

// Each entry has the value "1", which converts without trouble, so the refusal can only come from
// the name. "InverseFFT" is the design's spelling of "isInverseFFT" and is not accepted as a
// parameter, and "pointSize" differs from the real name only in case.
TEST(Fft, TemplateListHoldsOnlyItsOwnNames) {
  for (const char* name : {"InverseFFT", "SamplingRate", "CascadeLength", "ParallelPower",
                           "DynamicPointSize", "Coeffs", "pointSize"})
    for (const std::string& entry : bothFfts)
      EXPECT_EQ(synthesise(entry, describe("f", {{name, "1"}})).answer, 1) << entry << " " << name;
}

// A non-numeric code raises while the template parameters are read, before "ctor_params" is
// looked at: missing, of the wrong type, or holding an entry the table refuses.
TEST(Fft, NonNumericInterfaceTypeRaisesBeforeTheConstructorList) {
  // "stream" is the word the design uses for code 1, but the parameter takes the number, so the
  // word fails to convert.
  const Params badCode = {{"InterfaceType", "stream"}};
  for (const std::string& entry : bothFfts) {
    // Leaving out the constructor list would by itself give the answer 1. The exception shows that
    // the template parameters were converted first.
    expectConversionError<std::invalid_argument>(entry, describe("f", badCode, std::nullopt));
    expectConversionError<std::invalid_argument>(entry, describe("f", badCode, Params{}));
    expectConversionError<std::invalid_argument>(entry,
                                                 describe("f", badCode, Params{{"Bogus", "1"}}));
    // Written as raw JSON to give "ctor_params" an object where a list belongs. The code is an
    // empty text here, which has no digits and so raises just as a word does.
    expectConversionError<std::invalid_argument>(
        entry, R"({"instance_name":"f","class_name":"c",)"
               R"("tmpl_params":[{"name":"InterfaceType","value":""}],"ctor_params":{}})");
  }
}

// Values of the wrong JSON type are refused like missing ones, on the constructor list of
// either interface and for the interface code itself.
TEST(Fft, WrongJsonTypesAreRefused) {
  // Both fragments are open-ended: head leaves its brace unclosed and stream ends in a comma, so
  // each case below adds the remaining members and the closing brace.
  const std::string head = R"({"instance_name":"f","class_name":"c",)";
  const std::string stream = R"("tmpl_params":[{"name":"InterfaceType","value":"1"}],)";
  // Each of the unquoted values 3, 4 and 1 would be accepted as a quoted string, so the JSON type
  // alone causes the refusal. The other cases give a list of the wrong type, an entry without a
  // value, an entry that is itself an array, a null and a boolean.
  for (const std::string& json : {
           head + stream + R"("ctor_params":{}})",
           head + stream + R"("ctor_params":"ParallelPower"})",
           head + stream + R"("ctor_params":[{"name":"ParallelPower","value":3}]})",
           head + stream + R"("ctor_params":[{"name":"ParallelPower"}]})",
           head + stream + R"("ctor_params":[["ParallelPower","3"]]})",
           head + R"("tmpl_params":[],"ctor_params":[{"name":"CascadeLength","value":4}]})",
           head + R"("tmpl_params":[],"ctor_params":[{"name":"SamplingRate","value":null}]})",
           head + R"("tmpl_params":[{"name":"InterfaceType","value":1}],"ctor_params":[]})",
           head + R"("tmpl_params":[{"name":"isInverseFFT","value":true}],"ctor_params":[]})",
       })
    for (const std::string& entry : bothFfts)
      EXPECT_EQ(synthesise(entry, json).answer, 1) << entry << " " << json;
}

// Each "::" in the instance name becomes one underscore in the class name. The "CascadeLength"
// given here is not repeated in the written-back "ctor_params", which stays an empty list.
TEST(Fft, SuccessAppendsTheDesignNameAndAnEmptyCoefficientList) {
  for (const std::string& entry : bothFfts) {
    Synthesis run = synthesise(entry, describe("top::dsp::fft0", {{"InterfaceType", "1"}},
                                               Params{{"CascadeLength", "2"}}));
    ASSERT_EQ(run.answer, 0) << entry;
    EXPECT_EQ(serialise(run.synthInfo()),
              R"({"class_name":"morvalen_top_dsp_fft0_graph","ctor_params":[]})")
        << entry;
  }
}

}  // namespace
}  // namespace morvalen::test
