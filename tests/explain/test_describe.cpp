// SPDX-License-Identifier: Apache-2.0
// What describeBlock finds from the tables and the reading code, for one class of each family
// and the FIR blocks that fix what others read.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "explain/describe.hpp"
#include "explain/explain.hpp"
#include "explain/taps.hpp"

namespace morvalen::synth {
namespace {

// Compares what is derived about the catalogue's blocks with hand-written tables. described builds
// the description of each catalogue entry on its first call and keeps them, and the tests of
// parameters, lists, text, meanings, FIR kinds and members read from that shared, unchanging set.
// Two value-parameterised suites check the data itself, and the plain tests feed the same
// descriptions to describeText, firKind and parameterMembers. The tests of lookUpClass and
// impulseResponse stand apart: they start from a typed name and from a list of numbers.
const BlockDescription& described(std::string_view className) {
  // Each class once: finding the design members builds a few hundred small documents.
  static std::vector<BlockDescription> blocks = [] {
    // This runs once, as the initialiser of a static. The vector is not changed afterwards, so the
    // references that described returns, and pointers into their lists, stay valid for as long as
    // a test needs them.
    std::vector<BlockDescription> all;
    for (const CatalogueEntry& entry : catalogue()) all.push_back(describeBlock(entry));
    return all;
  }();
  // The match is on the whole class name with its namespaces. A last part such as "FirSrSym" is
  // not found here; that shortcut belongs to lookUpClass.
  const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const BlockDescription& b) {
    return b.entry->className == className;
  });
  EXPECT_NE(found, blocks.end()) << className;
  return *found;
}

// Turns a list of names into one string, so that a table can state the expected list as plain
// text. The order of the names counts, and an empty list gives "", which is what a case writes for
// "nothing".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // The text is still empty at the first name, so the comma goes between names and never in front:
  // "a" and "b" give "a,b".
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// One parameter of one block. The first four members find it, and the rest is what its description
// must say.
struct ParameterCase {
  std::string_view className;
  std::string_view list;
  // The condition under which the list is read, written as "InterfaceType=1", or empty for a list
  // that is read without one.
  std::string_view when;
  std::string_view name;
  Conversion conversion;
  // Compared with the output of startText, so it is written as shown to a reader: an empty text is
  // a pair of quotes, and a parameter with no start is "none".
  std::string_view start;
  std::string_view sets;       // comma-separated
  std::string_view fixedHere;  // comma-separated
  // The accepted values, where others are refused. FftDit1Ch lists 0 and 1 for InterfaceType;
  // DdsMixer lists none for its own, because there any value other than 1 selects the window
  // interface.
  std::vector<int32_t> codes;
};

// Whole names of the blocks used in several tables. They view string literals, so the cases that
// hold them can outlive any function.
constexpr std::string_view dds = "tq::morvalen::dds_mixer::DdsMixer";
constexpr std::string_view fft = "tq::morvalen::fft::FftDit1Ch";
constexpr std::string_view firSrSym = "tq::morvalen::fir::FirSrSym";
constexpr std::string_view firDecimateSym = "tq::morvalen::fir::FirDecimateSym";
constexpr std::string_view gemm = "tq::morvalen::gemm::MatrixMult";

// Adds nothing to the base class; it exists to give TEST_P and the instantiation a common name.
class Parameter : public ::testing::TestWithParam<ParameterCase> {};

