// SPDX-License-Identifier: Apache-2.0
// The warnings of --check and the synthesis: a table of descriptions and the lines they give,
// and, over the examples and the fuzzing seeds, that no warning changes a verdict or (without
// --strict) the exit status.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "explain/explain.hpp"
#include "explain/warnings.hpp"
#include "child_process.hpp"
#include "read_file.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;
using morvalen::test::slurp;

struct CheckRun {
  int status = -1;
  std::string messages;
};

struct Judged {
  Verdict verdict;
  std::vector<Warning> warnings;
};

Judged judge(const rapidjson::Value& description) {
  const CatalogueEntry* block = findBlock(description["class_name"].GetString());
  EXPECT_NE(block, nullptr);
  rapidjson::Document design;
  Judged judged;
  if (block == nullptr) return judged;
  judged.verdict = explain(description, *block, design);
  judged.warnings = warningsOf(description, *block, judged.verdict, design);
  return judged;
}


// The table of descriptions and the warnings they give, which the page's test reads too: each
// description (its "about" and "expected_warnings" are members the readers ignore), and the
// codes and messages expected, in order.
class WarningCases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string text = slurp(MORVALEN_WARNING_CASES);
    cases_.Parse(text.c_str(), text.size());
    ASSERT_FALSE(cases_.HasParseError());
    ASSERT_TRUE(cases_.IsArray());
  }
  static std::vector<std::string> expected(const rapidjson::Value& one) {
    std::vector<std::string> lines;
    for (const rapidjson::Value& warning : one["expected_warnings"].GetArray())
      lines.push_back(std::string(warning["code"].GetString()) + ' ' +
                      warning["message"].GetString());
    return lines;
  }
  static rapidjson::Document cases_;
};
rapidjson::Document WarningCases::cases_;

TEST_F(WarningCases, GiveTheirCodesAndMessagesInOrder) {
  for (const rapidjson::Value& one : cases_.GetArray()) {
    std::vector<std::string> found;
    for (const Warning& warning : judge(one).warnings)
      found.push_back(warning.code + ' ' + warning.message);
    EXPECT_EQ(found, expected(one)) << one["about"].GetString();
  }
}

// Every code the tool knows shows in the table, and the table holds no other.
TEST_F(WarningCases, ShowEveryCode) {
  std::set<std::string> known;
  for (const WarningCode& code : warningCodes()) known.emplace(code.code);
  std::set<std::string> shown;
  for (const rapidjson::Value& one : cases_.GetArray())
    for (const rapidjson::Value& warning : one["expected_warnings"].GetArray())
      shown.emplace(warning["code"].GetString());
  EXPECT_EQ(shown, known);
}

// A warning names its place as data: the entry's list and position, or the member.
TEST_F(WarningCases, NameThePlaceAsAPath) {
  std::set<std::string> paths;
  for (const rapidjson::Value& one : cases_.GetArray())
    for (const Warning& warning : judge(one).warnings) {
      EXPECT_TRUE(std::string_view(warning.message).starts_with(
          warning.path.find('[') == std::string::npos ? '"' + warning.path + "\": "
                                                      : warning.path + ' '))
          << warning.message;
      paths.insert(warning.path);
    }
  for (const char* path : {"tmpl_params[0]", "ctor_params[1]", "ctor_params", "instance_name"})
    EXPECT_EQ(paths.count(path), 1u) << path;
}

CheckRun check(const std::string& options, const fs::path& file);

// --check prints each warning after its instance's line, with its code.
TEST_F(WarningCases, AreTheLinesOfCheck) {
  const CheckRun run = check("", MORVALEN_WARNING_CASES);
  std::istringstream lines(run.messages);
  std::vector<std::string> printed;
  for (std::string line; std::getline(lines, line);)
    if (const size_t at = line.find(": warning: "); at != std::string::npos) {
      const size_t code = line.rfind(" [");
      ASSERT_NE(code, std::string::npos) << line;
      printed.push_back(line.substr(code + 2, line.size() - code - 3) + ' ' +
                        line.substr(at + 11, code - at - 11));
    }
  std::vector<std::string> all;
  for (const rapidjson::Value& one : cases_.GetArray())
    for (std::string& line : expected(one)) all.push_back(std::move(line));
  EXPECT_EQ(printed, all);
}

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
  for (const fs::path folder : {MORVALEN_EXAMPLES_DIR, MORVALEN_CORPUS_DIR})
    for (const auto& file : fs::directory_iterator(folder))
      if (file.path().extension() == ".json") files.push_back(file.path());  // not the notebook
  std::sort(files.begin(), files.end());
  return files;
}

