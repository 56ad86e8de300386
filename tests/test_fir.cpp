// SPDX-License-Identifier: Apache-2.0
// The FIR filters: what each of the eleven entry points fixes, the design document, the
// coefficients that only the write-back carries on, and the FIR reading order.
#include <climits>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "heap_bytes.hpp"
#include "synthesis.hpp"

namespace morvalen::test {
namespace {

// ---------------------------------------------------------------------------------------------
// The eleven entry points and the fields they fix after reading.

constexpr std::optional<int> asRead = std::nullopt;

// One row per entry point. An engaged factor is the value the design must show whatever the
// description says, and an empty one means that the factor read from the description must come
// through.
struct FirBlockCase {
  std::string entryPoint;
  std::optional<int> decimation;     // asRead: "DecimateFactor", or 1 when none is given
  std::optional<int> interpolation;  // asRead: "InterpolateFactor", or 1 when none is given
  // Symmetry and the half-band flag are plain booleans because no parameter sets them: the entry
  // point alone decides, and both names are refused on the template list.
  bool symmetric;
  bool halfBand;
};

// The two half-band rows are the only ones that fix a factor at 2, and each fixes the other factor
// at 1. The resampler row holds the same values as the asymmetric fractional interpolator, an
// equality that a later test checks on the full output.
const FirBlockCase firBlocks[] = {
    {"morvalenFirSrSym", 1, 1, true, false},
    {"morvalenFirSrAsym", 1, 1, false, false},
    {"morvalenFirDecimateSym", asRead, 1, true, false},
    {"morvalenFirDecimateAsym", asRead, 1, false, false},
    {"morvalenFirInterpolateSym", 1, asRead, true, false},
    {"morvalenFirInterpolateAsym", 1, asRead, false, false},
    {"morvalenFirInterpolateFractSym", asRead, asRead, true, false},
    {"morvalenFirInterpolateFractAsym", asRead, asRead, false, false},
    {"morvalenFirResampler", asRead, asRead, false, false},
    {"morvalenFirDecimateHb", 2, 1, true, true},
    {"morvalenFirInterpolateHb", 1, 2, true, true},
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter, so it
// must stay in the namespace of the struct. Failure messages then show the entry point's name.
void PrintTo(const FirBlockCase& block, std::ostream* out) { *out << block.entryPoint; }

class FirEntryPoint : public ::testing::TestWithParam<FirBlockCase> {
 protected:
  // Runs the block and checks the four fields it owns against what the description gave.
  void expectFixedFields(const Params& tmpl, int decimateGiven, int interpolateGiven) {
    // The expected values come from the row of the current case, so one helper serves every entry
    // point.
    const FirBlockCase& block = GetParam();
    Synthesis run = synthesise(block.entryPoint,
                               describe("top::fir0", tmpl, Params{{"Coeffs", "1,-2,3"}}));
    // ASSERT macros leave only this helper, not the test that called it. That is enough as long as
    // the calling tests do nothing after the call.
    ASSERT_EQ(run.answer, 0);
    ASSERT_EQ(run.flowCalls.size(), 1u);
    EXPECT_EQ(run.flowCalls[0].mode, 0);
    EXPECT_STREQ(run.design()["Design-Type"].GetString(), "FIR");
    const rapidjson::Value& spec = run.designSpec();
    // value_or picks the fixed factor if the row has one and the given factor otherwise. With 5
    // given, "morvalenFirDecimateSym" must show 5, "morvalenFirDecimateHb" must show 2 and
    // "morvalenFirSrSym" must show 1.
    EXPECT_EQ(spec["Decimation-Factor"].GetInt(), block.decimation.value_or(decimateGiven));
    EXPECT_EQ(spec["Interpolation-Factor"].GetInt(),
              block.interpolation.value_or(interpolateGiven));
    EXPECT_EQ(spec["Symmetric"].GetBool(), block.symmetric);
    EXPECT_EQ(spec["HalfBand"].GetBool(), block.halfBand);
    // The coefficients are checked here for every entry point: the text "1,-2,3" must come back
    // unchanged next to the graph name.
    EXPECT_EQ(serialise(run.synthInfo()),
              R"({"class_name":"morvalen_top_fir0_graph",)"
              R"("ctor_params":[{"name":"Coeffs","value":"1,-2,3"}]})");
  }
};

// 5 and 7 differ from each other and from the fixed values 1 and 2, so swapped factors or a factor
// that was not replaced cannot go unnoticed. The resampler, for example, must show 5 and 7, while
// "morvalenFirInterpolateHb" must show 1 and 2.
TEST_P(FirEntryPoint, FixesItsFieldsOverTheFactorsRead) {
  expectFixedFields({{"DecimateFactor", "5"}, {"InterpolateFactor", "7"}}, 5, 7);
}

// The two ones are the expected values for factors taken as read. Blocks that fix a factor still
// show their own, so the half-band rows keep their 2.
TEST_P(FirEntryPoint, FactorsNotGivenAreOne) { expectFixedFields({}, 1, 1); }

// The factors are converted while reading, before the block replaces them.
TEST_P(FirEntryPoint, FactorsAreConvertedEvenWhenReplaced) {
  // Even "morvalenFirSrSym", which sets both factors to 1 in the end, has to raise on a factor
  // that is not a number.
  const std::string& entry = GetParam().entryPoint;
  expectConversionError<std::invalid_argument>(entry, describe("f", {{"DecimateFactor", "x"}}));
  expectConversionError<std::invalid_argument>(entry,
                                               describe("f", {{"InterpolateFactor", ""}}));
  // "DecimateFactor" is valid in this description, so the error must come from
  // "InterpolateFactor", whose value is one more than the largest 32-bit int.
  expectConversionError<std::out_of_range>(
      entry, describe("f", {{"DecimateFactor", "2"}, {"InterpolateFactor", "2147483648"}}));
}

// The entry point names double as test names, which works because they are unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Blocks, FirEntryPoint, ::testing::ValuesIn(firBlocks),
                         [](const auto& block) { return block.param.entryPoint; });

// The parameter is the answer the flow double is told to give, handed to synthesise as its third
// argument.
class FirResampler : public ::testing::TestWithParam<int32_t> {};

// The two runs are compared with each other and not with a written-out design, so this test needs
// no change when the design format does. Decimation 3 and interpolation 4 differ, so swapping them
// in one block would show.
TEST_P(FirResampler, AnswersWhatTheAsymmetricFractionalInterpolatorAnswers) {
  const std::string json =
      describe("r", {{"DecimateFactor", "3"}, {"InterpolateFactor", "4"}, {"FirLength", "9"}},
               Params{{"Coeffs", "1,2"}, {"CascadeLength", "2"}});
  Synthesis resampler = synthesise("morvalenFirResampler", json, GetParam());
  Synthesis fractional = synthesise("morvalenFirInterpolateFractAsym", json, GetParam());
  EXPECT_EQ(resampler.answer, fractional.answer);
  // at() throws if no flow call was recorded, so a missing call fails the test and nothing is read
  // past the end of the vector.
  EXPECT_EQ(resampler.flowCalls.at(0).design, fractional.flowCalls.at(0).design);
  // Compares the complete description after the call, so whatever either entry point wrote back
  // into it, or left out, must match too.
  EXPECT_EQ(serialise(resampler.description), serialise(fractional.description));
}

// Covers a flow that succeeds and one that answers with a non-zero code, since the two entry
// points must agree in both situations.
INSTANTIATE_TEST_SUITE_P(FlowAnswers, FirResampler, ::testing::Values(0, 5));

// ---------------------------------------------------------------------------------------------
// The design document.

const std::string decimateSym = "morvalenFirDecimateSym";

// Many members are named differently from their parameters: "FirLength" becomes "Number-of-Taps",
// "InputWindowSize" becomes "BlockSize" and "CoeffReload" becomes "ReloadCoeff". The given
// "InterpolateFactor" of 5 appears as 1 because this block fixes it, while the decimation of 3 is
// kept. Unlike the FFTs, the FIR filters accept "SamplingRate" together with the stream interface.
TEST(FirDesign, WritesEveryMemberInOrder) {
  Synthesis run = synthesise(
      decimateSym,
      describe("top::fir0",
               {{"DataType", "struct cint16"}, {"CoefType", "short"}, {"FirLength", "32"},
                {"DecimateFactor", "3"}, {"InterpolateFactor", "5"}, {"Shift", "-3"},
                {"RoundMode", "2"}, {"InputWindowSize", "256"}, {"CoeffReload", "1"},
                {"InterfaceType", "1"}},
               Params{{"Coeffs", "1,2,3"}, {"SamplingRate", "1000"}, {"CascadeLength", "4"}}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.flowCalls.at(0).design,
            R"({"Design-Name":"morvalen_top_fir0_graph","Design-Type":"FIR","Design-Spec":{)"
            R"("Data-Type":"cint16","Coeff-Type":"int16","Number-of-Taps":32,)"
            R"("Decimation-Factor":3,"Interpolation-Factor":1,"Symmetric":true,)"
            R"("HalfBand":false,"Shift":-3,"Round-Mode":2,"BlockSize":256,)"
            R"("Sampling-Rate":1000,"ReloadCoeff":true,"CascadeLength":4,)"
            R"("InterfaceType":"stream"},"OutputDir":"morvalen"})");
}

// The starting values are not those of the FFTs: "Sampling-Rate" begins at 0 here, not at 200. The
// factors begin at 1 and the other numbers at 0.
TEST(FirDesign, EmptyListsGiveTheStartingValuesWithoutCascadeLength) {
  Synthesis run = synthesise("morvalenFirSrAsym", describe("fir0", {}, Params{}));
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(run.flowCalls.at(0).design,
            R"({"Design-Name":"morvalen_fir0_graph","Design-Type":"FIR","Design-Spec":{)"
            R"("Data-Type":"","Coeff-Type":"","Number-of-Taps":0,"Decimation-Factor":1,)"
            R"("Interpolation-Factor":1,"Symmetric":false,"HalfBand":false,"Shift":0,)"
            R"("Round-Mode":0,"BlockSize":0,"Sampling-Rate":0,"ReloadCoeff":false,)"
            R"("InterfaceType":"window"},"OutputDir":"morvalen"})");
  EXPECT_EQ(serialise(run.synthInfo()), R"({"class_name":"morvalen_fir0_graph","ctor_params":[]})");
}

// One parameter text and the "Design-Spec" member it gives; an absent member is a null `value`.
struct FirMemberCase {
  std::string list;  // "tmpl_params" or "ctor_params"
  std::string param;
  std::string text;
  // Kept apart from the parameter name because the two can differ, as with "CoeffReload" and
  // "ReloadCoeff".
  std::string member;
  std::string value;  // the member's value as compact JSON; "" when it must be absent
};

void PrintTo(const FirMemberCase& c, std::ostream* out) {
  *out << c.param << "=" << c.text << " -> " << c.member;
}

class FirMember : public ::testing::TestWithParam<FirMemberCase> {};

TEST_P(FirMember, LandsAsWritten) {
  const FirMemberCase& c = GetParam();
  const Params entry = {{c.param, c.text}};
  // Only the exact text "tmpl_params" selects the template list. Any other text, a misspelt one
  // included, puts the entry on the constructor list.
  Synthesis run = synthesise(decimateSym, c.list == "tmpl_params" ? describe("f", entry)
                                                                   : describe("f", {}, entry));
  ASSERT_EQ(run.answer, 0);
  const rapidjson::Value& spec = run.designSpec();
  if (c.value.empty()) {
    EXPECT_FALSE(spec.HasMember(c.member.c_str()));
    // A full design has 14 members, so 13 means that "CascadeLength" is gone and nothing else went
    // with it.
    EXPECT_EQ(spec.MemberCount(), 13u);
  } else {
    ASSERT_TRUE(spec.HasMember(c.member.c_str()));
    // Comparing the serialised member checks its JSON type along with its value: the number 1 and
    // the string "1" give different texts.
    EXPECT_EQ(serialise(spec[c.member.c_str()]), c.value);
  }
}

// 0 and 1 mark the limit, with 1 as the smallest value that is written. The empty last field tells
// the test to expect no member at all.
INSTANTIATE_TEST_SUITE_P(
    CascadeLengthOnlyWhenPositive, FirMember,
    ::testing::Values(FirMemberCase{"ctor_params", "CascadeLength", "0", "CascadeLength", ""},
                      FirMemberCase{"ctor_params", "CascadeLength", "-1", "CascadeLength", ""},
                      FirMemberCase{"ctor_params", "CascadeLength", "-2147483648",
                                    "CascadeLength", ""},
                      FirMemberCase{"ctor_params", "CascadeLength", "1", "CascadeLength", "1"}));

// Codes 2 and -1 are accepted here and written as "window", whereas the FFTs refuse a description
// with either of them.
INSTANTIATE_TEST_SUITE_P(
    InterfaceOneIsStreamEveryOtherCodeWindow, FirMember,
    ::testing::Values(
        FirMemberCase{"tmpl_params", "InterfaceType", "1", "InterfaceType", R"("stream")"},
        FirMemberCase{"tmpl_params", "InterfaceType", "0", "InterfaceType", R"("window")"},
        FirMemberCase{"tmpl_params", "InterfaceType", "2", "InterfaceType", R"("window")"},
        FirMemberCase{"tmpl_params", "InterfaceType", "-1", "InterfaceType", R"("window")"}));

// In " 3x" the space is skipped, 3 is read and the "x" is ignored, so the result is true.
INSTANTIATE_TEST_SUITE_P(
    CoeffReloadTrueForEveryNonZeroInteger, FirMember,
    ::testing::Values(FirMemberCase{"tmpl_params", "CoeffReload", "0", "ReloadCoeff", "false"},
                      FirMemberCase{"tmpl_params", "CoeffReload", "-0", "ReloadCoeff", "false"},
                      FirMemberCase{"tmpl_params", "CoeffReload", "1", "ReloadCoeff", "true"},
                      FirMemberCase{"tmpl_params", "CoeffReload", "2", "ReloadCoeff", "true"},
                      FirMemberCase{"tmpl_params", "CoeffReload", "-1", "ReloadCoeff", "true"},
                      FirMemberCase{"tmpl_params", "CoeffReload", " 3x", "ReloadCoeff", "true"}));

// The flag is converted as a number before it becomes a boolean, so a word without digits raises.
TEST(FirDesign, CoeffReloadIsAnInteger) {
  expectConversionError<std::invalid_argument>(decimateSym,
                                               describe("f", {{"CoeffReload", "true"}}));
}

// Negative and extreme values pass unchanged and keep their sign.
TEST(FirDesign, IntegersAreSignedAndUnchecked) {
  // This entry point keeps both factors as read, which the test depends on: a block that fixes a
  // factor would replace the 0 or the smallest int before it reached the design. The text " 64abc"
  // gives 64, and a decimation of 0 passes without complaint.
  Synthesis run = synthesise(
      "morvalenFirInterpolateFractSym",
      describe("f",
               {{"FirLength", " 64abc"}, {"DecimateFactor", "0"},
                {"InterpolateFactor", "-2147483648"}, {"InputWindowSize", "-5"}},
               Params{{"SamplingRate", "2147483647"}}));
  ASSERT_EQ(run.answer, 0);
  const rapidjson::Value& spec = run.designSpec();
  EXPECT_EQ(spec["Number-of-Taps"].GetInt(), 64);
  EXPECT_EQ(spec["Decimation-Factor"].GetInt(), 0);
  EXPECT_EQ(spec["Interpolation-Factor"].GetInt(), INT_MIN);
  EXPECT_EQ(spec["BlockSize"].GetInt(), -5);
  EXPECT_EQ(spec["Sampling-Rate"].GetInt(), INT_MAX);
}

// ---------------------------------------------------------------------------------------------
// The coefficients: accepted and dropped by the reader, repeated by the write-back.

class FirCoefficientText : public ::testing::TestWithParam<std::string> {};

// The two descriptions are the same except for the "Coeffs" entry, so equal designs mean that the
// text had no influence, whatever it contains.
TEST_P(FirCoefficientText, LeavesNoTraceInTheDesignDocument) {
  const Params tmpl = {{"FirLength", "4"}};
  Synthesis without = synthesise(decimateSym, describe("f", tmpl, Params{}));
  Synthesis with = synthesise(decimateSym, describe("f", tmpl, Params{{"Coeffs", GetParam()}}));
  ASSERT_EQ(with.answer, 0);
  EXPECT_EQ(with.flowCalls.at(0).design, without.flowCalls.at(0).design);
}

// The last text has a NUL in the middle. Its length of 9 is passed explicitly because construction
// from a plain literal would stop at the NUL and keep only "Coeffs".
INSTANTIATE_TEST_SUITE_P(Texts, FirCoefficientText,
                         ::testing::Values(std::string(""), std::string("1,2,3,4"),
                                           std::string("not numbers \"at\" all"),
                                           std::string("Coeffs\0-1", 9)));

struct WriteBackCase {
  std::string label;
  std::string description;
  std::string coefficients;  // the expected "ctor_params" of "synth_info"
};

void PrintTo(const WriteBackCase& writeBack, std::ostream* out) { *out << writeBack.label; }

class FirWriteBack : public ::testing::TestWithParam<WriteBackCase> {};

// Only "ctor_params" of the written-back information is compared, as compact JSON, so the order of
// the entries and of the members inside each entry counts.
TEST_P(FirWriteBack, RepeatsTheCoefficientEntries) {
  Synthesis run = synthesise(decimateSym, GetParam().description);
  ASSERT_EQ(run.answer, 0);
  EXPECT_EQ(serialise(run.synthInfo()["ctor_params"]), GetParam().coefficients);
}

// The entries are pasted into the list as they are, which allows shapes that a list of name and
// value texts cannot express: extra members, repeated or missing members, and values that are not
// strings.
std::string withConstructorEntries(const std::string& entries) {
  return R"({"instance_name":"f","class_name":"c","tmpl_params":[],"ctor_params":[)" + entries +
         "]}";
}

// The NUL cases need explicit lengths to keep the bytes behind the NUL. The 6 characters of "1,2",
// NUL and ",3" come back as "1,2", and the 8 characters of "Coeffs", NUL and "x" still count as
// the name "Coeffs". Where a member name or a whole list occurs twice, the first one is used, but
// separate "Coeffs" entries in one list are all repeated in their order.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirWriteBack,
    ::testing::Values(
        WriteBackCase{"OnlyCoeffsOfTheConstructorParameters",
                      describe("f", {}, Params{{"Coeffs", "1, 2,3"}, {"SamplingRate", "100"}}),
                      R"([{"name":"Coeffs","value":"1, 2,3"}])"},
        WriteBackCase{"EveryCoeffsEntryInOrder",
                      describe("f", {}, Params{{"Coeffs", "b"}, {"CascadeLength", "2"},
                                               {"Coeffs", "a"}}),
                      R"([{"name":"Coeffs","value":"b"},{"name":"Coeffs","value":"a"}])"},
        WriteBackCase{"NoCoeffsGivesAnEmptyList",
                      describe("f", {}, Params{{"SamplingRate", "100"}}), "[]"},
        WriteBackCase{"OnlyNameAndValueInThatOrder",
                      withConstructorEntries(R"({"extra":[1],"value":"9","name":"Coeffs"})"),
                      R"([{"name":"Coeffs","value":"9"}])"},
        WriteBackCase{"FirstOfTwoMembersWithOneName",
                      withConstructorEntries(
                          R"({"name":"Coeffs","value":"first","value":"second"})"),
                      R"([{"name":"Coeffs","value":"first"}])"},
        WriteBackCase{"ValueUpToItsFirstNul",
                      describe("f", {}, Params{{"Coeffs", std::string("1,2\0,3", 6)}}),
                      R"([{"name":"Coeffs","value":"1,2"}])"},
        WriteBackCase{"NameUpToItsFirstNul",
                      describe("f", {}, Params{{std::string("Coeffs\0x", 8), "7"}}),
                      R"([{"name":"Coeffs","value":"7"}])"},
        WriteBackCase{"OnlyTheFirstConstructorList",
                      R"({"instance_name":"f","class_name":"c","tmpl_params":[],)"
                      R"("ctor_params":[{"name":"Coeffs","value":"1"}],)"
                      R"("ctor_params":[{"name":"Coeffs","value":"2"}]})",
                      R"([{"name":"Coeffs","value":"1"}])"}),
    [](const auto& writeBack) { return writeBack.param.label; });

// A real filter carries thousands of coefficients in one text: the reader only looks at it, and
// the write-back copies it once, into the description's own pool.
TEST(FirCoefficients, ALargeTextIsCopiedOnceIntoTheDescription) {
  // Each pass of the loop adds 13 characters, so it ends at 1048580, the first multiple of 13 that
  // reaches 2 to the power 20.
  std::string coeffs;
  while (coeffs.size() < (1u << 20)) coeffs += "-32768,32767,";
  rapidjson::Document description = parse(describe("f", {}, Params{{"Coeffs", coeffs}}));
  // Taken after parsing, so the text already in the parsed description is not counted as growth.
  const size_t poolBefore = description.GetAllocator().Size();
  // The flow double is reset before the first heap reading, so that anything it allocates for this
  // stays out of the measurement.
  flowDoubleReset(0);

  // The two heap readings enclose the call as tightly as possible. Any string built between them
  // would be charged to the plugin.
  const size_t heapBefore = heapBytesTaken();
  ASSERT_EQ(plugin().call(decimateSym, description), 0);
  const size_t heapDuring = heapBytesTaken() - heapBefore;

  const size_t poolGrowth = description.GetAllocator().Size() - poolBefore;
  // An eighth of the text, about 131000 bytes, leaves room for the small allocations of the call,
  // but a single temporary copy of the coefficients would exceed it.
  EXPECT_LT(heapDuring, coeffs.size() / 8);
  // The lower limit proves that the text was really copied into the pool, and the upper one, a
  // text and an eighth, rules out a second copy.
  EXPECT_GE(poolGrowth, coeffs.size());
  EXPECT_LT(poolGrowth, coeffs.size() + coeffs.size() / 8);
  const rapidjson::Value& copy = description["synth_info"]["ctor_params"][0]["value"];
  // The view compares length and content without making another copy of the large text.
  EXPECT_EQ(std::string_view(copy.GetString(), copy.GetStringLength()), coeffs);
}

// ---------------------------------------------------------------------------------------------
// Names, JSON types and the reading order.

INSTANTIATE_TEST_SUITE_P(
    FirNamesOutsideTheirList, Refused,
    ::testing::ValuesIn(refusedBy(
        decimateSym, {describe("f", {{"Coeffs", "1,2"}}), describe("f", {{"SamplingRate", "1"}}),
                      describe("f", {{"CascadeLength", "1"}}),
                      describe("f", {}, Params{{"FirLength", "8"}}),
                      describe("f", {}, Params{{"InterfaceType", "1"}}),
                      describe("f", {}, Params{{"DataType", "int"}}),
                      describe("f", {}, Params{{"coeffs", "1"}}),
                      describe("f", {}, Params{{"Coeffs ", "1"}}),
                      describe("f", {{"firLength", "8"}}), describe("f", {{"WindowSize", "8"}}),
                      describe("f", {{"MixerMode", "0"}}),
                      describe("f", {{"Symmetric", "1"}}), describe("f", {{"HalfBand", "1"}}),
                      describe("f", {{"Number-of-Taps", "8"}}),
                      describe("f", {{"DecimateFactor", "2"}}, Params{{"Bogus", "1"}})})));

// A "Coeffs" value must be a string like any other, even though the reader drops it.
INSTANTIATE_TEST_SUITE_P(
    FirCoefficientsOfOtherJsonTypes, Refused,
    ::testing::ValuesIn(refusedBy(
        decimateSym, {withConstructorEntries(R"({"name":"Coeffs","value":[1,2,3]})"),
                      withConstructorEntries(R"({"name":"Coeffs","value":12})"),
                      withConstructorEntries(R"({"name":"Coeffs","value":null})"),
                      withConstructorEntries(R"({"name":"Coeffs","value":{"0":"1"}})"),
                      withConstructorEntries(R"({"name":"Coeffs"})"),
                      withConstructorEntries(R"({"value":"1,2"})"),
                      withConstructorEntries(R"("Coeffs")"),
                      withConstructorEntries(
                          R"({"name":"Coeffs","value":"1"},{"name":"Coeffs","value":[2]})")})));

// "WindowSize" is an FFT parameter that the FIR list does not hold, so this description has two
// faults. The bad integer comes first and decides the outcome.
TEST(FirReadingOrder, ABadIntegerBeforeAnUnlistedNameRaises) {
  expectConversionError<std::invalid_argument>(
      decimateSym, describe("f", {{"FirLength", "taps"}, {"WindowSize", "8"}}));
}

// Holds the same two entries in reverse. Together with the test above it shows that entries are
// handled one at a time in list order, and that reading ends at the first fault.
TEST(FirReadingOrder, AnUnlistedNameBeforeABadIntegerAnswersOne) {
  EXPECT_EQ(
      synthesise(decimateSym, describe("f", {{"WindowSize", "8"}, {"FirLength", "taps"}})).answer,
      1);
}

// "ctor_params" is looked for only after every template parameter has been converted.
TEST(FirReadingOrder, NoConstructorListAnswersOneOnlyAfterTheTemplateParameters) {
  // Every entry here converts, so the missing constructor list is the only reason for the answer
  // 1.
  const Params valid = {{"DataType", "int"}, {"FirLength", "16"}, {"Shift", "2"}};
  EXPECT_EQ(synthesise(decimateSym, describe("f", valid, std::nullopt)).answer, 1);

  Params lastIsBad = valid;
  // The bad entry goes at the very end, so the exception shows that reading went through the whole
  // template list before the missing constructor list could matter.
  lastIsBad.push_back({"RoundMode", "half"});
  expectConversionError<std::invalid_argument>(decimateSym,
                                               describe("f", lastIsBad, std::nullopt));
}

}  // namespace
}  // namespace morvalen::test
