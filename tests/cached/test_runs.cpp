// SPDX-License-Identifier: Apache-2.0
// Runs with the cache as a whole: killed and started again, shared among shards and assembled,
// with a cache that cannot be used or written, and the options' values checked.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cache_run.hpp"

namespace morvalen::test {
namespace {

using Strings = std::vector<std::string>;

class CacheRuns : public CacheRun {
 protected:
  // Runs the tool in the scratch folder as `user` (when not null) with the files it writes
  // limited to `largestFile` bytes; its two streams in files. Another user's temporary folder is
  // the scratch folder, as the test's own may be writable by its owner only (scripts/test.sh's).
  Finished runLimited(const Strings& args, const passwd* user, rlim_t largestFile) const {
    Strings environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
      if (user == nullptr || !std::string_view(*variable).starts_with("TMPDIR="))
        environment.emplace_back(*variable);
    if (user != nullptr) environment.push_back("TMPDIR=" + scratch_.string());
    ChildStart tool = toolStart(args, [user] {
      if (user != nullptr && (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0))
        ::_exit(126);
    });
    tool.environment = environment;
    tool.limits.push_back({RLIMIT_FSIZE, largestFile});
    tool.ignoreFileSizeSignal = true;
    return finish(start(tool));
  }
};

// Killed with SIGKILL at every point of its run, from its first flow call to its last, a run
// started again calls the flow for exactly the instances it had not kept, writes the output of
// a whole run, and removes the folder the killed run's calls ran in.
TEST_F(CacheRuns, ARunKilledAtAnyPointCallsTheFlowOnlyForWhatItHadNotFinished) {
  const Strings words = {"k0_prints", "k1", "k2_files2", "k3", "k4_prints"};
  write("in.json", instancesNamed(words));
  const Strings args = {"--plugin", kPlugin, "-j", "1", "--cache", "cache", "in.json"};
  const Snapshot reference = runInWork({"--plugin", kPlugin, "in.json"});
  ASSERT_EQ(reference.run.ending, exited(0)) << reference.run.err;
  for (size_t killAt = 1; killAt <= words.size(); ++killAt) {
    fs::remove_all(scratch_ / "cache");
    fs::remove_all(scratch_ / "work");
    fs::create_directory(scratch_ / "work");
    const size_t before = calls().size();
    const pid_t tool =
        start({"-C", "work", "--plugin", kPlugin, "-j", "1", "--cache", "cache", "in.json"});
    awaitCalls(before + killAt, tool);
    ::kill(tool, SIGKILL);
    finish(tool);
    // Its worker may still keep the call it was in (a result is stored before it is told): the
    // cache is looked at once the worker is gone too, the test being its subreaper.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    // With one worker, each call begins once the ones before it were kept.
    const std::vector<fs::path> kept = entriesOf("cache");
    EXPECT_GE(kept.size(), killAt - 1) << "killed at call " << killAt;
    // An entry names its design in the "synth_info" it holds.
    std::string entries;
    for (const fs::path& entry : kept) entries += slurp(entry);
    Strings missing;
    for (const std::string& word : words)
      if (entries.find('"' + designNameOf("top::rx::" + word) + '"') == std::string::npos)
        missing.push_back(designNameOf("top::rx::" + word));
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing.size(), words.size() - kept.size()) << "killed at call " << killAt;
    const size_t restarted = calls().size();
    const Finished again = run({"-C", "work", "--plugin", kPlugin, "--cache", "cache", "in.json"});
    EXPECT_EQ(again.ending, exited(0)) << again.err;
    EXPECT_EQ(calledSince(restarted), missing) << "killed at call " << killAt;
    EXPECT_EQ(again.out, reference.run.out);
    EXPECT_EQ(filesBelow("work"), reference.files) << "killed at call " << killAt;
  }
}

// Three shards each call the flow for their share alone (instance I of both files, from 0, in
// share I mod 3 + 1), write no output and exit 0; a run without --shard then writes what a run
// without the cache writes, with no flow call. A share with a failure exits 1, an empty one 0.
TEST_F(CacheRuns, SharesStoreTheirPartAndARunWithoutShardAssemblesWithNoFlowCall) {
  write("one.json", instancesNamed({"s0_prints", "s1", "s2_files2", "s3"}));
  write("two.json", instancesNamed({"s4", "s5_prints", "s6"}));
  const Snapshot reference = runInWork({"--plugin", kPlugin, "one.json", "two.json"});
  ASSERT_EQ(reference.run.ending, exited(0)) << reference.run.err;
  const std::vector<Strings> shares = {
      {"s0_prints", "s3", "s6"}, {"s1", "s4"}, {"s2_files2", "s5_prints"}};
  fs::create_directory(scratch_ / "work");
  for (size_t share = 0; share < shares.size(); ++share) {
    const std::string shard = std::to_string(share + 1) + "/3";
    const size_t before = calls().size();
    const Finished run = this->run({"-C", "work", "--plugin", kPlugin, "-j", "2", "--shard", shard,
                                    "--cache", "cache", "one.json", "two.json"});
    EXPECT_EQ(run.ending, exited(0)) << run.err;
    EXPECT_EQ(run.out, "");
    Strings expected;
    for (const std::string& word : shares[share])
      expected.push_back(designNameOf("top::rx::" + word));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calledSince(before), expected) << shard;
    EXPECT_EQ(summaryOf(run.err),
              "morvalen-synth: shard " + shard + ": " + std::to_string(expected.size()) + " of " +
                  std::to_string(expected.size()) + " instances synthesised; cache: 0 hits, " +
                  std::to_string(expected.size()) + " misses\n");
  }
  const size_t before = calls().size();
  // With -v, the lines of the instances, which a run whose every instance is a hit holds back.
  const Snapshot assembled = runInWork(
      {"--plugin", kPlugin, "--cache", "cache", "-o", "out.json", "-v", "one.json", "two.json"});
  EXPECT_EQ(assembled.run.ending, exited(0)) << assembled.run.err;
  EXPECT_EQ(calls().size(), before);
  EXPECT_EQ(slurp(scratch_ / "out.json"), reference.run.out);
  EXPECT_EQ(withoutSummary(assembled.run.err), withoutSummary(reference.run.err));
  EXPECT_EQ(summaryOf(assembled.run.err),
            "morvalen-synth: nothing to synthesise: the 7 instances came from the cache\n");
  EXPECT_EQ(assembled.files, reference.files);