// Finds the parameter first, then checks its fields one by one, so that a failure names the field
// that differs.
TEST_P(Parameter, HasItsKindStartDesignMemberAndCodes) {
  const ParameterCase& expected = GetParam();
  const BlockDescription& block = described(expected.className);
  // Points into the description held by described, so nothing is copied, and null still means "not
  // found" after the search.
  const ParameterDescription* found = nullptr;
  // The name alone is not enough. FftDit1Ch has two ctor_params lists that differ only in their
  // condition, so the list and the condition must match before its parameters are looked at.
  for (const ParameterList& list : block.lists)
    if (list.list == expected.list && list.when == expected.when)
      for (const ParameterDescription& parameter : list.params)
        if (parameter.name == expected.name) found = &parameter;
  // An assertion that ends the test, since the checks below go through the pointer.
  ASSERT_NE(found, nullptr) << expected.name;
  EXPECT_EQ(found->conversion, expected.conversion);
  EXPECT_EQ(startText(*found), expected.start);
  // The members the value reaches in the design. They can be named differently from the parameter:
  // isInverseFFT sets InverseFFT.
  EXPECT_EQ(joined(found->sets), expected.sets);
  // The members that the block fixes in spite of the parameter. For DecimateFactor the two lists
  // swap: FirSrSym sets nothing and fixes Decimation-Factor, while FirDecimateSym sets
  // Decimation-Factor and fixes nothing.
  EXPECT_EQ(joined(found->fixedHere), expected.fixedHere);
  EXPECT_EQ(found->codes, expected.codes);
}

// The cases are chosen so that each conversion appears with its own kind of start: Integer with a
// number, NonZero with "false", ExactlyOne with "true", TypeWord with an empty text, Ignored with
// "none". For Coeffs, which is ignored, both member lists are empty as well.
INSTANTIATE_TEST_SUITE_P(
    OneClassOfEachFamily, Parameter,
    ::testing::Values(
        ParameterCase{dds, "tmpl_params", "", "SSR", Conversion::Integer, "1", "SSR", "", {}},
        ParameterCase{
            dds, "ctor_params", "", "phaseIncr", Conversion::Integer, "0", "PhaseIncr", "", {}},
        ParameterCase{dds,
                      "tmpl_params",
                      "",
                      "InterfaceType",
                      Conversion::Integer,
                      "0",
                      "InterfaceType",
                      "",
                      {}},
        ParameterCase{fft,
                      "ctor_params",
                      "InterfaceType=0",
                      "SamplingRate",
                      Conversion::Integer,
                      "200",
                      "SamplingRate",
                      "",
                      {}},
        ParameterCase{fft,
                      "ctor_params",
                      "InterfaceType=1",
                      "ParallelPower",
                      Conversion::Integer,
                      "0",
                      "ParallelPower",
                      "",
                      {}},
        ParameterCase{fft,
                      "ctor_params",
                      "InterfaceType=1",
                      "CascadeLength",
                      Conversion::Integer,
                      "0",
                      "CascadeLength",
                      "",
                      {}},
        ParameterCase{fft,
                      "tmpl_params",
                      "",
                      "InterfaceType",
                      Conversion::Integer,
                      "0",
                      "InterfaceType",
                      "",
                      {0, 1}},
        ParameterCase{fft,
                      "tmpl_params",
                      "",
                      "isInverseFFT",
                      Conversion::NonZero,
                      "false",
                      "InverseFFT",
                      "",
                      {}},
        ParameterCase{firSrSym,
                      "tmpl_params",
                      "",
                      "DataType",
                      Conversion::TypeWord,
                      "\"\"",
                      "Data-Type",
                      "",
                      {}},
        ParameterCase{firSrSym,
                      "tmpl_params",
                      "",
                      "DecimateFactor",
                      Conversion::Integer,
                      "1",
                      "",
                      "Decimation-Factor",
                      {}},
        ParameterCase{firDecimateSym,
                      "tmpl_params",
                      "",
                      "DecimateFactor",
                      Conversion::Integer,
                      "1",
                      "Decimation-Factor",
                      "",
                      {}},
        ParameterCase{
            firSrSym, "ctor_params", "", "Coeffs", Conversion::Ignored, "none", "", "", {}},
        ParameterCase{gemm,
                      "tmpl_params",
                      "",
                      "CoresUpperBound",
                      Conversion::Integer,
                      "10",
                      "CoresUpperBound",
                      "",
                      {}},
        ParameterCase{gemm,
                      "tmpl_params",
                      "",
                      "RunSolver",
                      Conversion::ExactlyOne,
                      "true",
                      "RunSolver",
                      "",
                      {}},
        ParameterCase{gemm,
                      "tmpl_params",
                      "",
                      "OrderOut",
                      Conversion::Integer,
                      "0",
                      "MatOrderResult",
                      "",
                      {0, 1}}));

