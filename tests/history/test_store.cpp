// SPDX-License-Identifier: Apache-2.0
// The history file: records read back as written, later fields over earlier ones, damaged lines
// dropped with one warning and the file written again, several processes appending at once
// while one compacts, and a plan that several runs try to write at once written once.

#include <deque>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "history/history.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace morvalen::synth::history {
namespace {

using test::ScratchFolder;

// Drives History on real files in scratch folders: adding records, reopening, compacting, and
// writing a plan through writeIfAbsent. Errors come back as text, so an empty string means that
// nothing went wrong. What was written is judged by a new History on the same path or by the
// file's bytes, not by the object that wrote it.
Record timed(double seconds, std::uint64_t peak) {
  Record record;
  record.seconds = seconds;
  record.peak = peak;
  return record;
}

TEST(HistoryStore, RecordsComeBackAsWrittenAndLaterFieldsWin) {
  const ScratchFolder folder;
  const std::string path = (folder.path() / kFileName).string();
  // The quotes in this entry name, and in the second design name below, come back intact only if
  // the file escapes them.
  KeyParts key{.entries = {{"class_name", "00ff"}, {"ctor_params[0] \"Coeffs\"", "abcd"}},
               .plugin = "p1",
               .flow = "f1",
               .salt = "s1",
               .stored = true};
  {
    // The inner scope ends this History before the file is opened again, so the next one knows
    // only what was written.
    History history(path);
    // A history that does not exist yet is an empty one, not a fault.
    EXPECT_EQ(history.warning(), "");
    EXPECT_TRUE(history.records().empty());
    EXPECT_EQ(history.add("morvalen_a_graph", timed(4.5, 600u << 20)), "");
    // This record holds a key alone and the last one a time and a peak alone, so the merged block
    // must take its fields from different lines.
    Record keyed;
    keyed.key = key;
    EXPECT_EQ(history.add("morvalen_a_graph", keyed), "");
    EXPECT_EQ(history.add("morvalen_b \"q\" ü", timed(0.25, 1)), "");
    EXPECT_EQ(history.add("morvalen_a_graph", timed(3.0, 7)), "");
  }
  const History again(path);
  EXPECT_EQ(again.warning(), "");
  ASSERT_EQ(again.records().size(), 2u);
  const Record* a = again.find("morvalen_a_graph");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->seconds, 3.0);
  EXPECT_EQ(a->peak, 7u);
  EXPECT_EQ(a->key, key);  // kept from the earlier line
  EXPECT_EQ(again.find("morvalen_b \"q\" ü")->seconds, 0.25);
  // The 600 MiB of the first line were replaced by 7, so the largest is taken over the merged
  // records, 7 against 1, and not over the lines.
  EXPECT_EQ(again.largestPeak(), 7u);
  EXPECT_EQ(again.find("morvalen_c_graph"), nullptr);
}

TEST(HistoryStore, DamagedLinesAreDroppedWithOneWarningAndTheFileWrittenAgain) {
  const ScratchFolder folder;
  const std::string good = recordLine("morvalen_a_graph", timed(1, 2));
  // Four damaged lines stand around two whole ones: text that is no JSON, a design that is a
  // number, a negative time, and a last line cut short without a newline.
  const std::string path =
      folder
          .write(kFileName, "garbage\n" + good +
                                "\n{\"design\":7}\n{\"design\":\"x\",\"seconds\":-1}\n" +
                                recordLine("morvalen_b_graph", timed(2, 3)) + "\n{\"design\":\"cut")
          .string();
  History history(path);
  EXPECT_NE(
      history.warning().find("holds damaged lines: they are ignored, and it is written again"),
      std::string::npos)
      << history.warning();
  EXPECT_EQ(history.records().size(), 2u);
  // Reading only warns and skips; compact() is what writes the file again, with the whole lines
  // kept byte for byte and in order.
  EXPECT_EQ(history.compact(), "");
  EXPECT_EQ(test::slurp(path), good + '\n' + recordLine("morvalen_b_graph", timed(2, 3)) + '\n');
  EXPECT_EQ(History(path).warning(), "");
}

TEST(HistoryStore, AFileThatCannotBeReadIsAWarningAndNoRecord) {
  const ScratchFolder folder;
  // A folder under the file's name makes reading fail whatever the user's permissions, root
  // included.
  std::filesystem::create_directory(folder.path() / kFileName);
  const History history((folder.path() / kFileName).string());
  EXPECT_NE(history.warning().find("cannot read the history"), std::string::npos);
  EXPECT_TRUE(history.records().empty());
}

// Four processes append 200 records each while the parent compacts again and again: no record
// is lost and every line is whole.
TEST(HistoryStore, AppendsOfSeveralProcessesSurviveCompaction) {
  const ScratchFolder folder;
  const std::string path = (folder.path() / kFileName).string();
  constexpr int kWriters = 4, kRecords = 200;
  // A deque builds each ChildBody in place and does not move it as more are added, which a growing
  // vector would need to do.
  std::deque<morvalen::test::ChildBody> writers;
  for (int writer = 0; writer < kWriters; ++writer)
    writers.emplace_back([&path, writer]() -> std::string {
      History history(path);
      for (int i = 0; i < kRecords; ++i)
        if (!history
                 .add("w" + std::to_string(writer) + "_" + std::to_string(i),
                      timed(i, static_cast<std::uint64_t>(writer)))
                 .empty())
          return "record " + std::to_string(i) + " not added";
      return "";
    });
  for (int round = 0; round < 50; ++round) {
    History history(path);
    // Each compaction writes the file again: force it by a damaged line of its own.
    std::ofstream(path, std::ios::app) << "damaged\n";
    // Opened after the bad line is in the file, so that this History has read the damage before it
    // compacts.
    History damaged(path);
    EXPECT_EQ(damaged.compact(), "");
  }
  // Every writer's answer is taken before the records are counted, since a History opened sooner
  // could miss appends still to come.
  for (morvalen::test::ChildBody& writer : writers) EXPECT_EQ(writer.answer(), "");
  const History all(path);
  EXPECT_EQ(all.records().size(), size_t{kWriters * kRecords}) << all.warning();
}

TEST(HistoryStore, APlanIsWrittenOnceAndKept) {
  const ScratchFolder folder;
  const std::string plan = (folder.path() / "plan").string();
  std::map<std::string, Record, std::less<>> first, second;
  first["a"] = timed(1, 1);
  second["a"] = timed(9, 9);
  EXPECT_EQ(writeIfAbsent(plan, first), "");
  // Finding a plan already there is no error: the call returns an empty string, yet the file keeps
  // the 1.0 s of the first.
  EXPECT_EQ(writeIfAbsent(plan, second), "");
  EXPECT_EQ(History(plan).find("a")->seconds, 1.0);
  EXPECT_EQ(folder.filesIn(), (std::vector<std::string>{"plan"})) << "a temporary file was left";
  EXPECT_NE(writeIfAbsent((folder.path() / "none" / "plan").string(), first), "");
}

}  // namespace
}  // namespace morvalen::synth::history
