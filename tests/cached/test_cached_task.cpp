// SPDX-License-Identifier: Apache-2.0
// The cache in front of a synthesis, with a stand-in for the plug-in's: what is stored, what is
// served, and what is left to the plug-in.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>

#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cached/cached_task.hpp"
#include "cached/reading.hpp"
#include "cached/staging.hpp"
#include "read_file.hpp"
#include "run/plan.hpp"
#include "scratch_folder.hpp"

namespace morvalen::synth::testing {
namespace {

namespace fs = std::filesystem;
using morvalen::test::ScratchFolder;
using morvalen::test::writeFile;
using store::KeyBuilder;

class Quiet : public LoadObserver {
 public:
  void problem(std::string line) override { ADD_FAILURE() << line; }
  void refused(const InstanceResult&) override { ADD_FAILURE() << "refused"; }
  void loaded() override {}
};

// Synthesises as the plug-in does, by the tool's own tables: the design file and the piece;
// `tamper` changes the piece written back, as another plug-in's would be.
class StandIn : public InstanceTask {
 public:
  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Synthesised;
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override {
    ++calls;
    InstanceReading reading;
    EXPECT_TRUE(readInstance(plan, planned, KeyBuilder(), reading));
    InstanceResult result;
    result.outcome = Outcome::Synthesised;
    result.designName = reading.designName;
    fs::create_directories("morvalen");
    const std::string file = "morvalen/" + reading.designName + ".json";
    writeFile(file, reading.designDocument);
    result.designFiles.push_back(file);
    result.written = synthesisedPiece(reading, OutputStyle::AsWritten);
    if (tamper) result.written.insert(result.written.size() - 1, " ");
    return result;
  }
  mutable int calls = 0;
  bool tamper = false;
};

constexpr std::string_view kInstances = R"([
{"instance_name":"top::clean","class_name":"tq::morvalen::dds_mixer::DdsMixer",
 "tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"WindowSize","value":"256"}],
 "ctor_params":[{"name":"phaseIncr","value":"1024"}]},
{"instance_name":"top::warned","class_name":"tq::morvalen::dds_mixer::DdsMixer",
 "tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"WindowSize","value":"256x"}],
 "ctor_params":[{"name":"phaseIncr","value":"1024"}]}
])";

class CachedTask : public ::testing::Test {
 protected:
  CachedTask() {
    fs::create_directories(scratch / "work");
    writeFile(scratch / "in.json", kInstances);
    writeFile(scratch / "plugin.so", "the plug-in's bytes");
    Quiet quiet;
    plan = load({scratch / "in.json"}, catalogueResolver, quiet);
    back = fs::current_path();
    fs::current_path(scratch / "work");
    // Standard output is the worker's capture file, which the task reads what the flow printed
    // from.
    std::fflush(stdout);
    savedOutput = ::dup(STDOUT_FILENO);
    const int capture = ::open((scratch / "capture").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    ::dup2(capture, STDOUT_FILENO);
    ::close(capture);
  }
  ~CachedTask() override {
    std::fflush(stdout);
    ::dup2(savedOutput, STDOUT_FILENO);
    ::close(savedOutput);
    fs::current_path(back);
  }

  // Each instance through the cache once, as a run with `strict` does.
  std::vector<InstanceResult> runAll(bool strict) {
    CacheSettings settings;
    settings.folder = scratch / "cache";
    settings.pluginPath = scratch / "plugin.so";
    settings.strict = strict;
    CachedSynthesisTask task(standIn, settings);
    const StagingArea staging;
    task.stageIn(staging.path(), designNamesOf(*plan));
    std::vector<InstanceResult> results;
    for (const PlannedInstance& planned : plan->instances)
      results.push_back(task.run(*plan, planned));
    return results;
  }

  ScratchFolder scratch;
  std::optional<Plan> plan;
  fs::path back;
  int savedOutput = -1;
  StandIn standIn;
};

TEST_F(CachedTask, StoresWhatThePlugInWritesBackAndServesItWithoutACall) {
  ASSERT_TRUE(plan && plan->instances.size() == 2);
  const std::vector<InstanceResult> first = runAll(false);
  EXPECT_EQ(standIn.calls, 2);
  for (const InstanceResult& result : first) {
    EXPECT_TRUE(result.inCache) << result.cacheWarning;
    EXPECT_FALSE(result.fromCache);
  }
  fs::remove_all(scratch / "work/morvalen");
  const std::vector<InstanceResult> again = runAll(false);
  EXPECT_EQ(standIn.calls, 2);
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_TRUE(again[i].fromCache);
    EXPECT_EQ(again[i].written, first[i].written);
    EXPECT_EQ(again[i].designFiles, first[i].designFiles);
  }
  EXPECT_TRUE(fs::exists(fs::path(scratch / "work") / first[0].designFiles.at(0)));
}

// --strict stops an instance for its warning before any flow call: its stored result (from a
// run without --strict) is never served, and the plug-in says why it stops.
TEST_F(CachedTask, StrictNeverServesAWarnedInstance) {
  runAll(false);
  const std::vector<InstanceResult> strict = runAll(true);
  EXPECT_EQ(standIn.calls, 3);  // the warned instance, to the plug-in again
  EXPECT_TRUE(strict[0].fromCache);
  EXPECT_FALSE(strict[1].fromCache);
}

// A plug-in that writes back another piece than the tool's tables make of the description
// (another version at --plugin): its results are not stored, with a warning.
TEST_F(CachedTask, AWriteBackOtherThanTheTablesIsNotStored) {
  standIn.tamper = true;
  const std::vector<InstanceResult> results = runAll(false);
  for (const InstanceResult& result : results) {
    EXPECT_FALSE(result.inCache);
    EXPECT_NE(result.cacheWarning.find("the plug-in wrote back another \"synth_info\""),
              std::string::npos)
        << result.cacheWarning;
  }
  runAll(false);
  EXPECT_EQ(standIn.calls, 4);
}

// The staging folder of a run that is alive (its lock held, whatever its process number or
// PID namespace) is left alone; one whose lock nobody holds is removed.
TEST_F(CachedTask, OnlyAbandonedStagingFoldersAreRemoved) {
  char host[256] = "";
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string part(host);
  for (char& c : part)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
  const std::string live = ".morvalen-staging-" + part + "-live01";
  const std::string abandoned = ".morvalen-staging-" + part + "-gone01";
  for (const std::string& name : {live, abandoned}) {
    fs::create_directories(name + "/123");
    writeFile(name + "/.lock", "");
    writeFile(name + "/123/half-restored", "x");
  }
  const int lock = ::open((live + "/.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  {
    const StagingArea staging;
    EXPECT_TRUE(fs::exists(live + "/123/half-restored"));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(staging.path()));
  }
  EXPECT_TRUE(fs::exists(live + "/123/half-restored"));
  ::close(lock);
}

}  // namespace
}  // namespace morvalen::synth::testing
