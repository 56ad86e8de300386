// SPDX-License-Identifier: Apache-2.0
// The warnings of --check and the synthesis: a table of descriptions and the lines they give,
// and, over the examples and the fuzzing seeds, that no warning changes a verdict or (without
// --strict) the exit status.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "explain/explain.hpp"
#include "explain/warnings.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

std::string entry(std::string_view name, std::string_view value) {
  return R"({"name":")" + std::string(name) + R"(","value":")" + std::string(value) + R"("})";
}

// Takes finished JSON objects, as entry gives them. The list starts as "[", so a size above 1
// means that an element is already there and a comma is due; no entries give "[]".
std::string listOf(const std::vector<std::string>& entries) {
  std::string list = "[";
  for (const std::string& one : entries) list += (list.size() > 1 ? "," : "") + one;
  return list + "]";
}

// Views and strings mixed on purpose of use: the views refer to literals or to the constants
// below, the vectors own the JSON that entry builds.
struct WarningCase {
  std::string_view about;  // what the case shows
  std::string_view className;  // after tq::morvalen::
  // JSON objects made by entry. Their index here is the number that the warnings print, counted
  // from 0, as in tmpl_params[1] for the second one.
  std::vector<std::string> tmpl;
  std::vector<std::string> ctor;
  // Empty means that no warning at all may be given, which is as strict as a list of texts.
  std::vector<std::string> expected;  // the warnings' texts, in order
  // Last and with a default, so that most cases can leave it out. The length cases count with the
  // 15 bytes that "morvalen_" and "_graph" add: 235 characters make a design name of 250 bytes,
  // 255 with ".json", which just fits; 236 make 251 and 256, which do not.
  std::string instanceName = "x";     // JSON string contents
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints the parameter of a
// case; without it, it would fall back to a dump of the object's bytes. It must stay in the
// namespace of WarningCase to be found.
void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.about; }

// What outlives judge: the parsed description and the design are local to it and gone when it
// returns.
struct Judged {
  Verdict verdict;
  std::vector<Warning> warnings;
};

// The text must be valid JSON with a "class_name" that the catalogue knows. Runs the same two
// steps that judgeFile runs on the files, but on a single description.
Judged judge(const std::string& text) {
  rapidjson::Document description;
  description.Parse(text.c_str(), text.size());
  EXPECT_FALSE(description.HasParseError()) << text;
  const CatalogueEntry* block = findBlock(description["class_name"].GetString());
  EXPECT_NE(block, nullptr) << text;
  rapidjson::Document design;
  Judged judged;
  // Comes before warningsOf, which takes both results of this call: the verdict and the design
  // that it writes into the empty document.
  judged.verdict = explain(description, *block, design);
  judged.warnings = warningsOf(description, *block, judged.verdict, design);
  return judged;
}

std::string describe(const WarningCase& c) {
  return R"({"instance_name":")" + c.instanceName + R"(","class_name":"tq::morvalen::)" +
         std::string(c.className) + R"(","tmpl_params":)" + listOf(c.tmpl) +
         R"(,"ctor_params":)" + listOf(c.ctor) + "}";
}

class Warns : public ::testing::TestWithParam<WarningCase> {};

// Compares the complete list in order, so an additional warning fails as surely as a missing one.
// The verdict is not looked at: a case need not be a description that reads correctly, and many
// give only the one or two entries that matter to them.
TEST_P(Warns, WithTheseLines) {
  const Judged judged = judge(describe(GetParam()));
  std::vector<std::string> texts;
  for (const Warning& warning : judged.warnings) texts.push_back(warning.text);
  EXPECT_EQ(texts, GetParam().expected);
}

// Short names, without the prefix that describe adds. WarningCase keeps only a view of them, so
// they need static storage.
const std::string hb = "fir::FirDecimateHb";
const std::string srSym = "fir::FirSrSym";
const std::string srAsym = "fir::FirSrAsym";
const std::string dds = "dds_mixer::DdsMixer";

