// SPDX-License-Identifier: Apache-2.0
// The pool in this process, with tasks of the test's own: what ends a worker other than the
// flow (an exception that leaves the task or a thread, memory exhausted), and what the task
// printed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "run/plan.hpp"
#include "scratch_folder.hpp"
#include "workers/pool.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

class Silent : public LoadObserver {
 public:
  void problem(std::string) override {}
  void refused(const InstanceResult&) override {}
  void loaded() override {}
};

// The test's worker program, whose instance "iN" does what the N-th word of the script says.
class ScriptedTask : public InstanceTask {
 public:
  explicit ScriptedTask(std::vector<std::string> script) : script_(std::move(script)) {}
  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Synthesised;
  }
  InstanceResult run(const Plan&, const PlannedInstance&) const override {
    throw std::logic_error("run in this process");
  }
  std::string settings() const {
    std::string lines;
    for (const std::string& word : script_) (lines += word) += '\n';
    return lines;
  }

 private:
  std::vector<std::string> script_;
};

class WorkerPool : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    scratch_ = folder_.emplace("morvalen-pool").path();
    fs::current_path(scratch_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    folder_.reset();
  }

  // A plan of `count` instances, named i0, i1, ...
  Plan planOf(size_t count) const {
    std::string json = "[";
    for (size_t i = 0; i < count; ++i)
      json += (i > 0 ? "," : "") + std::string(R"({"instance_name":"i)") + std::to_string(i) +
              R"(","class_name":"tq::morvalen::dds_mixer::DdsMixer"})";
    std::ofstream("plan.json") << json << "]";
    Silent silent;
    std::optional<Plan> plan = load({"plan.json"}, catalogueResolver, silent);
    EXPECT_TRUE(plan.has_value());
    return plan ? std::move(*plan) : Plan{};
  }

  // The results by instance.
  std::map<size_t, InstanceResult> run(const Plan& plan, const ScriptedTask& task,
                                       unsigned jobs) const {
    std::map<size_t, InstanceResult> results;
    WorkerPoolExecutor pool(PoolOptions{.jobs = jobs,
                                        .timeout = std::nullopt,
                                        .observer = nullptr,
                                        .directory = scratch_.string(),
                                        .workerProgram = MORVALEN_SCRIPTED_WORKER,
                                        .taskSettings = task.settings(),
                                        .note = {},
                                        .order = {},
                                        .admission = nullptr});
    pool.execute(plan, task, [&](InstanceResult&& result) {
      EXPECT_FALSE(results.contains(result.instance));
      results.emplace(result.instance, std::move(result));
      return true;
    });
    return results;
  }

  fs::path previous_;
  std::optional<morvalen::test::ScratchFolder> folder_;
  fs::path scratch_;
};

