// SPDX-License-Identifier: Apache-2.0
// With the cache, a run does what the same run without it does: the flow runs in the folder it
// runs in without the cache, and a call whose effects a hit could not give back (it added to a
// file that was there, wrote beside the folder, recorded the folder's path) is not stored, with a
// warning saying why.
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_run.hpp"

namespace morvalen::test {
namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

struct Case {
  std::string name;
  std::string word;  // of the misbehaving flow
  bool stored;       // a hit can give back what the call did
  std::string why;   // in the warning of a call not stored
};

const std::vector<Case> kCases = {
    {"APlainCall", "plain", true, ""},
    {"FilesBesideTheDesignFile", "files2", true, ""},
    {"ReadingItsFolder", "reads", true, ""},
    {"AppendingToASharedFile", "appends", false, "manifest.txt"},
    {"WritingBesideItsFolder", "above", false, "../ip_repo"},
    {"RecordingItsFolder", "records", false, "holds the path of the folder the flow ran in"},
};

class CacheContract : public CacheRun, public ::testing::WithParamInterface<Case> {
 protected:
  struct TwoRuns {
    Finished first, second;
    Files files;         // below the scratch folder's "work" and "ip_repo" after both
    size_t calls = 0;    // of the flow in the second
    size_t entries = 0;  // in the cache after the first
  };
  // Two runs one after the other in a fresh "work" (holding constraints.txt), with `args`.
  TwoRuns twice(const Strings& args) const {
    fs::remove_all(scratch_ / "work");
    fs::remove_all(scratch_ / "ip_repo");
    fs::create_directory(scratch_ / "work");
    std::ofstream(scratch_ / "work/constraints.txt") << "set_clock 500\n";
    Strings words = {"-C", "work", "--plugin", kPlugin};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("in.json");
    TwoRuns runs;
    runs.first = run(words);
    if (fs::exists(scratch_ / "cache")) runs.entries = entriesOf("cache").size();
    const size_t before = calls().size();
    runs.second = run(words);
    runs.calls = calls().size() - before;
    runs.files = filesBelow("work");
    // Calls at once append in any order.
    if (const auto manifest = runs.files.find("morvalen/manifest.txt");
        manifest != runs.files.end()) {
      std::istringstream in(manifest->second);
      std::multiset<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.insert(line);
      manifest->second.clear();
      for (const std::string& line : lines) (manifest->second += line) += '\n';
    }
    if (fs::exists(scratch_ / "ip_repo"))
      for (const auto& [path, bytes] : filesBelow("ip_repo"))
        runs.files["../ip_repo/" + path] = bytes;
    return runs;
  }
  // Output lines without the cache's warnings and summary.
  static std::string linesOf(const std::string& err) {
    std::string lines;
    std::istringstream in(withoutSummary(err));
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("morvalen-synth: warning: cannot store ")) (lines += line) += '\n';
    return lines;
  }
};

TEST_P(CacheContract, ARunWithTheCacheDoesWhatARunWithoutItDoes) {
  const Case& c = GetParam();
  write("in.json", instancesNamed({c.word + "_a", c.word + "_b", "other0"}));
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const TwoRuns plain = twice({"-j", jobs});
    ASSERT_EQ(plain.first.ending, exited(0)) << plain.first.err;
    fs::remove_all(scratch_ / "cache");
    // -v: the lines of a run whose every instance came from the cache too.
    const TwoRuns cached = twice({"-j", jobs, "--cache", "cache", "-v"});
    EXPECT_EQ(cached.first.ending, exited(0)) << cached.first.err;
    EXPECT_EQ(cached.second.out, plain.second.out);
    EXPECT_EQ(linesOf(cached.second.err), linesOf(plain.second.err));
    EXPECT_EQ(cached.files, plain.files);
    // One at a time, the other instance is stored whatever this one does; with calls at once,
    // what this one does during the other's call may keep that from being stored too.
    const size_t entries = cached.entries;
    if (c.stored || jobs == std::string("1")) {
      EXPECT_EQ(entries, c.stored ? 3u : 1u) << cached.first.err;
      EXPECT_EQ(cached.calls, c.stored ? 0u : 2u) << cached.second.err;
    } else {
      EXPECT_LE(entries, 1u) << cached.first.err;
      EXPECT_EQ(cached.calls, 3 - entries) << cached.second.err;
    }
    for (const Finished* run : {&cached.first, &cached.second}) {
      const size_t warning = run->err.find("morvalen-synth: warning: cannot store ");
      if (c.stored) {
        EXPECT_EQ(warning, std::string::npos) << run->err;
      } else {
        ASSERT_NE(warning, std::string::npos) << run->err;
        EXPECT_NE(run->err.find(c.why, warning), std::string::npos) << run->err;
      }
    }
  }
}

class CacheRunsAtOnce : public CacheRun {};

// Three runs at once in one folder with one cache, two of one file and one of another: each
// stores its results (a file named for another design, of its own run or another, is that
// design's call's), and the folder holds what runs without the cache leave.
TEST_F(CacheRunsAtOnce, ThreeRunsInOneFolderWithOneCacheStoreTheirResults) {
  write("one.json", instancesNamed({"slow100_a", "slow100_b", "files1_c"}));
  write("two.json", instancesNamed({"slow100_x", "files2_y"}));
  fs::create_directory(scratch_ / "plain");
  for (const char* file : {"one.json", "two.json"})
    ASSERT_EQ(run({"-C", "plain", "--plugin", kPlugin, file}).ending, exited(0));
  fs::create_directory(scratch_ / "work");
  std::vector<pid_t> tools;
  for (const char* file : {"one.json", "two.json", "one.json"})
    tools.push_back(
        start({"-C", "work", "--plugin", kPlugin, "-j", "2", "--cache", "cache", file}));
  for (const pid_t tool : tools) {
    const Finished run = finish(tool);
    EXPECT_EQ(run.ending, exited(0)) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  }
  EXPECT_EQ(entriesOf("cache").size(), 5u);
  Files left = filesBelow("work"), plain = filesBelow("plain");
  for (Files* files : {&left, &plain})
    std::erase_if(*files, [](const auto& item) { return item.first.starts_with("morvalen-logs"); });
  EXPECT_EQ(left, plain);
}

// What the run itself writes in the folder while the flow runs (its --log, its standard error)
// is no call's: every result is stored.
TEST_F(CacheRunsAtOnce, TheRunsOwnFilesInTheFolderAreNoCallsOfIts) {
  write("in.json", instancesNamed({"slow20_a", "slow20_b", "slow20_c"}));
  fs::create_directory(scratch_ / "work");
  const Finished run = this->run({"-C", "work", "--plugin", kPlugin, "-j", "2", "--cache", "cache",
                                  "--log", "work/jobs.jsonl", "in.json"});
  EXPECT_EQ(run.ending, exited(0)) << run.err;
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  EXPECT_EQ(entriesOf("cache").size(), 3u);
  EXPECT_TRUE(fs::exists(scratch_ / "work/jobs.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheContract, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace morvalen::test