// Most warnings have a near miss beside them that must stay silent. The phase cases wrap by 2^32:
// 3221225472 - 4294967296 = -1073741824, and -3000000000 + 4294967296 = 1294967296. The
// coefficient counts follow from the length: 31 taps give 31 or (31+1)/2 = 16, and 23 half-band
// taps give 23, 12 or (23+1)/4+1 = 7. With 7 half-band taps the centre is [3], so [1] and [5] must
// be 0.
INSTANTIATE_TEST_SUITE_P(
    ReadingRules, Warns,
    ::testing::Values(
        WarningCase{"a number with a tail",
                    srSym,
                    {entry("FirLength", "31.7"), entry("Shift", "12abc")},
                    {},
                    {"tmpl_params[0] \"FirLength\": \"31.7\" is read as 31 (the rest of the text "
                     "is ignored)",
                     "tmpl_params[1] \"Shift\": \"12abc\" is read as 12 (the rest of the text is "
                     "ignored)"}},
        WarningCase{"blanks, a sign and leading zeros read as written",
                    srSym,
                    {entry("FirLength", " 7"), entry("Shift", "+07\\t "), entry("RoundMode", "-0")},
                    {},
                    {}},
        WarningCase{"a flag's tail and a NUL",
                    srSym,
                    {entry("CoeffReload", "1x"), entry("Shift", "3\\u0000")},
                    {},
                    {"tmpl_params[0] \"CoeffReload\": \"1x\" is read as 1 (the rest of the text "
                     "is ignored)",
                     "tmpl_params[1] \"Shift\": \"3\\x00\" is read as 3 (the rest of the text is "
                     "ignored)"}},
        WarningCase{"no tail warning where the conversion fails", srSym,
                    {entry("FirLength", "x1")}, {}, {}},
        WarningCase{"a factor the block fixes",
                    hb,
                    {entry("DecimateFactor", "3"), entry("InterpolateFactor", "1")},
                    {},
                    {"tmpl_params[0] \"DecimateFactor\": \"3\" is replaced: "
                     "tq::morvalen::fir::FirDecimateHb fixes \"Decimation-Factor\" at 2"}},
        WarningCase{"the fixed value itself", hb, {entry("DecimateFactor", "2")}, {}, {}},
        WarningCase{"a factor the block reads", "fir::FirDecimateSym",
                    {entry("DecimateFactor", "3")}, {}, {}},
        WarningCase{"only the last entry of a name counts",
                    srSym,
                    {entry("InterpolateFactor", "4"), entry("InterpolateFactor", "1")},
                    {},
                    {}},
        WarningCase{"a phase step beyond the 32-bit range",
                    dds,
                    {},
                    {entry("phaseIncr", "3221225472")},
                    {"ctor_params[0] \"phaseIncr\": \"3221225472\" is out of the 32-bit range; "
                     "-1073741824 is the same phase step (\"PhaseIncr\" 3221225472)"}},
        WarningCase{"a phase offset below it",
                    dds,
                    {},
                    {entry("SamplingRate", "1000"), entry("initialPhaseOffset", "-3000000000")},
                    {"ctor_params[1] \"initialPhaseOffset\": \"-3000000000\" is out of the "
                     "32-bit range; 1294967296 is the same phase offset (\"InitialPhaseOffset\" "
                     "1294967296)"}},
        WarningCase{"no 32-bit value has the bits of 2^32", dds, {},
                    {entry("phaseIncr", "4294967296")}, {}},
        WarningCase{"an interface code that selects the window interface",
                    dds,
                    {entry("InterfaceType", "2")},
                    {},
                    {"tmpl_params[0] \"InterfaceType\": \"2\" selects the window interface (1 "
                     "selects the stream interface, any other value the window interface)"}},
        WarningCase{"the two codes", "fir::FirSrAsym", {entry("InterfaceType", "1")}, {}, {}},
        WarningCase{"a parameter given in the other list is only refused", dds, {},
                    {entry("InterfaceType", "2")}, {}},
        WarningCase{"the FFT refuses other codes instead", "fft::FftDit1Ch",
                    {entry("InterfaceType", "2")}, {}, {}},
        WarningCase{"a symmetric block lists the first half or all the taps", srSym,
                    {entry("FirLength", "5")}, {entry("Coeffs", "{1, 2, 3}")}, {}},
        WarningCase{"a count that fits no convention",
                    srSym,
                    {entry("FirLength", "31")},
                    {entry("Coeffs", "{1, 2, 3}")},
                    {"ctor_params[0] \"Coeffs\": 3 coefficients do not match \"FirLength\" 31, "
                     "which for a symmetric block means 31 (all the taps) or 16 (the first half, "
                     "rounded up)"}},
        WarningCase{"a half-band block's conventions",
                    hb,
                    {entry("FirLength", "23")},
                    {entry("Coeffs", "1,2,3,4,5,6,7,8")},
                    {"ctor_params[0] \"Coeffs\": 8 coefficients do not match \"FirLength\" 23, "
                     "which for a half-band block means 23 (all the taps), 12 (the first half, "
                     "rounded up) or 7 (the non-zero taps of the first half and the centre tap, "
                     "(N+1)/4+1)"}},
        WarningCase{"the half-band block's own form", hb, {entry("FirLength", "23")},
                    {entry("Coeffs", "{-76, 178, -521, 1266, -2931, 10259, 16420}")}, {}},
        WarningCase{"an asymmetric block lists all its taps",
                    srAsym,
                    {entry("FirLength", "4")},
                    {entry("Coeffs", "1,2,3")},
                    {"ctor_params[0] \"Coeffs\": 3 coefficients do not match \"FirLength\" 4, "
                     "which for an asymmetric block means 4 (all the taps)"}},
        WarningCase{"a coefficient beyond the type",
                    srAsym,
                    {entry("CoefType", "short"), entry("FirLength", "4")},
                    {entry("Coeffs", "{32767, -32768, 32768, -40000}")},
                    {"ctor_params[0] \"Coeffs\": [2] 32768 and [3] -40000 are out of the range of "
                     "\"CoefType\" int16, -32768 to 32767"}},
        WarningCase{"the first three of many",
                    srAsym,
                    {entry("CoefType", "int16"), entry("FirLength", "5")},
                    {entry("Coeffs", "1e5, -1e5, 40000.5, 0, 99999")},
                    {"ctor_params[0] \"Coeffs\": [0] 1e5, [1] -1e5, [2] 40000.5 and 1 more are out "
                     "of the range of \"CoefType\" int16, -32768 to 32767"}},
        WarningCase{"an int32 one",
                    srAsym,
                    {entry("CoefType", "int"), entry("FirLength", "2")},
                    {entry("Coeffs", "2147483648, 1")},
                    {"ctor_params[0] \"Coeffs\": [0] 2147483648 is out of the range of "
                     "\"CoefType\" int32, -2147483648 to 2147483647"}},
        WarningCase{"symmetric taps given to an asymmetric block",
                    srAsym,
                    {entry("FirLength", "5")},
                    {entry("Coeffs", "{1, 2.5, 3, 2.50, +1}")},
                    {"ctor_params[0] \"Coeffs\": the 5 coefficients equal their reverse, but "
                     "tq::morvalen::fir::FirSrAsym is an asymmetric block; a symmetric one takes "
                     "the first 3"}},
        WarningCase{"taps that only nearly do", srAsym, {entry("FirLength", "4")},
                    {entry("Coeffs", "1, 2, 2, 1.5")}, {}},
        WarningCase{"all the taps of a symmetric block", srSym, {entry("FirLength", "4")},
                    {entry("Coeffs", "1, 2, 2, 1")}, {}},
        WarningCase{"coefficients that are no numbers are not counted", srAsym,
                    {entry("FirLength", "4")}, {entry("Coeffs", "{1, <b>x</b>, 3}")}, {}},
        WarningCase{"a half-band filter's taps with its zeros", hb, {entry("FirLength", "7")},
                    {entry("Coeffs", "1, 0, 2, 3, 2, 0, 1")}, {}},
        WarningCase{"and without",
                    hb,
                    {entry("FirLength", "7")},
                    {entry("Coeffs", "1, 5, 2, 3, 2, 0, 1")},
                    {"ctor_params[0] \"Coeffs\": [1] is not 0, where a half-band filter has a "
                     "zero at every second tap from its centre tap [3]"}},
        WarningCase{"a design name with a /",
                    "gemm::MatrixMult",
                    {entry("DimA", "7x")},
                    {},
                    {"\"instance_name\": the design name \"morvalen_a/b_graph\" holds a \"/\", so "
                     "the flow cannot store it as a file name",
                     "tmpl_params[0] \"DimA\": \"7x\" is read as 7 (the rest of the text is "
                     "ignored)"},
                    "a/b"},
        WarningCase{"a control character",
                    dds,
                    {},
                    {},
                    {"\"instance_name\": the design name \"morvalen_a\\x01_graph\" holds a control "
                     "character, so the flow cannot store it as a file name"},
                    "a\\u0001"},
        WarningCase{"250 bytes, the longest design name", dds, {}, {}, {},
                    std::string(235, 'n')},
        WarningCase{"one more",
                    dds,
                    {},
                    {},
                    {"\"instance_name\": the design name \"morvalen_" + std::string(236, 'n') +
                     "_graph\" is 251 bytes long, 256 with \".json\", more than the 255 bytes of a "
                     "file name, so the flow cannot store it as a file name"},
                    std::string(236, 'n')}));

