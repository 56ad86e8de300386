// SPDX-License-Identifier: Apache-2.0
// What a run with workers writes: the same bytes for any number of them, the flow's output in
// morvalen-logs/ and never on the tool's streams, the progress line on a terminal only, and
// the options' values checked.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_process.hpp"

namespace morvalen::test {
namespace {

const std::string kPlugin = MORVALEN_MISBEHAVING_PLUGIN;
const fs::path kGolden = MORVALEN_GOLDEN_DIR;

class WorkersOutput : public ToolTest {
 protected:
  // The design files below the scratch folder's `folder`, by name.
  std::vector<std::pair<std::string, std::string>> filesWithContent(const fs::path& folder) const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : filesIn(folder))
      files.emplace_back(name, slurp(scratch_ / folder / name));
    return files;
  }
};

// The examples give the recorded output, messages and design files byte for byte, in every
// style, whatever the number of workers.
TEST_F(WorkersOutput, TheExamplesGiveTheRecordedBytesForAnyNumberOfWorkers) {
  fs::create_directory_symlink(MORVALEN_EXAMPLES_DIR, scratch_ / "examples");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(MORVALEN_EXAMPLES_DIR))
    if (entry.path().extension() == ".json")
      files.push_back("examples/" + entry.path().filename().string());
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::string>> designs;
  for (const auto& entry : fs::directory_iterator(kGolden / "morvalen"))
    designs.emplace_back(entry.path().filename().string(), slurp(entry.path()));
  std::sort(designs.begin(), designs.end());
  for (const std::string jobs : {"1", "2", "8"})
    for (const std::string style : {"as-written", "pretty", "compact"}) {
      fs::remove_all(scratch_ / "morvalen");
      std::vector<std::string> args = {"-j", jobs};
      if (style != "as-written") args.push_back("--" + style);
      args.insert(args.end(), files.begin(), files.end());
      const Finished run = this->run(args);
      EXPECT_EQ(run.out, slurp(kGolden / (style + ".out"))) << style << " -j " << jobs;
      EXPECT_EQ(run.err + "exit 0\n", slurp(kGolden / (style + ".err"))) << style << " -j " << jobs;
      EXPECT_EQ(filesWithContent("morvalen"), designs) << style << " -j " << jobs;
    }
}

// Instances that finish out of their order (the later ones are quicker), print, write several
// files, fail and crash: the output, the lines, the design files and the logs are the same.
TEST_F(WorkersOutput, ResultsThatComeOutOfOrderAreWrittenInOrder) {
  write("in.json", instancesNamed({"slow120_prints", "slow60", "files2", "prints_refuses",
                                   "slow30_crashes", "dds0", "prints"}));
  Finished first;
  std::vector<std::pair<std::string, std::string>> firstDesigns, firstLogs;
  for (const std::string jobs : {"1", "2", "8"}) {
    fs::remove_all(scratch_ / "morvalen");
    fs::remove_all(scratch_ / "morvalen-logs");
    const Finished run = this->run({"--plugin", kPlugin, "-j", jobs, "--pretty", "in.json"});
    EXPECT_EQ(run.ending, exited(1)) << run.err;
    if (jobs == "1") first = run;
    EXPECT_EQ(run.out, first.out) << "-j " << jobs;
    EXPECT_EQ(run.err, first.err) << "-j " << jobs;
    const auto designs = filesWithContent("morvalen");
    const auto logs = filesWithContent("morvalen-logs");
    if (jobs == "1") {
      firstDesigns = designs;
      firstLogs = logs;
    }
    EXPECT_EQ(designs.size(), 7u);
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_EQ(designs, firstDesigns) << "-j " << jobs;
    EXPECT_EQ(logs, firstLogs) << "-j " << jobs;
  }
}