  write("failing.json", instancesNamed({"f0", "f1_refuses", "f2"}));
  const Strings shard = {"-C",    "work", "--plugin",     kPlugin,  "--cache",
                         "cache", "-q",   "failing.json", "--shard"};
  Strings second = shard, first = shard, fifth = shard;
  second.push_back("2/2");
  first.push_back("1/2");
  fifth.push_back("5/8");
  EXPECT_EQ(run(second).ending, exited(1));
  EXPECT_EQ(run(first).ending, exited(0));
  const Finished empty = run(
      {"-C", "work", "--plugin", kPlugin, "--cache", "cache", "--shard", "5/8", "failing.json"});
  EXPECT_EQ(empty.ending, exited(0));
  EXPECT_EQ(empty.err,
            "morvalen-synth: shard 5/8: 0 of 0 instances synthesised; cache: 0 hits, 0 misses\n");
}

// A cache folder that is a file, below a file, that cannot be written or is on a full disk (a
// file size limit stands in for it): exit status 2 with the reason, before any flow call.
TEST_F(CacheRuns, ACacheFolderThatCannotBeUsedStopsTheRunBeforeAnyWork) {
  write("in.json", instancesNamed({"dds0"}));
  write("file", "not a folder\n");
  const auto refused = [&](const Finished& run, const std::string& folder, const std::string& why) {
    EXPECT_EQ(run.ending, exited(2)) << run.err;
    // Its first line: a coverage build's runtime may add its own when a limit stops its files.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              "morvalen-synth: cannot use the cache " + folder + ": " + why + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(scratch_ / "morvalen"));
  };
  refused(run({"--plugin", kPlugin, "--cache", "file", "in.json"}), "file", "not a folder");
  refused(run({"--plugin", kPlugin, "--cache", "file/cache", "in.json"}), "file/cache",
          "Not a directory");
  // CACHEDIR.TAG, 108 bytes, cannot be written whole. In a coverage build the process that
  // probes the plug-in is killed first, by SIGXFSZ, when it writes its counts at exit.
#ifndef MORVALEN_COVERAGE_BUILD
  refused(runLimited({"--plugin", kPlugin, "--cache", "full", "in.json"}, nullptr, 100), "full",
          "File too large");
#endif
  EXPECT_EQ(calls().size(), 0u);

  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr)
    GTEST_SKIP() << "the unwritable folder needs root and nobody";
  fs::create_directory(scratch_ / "locked");
  fs::permissions(scratch_, fs::perms::all);
  fs::permissions(scratch_ / "in.json", fs::perms::owner_all | fs::perms::others_read);
  const Finished run =
      runLimited({"--plugin", kPlugin, "--cache", "locked", "in.json"}, nobody, RLIM_INFINITY);
  if (run.ending == exited(2) && run.err.find("cannot load the plug-in") != std::string::npos)
    GTEST_SKIP() << "nobody cannot read the build tree: " << run.err;
  refused(run, "locked", "Permission denied");
  EXPECT_EQ(calls().size(), 0u);
}

