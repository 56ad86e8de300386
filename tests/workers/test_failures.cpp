// SPDX-License-Identifier: Apache-2.0
// What the flow does in a worker costs only its instance: crashes, exits, exceptions and hangs
// among good instances, the signals that end the tool, and nothing left running after it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tool_process.hpp"

namespace morvalen::test {
namespace {

const std::string kPlugin = MORVALEN_MISBEHAVING_PLUGIN;

class Workers : public ToolTest {};

// The instances of the run, and the line each gets ("" for synthesised: checked apart).
struct Expected {
  std::string words;
  std::string line;
};

// A crash, an abort, exit() with any status, an exception or a refusal fails that instance
// alone, for any number of workers: the others are synthesised and written, in order, the
// flow never runs in the tool's own process, and a fresh worker takes the next instance.
TEST_F(Workers, AFlowThatEndsItsWorkerCostsOnlyItsInstance) {
  const std::vector<Expected> instances = {
      {"dds0", ""},
      {"crashes", "the worker was killed by signal SIGSEGV (Segmentation fault)"},
      {"aborts", "the worker was killed by signal SIGABRT (Aborted)"},
      {"dds1", ""},
      {"exit0", "the worker exited with status 0"},
      {"exit3", "the worker exited with status 3"},
      {"throws", "the misbehaving flow throws"},
      {"refuses", "the flow failed"},
      {"dds2", ""},
  };
  std::vector<std::string> words;
  for (const Expected& instance : instances) words.push_back(instance.words);
  write("in.json", instancesNamed(words));
  std::string firstOutput;
  for (const char* jobs : {"1", "3"}) {
    fs::remove(scratch_ / "calls.log");
    const pid_t tool = start({"--plugin", kPlugin, "-j", jobs, "in.json"});
    const Finished run = finish(tool);
    EXPECT_EQ(run.ending, exited(1)) << run.err;
    rapidjson::Document output;
    output.Parse(run.out.c_str());
    ASSERT_TRUE(output.IsArray() && output.Size() == instances.size()) << run.out;
    for (size_t i = 0; i < instances.size(); ++i) {
      const std::string label = "in.json[" + std::to_string(i) + "] top::rx::" + instances[i].words;
      const bool synthesised = instances[i].line.empty();
      EXPECT_EQ(output[static_cast<rapidjson::SizeType>(i)].HasMember("synth_info"), synthesised)
          << label;
      const std::string line =
          label + (synthesised ? ": synthesised as morvalen_top_rx_" + instances[i].words +
                                     "_graph, design file morvalen/morvalen_top_rx_" +
                                     instances[i].words + "_graph.json\n"
                               : ": failed: " + instances[i].line + "\n");
      EXPECT_NE(run.err.find(line), std::string::npos) << line << "not in\n" << run.err;
    }
    EXPECT_TRUE(run.err.ends_with("morvalen-synth: 3 of 9 instances synthesised\n")) << run.err;
    // Every instance reached the flow once, never in the tool; after each end a fresh worker.
    const auto logged = calls();
    EXPECT_EQ(logged.size(), instances.size());
    for (size_t at = 0; at < logged.size(); ++at) {
      EXPECT_NE(std::stoi(logged[at][1]), tool);
      const std::string& name = logged[at][0];
      if (name.find("crashes") == std::string::npos && name.find("aborts") == std::string::npos &&
          name.find("exit") == std::string::npos)
        continue;
      for (size_t later = at + 1; later < logged.size(); ++later)
        EXPECT_NE(logged[later][1], logged[at][1]) << name << " ended its worker";
    }
    if (firstOutput.empty()) firstOutput = run.out;
    EXPECT_EQ(run.out, firstOutput) << "-j " << jobs;
  }
}

// Fast instances are asked for several at a time: those a crashing worker had not begun go to
// another and run once, and each keeps its own output.
TEST_F(Workers, FastInstancesAroundACrashRunOnceEach) {
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i)
    (words.emplace_back("d") += std::to_string(i)) += i == 150 ? "_crashes" : i % 7 == 0 ? "_prints" : "";
  write("in.json", instancesNamed(words));
  const Finished run = this->run({"--plugin", kPlugin, "-j", "2", "-o", "out.json", "in.json"});
  EXPECT_EQ(run.ending, exited(1)) << run.err;
  EXPECT_NE(run.err.find("in.json[150] top::rx::d150_crashes: failed: the worker was killed by "
                         "signal SIGSEGV (Segmentation fault)\n"),
            std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("morvalen-synth: 299 of 300 instances synthesised\n"));
  std::vector<std::string> called;
  for (const auto& call : calls()) called.push_back(call[0]);
  std::sort(called.begin(), called.end());
  std::vector<std::string> expected;
  for (const std::string& word : words) expected.push_back("morvalen_top_rx_" + word + "_graph");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(called, expected);
  EXPECT_EQ(filesIn("morvalen").size(), 299u);
  std::vector<std::string> logs;
  for (const std::string& word : words)
    if (word.ends_with("_prints")) {
      const std::string name = "morvalen_top_rx_" + word + "_graph";
      logs.push_back(name + ".txt");
      std::string printed;
      for (int line = 1; line <= 3; ++line)
        for (const char* stream : {"stdout", "stderr"})
          printed += name + ": line " + std::to_string(line) + " of 3 on " + stream + "\n";
      EXPECT_EQ(slurp(scratch_ / "morvalen-logs" / (name + ".txt")), printed);
    }
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(filesIn("morvalen-logs"), logs);
}

// A flow that does not return is killed once --timeout has passed, with the child process it
// started, and its instance fails; the others go on. (It spins: were it not killed, its CPU
// limit would end it, and its line would say "killed by signal SIGXCPU".)
TEST_F(Workers, AFlowPastTheTimeoutIsKilledWithWhatItStarted) {
  write("in.json", instancesNamed({"dds0", "lingers_spins", "dds1"}));
  const Finished run = this->run({"--plugin", kPlugin, "-j", "2", "--timeout", "0.3", "-o",
                                  "out.json", "in.json"});
  EXPECT_EQ(run.ending, exited(1)) << run.err;
  EXPECT_NE(run.err.find("in.json[1] top::rx::lingers_spins: failed: timed out after 0.3 s\n"),
            std::string::npos) << run.err;
  const auto logged = calls();
  ASSERT_EQ(logged.size(), 3u);
  for (const auto& call : logged) {
    if (call[0] != "morvalen_top_rx_lingers_spins_graph") continue;
    ASSERT_EQ(call.size(), 3u);
    EXPECT_TRUE(endedOrEnding(std::stoi(call[1]))) << "the worker";
    EXPECT_TRUE(endedOrEnding(std::stoi(call[2]))) << "the child it started";
  }
  EXPECT_EQ(filesIn("morvalen"), (std::vector<std::string>{"morvalen_top_rx_dds0_graph.json",
                                                           "morvalen_top_rx_dds1_graph.json"}));
}

// The child a flow leaves running ends with its worker at the end of a run that succeeds.
TEST_F(Workers, WhatTheFlowLeftRunningEndsWithTheRun) {
  write("in.json", instancesNamed({"lingers", "dds0"}));
  const Finished run = this->run({"--plugin", kPlugin, "-j", "1", "-q", "-o", "out.json", "in.json"});
  EXPECT_EQ(run.ending, exited(0)) << run.err;
  const std::vector<pid_t> pids = loggedPids();
  ASSERT_EQ(pids.size(), 3u);
  for (const pid_t pid : pids) EXPECT_TRUE(endedOrEnding(pid)) << pid;
}

// SIGINT and SIGTERM during a run: no output (the old one and the old page stay), no temporary
// file, every worker and what it started gone; SIGINT exits 130, SIGTERM ends the tool by
// itself (143 in a shell).
TEST_F(Workers, AnEndingSignalStopsTheRunAndEveryWorker) {
  write("in.json", instancesNamed({"lingers_hangs", "hangs", "dds0", "dds1"}));
  for (const int signal : {SIGINT, SIGTERM}) {
    fs::remove(scratch_ / "calls.log");
    write("out.json", "old");
    write("report.html", "<p>old</p>");
    const pid_t tool = start({"--plugin", kPlugin, "-j", "2", "-o", "out.json", "--report",
                              "report.html", "in.json"});
    ASSERT_TRUE(awaitCalls(2, tool));
    ASSERT_EQ(::kill(tool, signal), 0);
    const Finished run = finish(tool);
    if (signal == SIGINT) {
      EXPECT_EQ(run.ending, exited(130));
      EXPECT_NE(run.err.find("morvalen-synth: interrupted: 0 of 4 instances done"),
                std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.ending, killedBy(SIGTERM));
      EXPECT_NE(run.err.find("morvalen-synth: stopped by SIGTERM: 0 of 4 instances done"),
                std::string::npos) << run.err;
    }
    EXPECT_EQ(slurp(scratch_ / "out.json"), "old");
    EXPECT_EQ(slurp(scratch_ / "report.html"), "<p>old</p>");
    EXPECT_EQ(filesIn("."),
              (std::vector<std::string>{"calls.log", "in.json", "out.json", "report.html"}));
    const std::vector<pid_t> pids = loggedPids();
    EXPECT_EQ(pids.size(), 3u);  // the two workers and the lingering child; none started after
    for (const pid_t pid : pids) EXPECT_TRUE(endedOrEnding(pid)) << pid;
  }
}

// A second signal while the instances under way have their second to finish (SIGINT, then
// SIGTERM) ends the run as the second asks, with its line, no output and nothing left behind:
// no staging folder of the cache, no worker.
TEST_F(Workers, ASecondSignalInTheGraceStopsTheRunAsItAsks) {
  write("in.json", instancesNamed({"hangs", "lingers_hangs", "dds0", "dds1"}));
  const pid_t tool = start({"--plugin", kPlugin, "-j", "2", "--cache", "cache", "-o", "out.json",
                            "in.json"});
  ASSERT_TRUE(awaitCalls(2, tool));
  ASSERT_EQ(::kill(tool, SIGINT), 0);
  ASSERT_EQ(::kill(tool, SIGTERM), 0);
  const Finished run = finish(tool);
  EXPECT_EQ(run.ending, killedBy(SIGTERM)) << run.err;
  EXPECT_NE(run.err.find("morvalen-synth: stopped by SIGTERM: 0 of 4 instances done"),
            std::string::npos) << run.err;
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"cache", "calls.log", "in.json"}));
  const std::vector<pid_t> pids = loggedPids();
  EXPECT_EQ(pids.size(), 3u);
  for (const pid_t pid : pids) EXPECT_TRUE(endedOrEnding(pid)) << pid;
}

