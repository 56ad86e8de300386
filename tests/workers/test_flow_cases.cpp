// SPDX-License-Identifier: Apache-2.0
// A table of flows that do what real flows also do (write on a descriptor not their own, change
// folder, leave a daemon, print with stdio and crash, end their process between two calls, ...),
// each run through morvalen-synth at -j 1 and -j 4, and with --cache where the case says so
// (twice: the second run serves the hits), checked as a user would check: the exit status, the
// instances' lines, the files below the folder the flow works in (where the flow really wrote
// them), the logs, the cache's folder and that nothing is left running.
//
// A new case is a row of kCases: the words of its instances' names (tests/misbehaving_flow), the
// options, and what a user sees.
#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_process.hpp"

namespace morvalen::test {
namespace {

const std::string kPlugin = MORVALEN_MISBEHAVING_PLUGIN;

// What the log of one instance holds, or does not.
struct LogCheck {
  std::string file;  // below morvalen-logs/
  std::vector<std::string> holds;
  std::vector<std::string> lacks;
};

struct FlowCase {
  std::string name;
  std::vector<std::string> words;  // one instance "top::rx::WORDS" each
  std::vector<std::string> options;
  bool withCache = false;  // also run with --cache (twice)
  int status = 0;
  // For each instance (by its words), a part of its line; "" for a plain synthesis with its
  // design file in morvalen/.
  std::vector<std::pair<std::string, std::string>> lines;
  // Every file below the folder the flow works in, but morvalen-logs/ and the cache's folder.
  std::vector<std::string> files;
  std::vector<std::string> mayBeThere;  // left out of `files`: written or not, as a race goes
  std::vector<LogCheck> logs;
  // Files below the folder the flow works in, written before the run.
  std::vector<std::pair<std::string, std::string>> before;
};

std::string designFile(const std::string& words) {
  return "morvalen/morvalen_top_rx_" + words + "_graph.json";
}

// A row names only what it needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const std::vector<FlowCase> kCases = {
    {.name = "AWriteOnDescriptor3IsTheFlowsOwnAffair",
     .words = {"writes3", "dds1"},
     .lines = {{"writes3", ""}, {"dds1", ""}},
     .files = {designFile("dds1"), designFile("writes3")}},
    {.name = "BytesOnTheChannelAreNotAReply",
     .words = {"garbles_hangs", "dds1"},
     .status = 1,
     .lines = {{"garbles_hangs", "failed: the worker sent what is not a reply, and was killed"},
               {"dds1", ""}},
     .files = {designFile("dds1")}},
    {.name = "TheRepliesAfterStrayBytesKeepTheirInstancesLogs",
     // It prints before it garbles: the worker is killed once its stray bytes are read.
     .words = {"prints_garbles", "prints"},
     .status = 1,
     .lines = {{"prints_garbles", "failed: the worker sent what is not a reply, and was killed"},
               {"prints", ""}},
     .files = {designFile("prints")},
     .mayBeThere = {designFile("prints_garbles")},
     .logs = {{.file = "morvalen_top_rx_prints_garbles_graph.txt",
               .holds = {"prints_garbles_graph: line 3 of 3 on stderr\n"},
               .lacks = {"morvalen_top_rx_prints_graph:"}},
              {.file = "morvalen_top_rx_prints_graph.txt",
               .holds = {"morvalen_top_rx_prints_graph: line 1 of 3 on stdout\n"},
               .lacks = {"garbles"}}}},
    {.name = "StdioLinesSurviveACrash",
     .words = {"stdio_crashes", "dds1"},
     .withCache = true,
     .status = 1,
     .lines = {{"stdio_crashes", "failed: the worker was killed by signal SIGSEGV"}, {"dds1", ""}},
     .files = {designFile("dds1")},
     .logs = {{.file = "morvalen_top_rx_stdio_crashes_graph.txt",
               .holds = {"stdio_crashes_graph: stdio line 1 of 3\n",
                         "stdio_crashes_graph: stdio line 3 of 3\n"},
               .lacks = {}}}},
    {.name = "AChdirSendsNoLaterCallElsewhere",
     .words = {"wanders", "dds1", "dds2"},
     .withCache = true,
     .lines = {{"wanders", "synthesised as morvalen_top_rx_wanders_graph\n"},
               {"dds1", ""},
               {"dds2", ""}},
     .files = {"elsewhere/" + designFile("wanders"), designFile("dds1"), designFile("dds2")}},
    {.name = "ADaemonEndsWithItsCall",
     .words = {"daemon", "slow100_prints"},
     .withCache = true,
     .lines = {{"daemon", "synthesised as morvalen_top_rx_daemon_graph"},
               {"slow100_prints", "synthesised as morvalen_top_rx_slow100_prints_graph"}},
     .files = {designFile("daemon"), designFile("slow100_prints")},
     .logs = {{.file = "morvalen_top_rx_slow100_prints_graph.txt",
               .holds = {"line 3 of 3 on stdout"},
               .lacks = {"orphan"}}}},
    {.name = "ADaemonEndsWithItsTimedOutCall",
     .words = {"daemon_hangs", "slow100_prints"},
     .options = {"--timeout", "2"},  // far beyond the other instance's 100 ms, on a busy machine
     .status = 1,
     .lines = {{"daemon_hangs", "failed: timed out after 2 s"},
               {"slow100_prints", "synthesised as morvalen_top_rx_slow100_prints_graph"}},
     .files = {designFile("slow100_prints")},
     .logs = {{.file = "morvalen_top_rx_slow100_prints_graph.txt",
               .holds = {"line 3 of 3 on stdout"},
               .lacks = {"orphan"}}}},
    {.name = "AWorkerEndingBetweenTwoInstancesBlamesNeither",
     .words = {"diesafter", "dds1", "diesafter_slow10", "dds2"},
     .lines = {{"diesafter", ""}, {"dds1", ""}, {"diesafter_slow10", ""}, {"dds2", ""}},
     .files = {designFile("dds1"), designFile("dds2"), designFile("diesafter"),
               designFile("diesafter_slow10")}},
    {.name = "ALogIsWrittenAfreshOverAnOlderOne",
     .words = {"prints"},
     .lines = {{"prints", ""}},
     .files = {designFile("prints")},
     .logs = {{.file = "morvalen_top_rx_prints_graph.txt",
               .holds = {"prints_graph: line 1 of 3 on stdout\n"},
               .lacks = {"an older, longer log"}}},
     .before = {{"morvalen-logs/morvalen_top_rx_prints_graph.txt",
                 std::string(4096, '.') + "\nan older, longer log\n"}}},
    {.name = "ADesignNameThatIsNoFileNameGetsALogByItsPlace",
     .words = {"dds1", "prints_\\u0001"},
     .lines = {{"dds1", ""}, {"prints_\\x01", "synthesised as morvalen_top_rx_prints_\\x01_graph"}},
     .files = {designFile("dds1"), "morvalen/morvalen_top_rx_prints_\x01_graph.json"},
     .logs = {{.file = "instance-2.txt", .holds = {"line 1 of 3 on stdout"}, .lacks = {}}}},
};
#pragma GCC diagnostic pop

struct Run {
  size_t flowCase;
  unsigned jobs;
  bool cached;
};
void PrintTo(const Run& run, std::ostream* out) {
  *out << kCases[run.flowCase].name << " -j " << run.jobs << (run.cached ? " --cache" : "");
}

std::vector<Run> everyRun() {
  std::vector<Run> runs;
  for (size_t i = 0; i < kCases.size(); ++i)
    for (const unsigned jobs : {1u, 4u})
      for (const bool cached : {false, true})
        if (!cached || kCases[i].withCache) runs.push_back({i, jobs, cached});
  return runs;
}

class FlowCases : public ToolTest, public ::testing::WithParamInterface<Run> {
 protected:
  // Every file below `folder` (relative to it), but those below `leftOut`.
  std::vector<std::string> filesBelow(const fs::path& folder,
                                      const std::vector<std::string>& leftOut) const {
    std::vector<std::string> files;
    for (auto entry = fs::recursive_directory_iterator(folder);
         entry != fs::recursive_directory_iterator(); ++entry) {
      const std::string relative = entry->path().lexically_relative(folder).string();
      if (std::find(leftOut.begin(), leftOut.end(), relative) != leftOut.end()) {
        entry.disable_recursion_pending();
        continue;
      }
      if (entry->is_regular_file()) files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The line of the instance whose label ends with the words.
  static std::string lineOf(const std::string& err, const std::string& words) {
    const std::string label = " top::rx::" + words + ": ";
    const size_t at = err.find(label);
    if (at == std::string::npos) return {};
    const size_t start = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    std::string line = err.substr(start, err.find('\n', at) + 1 - start);
    // A hit's line says so; otherwise it is the line of the call it came from.
    if (const size_t note = line.find(", from the cache"); note != std::string::npos)
      line.erase(note, std::string_view(", from the cache").size());
    return line;
  }

  void check(const FlowCase& flowCase, const Finished& run, bool cached) const {
    EXPECT_EQ(run.ending, exited(flowCase.status)) << run.err;
    for (const auto& [words, part] : flowCase.lines) {
      const std::string line = lineOf(run.err, words);
      const std::string expected = part.empty() ? "synthesised as morvalen_top_rx_" + words +
                                                      "_graph, design file w/" + designFile(words)
                                                : part;
      EXPECT_NE(line.find(expected), std::string::npos) << words << ": " << run.err;
    }
    std::vector<std::string> files =
        filesBelow(scratch_ / "w", {"morvalen-logs", ".morvalen-history"});
    std::erase_if(files, [&](const std::string& file) {
      return std::find(flowCase.mayBeThere.begin(), flowCase.mayBeThere.end(), file) !=
             flowCase.mayBeThere.end();
    });
    EXPECT_EQ(files, flowCase.files);
    for (const LogCheck& log : flowCase.logs) {
      const std::string text = slurp(scratch_ / "w" / "morvalen-logs" / log.file);
      for (const std::string& part : log.holds)
        EXPECT_NE(text.find(part), std::string::npos) << log.file << ": " << text;
      for (const std::string& part : log.lacks)
        EXPECT_EQ(text.find(part), std::string::npos) << log.file << ": " << text;
    }
    EXPECT_EQ(fs::exists(scratch_ / "cache" / "CACHEDIR.TAG"), cached);
    // The workers, and every process a flow started, are gone.
    for (const pid_t pid : loggedPids()) EXPECT_TRUE(endedOrEnding(pid)) << pid;
  }
};

TEST_P(FlowCases, AsAUserSeesIt) {
  const FlowCase& flowCase = kCases[GetParam().flowCase];
  write("in.json", instancesNamed(flowCase.words));
  std::vector<std::string> args = {"--plugin", kPlugin, "-j", std::to_string(GetParam().jobs),
                                   "-C",       "w",     "-o", "out.json"};
  args.insert(args.end(), flowCase.options.begin(), flowCase.options.end());
  // -v: the lines of the hits also when every instance is one.
  if (GetParam().cached) args.insert(args.end(), {"--cache", "cache", "-v"});
  args.push_back("in.json");
  for (int round = 0; round < (GetParam().cached ? 2 : 1); ++round) {
    fs::remove_all(scratch_ / "w");
    fs::create_directories(scratch_ / "w");
    for (const auto& [file, content] : flowCase.before) {
      fs::create_directories((scratch_ / "w" / file).parent_path());
      write("w/" + file, content);
    }
    fs::remove(scratch_ / "calls.log");
    SCOPED_TRACE(round == 0 ? "first run" : "second run, from the cache");
    check(flowCase, run(args), GetParam().cached);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FlowCases, ::testing::ValuesIn(everyRun()),
                         [](const ::testing::TestParamInfo<Run>& run) {
                           return kCases[run.param.flowCase].name + "_j" +
                                  std::to_string(run.param.jobs) +
                                  (run.param.cached ? "_cached" : "");
                         });

}  // namespace
}  // namespace morvalen::test