// What the flow prints reaches neither the JSON on standard output nor the tool's standard
// error: it is kept per instance in morvalen-logs/ below -C's folder, named on the instance's
// line, the last lines quoted when the instance failed; an older log of an instance that
// printed nothing is gone.
TEST_F(WorkersOutput, WhatTheFlowPrintsIsKeptInItsLog) {
  fs::create_directories(scratch_ / "work" / "morvalen-logs");
  write("work/morvalen-logs/morvalen_top_rx_dds0_graph.txt", "an older run's\n");
  // An older, longer log of an instance that prints again is replaced whole.
  write("work/morvalen-logs/morvalen_top_rx_prints_graph.txt", std::string(4096, 'x') + "\n");
  write("in.json", instancesNamed({"prints", "prints_aborts", "dds0"}));
  // The plug-in named relative to the folder the tool starts in, not -C's.
  const std::string plugin = fs::relative(kPlugin, scratch_).string();
  const Finished run = this->run({"--plugin", plugin, "-j", "2", "-C", "work", "in.json"});
  EXPECT_EQ(run.ending, exited(1)) << run.err;
  EXPECT_EQ(run.out.find("line 1 of 3"), std::string::npos) << run.out;
  const auto printed = [](const std::string& name) {
    std::string text;
    for (int line = 1; line <= 3; ++line)
      for (const char* stream : {"stdout", "stderr"})
        text += name + ": line " + std::to_string(line) + " of 3 on " + stream + "\n";
    return text;
  };
  EXPECT_EQ(filesIn("work/morvalen-logs"),
            (std::vector<std::string>{"morvalen_top_rx_prints_aborts_graph.txt",
                                      "morvalen_top_rx_prints_graph.txt"}));
  EXPECT_EQ(slurp(scratch_ / "work/morvalen-logs/morvalen_top_rx_prints_graph.txt"),
            printed("morvalen_top_rx_prints_graph"));
  EXPECT_EQ(slurp(scratch_ / "work/morvalen-logs/morvalen_top_rx_prints_aborts_graph.txt"),
            printed("morvalen_top_rx_prints_aborts_graph"));
  const std::string aborts = "morvalen_top_rx_prints_aborts_graph: line ";
  EXPECT_EQ(run.err,
            "in.json[0] top::rx::prints: synthesised as morvalen_top_rx_prints_graph, design file "
            "work/morvalen/morvalen_top_rx_prints_graph.json, log "
            "work/morvalen-logs/morvalen_top_rx_prints_graph.txt\n"
            "in.json[1] top::rx::prints_aborts: failed: the worker was killed by signal SIGABRT "
            "(Aborted); last output: \"" +
                aborts + "2 of 3 on stderr\" \"" + aborts + "3 of 3 on stdout\" \"" + aborts +
                "3 of 3 on stderr\"; log "
                "work/morvalen-logs/morvalen_top_rx_prints_aborts_graph.txt\n"
                "in.json[2] top::rx::dds0: synthesised as morvalen_top_rx_dds0_graph, design file "
                "work/morvalen/morvalen_top_rx_dds0_graph.json\n"
                "morvalen-synth: 2 of 3 instances synthesised\n");
}

// A design name that is no plain file name (a control character, too long for a file) gives
// its log the instance's number instead.
TEST_F(WorkersOutput, ALogIsNamedForItsDesignOnlyWhereThatIsAFileName) {
  fs::create_directory(scratch_ / "work");
  write("in.json", instancesNamed({"\\u0001_prints", std::string(250, 'a') + "_prints"}));
  const Finished run = this->run({"--plugin", kPlugin, "-C", "work", "in.json"});
  EXPECT_EQ(filesIn("work/morvalen-logs"),
            (std::vector<std::string>{"instance-1.txt", "instance-2.txt"}));
  EXPECT_NE(run.err.find("; log work/morvalen-logs/instance-2.txt\n"), std::string::npos)
      << run.err;
}

// On a terminal, one line is rewritten in place below the others; -q silences it too.
TEST_F(WorkersOutput, TheProgressLineIsOnATerminalOnly) {
  write("in.json", instancesNamed({"slow20", "slow10", "crashes", "dds0"}));
  const Finished run = runOnTerminal({"--plugin", kPlugin, "-j", "2", "-o", "out.json", "in.json"});
  EXPECT_EQ(run.ending, exited(1)) << run.err;
  EXPECT_NE(run.err.find("\r[4/4] 0 running, 1 failed, 0:0"), std::string::npos) << run.err;
  // Each line goes where the progress line was, and the last word is the run's summary.
  EXPECT_NE(run.err.find("\r\x1b[Kin.json[2] top::rx::crashes: failed: the worker was killed"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("\r\x1b[Kmorvalen-synth: 3 of 4 instances synthesised\r\n"))
      << run.err;
  // -q: the failed instance's line alone.
  const Finished quiet = runOnTerminal({"--plugin", kPlugin, "-q", "-o", "out.json", "in.json"});
  EXPECT_EQ(quiet.ending, exited(1));
  EXPECT_TRUE(quiet.err.starts_with("in.json[2] top::rx::crashes: failed: the worker was killed"))
      << quiet.err;
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
}

}  // namespace
}  // namespace morvalen::test