// A warning names its instance and entry as data too, for the page.
TEST(Warning, NamesTheInstanceListPositionAndName) {
  // "SSR" at 1 gives no warning and stands first only to move the entry in question to index 1, so
  // that a position that was left at 0 would be noticed.
  const Judged judged = judge(describe(
      {"", dds, {entry("SSR", "1"), entry("InterfaceType", "3")}, {}, {}, "top::dds0"}));
  // ASSERT, because front() below needs an element.
  ASSERT_EQ(judged.warnings.size(), 1u);
  const Warning& warning = judged.warnings.front();
  EXPECT_EQ(warning.instance, "top::dds0");
  EXPECT_EQ(warning.list, "tmpl_params");
  // Counted from 0 within its own list, like the number in the warning's text.
  EXPECT_EQ(warning.position, 1u);
  EXPECT_EQ(warning.name, "InterfaceType");
  // The odd interface code is only warned about; the verdict remains Readable.
  EXPECT_EQ(judged.verdict.kind, Verdict::Kind::Readable);
}

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// string, which judgeFile then reports as a parse error, since empty text is not JSON.
std::string slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A snapshot for comparing a value before and after a call. It is stricter than RapidJSON's ==,
// which ignores the order of an object's members. The writer escapes control characters, so the
// text holds no NUL that would cut it short in the conversion from GetString.
std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return text.GetString();
}

