// SPDX-License-Identifier: Apache-2.0
// The engine called as the Python package calls it: results and lines reach the sinks, the
// caller's folder, signal handlers and mask are as they were, and a signal stops the run (never
// the process) and is told in the summary.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "instances.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

std::string mixer(const std::string& name) { return morvalen::test::ddsMixer("top::" + name); }

// Every line and result, kept; `onResult` and `onStart` run as results come and work starts.
class Kept : public MessageSink, public ResultSink, public ProgressSink {
 public:
  void problem(std::string line) override { lines.push_back("problem " + line); }
  void refused(const InstanceResult& result) override { lines.push_back("refused " + result.label); }
  void loaded() override {}
  void note(const std::string& line) override { lines.push_back("note " + line); }
  void error(const std::string& line) override { lines.push_back("error " + line); }
  void usageError(const std::string& line) override { lines.push_back("usage " + line); }
  void take(InstanceResult&& result) override {
    results.push_back(std::move(result));
    if (onResult) onResult();
  }
  void begin(size_t total) override { lines.push_back("begin " + std::to_string(total)); }
  void end() override { lines.push_back("end"); }
  void started(size_t) override {
    if (onStart) onStart();
  }
  void finished(const InstanceResult&) override {}
  void tick() override {}

  std::vector<std::string> lines;
  std::vector<InstanceResult> results;
  std::function<void()> onResult;
  std::function<void()> onStart;
};

volatile sig_atomic_t callersHandlerRan = 0;
void callersHandler(int) { callersHandlerRan = 1; }

// The caller's SIGINT handler, its mask (SIGUSR2 blocked) and its folder, set for the test and
// the same after the run.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    callersHandlerRan = 0;
    struct sigaction action {};
    action.sa_handler = callersHandler;
    ASSERT_EQ(::sigaction(SIGINT, &action, &saved_), 0);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &mask, &savedMask_), 0);
    folderBefore_ = fs::current_path();
  }
  void TearDown() override {
    EXPECT_EQ(fs::current_path(), folderBefore_);
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &callersHandler);
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
    EXPECT_EQ(callersHandlerRan, 0);  // the run's signal was the run's
    ::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    ::sigaction(SIGINT, &saved_, nullptr);
  }

  struct sigaction saved_ {};
  sigset_t savedMask_{};
  fs::path folderBefore_;
};

TEST_F(Engine, ACheckOfTextsHandsEachResultAndTheSummaryLineToTheSinks) {
  Settings settings;
  settings.kind = RunKind::Check;
  settings.texts = {mixer("a"), R"({"class_name": "tq::morvalen::dds_mixer::DdsMixer"})",
                    mixer("c")};
  Kept kept;
  Sinks sinks(kept);
  sinks.results = &kept;
  size_t planned = 0;
  sinks.planned = [&](const Plan& plan) { planned = plan.instances.size(); };
  const Summary summary = run(settings, sinks);
  EXPECT_EQ(planned, 3u);
  EXPECT_EQ(summary.total, 3u);
  EXPECT_EQ(summary.done, 3u);
  EXPECT_EQ(summary.succeeded, 2u);
  EXPECT_EQ(summary.signal, 0);
  EXPECT_EQ(summary.status, kSomeFailed);
  ASSERT_EQ(kept.results.size(), 3u);
  EXPECT_EQ(kept.results[0].label, "instances top::a");
  EXPECT_EQ(kept.results[0].outcome, Outcome::Readable);
  EXPECT_EQ(kept.results[1].outcome, Outcome::Unreadable);
  EXPECT_FALSE(kept.results[1].reason.empty());
  EXPECT_EQ(kept.lines, std::vector<std::string>{"note 2 of 3 instances read correctly"});
}

// Faults of the input: no work, status 2, each fault told to the sink.
TEST_F(Engine, InputFaultsAreLinesAndNoWork) {
  Settings settings;
  settings.kind = RunKind::Check;
  settings.texts = {mixer("a"), R"({"class_name": "no::Such"})", "[1, 2"};
  Kept kept;
  Sinks sinks(kept);
  sinks.results = &kept;
  EXPECT_EQ(run(settings, sinks).status, kUsageOrInputError);
  EXPECT_TRUE(kept.results.empty());
  ASSERT_FALSE(kept.lines.empty());
  EXPECT_TRUE(kept.lines.front().starts_with("problem instances:")) << kept.lines.front();
}