// What a block has as a whole: the lists it reads, in order, and the members it gives a constant
// value.
struct BlockCase {
  std::string_view className;
  // False for MatrixMult alone among the cases; its expected lists then have no ctor_params entry
  // at all.
  bool readsConstructorParams;
  std::string_view lists;  // list@when, comma-separated
  std::string_view fixed;  // member=value, comma-separated
};

class Block : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Block, HasItsListsAndWhatItFixes) {
  const BlockCase& expected = GetParam();
  const BlockDescription& block = described(expected.className);
  EXPECT_EQ(block.readsConstructorParams, expected.readsConstructorParams);
  // Each list is written as its name, "@" and its condition. A list without a condition keeps the
  // bare "@", as in "tmpl_params@", so that a lost condition shows up as a difference.
  std::vector<std::string> lists;
  for (const ParameterList& list : block.lists)
    lists.push_back(std::string(list.list) + "@" + std::string(list.when));
  EXPECT_EQ(joined(lists), expected.lists);
  std::vector<std::string> fixed;
  // The value is compared as text, so true, false and 2 are written just as the description holds
  // them.
  for (const FixedMember& member : block.fixed) fixed.push_back(member.member + "=" + member.value);
  EXPECT_EQ(joined(fixed), expected.fixed);
}

// Close relatives are set side by side. The two FFT blocks differ only in DynamicPointSize, and
// FirDecimateHb differs from FirSrSym by Decimation-Factor=2 and HalfBand=true. FirResampler fixes
// neither rate factor, so its text names only Symmetric and HalfBand.
INSTANTIATE_TEST_SUITE_P(
    Families, Block,
    ::testing::Values(
        BlockCase{dds, true, "tmpl_params@,ctor_params@", ""},
        BlockCase{fft, true, "tmpl_params@,ctor_params@InterfaceType=0,ctor_params@InterfaceType=1",
                  "DynamicPointSize=false"},
        BlockCase{"tq::morvalen::fft::DynPtFftDit1Ch", true,
                  "tmpl_params@,ctor_params@InterfaceType=0,ctor_params@InterfaceType=1",
                  "DynamicPointSize=true"},
        BlockCase{firSrSym, true, "tmpl_params@,ctor_params@",
                  "Decimation-Factor=1,Interpolation-Factor=1,Symmetric=true,HalfBand=false"},
        BlockCase{"tq::morvalen::fir::FirDecimateHb", true, "tmpl_params@,ctor_params@",
                  "Decimation-Factor=2,Interpolation-Factor=1,Symmetric=true,HalfBand=true"},
        BlockCase{"tq::morvalen::fir::FirResampler", true, "tmpl_params@,ctor_params@",
                  "Symmetric=false,HalfBand=false"},
        BlockCase{gemm, false, "tmpl_params@", ""}));