// The files of the examples and the fuzzing seeds, each one JSON text: a description or an
// array of them.
std::vector<fs::path> descriptionFiles() {
  std::vector<fs::path> files;
  // Takes everything that lies directly in the two folders and does not descend. Anything placed
  // there must therefore be a JSON text, or judgeFile fails on it. The paths begin with the folder
  // as the macro spells it, which the comparison with parent_path in the last test relies on.
  for (const fs::path folder : {MORVALEN_EXAMPLES_DIR, MORVALEN_CORPUS_DIR})
    for (const auto& file : fs::directory_iterator(folder)) files.push_back(file.path());
  // The order of a directory_iterator is unspecified; sorting makes the runs and their messages
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// The counts for one file, later held against what the program prints and returns for the same
// file. readableWithoutWarnings is at most readable, and readable at most instances.
struct FileVerdicts {
  size_t instances = 0;
  size_t readable = 0;
  // The instances that pass under --strict.
  size_t readableWithoutWarnings = 0;
  // Summed over all counted instances, also those that are not readable, so it can exceed their
  // number.
  size_t warnings = 0;
};

// Every description judged twice, around the warnings: the same verdict, the same document.
FileVerdicts judgeFile(const fs::path& path) {
  const std::string text = slurp(path);
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  EXPECT_FALSE(document.HasParseError()) << path;
  // Pointers into the parsed document, so that a single description and an array go through the
  // same loop. They hold as long as the document lives and its array is not changed.
  std::vector<const rapidjson::Value*> descriptions;
  if (document.IsArray())
    for (const rapidjson::Value& one : document.GetArray()) descriptions.push_back(&one);
  else
    descriptions.push_back(&document);
  FileVerdicts verdicts;
  for (const rapidjson::Value* description : descriptions) {
    const CatalogueEntry* block = findBlock((*description)["class_name"].GetString());
    // Without a block there is nothing to judge by, so such a description enters none of the
    // counts.
    if (block == nullptr) continue;
    // Taken before the first explain, so that the comparison below covers both explain calls and
    // the warnings between them.
    const std::string before = compact(*description);
    rapidjson::Document design;
    const Verdict verdict = explain(*description, *block, design);
    // Taken after explain has written the design and before warningsOf sees it, so a later
    // difference can only come from the calls that follow.
    const std::string designBefore = compact(design);
    const std::vector<Warning> warnings = warningsOf(*description, *block, verdict, design);
    // A fresh document for the second judgement; reusing the first would overwrite the design that
    // is still to be compared.
    rapidjson::Document again;
    const Verdict second = explain(*description, *block, again);
    EXPECT_EQ(second.kind, verdict.kind) << path;
    EXPECT_EQ(second.text, verdict.text) << path;
    EXPECT_EQ(compact(*description), before) << path;
    EXPECT_EQ(compact(design), designBefore) << path;
    ++verdicts.instances;
    // Stands before the check for Readable on purpose: the warnings of a refused description count
    // too, as the test expects a printed line for each of them.
    verdicts.warnings += warnings.size();
    if (verdict.kind != Verdict::Kind::Readable) continue;
    ++verdicts.readable;
    if (warnings.empty()) ++verdicts.readableWithoutWarnings;
  }
  return verdicts;
}

// A status of -1 stands for a program that was not started or did not exit normally. It equals
// neither 0 nor 1, the two values the test expects, so such a run fails there.
struct CheckRun {
  int status = -1;
  std::string messages;
};

// Goes through the shell. The options are pasted in as they are, so "" adds nothing; the file
// stands in single quotes, which lets its path hold blanks but not a single quote. A pipe opened
// for reading carries only standard output, hence the redirection, which brings in what is written
// to standard error.
CheckRun check(const std::string& options, const fs::path& file) {
  const std::string command = std::string(MORVALEN_SYNTH_PATH) + " --check " + options + " '" +
                              file.string() + "' 2>&1";
  CheckRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads to the end before pclose, so that the program can write all its output whatever its
  // length. The count is passed to append because the buffer is not terminated.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.messages.append(buffer, got);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not the exit code; the code is only meaningful when the process
  // ended by itself.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Counts occurrences, not lines, and moves on by one character, so overlapping ones count as well:
// "aa" is found twice in "aaa".
size_t countOf(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Without --strict the exit status and the verdict lines are the verdicts'; with it, a warning
// makes its instance fail. The seeds give warnings of most kinds; the examples give none.
TEST(Warnings, NeverChangeAVerdictOrTheExitStatusWithoutStrict) {
  // Summed over all files for the last check, which makes sure that the comparisons had warnings
  // to work on.
  size_t warned = 0;
  for (const fs::path& file : descriptionFiles()) {
    // The expected numbers come from calling the library in this process; the program is then run
    // on the same file and must agree with them.
    const FileVerdicts verdicts = judgeFile(file);
    warned += verdicts.warnings;
    // The asymmetric blocks' examples list linear-phase taps, which equal their reverse; no
    // example gives another warning.
    if (file.parent_path() == fs::path(MORVALEN_EXAMPLES_DIR)) {
      // If every warning is of the one expected kind, the number of warnings equals the number of
      // times that phrase is printed. Any other warning raises only the first number.
      EXPECT_EQ(verdicts.warnings, countOf(check("", file).messages, "equal their reverse"))
          << file << " gives warnings";
    }
    const CheckRun plain = check("", file);
    // Only the verdicts decide here. With three readable instances of which one has a warning,
    // this run exits with 0 and prints three verdict lines, while the strict run below exits with
    // 1 and prints two.
    EXPECT_EQ(plain.status, verdicts.readable == verdicts.instances ? 0 : 1) << file;
    EXPECT_EQ(countOf(plain.messages, ": reads correctly as "), verdicts.readable) << file;
    // Counts the marker in the whole output, so a message whose own text contained ": warning: "
    // would count twice.
    EXPECT_EQ(countOf(plain.messages, ": warning: "), verdicts.warnings) << plain.messages;
    const CheckRun strict = check("--strict", file);
    // An instance fails here when it is refused or when it has a warning, so a file that fails
    // without the option fails with it too.
    EXPECT_EQ(strict.status, verdicts.readableWithoutWarnings == verdicts.instances ? 0 : 1)
        << file;
    EXPECT_EQ(countOf(strict.messages, ": reads correctly as "), verdicts.readableWithoutWarnings)
        << strict.messages;
  }
  // If no file gave warnings, every comparison above would hold trivially. The bound is far from
  // an exact count, so seeds can come and go without a change here.
  EXPECT_GT(warned, 10u) << "the seeds no longer give warnings: this test shows nothing";
}

}  // namespace
}  // namespace morvalen::synth
