// SPDX-License-Identifier: Apache-2.0
// The reading rules every family shares, shown through the DDS mixer, the first family on the
// shared frame: design names, type words, decimal integers, reading order, JSON types.
#include <climits>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "synthesis.hpp"

namespace morvalen::test {
namespace {

// Builds JSON descriptions, runs them through an exported entry point by way of synthesise(), and
// checks which of three outcomes follows: answer 0 with the expected design, answer 1 for a
// refused description, or a C++ exception for a bad integer text. Most cases go to this one entry
// point; the IntegerParameters suite repeats the integer checks for the FFT, FIR and matrix
// families. The tables near the top fix how single values are read, and the Reading and
// ReadingOrder tests then fix which member, entry or error counts when several compete.
const std::string dds = "morvalenDDSMixer";

// Leaving out `ctor` still passes an empty list, not std::nullopt, so the description has its
// "ctor_params" and is not refused for missing it. Tests that need the list absent call describe()
// themselves.
std::string ddsWith(const Params& tmpl, const Params& ctor = {}) {
  return describe("dds0", tmpl, ctor);
}

struct NamingCase {
  std::string instanceName;
  std::string designName;
};

class DesignNameRule : public ::testing::TestWithParam<NamingCase> {};

// The same name has to appear in two places, the design and the "synth_info" written back to the
// description, so a change to the naming rule must reach both.
TEST_P(DesignNameRule, BuildsTheDesignNameFromTheInstanceName) {
  Synthesis run = synthesise(dds, describe(GetParam().instanceName, {}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_STREQ(run.design()["Design-Name"].GetString(), GetParam().designName.c_str());
  EXPECT_STREQ(run.synthInfo()["class_name"].GetString(), GetParam().designName.c_str());
}

// Each "::" becomes one "_", taken from left to right, and the result goes between "morvalen_" and
// "_graph". In "a:::b" the first two colons form the pair and the third stays, giving "a_:b".
// Empty parts are kept: "::" becomes "_", hence three underscores in a row. The explicit length 7
// keeps the NUL and what follows it inside the std::string.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesignNameRule,
    ::testing::Values(NamingCase{"dds0", "morvalen_dds0_graph"},
                      NamingCase{"top::mix::dds0", "morvalen_top_mix_dds0_graph"},
                      NamingCase{"", "morvalen__graph"}, NamingCase{"a::", "morvalen_a__graph"},
                      NamingCase{"a:::b", "morvalen_a_:b_graph"},
                      NamingCase{"::", "morvalen___graph"},
                      NamingCase{"a:b::c", "morvalen_a:b_c_graph"},
                      // The name counts up to its first NUL.
                      NamingCase{std::string("top\0::x", 7), "morvalen_top_graph"}));

struct TypeWordCase {
  std::string typeName;
  std::string word;
};

class TypeWordMapping : public ::testing::TestWithParam<TypeWordCase> {};

// The word is compared whole, so a trailing space or a leftover "struct" in it would fail the
// case.
TEST_P(TypeWordMapping, MapsTheDataType) {
  Synthesis run = synthesise(dds, ddsWith({{"DataType", GetParam().typeName}}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(std::string(run.designSpec()["DataType"].GetString()), GetParam().word);
}

// One leading "struct " is dropped, space included, then exactly "short" and "int" are translated;
// other text passes through unchanged and is not refused. "struct struct short" loses a single
// prefix and, being "struct short" by then, is not translated. "struct" without the space has no
// prefix to lose, and "int " with its space is not "int".
INSTANTIATE_TEST_SUITE_P(
    Cases, TypeWordMapping,
    ::testing::Values(TypeWordCase{"short", "int16"}, TypeWordCase{"int", "int32"},
                      TypeWordCase{"struct short", "int16"},
                      TypeWordCase{"struct int", "int32"},
                      TypeWordCase{"struct cint16", "cint16"}, TypeWordCase{"cint16", "cint16"},
                      TypeWordCase{"int16", "int16"}, TypeWordCase{"int32", "int32"},
                      TypeWordCase{"float", "float"}, TypeWordCase{"cfloat", "cfloat"},
                      TypeWordCase{"struct ", ""}, TypeWordCase{"struct", "struct"},
                      TypeWordCase{"struct struct short", "struct short"},
                      TypeWordCase{"Short", "Short"},
                      TypeWordCase{"unsigned int", "unsigned int"},
                      TypeWordCase{"int ", "int "}, TypeWordCase{"", ""},
                      TypeWordCase{std::string("short\0x", 7), "int16"}));

// The conversion must agree with std::stoi on every text, errors included; "SSR" carries the
// converted value into the design with its sign.
class IntegerConversion : public ::testing::TestWithParam<std::string> {};

// std::stoi runs here as the reference, and its outcome picks the check: a value must land in the
// design, an exception must come back as the same type. The two exception types are siblings, so
// the order of the handlers does not matter.
TEST_P(IntegerConversion, AgreesWithStoi) {
  const std::string& text = GetParam();
  const std::string json = ddsWith({{"SSR", text}});
  int expected = 0;
  try {
    expected = std::stoi(std::string(text.c_str()));  // the text up to its first NUL
  } catch (const std::invalid_argument&) {
    expectConversionError<std::invalid_argument>(dds, json);
    return;
  } catch (const std::out_of_range&) {
    expectConversionError<std::out_of_range>(dds, json);
    return;
  }
  Synthesis run = synthesise(dds, json);
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.designSpec()["SSR"].GetInt(), expected);
}

// Parsing is decimal and stops at the first character that does not fit: "0x10" gives 0, "1.5"
// gives 1 and "12abc" gives 12. Length alone is no overflow, as the zero-padded 2147483647 shows.
// The literals with a NUL are written in two pieces because "\034" would be read as one octal
// escape; the last one is empty up to its NUL and so counts as invalid.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerConversion,
    ::testing::Values(" 42", "+7", "-3", "12abc", "1.5", "0x10", "007", "-0", "\t\n\v\f\r 9",
                      "2147483647", "-2147483648", "2147483648", "-2147483649",
                      "99999999999999999999999", "-99999999999999999999999",
                      "00000000000000000002147483647", "abc", "", " ", "+", "-", "+-1", "- 5",
                      " +5", "true", std::string("12\0" "34", 5), std::string("\0" "5", 2)));

// Checks against a written constant, not against std::stoi, at the lowest value an int can hold.
// The suite name does not clash with the parameterised one, whose instantiated name starts with
// "Texts/".
TEST(IntegerConversion, SpecificValuesLandUnchanged) {
  Synthesis run = synthesise(dds, ddsWith({{"SSR", "-2147483648"}}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.designSpec()["SSR"].GetInt(), INT_MIN);
}

// Every integer parameter of every family, in its own list, raises what std::stoi raises: on
// texts that are no decimal integer, and on ones beyond 32 bits either way.
struct IntegerParameter {
  std::string entryPoint;
  std::string list;               // "tmpl_params" or "ctor_params"
  // Left empty in the context passed to addIntegers(), which sets it in each copy.
  std::string name = {};
  Params ahead = {};              // template entries before it, which choose a constructor table
  bool constructorList = true;    // false: no "ctor_params" (the matrix multiplier reads none)
  std::string table = {};         // the constructor table, for the test's name
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in its messages.
void PrintTo(const IntegerParameter& integer, std::ostream* out) {
  *out << integer.entryPoint << " " << integer.list << " " << integer.name << integer.table;
}

// One row per name of `names`, all in the same list and context.
void addIntegers(std::vector<IntegerParameter>& rows, const IntegerParameter& context,
                 std::initializer_list<const char*> names) {
  for (const char* name : names) {
    IntegerParameter row = context;
    row.name = name;
    rows.push_back(row);
  }
}

// A parameter added to a family needs its name added here, in the list it is read from, or its
// conversion errors go untested.
std::vector<IntegerParameter> integerParameters() {
  std::vector<IntegerParameter> rows;
  addIntegers(rows, {dds, "tmpl_params"}, {"WindowSize", "MixerMode", "InterfaceType", "SSR"});
  addIntegers(rows, {dds, "ctor_params"}, {"SamplingRate", "phaseIncr", "initialPhaseOffset"});
  for (const char* fft : {"morvalenFFTDit1Ch", "morvalenDynPtFFTDit1Ch"}) {
    addIntegers(rows, {fft, "tmpl_params"},
                {"PointSize", "WindowSize", "Shift", "isInverseFFT", "InterfaceType"});
    addIntegers(rows, {fft, "ctor_params"}, {"SamplingRate", "CascadeLength"});
    // With "InterfaceType" set to "1", the FFTs read their constructor entries by another table,
    // where "ParallelPower" is tested as well. "CascadeLength" is in both contexts, so `table`
    // must differ to keep the two test names apart.
    addIntegers(rows,
                {.entryPoint = fft, .list = "ctor_params", .ahead = {{"InterfaceType", "1"}},
                 .table = "Stream"},
                {"CascadeLength", "ParallelPower"});
  }
  addIntegers(rows, {"morvalenFirDecimateSym", "tmpl_params"},
              {"FirLength", "Shift", "RoundMode", "InputWindowSize", "InterpolateFactor",
               "DecimateFactor", "CoeffReload", "InterfaceType"});
  addIntegers(rows, {"morvalenFirDecimateSym", "ctor_params"}, {"SamplingRate", "CascadeLength"});
  addIntegers(rows,
              {.entryPoint = "morvalenMatrixMult", .list = "tmpl_params", .constructorList = false},
              {"DimA", "DimAB", "DimB", "OrderA", "OrderB", "OrderOut", "CoresUpperBound",
               "CascLengthUpperBound", "VK", "IK", "HK", "VSP", "ISP", "HSP", "VTP", "ITP", "HTP",
               "Shift", "RoundMode"});
  return rows;
}

class IntegerParameters : public ::testing::TestWithParam<IntegerParameter> {
 protected:
  // Puts the text under test into one list and leaves the other without it. The entries of `ahead`
  // come first in the template list, so they are read before the tested entry. Where
  // `constructorList` is false the description has no "ctor_params" at all.
  static std::string describedWith(const std::string& text) {
    const IntegerParameter& integer = GetParam();
    Params tmpl = integer.ahead;
    Params ctor;
    (integer.list == "tmpl_params" ? tmpl : ctor).push_back({integer.name, text});
    return describe("f", tmpl,
                    integer.constructorList ? std::optional<Params>(ctor) : std::nullopt);
  }
};

TEST_P(IntegerParameters, RaiseOnBadText) {
  for (const char* text : {"x", "-x", "abc", "fast", ""})
    expectConversionError<std::invalid_argument>(GetParam().entryPoint, describedWith(text));
  // These are one above the largest and one below the smallest 32-bit value, so a conversion
  // through a wider type without a range check would not pass.
  for (const char* text : {"2147483648", "-2147483649"})
    expectConversionError<std::out_of_range>(GetParam().entryPoint, describedWith(text));
}

INSTANTIATE_TEST_SUITE_P(
    EveryFamily, IntegerParameters, ::testing::ValuesIn(integerParameters()),
    [](const ::testing::TestParamInfo<IntegerParameter>& row) {
      // GoogleTest accepts only unique names made of letters, digits and underscores. A row reads,
      // for example, "morvalenFFTDit1Ch_ctor_StreamCascadeLength".
      return row.param.entryPoint + "_" + (row.param.list == "tmpl_params" ? "tmpl_" : "ctor_") +
             row.param.table + row.param.name;
    });

}  // namespace

// The one refusal fixture of every family's file (synthesis.hpp): the answer is 1, the flow is not
// called, and the description stays byte-identical (checked by synthesise()).
TEST_P(Refused, AnswersOneWithoutCallingTheFlow) {
  Synthesis run = synthesise(GetParam().entryPoint, GetParam().json);
  EXPECT_EQ(run.answer, 1);
  EXPECT_TRUE(run.flowCalls.empty());
}

namespace {

// An entry without its "name" or "value" is refused just as a description without a required
// member is. The last case has every member, but "Instance_name" differs in case and so does not
// count.
INSTANTIATE_TEST_SUITE_P(
    DdsMissingMembers, Refused,
    ::testing::ValuesIn(refusedBy(
        dds, {
        R"({})",
        R"({"class_name":"c","tmpl_params":[],"ctor_params":[]})",
        R"({"instance_name":"d","tmpl_params":[],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[{"name":"SSR"}],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[{"value":"1"}],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[{}],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[],"ctor_params":[{"name":"SamplingRate"}]})",
        R"({"Instance_name":"d","class_name":"c","tmpl_params":[],"ctor_params":[]})"})));

// Names match exactly, in case and in trailing spaces, and only within their own list: "SSR" is
// unknown among the constructor parameters and "SamplingRate" among the template ones. The values
// would all convert, so the name alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    DdsUnknownNames, Refused,
    ::testing::ValuesIn(refusedBy(
        dds, {ddsWith({{"windowsize", "1"}}), ddsWith({{"WINDOWSIZE", "1"}}),
                      ddsWith({{"WindowSize ", "1"}}), ddsWith({{"Coeffs", "1"}}),
                      ddsWith({}, {{"Coeffs", "1,2"}}), ddsWith({}, {{"PhaseIncr", "1"}}),
                      ddsWith({{"phaseIncr", "1"}}), ddsWith({}, {{"SSR", "1"}}),
                      ddsWith({{"SamplingRate", "1"}}), ddsWith({{"Bogus", "1"}})})));

// Nothing is coerced: the number 1 is refused where the string "1" is accepted. A wrong type
// answers 1 and does not raise, unlike a string that holds no integer.
INSTANTIATE_TEST_SUITE_P(
    DdsWrongJsonTypes, Refused,
    ::testing::ValuesIn(refusedBy(
        dds, {
        R"([])", R"("dds0")", R"(42)", R"(null)",
        R"({"instance_name":7,"class_name":"c","tmpl_params":[],"ctor_params":[]})",
        R"({"instance_name":null,"class_name":"c","tmpl_params":[],"ctor_params":[]})",
        R"({"instance_name":["d"],"class_name":"c","tmpl_params":[],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":{},"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":"SSR","ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[],"ctor_params":{}})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[],"ctor_params":null})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[7],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":["SSR"],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[[]],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[{"name":1,"value":"1"}],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[{"name":"SSR","value":1}],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[{"name":"SSR","value":null}],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[{"name":"SSR","value":["1"]}],"ctor_params":[]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[],"ctor_params":[{"name":"SamplingRate","value":{}}]})",
        R"({"instance_name":"d","class_name":"c","tmpl_params":[],"ctor_params":[true]})"})));

// Each token is pasted in as raw JSON, so the member is in turn a number, null, an object and an
// empty string. Leaving it out altogether is refused, as DdsMissingMembers shows.
TEST(Reading, ClassNameIsLookedUpForPresenceOnly) {
  for (const char* className : {R"(7)", R"(null)", R"({})", R"("")"}) {
    const std::string json = std::string(R"({"instance_name":"d","class_name":)") + className +
                             R"(,"tmpl_params":[],"ctor_params":[]})";
    EXPECT_EQ(synthesise(dds, json).answer, 0) << json;
  }
}

// Extra members are ignored both at the top level and inside an entry ("note"), whereas an unknown
// parameter name is refused.
TEST(Reading, OtherMembersAndTheirOrderDoNotMatter) {
  Synthesis run = synthesise(
      dds, R"({"ctor_params":[],"extra":{"deep":[1,2]},"tmpl_params":[{"name":"SSR","value":"4","note":"x"}],)"
           R"("class_name":"c","instance_name":"d"})");
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.designSpec()["SSR"].GetInt(), 4);
}

// Entries are applied in list order, each overwriting the one before. The constructor entry is
// spelled "phaseIncr" but lands in the design as "PhaseIncr".
TEST(Reading, TheLaterOfTwoEntriesWins) {
  Synthesis run = synthesise(dds, ddsWith({{"WindowSize", "64"}, {"WindowSize", "128"}},
                                          {{"phaseIncr", "1"}, {"phaseIncr", "2"}}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.designSpec()["WindowSize"].GetUint(), 128u);
  EXPECT_EQ(run.designSpec()["PhaseIncr"].GetUint(), 2u);
}

// For repeated JSON members the rule is the reverse of that for repeated entries. Reading any
// second member would show: "second" would change the design name, "9" the value, and either
// "Bogus" would make the answer 1.
TEST(Reading, TheFirstOfTwoMembersWithOneNameCounts) {
  Synthesis run = synthesise(
      dds, R"({"instance_name":"first","instance_name":"second","class_name":"c",)"
           R"("tmpl_params":[{"name":"SSR","value":"3","value":"9","name":"Bogus"}],)"
           R"("tmpl_params":[{"name":"Bogus","value":"1"}],"ctor_params":[]})");
  ASSERT_EQ(run.answer, 0);
  EXPECT_STREQ(run.design()["Design-Name"].GetString(), "morvalen_first_graph");
  EXPECT_EQ(run.designSpec()["SSR"].GetInt(), 3);
}

TEST(Reading, ParameterNamesCountUpToTheirFirstNul) {
  Synthesis run = synthesise(dds, ddsWith({{std::string("SSR\0junk", 8), "5"}}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.designSpec()["SSR"].GetInt(), 5);
}

// The first failing step decides: template parameters are converted in order, and all of them
// before "ctor_params" is looked at.
TEST(ReadingOrder, ABadIntegerBeforeAnUnknownNameRaises) {
  expectConversionError<std::invalid_argument>(dds,
                                               ddsWith({{"SSR", "abc"}, {"Bogus", "1"}}));
}

// Reading stops at "Bogus", so "abc" is never converted and nothing is raised.
TEST(ReadingOrder, AnUnknownNameBeforeABadIntegerAnswersOne) {
  EXPECT_EQ(synthesise(dds, ddsWith({{"Bogus", "1"}, {"SSR", "abc"}})).answer, 1);
}

// 4294967296 is beyond an int and raises, although the absent list would by itself give answer 1.
TEST(ReadingOrder, TemplateErrorsComeBeforeTheMissingConstructorList) {
  expectConversionError<std::out_of_range>(
      dds, describe("d", {{"WindowSize", "4294967296"}}, std::nullopt));
}

// Both entries are bad in different ways: "x" raises, while the unknown constructor name alone
// would answer 1. The exception shows that the template list is finished first.
TEST(ReadingOrder, TemplateErrorsComeBeforeABadConstructorEntry) {
  expectConversionError<std::invalid_argument>(dds,
                                               ddsWith({{"MixerMode", "x"}}, {{"Bogus", "1"}}));
}

// The value "x" would raise if it were reached, so the answer 1 shows that the instance name is
// checked before the parameters.
TEST(ReadingOrder, AMissingInstanceNameAnswersBeforeAnyConversion) {
  EXPECT_EQ(synthesise(dds, R"({"class_name":"c","tmpl_params":[{"name":"SSR","value":"x"}]})")
                .answer,
            1);
}

TEST(ReadingOrder, ConstructorErrorsRaiseToo) {
  expectConversionError<std::invalid_argument>(dds, ddsWith({}, {{"SamplingRate", "fast"}}));
  expectConversionError<std::out_of_range>(dds,
                                           ddsWith({}, {{"initialPhaseOffset", "-2147483649"}}));
}

}  // namespace
}  // namespace morvalen::test