// The text shows each family's particular: the interface-chosen lists, the unread list, what a
// block fixes, the codes.
TEST(DescribeText, ShowsWhatEachFamilyHasInParticular) {
  // A class may have several rows, one for each excerpt. The excerpts hold the exact columns and
  // line breaks, so a change of the layout or of the wrapping width shows here, as in the DdsMixer
  // row where "interface" moves to a line of its own.
  const struct {
    std::string_view className;
    std::string_view excerpt;
  } cases[] = {
      {fft,
       "Constructor Parameters (\"ctor_params\", when \"InterfaceType\" is 1):\n"
       "  CascadeLength           32-bit decimal integer\n"
       "                          starting value  0\n"},
      {gemm, "Constructor Parameters (\"ctor_params\"): none; the member is never read\n"},
      {gemm,
       "  OrderA                  32-bit decimal integer\n"
       "                          starting value  0\n"
       "                          accepts only    0, 1; any other value refuses the "
       "description\n"},
      {firSrSym,
       "                          sets            nothing: the value is converted, "
       "and this block fixes\n"},
      {firSrSym, "  \"Symmetric\"             true\n"},
      {dds,
       "  phaseIncr               32-bit decimal integer\n"
       "                          starting value  0\n"
       "                          sets            \"PhaseIncr\"\n"},
      {"tq::morvalen::fir::FirDecimateHb",
       "                          sets            nothing: the value is converted, and this block "
       "fixes\n"
       "                                          \"Decimation-Factor\" at 2\n"
       "                          --check         warns about a value other than the one this "
       "block fixes\n"},
      {dds,
       "                          sets            \"InterfaceType\"\n"
       "                          means           1 selects the stream interface, any other value "
       "the window\n"
       "                                          interface\n"
       "                          --check         warns about a value other than 0 or 1\n"},
  };
  for (const auto& [className, excerpt] : cases) {
    // The text is made from the shared description, so a wrong excerpt beside a passing parameter
    // case points at the formatting and not at the data.
    const std::string text = describeText(described(className));
    // The opening is the same for each block: the whole class name, a blank line, then the details
    // heading.
    EXPECT_TRUE(text.starts_with(std::string(className) + "\n\nBlock Details:\n")) << text;
    EXPECT_NE(text.find(excerpt), std::string::npos) << className << " lacks\n" << excerpt;
  }
}

// The meanings come from the family's table beside its parameter tables, for each parameter
// that has one and for no other.
TEST(Meanings, AreThoseOfTheFamilysTable) {
  // An empty meaning is a claim too: the parameter must exist and have no meaning, as with SSR. In
  // the rows for phaseIncr and MixerMode, -1 read as an unsigned 32-bit number is 4294967295, that
  // is, 2 to the power of 32 less 1.
  const struct {
    std::string_view className;
    std::string_view name;
    std::string_view meaning;
  } cases[] = {
      {dds, "InterfaceType",
       "1 selects the stream interface, any other value the window interface"},
      {dds, "phaseIncr",
       "the design takes its 32 bits as an unsigned number (-1 gives 4294967295)"},
      {dds, "MixerMode",
       "the design takes its 32 bits as an unsigned number (-1 gives 4294967295)"},
      {dds, "SSR", ""},
      {fft, "InterfaceType",
       "0 selects the window interface, 1 the stream interface, each with its own constructor "
       "parameters"},
      {fft, "SamplingRate", ""},
      {firSrSym, "CascadeLength",
       "the design has \"CascadeLength\" only when it is greater than 0"},
      {firSrSym, "RoundMode", ""},
      {gemm, "OrderB",
       "the storage order of B: 0 row-major (\"ROW_MAJOR\"), 1 column-major (\"COL_MAJOR\")"},
      {gemm, "RoundMode", "the output rounding mode"},
  };
  for (const auto& [className, name, meaning] : cases) {
    // Counts the matches instead of stopping at the first, because one block may have the same
    // parameter in two lists, and the meaning must then hold in both.
    size_t found = 0;
    for (const ParameterList& list : described(className).lists)
      for (const ParameterDescription& parameter : list.params)
        if (parameter.name == name) {
          ++found;
          EXPECT_EQ(parameter.meaning, meaning) << className << " " << name;
        }
    // Without this, a misspelt name in the table would match nothing, compare nothing and pass.
    EXPECT_GT(found, 0u) << className << " " << name;
  }
}