// The instances a worker was asked for ahead of the one under way do not start once the run is
// stopped: fast ones are asked for many at a time, and the slow one among them is under way
// when SIGINT comes.
TEST_F(Workers, AStoppedRunStartsNoInstanceAskedForAhead) {
  std::vector<std::string> words;
  for (int i = 0; i < 100; ++i) {
    std::string& word = words.emplace_back(i == 50 ? "slow300" : "d");
    if (i != 50) word += std::to_string(i);  // += rather than +: a false -Wrestrict at -O3
  }
  write("in.json", instancesNamed(words));
  const pid_t tool = start({"--plugin", kPlugin, "-j", "1", "-o", "out.json", "in.json"});
  ASSERT_TRUE(awaitCalls(51, tool));
  ASSERT_EQ(::kill(tool, SIGINT), 0);
  const Finished run = finish(tool);
  EXPECT_EQ(run.ending, exited(130)) << run.err;
  EXPECT_EQ(calls().size(), 51u);
  EXPECT_EQ(calls().back()[0], "morvalen_top_rx_slow300_graph");
  EXPECT_FALSE(fs::exists(scratch_ / "out.json"));
}

// A tool killed by SIGKILL takes its workers with it, and what their calls started: a child in
// the worker's group, a daemon in a session of its own.
TEST_F(Workers, NoWorkerOutlivesAToolKilledBySigkill) {
  write("in.json", instancesNamed({"lingers_hangs", "daemon_hangs", "dds0"}));
  const pid_t tool = start({"--plugin", kPlugin, "-j", "2", "-o", "out.json", "in.json"});
  ASSERT_TRUE(awaitCalls(2, tool));
  ASSERT_EQ(::kill(tool, SIGKILL), 0);
  EXPECT_EQ(finish(tool).ending, killedBy(SIGKILL));
  const std::vector<pid_t> pids = loggedPids();
  ASSERT_EQ(pids.size(), 4u);
  for (const pid_t pid : pids) EXPECT_TRUE(endedOrEnding(pid)) << pid;
}

}  // namespace
}  // namespace morvalen::test