// An exception that leaves the task, or a thread of it, ends that worker alone; what the task
// printed, to the last unfinished line, is the instance's; no task runs in this process.
TEST_F(WorkerPool, AnExceptionEndsOnlyItsWorker) {
  const std::vector<std::string> script = {"prints", "throws", "returns", "throws in a thread",
                                           "returns"};
  const Plan plan = planOf(script.size());
  for (const unsigned jobs : {1u, 2u}) {
    const auto results = run(plan, ScriptedTask(script), jobs);
    ASSERT_EQ(results.size(), script.size());
    for (const size_t good : {0u, 2u, 4u}) {
      EXPECT_EQ(results.at(good).outcome, Outcome::Synthesised) << good;
      EXPECT_TRUE(results.at(good).written.starts_with("piece " + std::to_string(good) + " of "));
      EXPECT_EQ(results.at(good).written.find(std::to_string(::getpid())), std::string::npos);
      EXPECT_EQ(results.at(good).label,
                "plan.json[" + std::to_string(good) + "] i" + std::to_string(good));
    }
    EXPECT_EQ(results.at(1).cause, Cause::WorkerEnded);
    EXPECT_EQ(results.at(1).reason, "the worker ended on an uncaught exception: lost its way");
    EXPECT_EQ(results.at(3).cause, Cause::WorkerEnded);
    EXPECT_EQ(results.at(3).reason, "the worker ended on an uncaught exception: from a thread");
    const CapturedOutput& printed = results.at(0).output;
    EXPECT_EQ(printed.bytes, 18u);
    EXPECT_EQ(printed.lastLines, (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_EQ(printed.logFile, "morvalen-logs/morvalen_i0_graph.txt");
    EXPECT_EQ(printed.logProblem, "");
    std::stringstream kept;
    kept << std::ifstream(printed.logFile).rdbuf();
    EXPECT_EQ(kept.str(), "one\ntwo\nthree\nfour");
  }
}

// A worker is the program the pool was given, started by exec, and each of its calls starts in
// the pool's folder, whatever folder the call before went to.
TEST_F(WorkerPool, AWorkerIsTheProgramGivenAndEachCallStartsInTheFolder) {
  const std::vector<std::string> script = {"changes its folder", "names its program and folder",
                                           "changes its folder", "names its program and folder"};
  const Plan plan = planOf(script.size());
  const std::string expected = "morvalen_scripted_worker in " + fs::canonical(scratch_).string();
  for (const unsigned jobs : {1u, 2u}) {
    const auto results = run(plan, ScriptedTask(script), jobs);
    ASSERT_EQ(results.size(), script.size());
    EXPECT_EQ(results.at(1).written, expected);
    EXPECT_EQ(results.at(3).written, expected);
  }
}

// A reply for another instance than the one under way is not taken: the worker that sent it is
// killed, its instance failing, and the other instance keeps its own result.
TEST_F(WorkerPool, AReplyForAnotherInstanceIsNotTaken) {
  const std::vector<std::string> script = {"returns", "forges a reply for i0", "returns"};
  const Plan plan = planOf(script.size());
  for (const unsigned jobs : {1u, 2u}) {
    const auto results = run(plan, ScriptedTask(script), jobs);
    ASSERT_EQ(results.size(), script.size());
    EXPECT_TRUE(results.at(0).written.starts_with("piece 0 of ")) << results.at(0).written;
    EXPECT_EQ(results.at(1).cause, Cause::WorkerEnded);
    EXPECT_EQ(results.at(1).reason, "the worker sent what is not a reply, and was killed");
    EXPECT_EQ(results.at(2).outcome, Outcome::Synthesised);
  }
}

// A worker that ends after it answered one instance and before it began the next it was sent
// blames neither: the next goes to another worker.
TEST_F(WorkerPool, AWorkerEndingBetweenTwoInstancesBlamesNeither) {
  ::setenv("MORVALEN_SCRIPTED_WORKER_MODE", "answers one, then ends", 1);
  const Plan plan = planOf(4);
  const auto results = run(plan, ScriptedTask({}), 1);
  ::unsetenv("MORVALEN_SCRIPTED_WORKER_MODE");
  ASSERT_EQ(results.size(), 4u);
  for (const auto& [instance, result] : results) {
    EXPECT_EQ(result.outcome, Outcome::Synthesised) << instance << ": " << result.reason;
    EXPECT_EQ(result.written, "piece " + std::to_string(instance));
  }
}

// Whoever started the process ignores SIGCHLD: the pool leaves it so, and still tells each
// worker's end (without its status, which the system no longer keeps).
TEST_F(WorkerPool, SigchldIgnoredStaysIgnored) {
  struct sigaction ignored {
  }, before{}, after{};
  ignored.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignored, &before), 0);
  const std::vector<std::string> script = {"returns", "throws", "returns"};
  const auto results = run(planOf(script.size()), ScriptedTask(script), 2);
  ::sigaction(SIGCHLD, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results.at(0).outcome, Outcome::Synthesised);
  EXPECT_EQ(results.at(1).reason, "the worker ended on an uncaught exception: lost its way");
  EXPECT_EQ(results.at(2).outcome, Outcome::Synthesised);
}

// A worker whose memory ran out ends the run as the tool's own exhaustion does.
TEST_F(WorkerPool, MemoryExhaustedInAWorkerEndsTheRun) {
  const std::vector<std::string> script = {"returns", "runs out of memory", "returns"};
  const Plan plan = planOf(script.size());
  EXPECT_THROW(run(plan, ScriptedTask(script), 1), std::bad_alloc);
}

}  // namespace
}  // namespace morvalen::synth