struct FileVerdicts {
  size_t instances = 0;
  size_t readable = 0;
  size_t readableWithoutWarnings = 0;
  size_t warnings = 0;
};

// Every description judged twice, around the warnings: the same verdict, the same document.
FileVerdicts judgeFile(const fs::path& path) {
  const std::string text = slurp(path);
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  EXPECT_FALSE(document.HasParseError()) << path;
  std::vector<const rapidjson::Value*> descriptions;
  if (document.IsArray())
    for (const rapidjson::Value& one : document.GetArray()) descriptions.push_back(&one);
  else
    descriptions.push_back(&document);
  FileVerdicts verdicts;
  for (const rapidjson::Value* description : descriptions) {
    const CatalogueEntry* block = findBlock((*description)["class_name"].GetString());
    if (block == nullptr) continue;
    const std::string before = compact(*description);
    rapidjson::Document design;
    const Verdict verdict = explain(*description, *block, design);
    const std::string designBefore = compact(design);
    const std::vector<Warning> warnings = warningsOf(*description, *block, verdict, design);
    rapidjson::Document again;
    const Verdict second = explain(*description, *block, again);
    EXPECT_EQ(second.kind, verdict.kind) << path;
    EXPECT_EQ(second.text, verdict.text) << path;
    EXPECT_EQ(compact(*description), before) << path;
    EXPECT_EQ(compact(design), designBefore) << path;
    ++verdicts.instances;
    verdicts.warnings += warnings.size();
    if (verdict.kind != Verdict::Kind::Readable) continue;
    ++verdicts.readable;
    if (warnings.empty()) ++verdicts.readableWithoutWarnings;
  }
  return verdicts;
}

CheckRun check(const std::string& options, const fs::path& file) {
  const std::string command = std::string(MORVALEN_SYNTH_PATH) + " --check " + options + " '" +
                              file.string() + "' 2>&1";
  morvalen::test::ChildStart start;
  start.argv = {"/bin/sh", "-c", command};
  const morvalen::test::ChildOutcome ran = morvalen::test::runChild(start);
  CheckRun run;
  run.messages = ran.out;
  run.status = ran.status;
  return run;
}

size_t countOf(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Without --strict the exit status and the verdict lines are the verdicts'; with it, a warning
// makes its instance fail. The seeds give warnings of most kinds.
TEST(Warnings, NeverChangeAVerdictOrTheExitStatusWithoutStrict) {
  size_t warned = 0;
  for (const fs::path& file : descriptionFiles()) {
    const FileVerdicts verdicts = judgeFile(file);
    warned += verdicts.warnings;
    // The examples teach: none of them gives a warning.
    if (file.parent_path() == fs::path(MORVALEN_EXAMPLES_DIR)) {
      EXPECT_EQ(verdicts.warnings, 0u) << file << " gives warnings";
    }
    const CheckRun plain = check("", file);
    EXPECT_EQ(plain.status, verdicts.readable == verdicts.instances ? 0 : 1) << file;
    EXPECT_EQ(countOf(plain.messages, ": reads correctly as "), verdicts.readable) << file;
    EXPECT_EQ(countOf(plain.messages, ": warning: "), verdicts.warnings) << plain.messages;
    const CheckRun strict = check("--strict", file);
    EXPECT_EQ(strict.status, verdicts.readableWithoutWarnings == verdicts.instances ? 0 : 1)
        << file;
    EXPECT_EQ(countOf(strict.messages, ": reads correctly as "), verdicts.readableWithoutWarnings)
        << strict.messages;
  }
  EXPECT_GT(warned, 10u) << "the seeds no longer give warnings: this test shows nothing";
}

}  // namespace
}  // namespace morvalen::synth