// Entries that cannot be written (every subfolder of the cache is a file): each instance is
// synthesised all the same, with a warning, the first twenty shown and the others counted.
TEST_F(CacheRuns, AResultThatCannotBeStoredIsAWarningNotAFailure) {
  Strings words;
  for (int i = 0; i < 22; ++i) words.push_back(std::string("w") += std::to_string(i));
  write("in.json", instancesNamed(words));
  const Snapshot reference = runInWork({"--plugin", kPlugin, "in.json"});
  fs::create_directory(scratch_ / "cache");
  for (int shard = 0; shard < 256; ++shard) {
    char name[3];
    std::snprintf(name, sizeof name, "%02x", shard);
    write("cache/" + std::string(name), "");
  }
  const Snapshot run = runInWork({"--plugin", kPlugin, "--cache", "cache", "in.json"});
  EXPECT_EQ(run.run.ending, exited(0)) << run.run.err;
  EXPECT_EQ(run.run.out, reference.run.out);
  EXPECT_EQ(run.files, reference.files);
  size_t warnings = 0;
  for (size_t at = run.run.err.find("\nmorvalen-synth: warning: cannot store ");
       at != std::string::npos;
       at = run.run.err.find("\nmorvalen-synth: warning: cannot store ", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 20u) << run.run.err;
  EXPECT_NE(run.run.err.find(" in the cache cache: Not a directory\n"), std::string::npos)
      << run.run.err;
  EXPECT_TRUE(run.run.err.ends_with(
      "morvalen-synth: ... and 2 more warnings about the cache\n"
      "morvalen-synth: 22 of 22 instances synthesised; cache: 0 hits, 22 misses\n"))
      << run.run.err;
}

// MORVALEN_CACHE names the cache of a synthesis without --cache; --check and --list pay it no
// heed. On a terminal, the progress line counts the hits.
TEST_F(CacheRuns, TheEnvironmentNamesTheCacheAndTheProgressLineCountsHits) {
  write("in.json", instancesNamed({"e0", "e1", "e2"}));
  ::setenv("MORVALEN_CACHE", (scratch_ / "cache").c_str(), 1);
  fs::create_directory(scratch_ / "work");  // the flow's log is beside it, not in it
  const Finished first = run({"-C", "work", "--plugin", kPlugin, "in.json"});
  EXPECT_EQ(first.ending, exited(0)) << first.err;
  EXPECT_EQ(entriesOf("cache").size(), 3u);
  const size_t before = calls().size();
  const Finished again =
      runOnTerminal({"-C", "work", "--plugin", kPlugin, "-o", "out.json", "in.json"});
  EXPECT_EQ(again.ending, exited(0)) << again.err;
  EXPECT_EQ(calls().size(), before);
  EXPECT_NE(again.err.find("[3/3] 3 cached, 0 running, 0 failed"), std::string::npos) << again.err;
  EXPECT_TRUE(again.err.ends_with(
      "nothing to synthesise: the 3 instances came from the cache (-v shows their lines)\r\n"))
      << again.err;
  EXPECT_EQ(run({"--check", "in.json"}).ending, exited(0));
  EXPECT_EQ(run({"--plugin", kPlugin, "--list"}).ending, exited(0));
  const Finished off = [&] {
    ::setenv("MORVALEN_CACHE", "", 1);
    return run({"--plugin", kPlugin, "in.json"});
  }();
  ::unsetenv("MORVALEN_CACHE");
  EXPECT_EQ(summaryOf(off.err), "morvalen-synth: 3 of 3 instances synthesised\n");
  EXPECT_EQ(calls().size(), before + 3);
}

}  // namespace
}  // namespace morvalen::test