// A class named on the command line: its whole name, or the last part that one block ends in;
// otherwise the message with the closest names.
TEST(ClassLookup, TakesTheLastPartOfAClassNameAndSuggestsTheClosest) {
  // In each row just one of block and error is empty: a lookup gives either a block or a message.
  struct Case {
    std::string_view given;
    std::string_view block;  // empty: none
    std::string_view error;  // empty: none
  };
  // Case counts: "firsrsym" is refused, though the right spelling is suggested. A near miss such
  // as "FirSrAsymm", one letter too long, gets a suggestion, while "Fir" and the empty name are
  // too far from any class to get one. The empty name leaves two spaces in its message, one from
  // each side of where it would stand.
  const Case cases[] = {
      {firSrSym, firSrSym, ""},
      {"FirSrSym", firSrSym, ""},
      {"MatrixMult", gemm, ""},
      {"firsrsym", "",
       "unknown class firsrsym; did you mean \"tq::morvalen::fir::FirSrSym\"? "
       "(morvalen-synth --list shows the classes)"},
      {"FirSrAsymm", "",
       "unknown class FirSrAsymm; did you mean "
       "\"tq::morvalen::fir::FirSrAsym\"? (morvalen-synth --list shows the "
       "classes)"},
      {"FftDit1Ch2", "",
       "unknown class FftDit1Ch2; did you mean \"tq::morvalen::fft::FftDit1Ch\"? "
       "(morvalen-synth --list shows the classes)"},
      {"FirDecimate", "",
       "unknown class FirDecimate; did you mean "
       "\"tq::morvalen::fir::FirDecimateHb\"? (morvalen-synth --list shows "
       "the classes)"},
      // A last part is taken only alone, not after another namespace.
      {"other::FirSrSym", "",
       "unknown class other::FirSrSym; did you mean "
       "\"tq::morvalen::fir::FirSrSym\"? (morvalen-synth --list shows the "
       "classes)"},
      {"", "", "unknown class  (morvalen-synth --list shows the classes)"},
      {"Fir", "", "unknown class Fir (morvalen-synth --list shows the classes)"},
  };
  for (const Case& c : cases) {
    const ClassLookup found = lookUpClass(c.given);
    // A null block is compared as an empty name, so that a refused lookup fits the same column of
    // the table as a successful one.
    EXPECT_EQ(found.block == nullptr ? "" : found.block->className, c.block) << c.given;
    // Checked for successful lookups too, where the message must be empty.
    EXPECT_EQ(found.error, c.error) << c.given;
  }
}

// The kind of each FIR block, from what it fixes and reads; none for the other families.
TEST(FirKind, FollowsWhatTheBlockFixesAndReads) {
  // The kinds agree with the members checked above: FirSrSym fixes both rate factors at 1 and is
  // "single-rate", and FirDecimateHb fixes decimation at 2 with HalfBand true and is "half-band
  // decimating". FirResampler, which fixes neither factor, shares its kind with the two
  // FirInterpolateFract blocks. An empty kind is expected for a block that is no FIR filter.
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {firSrSym, "single-rate"},
      {"tq::morvalen::fir::FirSrAsym", "single-rate"},
      {firDecimateSym, "decimating"},
      {"tq::morvalen::fir::FirDecimateAsym", "decimating"},
      {"tq::morvalen::fir::FirInterpolateSym", "interpolating"},
      {"tq::morvalen::fir::FirInterpolateAsym", "interpolating"},
      {"tq::morvalen::fir::FirInterpolateFractSym", "fractional interpolating"},
      {"tq::morvalen::fir::FirInterpolateFractAsym", "fractional interpolating"},
      {"tq::morvalen::fir::FirResampler", "fractional interpolating"},
      {"tq::morvalen::fir::FirDecimateHb", "half-band decimating"},
      {"tq::morvalen::fir::FirInterpolateHb", "half-band interpolating"},
      {dds, ""},
      {gemm, ""},
  };
  for (const auto& [className, kind] : kinds)
    EXPECT_EQ(firKind(described(className)), kind) << className;
}

