// SPDX-License-Identifier: Apache-2.0
// The cache within a run's limits: a flow that prints hundreds of MiB within little memory, the
// umask of the run that restores, a shard whose share cannot be stored.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_run.hpp"

namespace morvalen::test {
namespace {

using Strings = std::vector<std::string>;

class CacheLimits : public CacheRun {};

// What the cache keeps of a flow's output is its first and last MiB, read in parts: a flow that
// prints 160 MiB is cached within 120 MB of address space (the whole output would take more),
// the line says what was kept, and a hit's log says where the rest was left out.
TEST_F(CacheLimits, AFlowPrintingHundredsOfMiBIsCachedWithinLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  write("in.json", instancesNamed({"printsmib160", "after0"}));
  const auto limited = [] {
    const rlimit space{120u << 20, 120u << 20};
    if (::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(126);
  };
  const Strings args = {"-C", "work",    "--plugin", kPlugin,  "-j",
                        "1",  "--cache", "cache",    "in.json"};
  const std::string log = "work/morvalen-logs/morvalen_top_rx_printsmib160_graph.txt";
  const std::string printed = "the flow's 167772160 bytes of output";
  fs::create_directory(scratch_ / "work");
  const Finished first = runWith(args, limited);
  EXPECT_EQ(first.ending, exited(0)) << first.err;
  EXPECT_NE(first.err.find(" in the cache cache with the first and last MiB of " + printed),
            std::string::npos)
      << first.err;
  EXPECT_EQ(fs::file_size(scratch_ / log), 167772160u);
  EXPECT_EQ(entriesOf("cache").size(), 2u);

  fs::remove_all(scratch_ / "work");
  fs::create_directory(scratch_ / "work");
  const size_t before = calls().size();
  const Finished hit = runWith(args, limited);
  EXPECT_EQ(hit.ending, exited(0)) << hit.err;
  EXPECT_EQ(calls().size(), before);
  EXPECT_NE(hit.err.find(" from the cache cache with the first and last MiB of " + printed),
            std::string::npos)
      << hit.err;
  const std::string kept = slurp(scratch_ / log);
  const std::string leftOut =
      "\n[morvalen-synth: 165675008 bytes of the flow's output left out "
      "here: the cache keeps its first and last MiB]\n";
  EXPECT_EQ(kept.size(), (2u << 20) + leftOut.size());
  EXPECT_EQ(kept.find(leftOut), 1u << 20);
}

// Files restored from the cache have the modes the flow's own files would have under the umask
// of the run that restores them.
TEST_F(CacheLimits, RestoredFilesHonourTheUmaskOfTheRun) {
  write("in.json", instancesNamed({"files1"}));
  const auto withUmask = [](mode_t mask) { return [mask] { ::umask(mask); }; };
  const std::string design = "work/morvalen/morvalen_top_rx_files1_graph.json";
  const auto modeOf = [&](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat((scratch_ / path).c_str(), &status), 0) << path;
    return status.st_mode & 0777;
  };
  const auto fresh = [&] {
    fs::remove_all(scratch_ / "work");
    fs::create_directory(scratch_ / "work");
  };
  const Strings plain = {"-C", "work", "--plugin", kPlugin, "in.json"};
  Strings cached = plain;
  cached.insert(cached.end(), {"--cache", "cache"});
  fresh();
  ASSERT_EQ(runWith(plain, withUmask(077)).ending, exited(0));
  const mode_t without = modeOf(design);
  EXPECT_EQ(without, 0600u);
  fresh();
  ASSERT_EQ(runWith(cached, withUmask(022)).ending, exited(0));
  EXPECT_EQ(modeOf(design), 0644u);
  fresh();
  const size_t before = calls().size();
  ASSERT_EQ(runWith(cached, withUmask(077)).ending, exited(0));
  EXPECT_EQ(calls().size(), before);
  EXPECT_EQ(modeOf(design), without);
  EXPECT_EQ(modeOf("work/morvalen/morvalen_top_rx_files1_graph.extra1"), without);
}

// A shard's results are for a later run to find: one it synthesised but could not store fails
// it (exit 1, saying how many), where a run without --shard only warns.
TEST_F(CacheLimits, AShardThatCannotStoreItsShareFails) {
  write("in.json", instancesNamed({"k0", "k1", "k2"}));
  fs::create_directory(scratch_ / "cache");
  for (int shard = 0; shard < 256; ++shard) {
    char name[3];
    std::snprintf(name, sizeof name, "%02x", shard);
    write("cache/" + std::string(name), "");
  }
  fs::create_directory(scratch_ / "work");
  const Strings args = {"-C", "work", "--plugin", kPlugin, "--cache", "cache", "in.json"};
  EXPECT_EQ(run(args).ending, exited(0));
  Strings shard = args;
  shard.insert(shard.end(), {"--shard", "1/2"});
  const Finished failed = run(shard);
  EXPECT_EQ(failed.ending, exited(1)) << failed.err;
  EXPECT_TRUE(failed.err.ends_with(
      "morvalen-synth: shard 1/2: 2 of 2 instances synthesised; cache: 0 hits, 2 misses\n"
      "morvalen-synth: shard 1/2: 2 of 2: 2 results synthesised but not stored in the cache "
      "(see the warnings)\n"))
      << failed.err;
}

// A full temporary folder cuts what the flow prints short in the capture: the call is not
// stored, with a warning, so that no hit serves a cut log as whole. The folder is a small tmpfs
// in a mount namespace of the tool's own.
TEST_F(CacheLimits, AnOutputCutShortByAFullTemporaryFolderIsNotStored) {
  write("in.json", instancesNamed({"printsmib1", "after0"}));
  fs::create_directory(scratch_ / "work");
  fs::create_directory(scratch_ / "small");
  const std::string small = (scratch_ / "small").string();
  const auto inSmallTemporaryFolder = [small] {
    const bool separate =
        ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (!separate || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", small.c_str(), "tmpfs", 0, "size=256k") != 0)
      ::_exit(125);
    ::setenv("TMPDIR", small.c_str(), 1);
  };
  const Finished cut =
      runWith({"-C", "work", "--plugin", kPlugin, "-j", "1", "--cache", "cache", "in.json"},
              inSmallTemporaryFolder);
  if (cut.ending == exited(125)) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  EXPECT_NE(cut.err.find(": what the flow printed may be cut short: the file system of its "
                         "capture is full\n"),
            std::string::npos)
      << cut.err;
  EXPECT_EQ(entriesOf("cache").size(), 1u) << cut.err;  // after0's alone
}

}  // namespace
}  // namespace morvalen::test
