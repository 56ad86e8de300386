// SPDX-License-Identifier: Apache-2.0
// morvalen-synth with its history: the longest blocks first, --memory, --log, --stats, the
// shards' plan, why a block ran again, and what it refuses; with the misbehaving flow, whose
// call log tells the order of the calls and whose count file the most calls under way at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "json.hpp"
#include "tool_process.hpp"

namespace morvalen::test {
namespace {

const std::string kPlugin = MORVALEN_MISBEHAVING_PLUGIN;
using Strings = std::vector<std::string>;

class HistoryRuns : public ToolTest {
 protected:
  Strings calledNames() const {
    Strings names;
    for (const auto& call : calls()) names.push_back(call.at(0));
    return names;
  }
  std::vector<std::string> lines(const std::string& text) const {
    std::vector<std::string> all;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      all.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return all;
  }
};

std::string designOf(const std::string& word) { return "morvalen_top_rx_" + word + "_graph"; }

// At one worker the order of the flow's calls is the order the tool starts them: input order
// the first time, then the longest first; the output stays in input order.
TEST_F(HistoryRuns, TheLongestKnownBlockStartsFirstAndTheOutputKeepsItsOrder) {
  write("in.json", instancesNamed({"a_slow10", "b_slow10", "c_slow300", "d_slow10"}));
  const Strings args = {"--plugin", kPlugin, "-j", "1", "-o", "out.json", "in.json"};
  const Finished first = run(args);
  ASSERT_EQ(first.ending, exited(0)) << first.err;
  const std::string output = slurp(scratch_ / "out.json");
  EXPECT_EQ(calledNames(), (Strings{designOf("a_slow10"), designOf("b_slow10"),
                                    designOf("c_slow300"), designOf("d_slow10")}));
  const Finished second = run(args);
  ASSERT_EQ(second.ending, exited(0)) << second.err;
  const Strings called = calledNames();
  EXPECT_EQ(called.at(4), designOf("c_slow300")) << "the 300 ms block did not start first";
  EXPECT_EQ(slurp(scratch_ / "out.json"), output);
  EXPECT_EQ(second.err, first.err);
  EXPECT_TRUE(fs::is_regular_file(scratch_ / ".morvalen-history"));
}

// Blocks of 600 MiB with --memory 2G at eight workers: never more than three calls at once,
// counted by the flow itself; the first alone, before any peak is known.
TEST_F(HistoryRuns, TheBlocksRunningAtOnceFitInMemory) {
  const std::string count = (scratch_ / "count").string();
  ::setenv("MORVALEN_TEST_FLOW_COUNT", count.c_str(), 1);
  Strings words;
  for (int i = 0; i < 8; ++i)
    words.push_back("m" + std::to_string(i) + "_counted_allocates600_slow100");
  write("in.json", instancesNamed(words));
  const Finished run = this->run({"--plugin", kPlugin, "-j", "8", "--memory", "2G", "--log",
                                  "log.jsonl", "-o", "out.json", "in.json"});
  ::unsetenv("MORVALEN_TEST_FLOW_COUNT");
  ASSERT_EQ(run.ending, exited(0)) << run.err;
  long running = -1, most = -1;
  std::ifstream(count) >> running >> most;
  EXPECT_EQ(running, 0);
  EXPECT_GE(most, 1);
  EXPECT_LE(most, 3);
  // Each call's peak is its own, about 600 MiB, not the worker's since it started.
  for (const std::string& line : lines(slurp(scratch_ / "log.jsonl"))) {
    rapidjson::Document record;
    record.Parse(line.c_str());
    if (!record.IsObject() || !record.HasMember("peak_memory")) continue;
    ASSERT_TRUE(record["peak_memory"].IsUint64()) << line;
    EXPECT_GT(record["peak_memory"].GetUint64(), std::uint64_t{600} << 20) << line;
    EXPECT_LT(record["peak_memory"].GetUint64(), std::uint64_t{900} << 20) << line;
  }
}

// A memory cgroup of the test's own below its current one, with a small limit and no swap, for
// a run the kernel may kill processes in without touching anything else on the machine. Empty
// `why()` when it could be made; removed with what is left in it moved back to the parent.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t limit) {
    const std::string own = slurp("/proc/self/cgroup");
    std::string v1, v2;
    std::istringstream lines(own);
    for (std::string line; std::getline(lines, line);) {
      const size_t first = line.find(':'), second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (controllers == "memory") v1 = "/sys/fs/cgroup/memory" + path;
      if (controllers.empty() && line.starts_with("0:")) v2 = "/sys/fs/cgroup" + path;
    }
    if (::geteuid() != 0) {
      why_ = "not root: no cgroup of the test's own can be made";
      return;
    }
    const bool unified = v1.empty();
    parent_ = unified ? v2 : v1;
    if (parent_.empty() || !fs::is_directory(parent_)) {
      why_ = "no memory cgroup in /proc/self/cgroup";
      return;
    }
    if (unified && slurp(parent_ + "/cgroup.controllers").find("memory") == std::string::npos) {
      why_ = "the memory controller is not available in " + parent_;
      return;
    }
    folder_ = parent_ + "/morvalen-oom-test-" + std::to_string(::getpid());
    std::error_code error;
    if (!fs::create_directory(folder_, error)) {
      why_ = "cannot make " + folder_ + ": " + error.message();
      folder_.clear();
      return;
    }
    const std::string bytes = std::to_string(limit);
    bool limited = false;
    if (unified) {
      // The controller below a cgroup that holds processes cannot be enabled: then no memory.max.
      put(parent_ + "/cgroup.subtree_control", "+memory");
      limited = put(folder_ + "/memory.max", bytes);
      put(folder_ + "/memory.swap.max", "0");  // absent without swap accounting
    } else {
      limited = put(folder_ + "/memory.limit_in_bytes", bytes) &&
                (!fs::exists(folder_ + "/memory.memsw.limit_in_bytes") ||
                 put(folder_ + "/memory.memsw.limit_in_bytes", bytes));
    }
    if (!limited) why_ = "cannot limit the memory of " + folder_ + " (its memory.max or limit)";
  }
  ~MemoryCgroup() {
    if (folder_.empty()) return;
    std::istringstream left(slurp(folder_ + "/cgroup.procs"));
    for (std::string pid; left >> pid;) std::ofstream(parent_ + "/cgroup.procs") << pid << '\n';
    ::rmdir(folder_.c_str());
  }
  const std::string& why() const { return why_; }
  // Moves the calling process into it: for the child, before its exec.
  bool join() const {
    const int fd = ::open((folder_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    const std::string pid = std::to_string(::getpid()) + '\n';
    const bool joined =
        fd >= 0 && ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    if (fd >= 0) ::close(fd);
    return joined;
  }

 private:
  static bool put(const std::string& file, const std::string& value) {
    std::ofstream out(file);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
  }

  std::string parent_, folder_, why_;
};

// A block the kernel kills for memory fails "out of memory" with the peak its worker was seen
// at, not as a signal; the run goes on with the next block. In a 256 MiB cgroup of the test's
// own, the flow takes 100 MiB, waits two seconds, then takes 400 more.
TEST_F(HistoryRuns, ABlockTheKernelKillsForMemoryIsOutOfMemoryWithItsPeak) {
  const MemoryCgroup cgroup(std::uint64_t{256} << 20);
  if (!cgroup.why().empty()) GTEST_SKIP() << cgroup.why();
  write("in.json", instancesNamed({"o_allocates100_slow2000_allocates400", "p"}));
  const Finished run =
      finish(start({"--plugin", kPlugin, "-j", "1", "-o", "out.json", "in.json"}, [&] {
        if (!cgroup.join()) ::_exit(125);
      }));
  EXPECT_EQ(run.ending, exited(1)) << run.err;
  const std::string failed =
      "in.json[0] top::rx::o_allocates100_slow2000_allocates400: failed: "
      "out of memory (its worker was killed by the kernel at a peak of ";
  const size_t at = run.err.find(failed);
  ASSERT_NE(at, std::string::npos) << run.err;
  // Seen at least at the first 100 MiB (the tool looks every 100 ms: twenty looks while the flow
  // waits; a look is a poll of the tool, not a timing of the flow), at most the limit and the
  // shared libraries' pages, which the peak counts but the group may not be charged for.
  double peak = 0;
  std::string unit;
  std::istringstream(run.err.substr(at + failed.size())) >> peak >> unit;
  EXPECT_EQ(unit, "MiB)") << run.err;
  EXPECT_GE(peak, 100) << run.err;
  EXPECT_LE(peak, 256 + 64) << run.err;
  EXPECT_NE(run.err.find("in.json[1] top::rx::p: synthesised as"), std::string::npos) << run.err;
}

// Two runs append to one log: a line of settings each, then one per instance with its fields.
TEST_F(HistoryRuns, TheLogHoldsTheSettingsAndEveryInstance) {
  write("in.json", instancesNamed({"l0", "l1_refuses"}));
  for (int round = 0; round < 2; ++round) {
    // The flow in a folder of its own: the cache keeps no call that changed its folder's files,
    // and the call log is in the scratch folder.
    fs::create_directories(scratch_ / "work");
    const Finished run = this->run({"--plugin", kPlugin, "--log", "log.jsonl", "--cache", "cache",
                                    "-C", "work", "-j", "2", "-o", "out.json", "in.json"});
    EXPECT_EQ(run.ending, exited(1)) << run.err;
  }
  const std::vector<std::string> logged = lines(slurp(scratch_ / "log.jsonl"));
  ASSERT_EQ(logged.size(), 6u) << slurp(scratch_ / "log.jsonl");
  size_t runs = 0, hits = 0;
  for (size_t i = 0; i < logged.size(); ++i) {
    rapidjson::Document record;
    record.Parse(logged[i].c_str());
    ASSERT_TRUE(record.IsObject()) << logged[i];
    if (record.HasMember("run")) {
      ++runs;
      EXPECT_EQ(record["run"]["jobs"].GetInt(), 2);
      EXPECT_TRUE(record["run"]["memory"].IsUint64());
      EXPECT_STREQ(record["run"]["cache"].GetString(), "cache");
      continue;
    }
    for (const char* member :
         {"instance", "label", "design", "start", "end", "outcome", "cause", "reason"})
      EXPECT_TRUE(record[member].IsString()) << member << " in " << logged[i];
    EXPECT_TRUE(record["seconds"].IsNumber());
    EXPECT_GE(record["worker"].GetUint(), 1u);
    EXPECT_TRUE(record["key"].IsString()) << logged[i];
    EXPECT_EQ(record["key"].GetStringLength(), 64u);
    const std::string instance = record["instance"].GetString();
    EXPECT_EQ(record["design"].GetString(), designOf(instance.substr(instance.rfind(':') + 1)));
    if (instance == "top::rx::l1_refuses") {
      EXPECT_STREQ(record["outcome"].GetString(), "failed");
      EXPECT_STREQ(record["cause"].GetString(), "flow");
      EXPECT_FALSE(record["from_cache"].GetBool());
    } else {
      EXPECT_STREQ(record["outcome"].GetString(), "synthesised");
      if (record["from_cache"].GetBool()) ++hits;
    }
  }
  EXPECT_EQ(runs, 2u);
  EXPECT_EQ(hits, 1u);
}

// With the cache: the first time, a changed entry, a changed flow library, and a run whose
// every instance hit, which prints one line, or with -v the instances' lines.
TEST_F(HistoryRuns, AMissSaysWhyAndAHitSaysItCameFromTheCache) {
  const auto dds = [](const std::string& phase) {
    return std::string(
               R"({"instance_name":"rx::mix","class_name":"tq::morvalen::dds_mixer::DdsMixer",)"
               R"("tmpl_params":[{"name":"DataType","value":"cint16"},)"
               R"({"name":"WindowSize","value":"256"}],)"
               R"("ctor_params":[{"name":"phaseIncr","value":")") +
           phase + "\"}]}\n";
  };
  // A plug-in folder of its own, whose flow library changes below.
  fs::create_directory(scratch_ / "plugin");
  fs::copy(fs::path(kPlugin).parent_path(), scratch_ / "plugin", fs::copy_options::recursive);
  fs::create_directory(scratch_ / "work");
  const Strings args = {
      "--plugin", "plugin/libmorvalen_ip.so", "--cache", "cache", "-C", "work", "-o", "out.json",
      "in.json"};
  const std::string line = "in.json rx::mix: ";
  write("in.json", dds("1024"));
  Finished run = this->run(args);
  EXPECT_NE(run.err.find(line + "synthesised for the first time\n"), std::string::npos) << run.err;
  write("in.json", dds("2048"));
  run = this->run(args);
  EXPECT_NE(run.err.find(line + "synthesised again: ctor_params[0] \"phaseIncr\" changed\n"),
            std::string::npos)
      << run.err;
  std::ofstream(scratch_ / "plugin" / "flow" / "libmorvalen.so", std::ios::app) << '\n';
  run = this->run(args);
  EXPECT_NE(run.err.find(line + "synthesised again: the flow library changed\n"), std::string::npos)
      << run.err;
  run = this->run(args);
  EXPECT_EQ(run.ending, exited(0));
  EXPECT_EQ(run.err,
            "morvalen-synth: nothing to synthesise: the instance came from the cache (-v shows "
            "their lines)\n");
  Strings verbose = args;
  verbose.push_back("-v");
  run = this->run(verbose);
  EXPECT_EQ(run.err,
            line +
                "synthesised as morvalen_rx_mix_graph, from the cache, design file "
                "work/morvalen/morvalen_rx_mix_graph.json\n"
                "morvalen-synth: nothing to synthesise: the instance came from the cache\n");
}

// --format json tells the same as data: why the flow was called, or that the cache gave it.
TEST_F(HistoryRuns, ARecordSaysWhyTheFlowWasCalledAgain) {
  fs::create_directory(scratch_ / "work");
  struct Round {
    std::string window;
    std::string whyAgain;  // JSON
    bool cached;
  };
  for (const Round& round : {Round{"256", R"("first time")", false},
                             Round{"512", R"("tmpl_params[1] \"WindowSize\" changed")", false},
                             Round{"512", "null", true}}) {
    write("in.json", "[" + ddsMixer("rx::mix", round.window) + "]");
    const Finished run = this->run({"--plugin", kPlugin, "--cache", "cache", "-C", "work",
                                    "--format", "json", "-o", "out.json", "in.json"});
    ASSERT_EQ(run.ending, exited(0)) << run.err;
    const rapidjson::Document record = parse(run.out);
    ASSERT_TRUE(record.IsObject() && record.HasMember("why_again")) << run.out;
    EXPECT_EQ(serialise(record["why_again"]), round.whyAgain) << run.out;
    EXPECT_EQ(record["cached"].GetBool(), round.cached) << run.out;
    EXPECT_TRUE(record["reason"].IsNull()) << run.out;  // the why is no failure's reason
  }
}

// --stats of the history and of a log: the slowest and the largest.
TEST_F(HistoryRuns, StatsShowTheSlowestAndTheLargest) {
  write("in.json", instancesNamed({"s_slow400", "t_allocates40", "u"}));
  ASSERT_EQ(run({"--plugin", kPlugin, "--log", "log.jsonl", "-o", "out.json", "in.json"}).ending,
            exited(0));
  for (const Strings& args : {Strings{"--stats"}, Strings{"--stats", "log.jsonl"}}) {
    const Finished stats = run(args);
    EXPECT_EQ(stats.ending, exited(0)) << stats.err;
    const std::vector<std::string> shown = lines(stats.out);
    ASSERT_GE(shown.size(), 8u) << stats.out;
    EXPECT_EQ(shown[0], "slowest blocks, by their last flow time (3 of 3):");
    EXPECT_TRUE(shown[1].ends_with(designOf("s_slow400"))) << stats.out;
    EXPECT_EQ(shown[4], "largest blocks, by their last peak memory (3 of 3):");
    EXPECT_TRUE(shown[5].ends_with(designOf("t_allocates40"))) << stats.out;
  }
  const Finished none = run({"--stats", "in.json"});
  EXPECT_EQ(none.ending, exited(2));
  EXPECT_NE(none.err.find("holds no line of a history or of a --log"), std::string::npos)
      << none.err;
}

// A damaged history: one warning, the run goes on, and the file is written again.
TEST_F(HistoryRuns, ADamagedHistoryIsIgnoredWithOneWarningThenWrittenAgain) {
  write("in.json", instancesNamed({"h0", "h1"}));
  write(".morvalen-history", "\x01\x02 not json\n{\"design\":\n");
  const Finished run = this->run({"--plugin", kPlugin, "-o", "out.json", "in.json"});
  EXPECT_EQ(run.ending, exited(0)) << run.err;
  const std::string warning = "morvalen-synth: warning: the history " +
                              (scratch_ / ".morvalen-history").string() +
                              " holds damaged lines: they are ignored, and it is written again\n";
  EXPECT_TRUE(run.err.starts_with(warning)) << run.err;
  EXPECT_EQ(run.err.find(warning, 1), std::string::npos);
  const std::string kept = slurp(scratch_ / ".morvalen-history");
  EXPECT_EQ(kept.find("not json"), std::string::npos) << kept;
  EXPECT_NE(kept.find(designOf("h1")), std::string::npos) << kept;
  EXPECT_EQ(this->run({"--plugin", kPlugin, "-o", "out.json", "in.json"}).err.find("warning"),
            std::string::npos);
}

// Shards with a plan: the first writes it from the history, every one reads it, and every
// instance is in exactly one share, the long ones apart.
TEST_F(HistoryRuns, ShardsSplitByThePlansTimes) {
  Strings words;
  for (int i = 0; i < 8; ++i) words.push_back("p" + std::to_string(i) + (i < 2 ? "_slow200" : ""));
  write("in.json", instancesNamed(words));
  fs::create_directory(scratch_ / "work");
  ASSERT_EQ(
      run({"--plugin", kPlugin, "--cache", "cache", "-C", "work", "-o", "out.json", "in.json"})
          .ending,
      exited(0));
  // The entries go, the history stays: every shard calls the flow for its share.
  for (const auto& entry : fs::directory_iterator(scratch_ / "cache"))
    if (entry.is_directory()) fs::remove_all(entry.path());
  std::vector<Strings> shares;
  for (const std::string shard : {"1/2", "2/2"}) {
    const size_t before = calls().size();
    const Finished run = this->run({"--plugin", kPlugin, "--cache", "cache", "-C", "work",
                                    "--shard", shard, "--shard-plan", "plan", "in.json"});
    EXPECT_EQ(run.ending, exited(0)) << run.err;
    const auto logged = calls();
    shares.emplace_back();
    for (size_t i = before; i < logged.size(); ++i) shares.back().push_back(logged[i].at(0));
  }
  Strings all = shares[0];
  all.insert(all.end(), shares[1].begin(), shares[1].end());
  std::sort(all.begin(), all.end());
  Strings expected;
  for (const std::string& word : words) expected.push_back(designOf(word));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  for (const Strings& share : shares)
    EXPECT_EQ(std::count_if(share.begin(), share.end(),
                            [](const std::string& name) {
                              return name.find("slow200") != std::string::npos;
                            }),
              1)
        << "both long blocks in one share";
  EXPECT_TRUE(fs::is_regular_file(scratch_ / "plan"));
}

TEST_F(HistoryRuns, BadMemoryAndLogsAreRefusedBeforeAnyWork) {
  write("in.json", instancesNamed({"b0"}));
  fs::create_directory(scratch_ / "folder");
  const std::string p = "--plugin";
  const struct {
    Strings args;
    std::string message;
  } cases[] = {
      {{p, kPlugin, "--memory", "0", "in.json"},
       "--memory takes a size above 0, in bytes or with K, M, G or T after the number (powers of "
       "1024, as in 16G), not \"0\""},
      {{p, kPlugin, "--memory", "1x", "in.json"}, "not \"1x\""},
      {{"--memory", "2G", "--check", "in.json"},
       "--check runs no flow: it takes no --memory, --log or -v/--verbose"},
      {{p, kPlugin, "--log", "none/log.jsonl", "in.json"},
       "cannot write the log none/log.jsonl: No such file or directory"},
      {{p, kPlugin, "--log", "folder", "in.json"}, "cannot write the log folder: Is a directory"},
      {{p, kPlugin, "--log", "/proc/version/log", "in.json"},
       "cannot write the log /proc/version/log: Not a directory"},
      {{p, kPlugin, "--shard-plan", "plan", "in.json"}, "--shard-plan needs --shard"},
      {{"--stats", "a", "b"}, "--stats takes at most one FILE"},
      {{"--stats", "-j", "2"}, "--stats only reads a history"},
  };
  for (const auto& c : cases) {
    const Finished run = this->run(c.args);
    EXPECT_EQ(run.ending, exited(2)) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(fs::exists(scratch_ / ".morvalen-history"));
}

}  // namespace
}  // namespace morvalen::test