// Each parameter's member, where it sets one or would where the block fixes it.
TEST(ParameterMembers, NameTheMemberOfEachParameterOnce) {
  // Returns the member of the first entry for the parameter, or "none" if it has no entry.
  const auto memberOf = [](std::string_view className, std::string_view parameter) {
    for (const ParameterMember& carried : parameterMembers(described(className)))
      if (carried.parameter == parameter) return carried.member;
    // Built as a std::string because both returns of the lambda must have the same type for it to
    // be deduced.
    return std::string("none");
  };
  // The parameter and its member have unrelated names here, so the answer must come from the
  // description and not from the spelling.
  EXPECT_EQ(memberOf(firSrSym, "FirLength"), "Number-of-Taps");
  // FirSrSym does not pass this value on, yet the member is still named, so a reader can be told
  // which one the block holds at 1.
  EXPECT_EQ(memberOf(firSrSym, "DecimateFactor"), "Decimation-Factor") << "fixed by the block";
  EXPECT_EQ(memberOf(firDecimateSym, "DecimateFactor"), "Decimation-Factor");
  // The value is ignored and the block fixes nothing in its place, so there is no member to name.
  EXPECT_EQ(memberOf(firSrSym, "Coeffs"), "none");
  EXPECT_EQ(memberOf(dds, "phaseIncr"), "PhaseIncr");
  EXPECT_EQ(memberOf(fft, "SamplingRate"), "SamplingRate");
}

// The taps a listing stands for: the first half repeated in reverse, a half-band filter's zeros
// put back, all the taps as they are; nothing for a count no listing of the block has.
TEST(ImpulseResponse, ExpandsTheListingsOfEachKind) {
  // A listing of coefficients, the shape of the filter it belongs to, and the full row of taps
  // expected from it.
  struct Case {
    std::vector<double> listed;
    int64_t taps;
    bool symmetric;
    bool halfBand;
    // No value means that the listing does not fit the filter, which is not the same as an empty
    // row of taps.
    std::optional<std::vector<double>> expected;
  };
  // With 5 symmetric taps the third value is the centre and appears once: 1 2 3 2 1. With 6 there
  // is no centre tap, so it appears twice: 1 2 3 3 2 1. A half-band listing leaves out the zeros:
  // for 7 taps, 1 2 5 becomes 1 0 2 5 2 0 1, with 5 at the centre. A full symmetric listing is
  // taken unchanged. Counts of 0 and below give nothing, even when the listing is empty as well.
  const Case cases[] = {
      {{1, 2, 3}, 5, true, false, std::vector<double>{1, 2, 3, 2, 1}},
      {{1, 2, 3}, 6, true, false, std::vector<double>{1, 2, 3, 3, 2, 1}},
      {{1, 2, 3, 3, 2, 1}, 6, true, false, std::vector<double>{1, 2, 3, 3, 2, 1}},
      {{1, 2, 5}, 7, true, true, std::vector<double>{1, 0, 2, 5, 2, 0, 1}},
      {{0.25, 0.5}, 3, true, true, std::vector<double>{0.25, 0.5, 0.25}},
      {{1, 2, 3}, 3, false, false, std::vector<double>{1, 2, 3}},
      {{1}, 1, true, false, std::vector<double>{1}},
      {{1, 2}, 7, true, false, std::nullopt},
      {{1, 2, 3, 4}, 7, true, true, std::nullopt},  // the first half is not a half-band listing
      {{1, 2, 3}, 5, false, false, std::nullopt},
      {{1, 2}, 8, true, true, std::nullopt},  // no half-band filter of 8 taps
      {{}, 0, false, false, std::nullopt},
      {{1, 2}, -5, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh block for each case, so no shape is carried over from the case before.
    TapBlock block;
    block.taps = c.taps;
    block.symmetric = c.symmetric;
    block.halfBand = c.halfBand;
    // Exact comparison suits these doubles, because the expected taps are the listed values
    // themselves and zeros, with no arithmetic in between. Two absent results also compare equal,
    // which is how the refused cases pass.
    EXPECT_EQ(impulseResponse(c.listed, block), c.expected)
        << c.taps << " taps, " << c.listed.size();
  }
}

}  // namespace
}  // namespace morvalen::synth