// SIGINT while checking (from the sink, as Ctrl-C would come) stops the run between two
// instances; the process goes on, the caller's handler never hears it.
TEST_F(Engine, ASignalStopsACheckAndIsTheSummarys) {
  Settings settings;
  settings.kind = RunKind::Check;
  for (int i = 0; i < 5; ++i) settings.texts.push_back(mixer("m" + std::to_string(i)));
  Kept kept;
  kept.onResult = [&] {
    if (kept.results.size() == 2) ::raise(SIGINT);
  };
  Sinks sinks(kept);
  sinks.results = &kept;
  const Summary summary = run(settings, sinks);
  EXPECT_EQ(summary.signal, SIGINT);
  EXPECT_EQ(summary.status, kInterrupted);
  EXPECT_EQ(summary.done, 2u);
  EXPECT_EQ(kept.results.size(), 2u);
  ASSERT_FALSE(kept.lines.empty());
  EXPECT_EQ(kept.lines.back(),
            "error interrupted: 2 of 5 instances done (2 read correctly); no output written");
}

// A synthesis in worker processes stopped by SIGINT as its first instance starts: the workers
// end, the progress is told its end, the summary has the signal, and the page asked for is not
// written.
TEST_F(Engine, ASignalStopsASynthesisAndItsWorkers) {
  const morvalen::test::ScratchFolder scratch("morvalen-engine");
  Settings settings;
  settings.plugin = MORVALEN_PLUGIN_FILE;
  settings.jobs = 2;
  settings.report = (scratch.path() / "page.html").string();
  for (int i = 0; i < 4; ++i) settings.texts.push_back(mixer("s" + std::to_string(i)));
  Kept kept;
  kept.onStart = [] { ::raise(SIGINT); };
  Sinks sinks(kept);
  sinks.results = &kept;
  sinks.progress = &kept;
  settings.directory = scratch.path().string();
  const Summary summary = run(settings, sinks);
  EXPECT_EQ(summary.signal, SIGINT);
  EXPECT_TRUE(summary.workStopped);
  EXPECT_EQ(summary.status, kInterrupted);
  EXPECT_LT(summary.done, 4u);
  ASSERT_FALSE(kept.lines.empty());
  EXPECT_EQ(kept.lines.front(), "begin 4");
  EXPECT_NE(std::find(kept.lines.begin(), kept.lines.end(), "end"), kept.lines.end());
  EXPECT_TRUE(kept.lines.back().starts_with("error interrupted: ")) << kept.lines.back();
  EXPECT_FALSE(fs::exists(scratch.path() / "page.html"));
}

// The flow works in the run's folder, never in the caller's, which stays the current one: the
// design files and the page's links are there, and with the cache, no staging folder is left.
TEST_F(Engine, ASynthesisWorksInItsFolderNotTheCallers) {
  const morvalen::test::ScratchFolder scratch("morvalen-engine");
  fs::create_directory(scratch.path() / "work");
  Settings settings;
  settings.plugin = MORVALEN_PLUGIN_FILE;
  settings.directory = (scratch.path() / "work").string();
  settings.cache = CacheChoice{.folder = (scratch.path() / "cache").string(),
                               .maxSize = std::nullopt,
                               .salt = ""};
  settings.report = (scratch.path() / "page.html").string();
  settings.texts = {mixer("a"), mixer("b")};
  Kept kept;
  Sinks sinks(kept);
  sinks.results = &kept;
  const Summary summary = run(settings, sinks);
  EXPECT_EQ(summary.status, kAllSynthesised) << ::testing::PrintToString(kept.lines);
  ASSERT_EQ(kept.results.size(), 2u);
  for (const InstanceResult& result : kept.results) {
    ASSERT_EQ(result.designFiles.size(), 1u) << result.label;
    EXPECT_TRUE(fs::exists(scratch.path() / "work" / result.designFiles.front()));
    EXPECT_FALSE(fs::exists(result.designFiles.front())) << "in the caller's folder";
  }
  EXPECT_EQ(scratch.filesIn("work"), std::vector<std::string>{"morvalen"});
  const std::string text = morvalen::test::slurp(scratch.path() / "page.html");
  EXPECT_NE(text.find("work/" + kept.results.front().designFiles.front()), std::string::npos);
}

// Two destinations that are one file: a usage error before any work.
TEST_F(Engine, DestinationsThatAreOneFileAreAUsageError) {
  const morvalen::test::ScratchFolder scratch("morvalen-engine");
  Settings settings;
  settings.plugin = MORVALEN_PLUGIN_FILE;
  settings.texts = {mixer("a")};
  settings.writeOutput = true;
  settings.output = settings.report = (scratch.path() / "same").string();
  Kept kept;
  Sinks sinks(kept);
  EXPECT_EQ(run(settings, sinks).status, kUsageOrInputError);
  EXPECT_EQ(kept.lines, std::vector<std::string>{
                            "usage --report and the output name the same destination"});
}

}  // namespace
}  // namespace morvalen::synth
