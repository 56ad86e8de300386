// SPDX-License-Identifier: Apache-2.0
// What the tool's surroundings do to a synthesis: few descriptors, a CPU affinity, SIGCHLD
// ignored by whoever started it, a temporary folder that is missing or full, a flow library that
// does not finish loading.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_process.hpp"

namespace morvalen::test {
namespace {

const std::string kPlugin = MORVALEN_MISBEHAVING_PLUGIN;

class Surroundings : public ToolTest {
 protected:
  std::vector<std::string> manyWords(size_t count) const {
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) words.push_back("d" + std::to_string(i));
    return words;
  }
};

// With too few descriptors for -j workers, the run carries on with those it can start and says
// so: every instance synthesised, exit 0.
TEST_F(Surroundings, TooFewDescriptorsStartFewerWorkers) {
  write("in.json", instancesNamed(manyWords(100)));
  const Finished run =
      finish(start({"--plugin", kPlugin, "-j", "100", "-o", "out.json", "in.json"}, [] {
        const rlimit few{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(126);
      }));
  EXPECT_EQ(run.ending, exited(0)) << run.err;
  EXPECT_NE(run.err.find("morvalen-synth: warning: only "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" of 100 workers can be started: the tool may have 64 open files "
                         "(ulimit -n)"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("100 of 100 instances synthesised"), std::string::npos) << run.err;
  EXPECT_EQ(filesIn("morvalen").size(), 100u);
}

// Without -j, a run has as many workers as processors it may run on (its CPU affinity, as a
// batch system's allocation sets it), not as the machine has.
TEST_F(Surroundings, TheDefaultJobsFollowTheCpuAffinity) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one processor: nothing to tell apart";
  std::vector<std::string> words;
  for (int i = 0; i < 4; ++i) words.push_back("slow100_" + std::to_string(i));
  write("in.json", instancesNamed(words));
  const Finished run = finish(start({"--plugin", kPlugin, "-q", "-o", "out.json", "in.json"}, [] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(::sched_getcpu()), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
  }));
  EXPECT_EQ(run.ending, exited(0)) << run.err;
  std::set<std::string> workers;
  for (const auto& call : calls()) workers.insert(call.at(1));
  EXPECT_EQ(workers.size(), 1u);
}

// Started with SIGCHLD ignored, the run still sees every worker end and how (its keeper says,
// since the system no longer keeps the status), and the plug-in's probe never fails for it.
TEST_F(Surroundings, SigchldIgnoredAtTheStart) {
  write("in.json", instancesNamed({"dds0", "crashes", "dds1"}));
  for (int round = 0; round < 20; ++round) {
    const Finished run = finish(start({"--plugin", kPlugin, "-j", "2", "-o", "out.json", "in.json"},
                                      [] { ::signal(SIGCHLD, SIG_IGN); }));
    ASSERT_EQ(run.ending, exited(1)) << run.err;
    EXPECT_NE(run.err.find("top::rx::crashes: failed: the worker was killed by signal SIGSEGV"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("2 of 3 instances synthesised"), std::string::npos) << run.err;
  }
}

// A temporary folder that does not exist is said as such, not blamed on the plug-in.
TEST_F(Surroundings, AMissingTemporaryFolderIsNotThePluginsFault) {
  write("in.json", instancesNamed({"dds0"}));
  const Finished run = finish(start({"--plugin", kPlugin, "-o", "out.json", "in.json"},
                                    [] { ::setenv("TMPDIR", "/nonexistent", 1); }));
  EXPECT_EQ(run.ending, exited(2)) << run.err;
  EXPECT_EQ(run.err,
            "morvalen-synth: cannot make a file for the flow's output in /nonexistent (TMPDIR): "
            "No such file or directory\n");
}

// A temporary folder on a full file system: the flow's output is cut short, and its line says
// it may be. (A file system of 256 KiB of its own, in a mount namespace of the tool's own.)
TEST_F(Surroundings, AFullTemporaryFolderIsSaidOnTheLogsLine) {
  fs::create_directories(scratch_ / "tmp");
  write("in.json", instancesNamed({"printsmib1", "dds0"}));
  const std::string folder = (scratch_ / "tmp").string();
  const Finished run =
      finish(start({"--plugin", kPlugin, "-j", "1", "-o", "out.json", "in.json"}, [folder] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
          ::_exit(125);
        ::setenv("TMPDIR", folder.c_str(), 1);
      }));
  if (run.ending == exited(125)) GTEST_SKIP() << "no mount namespace for the test";
  EXPECT_EQ(run.ending, exited(0)) << run.err;
  EXPECT_NE(run.err.find("top::rx::printsmib1: synthesised as morvalen_top_rx_printsmib1_graph, "
                         "design file morvalen/morvalen_top_rx_printsmib1_graph.json, log "
                         "morvalen-logs/morvalen_top_rx_printsmib1_graph.txt (it may be cut "
                         "short: the temporary folder's file system is full)"),
            std::string::npos)
      << run.err;
}

// A flow library that does not finish loading (waiting for a licence, say): --timeout bounds
// it, and without one the tool says what it waits for, and an interrupt ends it.
TEST_F(Surroundings, AFlowThatDoesNotLoadIsBoundedAndSaid) {
  write("in.json", instancesNamed({"dds0"}));
  const auto hangingLoad = [] { ::setenv("MORVALEN_TEST_FLOW_LOAD", "hangs", 1); };
  const Finished bounded = finish(
      start({"--plugin", kPlugin, "--timeout", "0.5", "-o", "out.json", "in.json"}, hangingLoad));
  EXPECT_EQ(bounded.ending, exited(2)) << bounded.err;
  EXPECT_EQ(bounded.err,
            "morvalen-synth: cannot load the plug-in: the process loading it did not answer "
            "within 0.5 s (--timeout)\n");

  const pid_t tool = start({"--plugin", kPlugin, "-o", "out.json", "in.json"}, hangingLoad);
  while (slurp(scratch_ / ".stderr").find("waiting for the plug-in") == std::string::npos) {
    siginfo_t info{};
    ASSERT_NE(::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT), -1);
    ASSERT_NE(info.si_pid, tool) << "the tool ended before it said what it waits for";
    ::usleep(10'000);  // looked at again, not timed
  }
  ASSERT_EQ(::kill(tool, SIGINT), 0);
  const Finished waiting = finish(tool);
  EXPECT_EQ(waiting.ending, killedBy(SIGINT));
  EXPECT_NE(waiting.err.find("morvalen-synth: waiting for the plug-in "), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch_ / "out.json"));
}

}  // namespace
}  // namespace morvalen::test
